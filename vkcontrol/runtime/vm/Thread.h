#pragma once
// One script thread of a program: the bytecode interpreter.
//
// Script threads are not operating-system threads. The program's scheduler
// steps them cooperatively on the runtime thread, one instruction (or one
// step of a pending builtin) per call. Each thread has its own program
// counter, operand stack ("Thread STACK", which also holds the call frames),
// local-variable storage ("Thread LOCALS") and frame list, and knows the
// threads it started.
//
// Call frame on the stack, bottom to top: the callee (Function, Builtin
// Function or, for a thread body, Thread value); a Link Frame holding the
// frame base of the callee's enclosing scope (its index is this frame's
// base, kept in frameBases); one entry per parameter; one Void Ref per local
// variable (a Local Ref into "Thread LOCALS" once assigned); the return
// address (Int); the operands. Parameter or local slot k is the entry at
// frame base + 1 + k.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/runtime/vm/ValueStack.h"

namespace configuration {
class IConfigConf;
}

namespace runtime {

class Bytecode;
class IBreakPointHandler;
class IRuntimeEnvironment;
class Program;
class builtin_fun;
class thread_def;

enum ThreadState : std::int32_t {
  THREAD_FREE = 0,
  THREAD_RUNNING = 1,
  THREAD_YIELDED = 2,
  THREAD_WAITING = 3,
  THREAD_HALT = 4,
  THREAD_STEP_LIMIT = 5,
  THREAD_HELD = 6,
  THREAD_START_LIMIT = 7,
};

class Thread {
 public:
  static constexpr std::int32_t POOL_SIZE = 51;
  static constexpr std::uint32_t MAX_STEPS_PER_CYCLE = 2500;
  // A critical section runs past MAX_STEPS_PER_CYCLE so that it completes in
  // one cycle, but no further than this many steps of the thread in one
  // cycle: the step after them ends the program with a runtime error naming
  // the section's line, so that an endless section cannot hold the control
  // cycle (the figure in bench/vm keeps it well inside the 2 ms).
  static constexpr std::uint32_t MAX_CRITICAL_STEPS_PER_CYCLE = 20000;
  static constexpr std::uint32_t MAX_STARTS_PER_CYCLE = 25;
  static constexpr std::int32_t DEFAULT_PRIORITY = 50;
  static constexpr std::uint32_t NUMERIC_TLS_SLOTS = 40;
  static constexpr std::uint32_t STRING_TLS_SLOTS = 3;
  // A string slot: 1023 characters and the terminating NUL.
  static constexpr std::size_t LOCAL_STRING_BYTES = 1024;
  // Call frames the frame list holds without growing: the interpreter's
  // loop calls a script function only where the frame fits.
  static constexpr std::size_t FRAME_RESERVE = 128;

  // `program` may be null (no code). The two stacks get the program's
  // constant-string table, stackBytes each, and defer their reservation when
  // asked.
  Thread(Program* program, configuration::IConfigConf* config, std::int32_t id, std::uint32_t stackBytes,
         bool deferReserve);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  virtual std::int32_t getState() const { return state_; }
  virtual double getRemainingTime() const { return remainingTime_; }
  virtual double getUsedTime() const { return usedTime_; }
  virtual ValueStack& getValueStack() { return stack_; }
  virtual Program* getProgram() const { return program_; }
  // One step: a pending builtin's step or one instruction, then the time and
  // budget accounting. lockMissed: the scheduler did not get the program
  // lock this cycle. A script error leaves with the line and column of the
  // word at the program counter (-1, -1 when that lies outside the code).
  virtual void step(IRuntimeEnvironment* env, bool lockMissed);
  virtual std::int32_t getPriority() const { return priority_; }
  virtual void setPriority(std::int32_t priority) { priority_ = priority; }

  // --- scheduler and runtime -------------------------------------------------
  // The scheduler's run of a selected thread: steps while the thread stays
  // running and has used no time since the call began, or is inside a
  // critical section. Equivalent to calling step() in that loop.
  void runSlice(IRuntimeEnvironment* env, bool lockMissed);
  void beginCycle(double cycleTime);
  void runChild(Thread* child, const thread_def* definition, bool recordDefinitionIndex);
  static void childEnded(Thread* parent, IBreakPointHandler* handler, std::int32_t childId);
  static void kill(Thread* thread, IBreakPointHandler* handler, IRuntimeEnvironment* env);
  void killIfActive(IBreakPointHandler* handler, IRuntimeEnvironment* env);
  static void terminate(Thread* thread, IBreakPointHandler* handler, IRuntimeEnvironment* env);
  void reset();
  static void adoptChildren(Thread* from, Thread* to);
  void restartInterpreterThread();
  // Unwinds the innermost call frame and continues at target. No frame:
  // nothing is popped.
  void leaveFrame(std::int32_t target);
  void requestInterpreterJump(IRuntimeEnvironment* env);
  void performInterpreterJump(IRuntimeEnvironment* env);
  // Cancels (task in progress or abort pending) or empties this thread's
  // task slot in the program's worker pool.
  void cancelAsyncTask();
  // Extra steps charged by builtins that do the work of several instructions.
  void addInstructions(std::uint32_t count);
  // Writes the diagnostics file "bcdump.out" into the configuration folder
  // (version, thread id, program counter, the code, this thread's stack and
  // the heap). An unopenable file is skipped silently.
  void dumpState() const;
  // The same text on a stream.
  void dumpState(std::ostream& out) const;

  // --- thread-local storage of builtins ------------------------------------------
  // Numeric slots 0..39 are shared by Float, Int and Bool: an Int writes the
  // first four bytes, a Bool the first byte, the rest stays. Another index
  // raises std::runtime_error "ThreadLocalStorageError: Index '<i>' is out
  // of bounds" and nothing changes.
  void setLocalFloat(std::uint32_t index, double value);
  void setLocalInt(std::uint32_t index, std::int32_t value);
  void setLocalBool(std::uint32_t index, bool value);
  void getLocalFloat(std::uint32_t index, double& value) const;
  void getLocalInt(std::uint32_t index, std::int32_t& value) const;
  void getLocalBool(std::uint32_t index, bool& value) const;
  // String slots 0..2 hold up to 1023 characters; a longer text is cut
  // there. Another index raises "ThreadLocalStringStorageError: Index '<i>'
  // is out of bounds".
  void setLocalString(std::uint32_t index, const char* text);
  std::string getLocalString(std::uint32_t index) const;

  // --- queries -----------------------------------------------------------------
  std::int32_t id() const { return id_; }
  std::int32_t currentLine() const;
  std::int32_t currentLabel() const { return currentLabelNumber_; }
  builtin_fun* pendingBuiltin() const { return builtinPending_ ? pendingBuiltinFun_ : nullptr; }
  bool isBreakAfterArmed() const { return breakAfterArmed_; }
  bool isHalted() const { return halted_; }
  bool inCriticalSection() const { return inCriticalSection_; }
  std::int32_t programCounter() const { return programCounter_; }
  void setProgramCounter(std::int32_t pc) { programCounter_ = pc; }
  std::int32_t threadDefinitionIndex() const { return threadDefinitionIndex_; }
  void setThreadDefinitionIndex(std::int32_t index) { threadDefinitionIndex_ = index; }
  std::uint32_t instructionsThisCycle() const { return instructionsThisCycle_; }
  std::uint32_t threadStartsThisCycle() const { return threadStartsThisCycle_; }
  Thread* parent() const { return parent_; }
  void setParent(Thread* parent) { parent_ = parent; }
  Thread* child(std::int32_t id) const { return children_[static_cast<std::size_t>(id)]; }
  bool hasChildren() const;
  ValueStack& locals() { return locals_; }
  const std::vector<std::int32_t>& frameBases() const { return frameBases_; }
  void setState(std::int32_t state);
  void setBuiltinAbortMode(bool on) { builtinAbortMode_ = on; }
  bool builtinAbortMode() const { return builtinAbortMode_; }

  // Names other parts of the controller use.
  ValueStack& valueStack() { return getValueStack(); }
  Program* program() const { return getProgram(); }
  // The thread's time value: the time left to it in the current cycle.
  double getTimeValue() const { return getRemainingTime(); }
  void jumpTo(std::int32_t target) { leaveFrame(target); }
  void handOverChildren(Thread* other) { adoptChildren(this, other); }
  // The flag the runtime environment reads of its current thread: a single
  // step is pending (a break-after breakpoint waits for the next label).
  bool currentThreadFlag() const { return isBreakAfterArmed(); }
  // The thread's tracking value is its priority word (50 at construction
  // and reset): a move that carries a tracked frame saves it, sets it to 0
  // while it carries the frame (the thread then loses the ties of equal
  // remaining time) and writes it back when it hands the frame back.
  std::int32_t getTrackingValue() const { return getPriority(); }
  void setTrackingValue(std::int32_t value) { setPriority(value); }

  // Fields of the program's step-limit report.
  std::int32_t stepLimitStreak = 0;
  std::int32_t stepLimitStepCount = 0;
  bool stepLimitReport = true;

 protected:
  // The time accounting a fake thread of the scheduler tests may drive.
  void setTimes(double remaining, double used) {
    unsettle();
    remainingTime_ = remaining;
    usedTime_ = used;
  }

 private:
  // Tells the program that this thread's state or cycle fields change
  // outside its cycle start, so that the next cycle start visits it.
  void unsettle();
  void stepOnce(IRuntimeEnvironment* env, bool lockMissed);
  // Runs the instructions whose operands are of the common kinds (numbers,
  // Bools), and calls and returns of script functions, without leaving its
  // loop, each with the effect and accounting of
  // one execute() and account(), some of them as step groups
  // (ThreadCommonSteps.cpp); stops before the first instruction that needs
  // the general handler, or at the step limit.
  void runCommonSteps();
  void account();
  // Executes the instruction at the program counter; returns the time used.
  double execute(IRuntimeEnvironment* env);
  [[noreturn]] void rethrowWithPosition();
  // The error of a critical section that went past its steps in one cycle.
  [[noreturn]] void throwCriticalSectionTooLong() const;
  [[noreturn]] void throwUnimplemented(std::int32_t opcode) const;

  std::int32_t operand(std::int32_t k) const { return codeWords_[programCounter_ + k]; }
  std::uint32_t frameBase() const;
  std::uint32_t depthWalk(std::int32_t levels, const char* where) const;
  std::uint32_t slotEntry(std::int32_t k) const;

  // Opcode handlers.
  void doLoadLocal();
  void doLoadLocalDeref();
  void doLoadLocalAsPointer();
  void doLoadParameterAsPointer();
  void doLoadGlobal(bool asPointer);
  void doLoadShared(IRuntimeEnvironment* env, bool asPointer);
  void doStoreLocal();
  void doStoreLocalDeref();
  void doStoreGlobal();
  void doStoreShared(IRuntimeEnvironment* env);
  void doBuildList();
  void doStructHeaderBuild();
  void doJumpIf(bool jumpWhen);
  void doJumpAbsolute();
  void doMakeFunction();
  void doMakeBuiltinFunction();
  void doPushLinkFrame();
  void doCallFunction(IRuntimeEnvironment* env);
  // The definition of a Function or Builtin Function value, as readFunction
  // gives it (and with its errors); the one of the last call again without
  // a lookup while no definition has been destroyed since.
  fun_def& resolveCallee(const word_t* value);
  void arrangeArguments(fun_def& callee, std::int32_t npos, std::int32_t nnamed);
  void doReturn(IRuntimeEnvironment* env);
  void doHalt(IRuntimeEnvironment* env);
  double doLabel(IRuntimeEnvironment* env);
  double doPause(IRuntimeEnvironment* env);
  void doSubscript();
  void doDotOperator();
  void doDerefPointer();
  void doStoreToPointer();
  void doDynDispatchCleanup();
  void doThreadCreate();
  void doThreadRun();
  double doThreadJoin();
  double doThreadKill(IRuntimeEnvironment* env);
  std::int32_t popThreadId();
  void endThreadBody(IRuntimeEnvironment* env);
  void pushVoidRef();
  void pushLinkFrame(std::int32_t base);

  std::int32_t id_;
  std::int32_t threadDefinitionIndex_ = 0;
  std::int32_t joinedChildId_ = 0;
  std::int32_t state_ = THREAD_FREE;
  bool jumped_ = false;
  bool halted_ = false;
  bool inCriticalSection_ = false;
  // The script line of the ENTER_CRITICAL of the section the thread is in.
  std::int32_t criticalSectionLine_ = -1;
  double remainingTime_ = 0.0;
  double usedTime_ = 0.0;
  std::uint32_t instructionsThisCycle_ = 0;
  std::uint32_t threadStartsThisCycle_ = 0;
  Thread* parent_ = nullptr;
  std::array<Thread*, POOL_SIZE> children_{};
  std::array<Thread*, POOL_SIZE> endedChildren_{};
  // Some endedChildren_ slot may be taken (each cycle start would otherwise
  // scan all of them for every thread).
  bool hasEndedChildren_ = false;
  Program* program_;
  const Bytecode* code_;
  // The code's words, taken again at every instruction read (the code may
  // have grown since the last one).
  const std::int32_t* codeWords_ = nullptr;
  std::int32_t programCounter_ = 0;
  std::int32_t currentOpcode_ = 0;
  std::int32_t currentLabelNumber_ = -1;
  bool breakAfterArmed_ = false;
  std::int32_t breakLabelNumber_ = -1;
  std::vector<std::int32_t> frameBases_;
  ValueStack stack_;
  ValueStack locals_;
  bool builtinAbortMode_ = false;
  bool interpreterJumpPending_ = false;
  std::int32_t interpreterJumpCodeSize_ = 0;
  std::int32_t interpreterJumpValue_ = -1;
  builtin_fun* pendingBuiltinFun_ = nullptr;
  // The last callee resolveCallee looked up: its handle, its record and the
  // count of destroyed definitions then.
  std::uint32_t lastCalleeHandle_ = 0;
  fun_def* lastCallee_ = nullptr;
  std::uint64_t lastCalleeDestroyedCount_ = 0;
  bool builtinPending_ = false;
  bool builtinFinished_ = true;
  configuration::IConfigConf* config_;
  std::int32_t priority_ = DEFAULT_PRIORITY;
  // Thread-local storage; kept across resets (builtins write a slot in their
  // start before they read it).
  std::array<std::array<unsigned char, 8>, NUMERIC_TLS_SLOTS> numericStorage_{};
  std::array<std::array<char, LOCAL_STRING_BYTES>, STRING_TLS_SLOTS> stringStorage_{};

  // Step groups of runCommonSteps: a number comparison with the jump after
  // it, or number arithmetic with the store after it (and a jump back) or
  // with its result left on the stack, with their operands in the heap
  // found once per call. Nothing the loop runs moves the heap or changes the
  // program's tables or code, so a group found in one call holds for the
  // rest of that call; each call starts a new epoch, which voids the groups
  // of the calls before.
  struct alignas(128) StepGroup {
    // What a run reads first, together at the front.
    std::uint32_t epoch = 0;
    std::uint32_t pc = 0;
    const word_t* a = nullptr;
    const word_t* b = nullptr;
    // The arithmetic's store target.
    word_t* target = nullptr;
    std::uint32_t steps = 0;
    bool compare = false;
    // Either of the two below. Such a group is kept under the complement
    // of its epoch, so that a run of the others ends before it; epochs stay
    // below SPECIAL_EPOCHS, their complements above.
    bool special = false;
    static constexpr std::uint32_t SPECIAL_EPOCHS = 0x80000000u;
    // Operands and target that are locals (their stack slots and indices
    // below, checked at every run) or parameters of the current frame
    // (their slot numbers below, their entries found at every run).
    bool throughLocals = false;
    bool viaParameters = false;
    // An arithmetic group without a store: its result pushed, as the
    // operator's step leaves it.
    bool pushResult = false;
    // A group on an element of a global list of numbers (its operands in
    // listGroupOperands_ at the same slot), or NOT_LIST.
    std::uint8_t listForm = NOT_LIST;
    static constexpr std::uint8_t NOT_LIST = 0;
    // list[index] = value, or = value op value (STORE_TO_POINTER last).
    static constexpr std::uint8_t LIST_STORE = 1;
    static constexpr std::uint8_t LIST_STORE_RESULT = 2;
    // target = global op list[index] (STORE_GLOBAL last).
    static constexpr std::uint8_t LIST_READ = 3;
    // The comparison code, or the arithmetic opcode.
    std::int32_t operation = 0;
    // The program counter after an arithmetic group.
    std::uint32_t next = 0;
    // A comparison's program counter after two Ints that are less, equal
    // or greater, and after any Numbers that compare true or false.
    std::uint32_t pcByOrder[3] = {0, 0, 0};
    std::uint32_t pcIfTrue = 0;
    std::uint32_t pcIfFalse = 0;
    std::int32_t lastOpcode = 0;
    // The count of instructions fetched outside groups (in the same call)
    // when the locals' references were last found unchanged; until another
    // such instruction runs, nothing can have changed the thread stack.
    std::uint64_t checkedAt = NEVER_CHECKED;
    static constexpr std::uint64_t NEVER_CHECKED = ~std::uint64_t{0};
    static constexpr std::uint32_t NO_SLOT = 0xFFFFFFFFu;
    std::uint32_t slots[3] = {NO_SLOT, NO_SLOT, NO_SLOT};
    std::uint32_t indices[3] = {0, 0, 0};
    static constexpr std::uint32_t NO_PARAM = 0xFFFFFFFFu;
    std::uint32_t params[3] = {NO_PARAM, NO_PARAM, NO_PARAM};
    void setOperands(const std::uint32_t (&s)[3], const std::uint32_t (&i)[3], const std::uint32_t (&p)[3],
                     bool withTarget, bool pushes) {
      checkedAt = NEVER_CHECKED;
      pushResult = pushes;
      throughLocals = false;
      viaParameters = false;
      for (int k = 0; k < 3; ++k) {
        const bool used = k < 2 || withTarget;
        slots[k] = used ? s[k] : NO_SLOT;
        indices[k] = used ? i[k] : 0;
        params[k] = used ? p[k] : NO_PARAM;
        throughLocals = throughLocals || slots[k] != NO_SLOT;
        viaParameters = viaParameters || params[k] != NO_PARAM;
      }
      special = viaParameters || pushResult;
      listForm = NOT_LIST;
    }
  };
  static_assert(sizeof(StepGroup) == 128, "a step group fills one slot of two cache lines");
  static constexpr std::uint32_t STEP_GROUP_SLOTS = 32;
  std::array<StepGroup, STEP_GROUP_SLOTS> stepGroups_{};
  // The heap operands of a list group: the list, its Int index, the value
  // or the two operands (for LIST_READ the global on the left in x), and the
  // global a LIST_READ stores to. The list's length and layout cannot change
  // while runCommonSteps runs (only general handlers change them).
  struct ListGroupOperands {
    const word_t* list = nullptr;
    const word_t* index = nullptr;
    const word_t* x = nullptr;
    const word_t* y = nullptr;
    word_t* target = nullptr;
  };
  // (Held apart, so that the thread object keeps its size and the hot
  // fields of the pool's threads keep their places.)
  std::unique_ptr<std::array<ListGroupOperands, STEP_GROUP_SLOTS>> listGroupOperands_ =
      std::make_unique<std::array<ListGroupOperands, STEP_GROUP_SLOTS>>();
  std::uint32_t stepGroupEpoch_ = 0;

  // Where a run of step groups stopped: the program counter and the steps
  // left, the opcode of the last group run (-1: none ran), and whether the
  // group at pc was found but could not run (else none was found there).
  struct GroupChainEnd {
    std::uint32_t pc;
    std::uint32_t budget;
    std::int32_t lastOpcode;
    bool missed;
    // The last group left its result on the stack, as the next entry.
    bool pushed;
  };
  // The thread stack as the loop holds it: the current frame's base
  // (StepGroup::NO_SLOT: no frame), the entries and words in use, and the
  // storage.
  struct GroupStack {
    std::uint32_t frameBase;
    std::uint32_t n;
    std::uint32_t used;
    std::uint8_t* types;
    word_t* words;
    std::int32_t* first;
  };
  // Finds, runs and remembers the list group that starts at pc, where one
  // does and every one of its steps would run in the loop (room2, room3:
  // the stack has room for two, three Numbers and their entries); false
  // where none ran.
  [[gnu::noinline]] bool findListGroup(std::uint32_t pc, std::uint32_t budget, bool room2, bool room3,
                                       std::uint32_t epoch);
  [[gnu::always_inline]] static bool runListGroup(std::uint8_t form, std::int32_t operation,
                                             const ListGroupOperands& operands);
  [[gnu::noinline]] static GroupChainEnd runGroupChain(Thread* self, StepGroup* g, std::uint32_t epoch,
                                                       std::uint64_t fetched, std::uint32_t budget, std::uint32_t n,
                                                       const std::uint8_t* types, const word_t* words,
                                                       const std::int32_t* first);
  [[gnu::noinline]] static GroupChainEnd runParameterGroup(StepGroup& g, std::uint64_t fetched, std::uint32_t budget,
                                                           const GroupStack& stack);
  static std::uint32_t runGroupBody(const StepGroup& g, const word_t* a, const word_t* b, word_t* target);

  // The straight-line steps of runCommonSteps between calls and returns
  // (runCallSteps): what the loop holds, handed over and written back.
  struct CallSteps {
    // Read only (found by runCallSteps).
    const std::int32_t* code;
    std::uint32_t codeSize;
    word_t* heapWords;
    const std::uint8_t* heapTypes;
    const std::int32_t* heapFirst;
    std::uint32_t heapEntries;
    const std::int32_t* constants;
    std::uint32_t constantCount;
    const std::int32_t* globals;
    std::uint32_t globalCount;
    std::uint32_t globalSlots;
    word_t* words;
    std::uint8_t* types;
    std::int32_t* first;
    std::uint32_t wordCapacity;
    std::uint32_t entryCapacity;
    bool scratchFits;
    // The epoch of the fused steps found (one per call of runCommonSteps:
    // what they hold stays for all of it).
    std::uint32_t epoch;
    // Read and written.
    std::uint32_t pc;
    std::uint32_t n;
    std::uint32_t used;
    std::uint32_t budget;
    std::uint32_t frameBase;
    bool framed;
    std::uint32_t localEntries;
    std::uint32_t calledHandle;
    fun_def* called;
    // Written: the steps run, whether a call or return ran, whether the
    // last step reached the step limit.
    std::uint32_t steps;
    bool framesChanged;
    bool stepLimit;
  };
  // Runs loads, stores, arithmetic, comparisons, forward jumps, calls and
  // returns of script functions one by one, each exactly as runCommonSteps
  // runs it on its own (no step groups), from st.pc until an instruction it
  // does not run (left at st.pc, not counted), a jump back (a loop, whose
  // groups the caller's loop runs) or the step limit. Kept out of the loop's
  // body so that its few values stay in registers.
  [[gnu::noinline]] void runCallSteps(CallSteps& st);
  // The fused steps runCallSteps found (two loads of Ints and the operator
  // that takes them, with the jump after a comparison), remembered by
  // program counter for the rest of one call of it, as the step groups are:
  // nothing it runs moves the heap or changes the code. A call starts a
  // new epoch.
  struct alignas(128) CallFusion {
    std::uint32_t epoch = 0;
    std::uint32_t pc = 0;
    // Each operand a parameter of the current frame (its slot number) or
    // a Number in the heap.
    const word_t* a = nullptr;
    const word_t* b = nullptr;
    std::uint32_t aParam = NO_PARAM;
    std::uint32_t bParam = NO_PARAM;
    static constexpr std::uint32_t NO_PARAM = 0xFFFFFFFFu;
    // COMPARE_OP, or the arithmetic opcode (its result pushed).
    std::int32_t operation = 0;
    std::uint32_t steps = 0;
    std::int32_t lastOpcode = 0;
    // A comparison's program counter after less, equal and greater; an
    // arithmetic's after it.
    std::uint32_t pcByOrder[3] = {0, 0, 0};
    // A comparison without a jump: its Bool pushed.
    bool pushBool = false;
    // A call (operation CALL_FUNCTION): the load of a global function, its
    // link frame `depth` scopes out, one argument (the load of a Number, or
    // the arithmetic above on two Ints: argumentSteps 1 or 3) and the call
    // of the function with it, which returns to returnPc.
    fun_def* callee = nullptr;
    std::uint32_t handle = 0;
    std::int32_t depth = 0;
    std::uint32_t argumentSteps = 0;
    std::int32_t argumentOperation = 0;
    std::uint32_t locals = 0;
    std::uint32_t codeStart = 0;
    std::uint32_t returnPc = 0;
    // A callee that starts with a fused comparison of its first parameter
    // with a Number in the heap (entryB) for the jump after it: that
    // comparison's steps and last opcode, and its program counters in
    // pcByOrder (copied from its fusion at the first call that met it).
    const word_t* entryB = nullptr;
    std::uint32_t entrySteps = 0;
    std::int32_t entryLastOpcode = 0;
    bool entryCompare = false;
  };
  static_assert(sizeof(CallFusion) == 128, "a fused step fills one slot of two cache lines");
  static constexpr std::uint32_t CALL_FUSION_SLOTS = 64;
  [[gnu::noinline]] void findCallFusion(const CallSteps& st, std::uint32_t pc, std::uint32_t handle,
                                        std::uint32_t epoch);
  std::unique_ptr<std::array<CallFusion, CALL_FUSION_SLOTS>> callFusions_ =
      std::make_unique<std::array<CallFusion, CALL_FUSION_SLOTS>>();
  std::uint32_t callFusionEpoch_ = 0;
  // Calls and returns runCommonSteps runs itself before it hands over to
  // runCallSteps again, after a hand-over that ran only a few steps (a call
  // inside a loop, whose code runs better in the loop's groups).
  std::uint32_t callStepsPause_ = 0;
  static constexpr std::uint32_t CALL_STEPS_FEW = 64;
  static constexpr std::uint32_t CALL_STEPS_PAUSE = 64;
};

}  // namespace runtime
