#pragma once
// A compiled script program as the runtime runs it, and the scheduler of its
// script threads.
//
// The program owns its code, its function, builtin and thread definitions,
// the heap ("Program HEAP": the constants, then the global values), the
// identifier list of struct member names, its 51 script threads and its
// worker pool. step() is called once per control cycle on the runtime
// thread; it try-locks the program mutex and never waits for it. Whoever
// changes the running program's code or tables (the interpreter receiver)
// holds the mutex meanwhile.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "utility/Mutex.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Definitions.h"
#include "vkcontrol/runtime/vm/ProgramStartNotice.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/WorkerPool.h"

namespace compiler {
class ast_program;
}
namespace configuration {
class IConfigConf;
}

namespace runtime {

class IRuntimeEnvironment;

// Breakpoint actions of a label: the script's words and the names the code
// dump prints, indexed by action (0 no break, 1 break before, 2 break after).
extern const std::map<std::string, std::int32_t> breakpointActions;
extern const char* const breakpointActionNames[3];

// One constant of the compiler's environment: its storage type code and
// its words.
struct ConstantValue {
  std::uint32_t typeCode = RUNTIME_VARIABLE_TYPE_NONE;
  std::vector<word_t> words;

  // A copy of a stored value.
  static ConstantValue of(const_ref_val value);
  static ConstantValue ofInt(std::int32_t v);
  static ConstantValue ofFloat(double v);
  static ConstantValue ofBool(bool v);
  static ConstantValue none();
};

// Records which label each thread passed last (the thread-label messages).
class IThreadLabelRecorder {
 public:
  virtual ~IThreadLabelRecorder() = default;
  virtual void resetLabels() = 0;
  virtual void recordLabel(std::int32_t threadId, std::int32_t threadDefinitionIndex, std::int32_t labelNumber) = 0;
};

class Program {
 public:
  static constexpr std::int32_t MAX_THREADS = Thread::POOL_SIZE;
  static constexpr std::uint32_t THREAD_STACK_BYTES = 0x40000;
  static constexpr std::uint32_t HEAP_BYTES = 0x400000;

  using ThreadFactory = std::function<std::unique_ptr<Thread>(
      Program* program, configuration::IConfigConf* config, std::int32_t slot, std::uint32_t stackBytes,
      bool deferStorage)>;
  using WorkerPoolFactory = std::function<std::unique_ptr<IWorkerPool>(Program* program, bool deferStart)>;
  using SyntaxTreeDeleter = void (*)(compiler::ast_program*);

  // strings, labelIds and labelNames belong to the compiler's environment
  // and must outlive the program (it normally owns that environment through
  // its syntax tree). Without a pool factory the program uses a thread-less
  // TaskSlotPool.
  Program(configuration::IConfigConf* config, std::vector<ConstantValue> constants, ConstantStringTable* strings,
          const std::vector<std::int32_t>* labelIds, const std::vector<std::int32_t>* labelNames,
          bool deferStorage, std::uint32_t threadStackBytes = THREAD_STACK_BYTES,
          std::uint32_t heapBytes = HEAP_BYTES, ThreadFactory threadFactory = defaultThreadFactory(),
          WorkerPoolFactory poolFactory = nullptr);
  virtual ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  static ThreadFactory defaultThreadFactory();

  virtual std::int32_t maxThreads() const { return MAX_THREADS; }
  virtual std::vector<thread_def*>& getThreadDefs() { return threadDefs_; }
  virtual ConstantStringTable* getStrings() const { return strings_; }
  // The definition index held by the thread in a slot; -1 outside 0..50.
  virtual std::int32_t threadDefIndexOf(std::int32_t slot) const;
  virtual void reserveStacks(bool onlyProgramThread);
  virtual const std::string& getName() const { return name_; }
  virtual std::vector<Thread*>& getThreads() { return threadPointers_; }
  virtual ValueStack& getHeap() { return heap_; }
  // The heap the constants and globals lie in, without the virtual call.
  ValueStack& heapStorage() { return heap_; }
  virtual std::vector<std::int32_t>& getDeclaredGlobalEntries() { return declaredGlobalEntries_; }
  virtual const std::vector<std::string>& getDeclaredGlobalNames() const { return declaredGlobalNames_; }
  virtual IdentifierList& getIdentifiers() { return identifiers_; }
  // (label id of the thread's current label, line of its program counter);
  // (-1, -1) without thread or for a hidden program.
  virtual std::pair<std::int32_t, std::int32_t> getProgramPosition(const Thread* thread) const;
  virtual IWorkerPool& getWorkerPool() { return *workerPool_; }
  // The XML-RPC client instances and the EtherNet/IP environment of the
  // program: the empty forms until the script services install theirs.
  IXMLRPCInstanceRegistry& xmlrpcInstances() { return *xmlrpcInstances_; }
  IEIPProgramEnvironment& eipEnvironment() { return *eipEnvironment_; }
  // Replaces the registry or environment (null is ignored).
  void installXmlRpcInstances(std::unique_ptr<IXMLRPCInstanceRegistry> registry);
  void installEipEnvironment(std::unique_ptr<IEIPProgramEnvironment> environment);
  // The scheduler: one control cycle of dt seconds.
  virtual void step(double dt, IRuntimeEnvironment* env);
  // The instructions the threads executed in the last step (up to an
  // error it ended with), for a caller that steps a program more than once
  // in one control cycle.
  std::uint64_t lastStepInstructions() const { return lastStepInstructions_; }

  // --- identity -------------------------------------------------------------------
  void setSyntaxTree(compiler::ast_program* tree, SyntaxTreeDeleter deleter);
  compiler::ast_program* getSyntaxTree() const { return syntaxTree_; }
  // hidden := the name is exactly "inkognito".
  void setDefinitionName(const std::string& text);
  bool isHidden() const { return hidden_; }
  void setSourceText(const std::string& text) { sourceText_ = text; }
  const std::string& getSourceText() const { return sourceText_; }
  void setStartTime(std::uint64_t t) { startTime_ = t; }
  std::uint64_t getStartTime() const { return startTime_; }
  // What its sender learns of its start (none for a program no client sent).
  void setStartNotice(std::shared_ptr<ProgramStartNotice> notice) { startNotice_ = std::move(notice); }
  ProgramStartNotice* getStartNotice() const { return startNotice_.get(); }

  // --- code and definitions ----------------------------------------------------------
  Bytecode& code() { return code_; }
  const Bytecode& code() const { return code_; }
  void addFunction(fun_def* function) { functions_.emplace_back(function); }
  std::int32_t functionCount() const { return static_cast<std::int32_t>(functions_.size()); }
  fun_def* function(std::int32_t i) const { return functions_[static_cast<std::size_t>(i)].get(); }
  std::int32_t addBuiltin(builtin_fun* builtin);
  std::int32_t builtinCount() const { return static_cast<std::int32_t>(builtins_.size()); }
  builtin_fun* builtin(std::int32_t i) const { return builtins_[static_cast<std::size_t>(i)].get(); }
  void addThread(thread_def* definition) { threadDefs_.push_back(definition); }
  std::int32_t threadCount() const { return static_cast<std::int32_t>(threadDefs_.size()); }
  thread_def* threadDef(std::int32_t i) const { return threadDefs_[static_cast<std::size_t>(i)]; }
  std::int32_t indexOfThreadDef(const thread_def* definition) const;
  std::uint32_t internString(const std::string& text);
  std::int32_t addIdentifierList(const std::vector<std::int32_t>& list);
  const std::vector<std::int32_t>& identifierList(std::int32_t i) const {
    return identifierLists_[static_cast<std::size_t>(i)];
  }

  // --- globals, constants and heap ------------------------------------------------------
  void setUpGlobals(const std::vector<std::string>& globalSlotNames,
                    const std::vector<std::string>& declaredGlobalNames, bool keepExisting);
  const std::string& globalName(std::int32_t slot) const { return globalSlotNames_[static_cast<std::size_t>(slot)]; }
  std::int32_t globalSlotCount() const { return static_cast<std::int32_t>(globalSlotNames_.size()); }
  // -1: no value yet, or no such slot.
  std::int32_t globalEntry(std::int32_t slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= globalEntries_.size()) return -1;
    return globalEntries_[static_cast<std::size_t>(slot)];
  }
  std::vector<std::int32_t>& getGlobalEntries() { return globalEntries_; }
  // The first slot of a name, -1 when there is none.
  std::int32_t findGlobalSlot(const std::string& name) const;
  void defineGlobal(std::int32_t slot, const_ref_val value);
  // indexOutOfRangeException when the slot has no heap entry.
  ref_val globalRef(std::int32_t slot) {
    const std::int32_t e = globalEntry(slot);
    if (e < 0 || e >= heapEntryCount()) throwIndexOutOfRange();
    return heap_.refAt(static_cast<std::uint32_t>(e));
  }
  bool hasDeclaredGlobals() const;
  bool setGlobalInt(const std::string& name, std::int32_t value);
  std::int32_t constantCount() const { return constantCount_; }
  // unknownRuntimeErrorException("Invalid const index value!") for a
  // constant without heap entry.
  const_ref_val constantRef(std::int32_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= constantEntries_.size() ||
        constantEntries_[static_cast<std::size_t>(i)] == -1) {
      throwInvalidConstant();
    }
    return heap_.at(static_cast<std::uint32_t>(constantEntries_[static_cast<std::size_t>(i)]));
  }
  std::int32_t heapEntryCount() const { return static_cast<std::int32_t>(heap_.size()); }
  ref_val heapRef(std::int32_t i);
  ref_val heapRefFromTop(std::int32_t depth);
  const_ref_val heapAt(std::int32_t i) const;
  const_ref_val heapAtFromTop(std::int32_t depth) const;
  void pushHeap(const_ref_val value) { heap_.pushValue(value); }
  // n entries; exactly one when n is 0.
  void popHeap(std::int32_t n);
  const std::vector<std::int32_t>& constantEntries() const { return constantEntries_; }
  // For rolling back interpreter-mode additions: the constant table and the
  // script function and builtin objects beyond the given counts.
  std::vector<std::int32_t>& getConstantEntries() { return constantEntries_; }
  void setConstantCount(std::int32_t n) { constantCount_ = n; }
  void truncateDefinitions(std::size_t functions, std::size_t builtins) {
    if (functions < functions_.size()) functions_.resize(functions);
    if (builtins < builtins_.size()) builtins_.resize(builtins);
  }
  std::unordered_set<std::int32_t>& globalUpdateSet() { return globalUpdateSet_; }

  // --- threads and running --------------------------------------------------------------
  Thread* programThread() const { return programThread_; }
  // Slot 1 becomes the interpreter thread. Its definition, which every run
  // appends, is made here (off the runtime thread) for the first run.
  void reserveInterpreterThread();
  Thread* interpreterThread() const { return interpreterThread_; }
  void resetInterpreterEntry();
  Thread* allocateThread(Thread* parent);
  void returnThreadToPool(Thread* thread);
  // The thread with this id changes its state or its cycle fields outside
  // the cycle start: the next cycle start visits it again.
  void unsettleThread(std::int32_t id) {
    if (id >= 0 && id < MAX_THREADS) settledThreads_ &= ~(std::uint64_t{1} << id);
  }
  void prepareRun();
  std::int32_t stepCount() const { return stepCount_.load(); }
  bool lockMissed() const { return lockMissed_.load(); }
  utility::Mutex& getMutex() { return mutex_; }
  std::int32_t markEnded() { return status_.exchange(3); }
  bool isEnded() const { return status_.load() == 3; }
  std::int32_t getStatus() const { return status_.load(); }
  std::int32_t exchangeStatus(std::int32_t value) { return status_.exchange(value); }
  void setTerminated(bool v) { terminated_.store(v); }
  bool isTerminated() const { return terminated_.load(); }
  void setInterpreterBusy(bool v) { interpreterBusy_.store(v); }
  bool isInterpreterBusy() const { return interpreterBusy_.load(); }
  void setAbortRequested(bool v) { abortRequested_.store(v); }
  bool isAbortRequested() const { return abortRequested_.load(); }
  void setBreakpointHit(bool v) { breakpointHit_.store(v); }
  bool isBreakpointHit() const { return breakpointHit_.load(std::memory_order_relaxed); }
  // Stops every task of the worker pool (its stop flags set, its waiters
  // woken), then resets the EtherNet/IP environment. Called when the program
  // is replaced or ends.
  void abortAsyncWork();
  // Step-limit reports the runtime message queue refused since construction.
  std::int64_t refusedStepReports() const { return refusedReports_; }
  std::int32_t labelIdOf(std::int32_t labelIndex) const;
  // Moves the program thread to the first LABEL in code order whose label
  // id is labelId (its innermost call frame is left). No such label:
  // std::runtime_error "jumpToLabel: Could not find label <id>".
  void jumpToLabel(std::int32_t labelId);
  // The jump a script thread asks for: only the program thread may be moved
  // from its own step; another caller (a thread body, the interpreter
  // thread) gets std::runtime_error "jumpToLabel: Only the program thread
  // can jump to a label" and nothing moves.
  void jumpToLabel(std::int32_t labelId, const Thread* caller);

  // --- diagnostics dumps ------------------------------------------------------------
  // One instruction line: pc, name, each operand and a space, then the
  // opcode's annotation and a newline. A word that is no opcode is logged
  // and writes nothing; operands and indices out of range print "?".
  void dumpOpcode(std::ostream& out, std::int32_t pc) const;
  // Every instruction line, up to the end or the first word that is no
  // opcode.
  void dumpCode(std::ostream& out) const;
  void dumpGlobals(std::ostream& out) const;
  // The constants and heap, the program thread's stack, then the globals.
  void dumpConstants(std::ostream& out) const;
  // A recorder attached to this program starts with no labels recorded.
  void setLabelRecorder(IThreadLabelRecorder* recorder) {
    labelRecorder_ = recorder;
    if (labelRecorder_ != nullptr) labelRecorder_->resetLabels();
  }
  IThreadLabelRecorder* labelRecorder() const { return labelRecorder_; }
  configuration::IConfigConf* config() const { return config_; }

  // Names other parts of the controller use.
  void resetForRun() { prepareRun(); }
  bool isFinished() const { return isTerminated(); }
  void setFinished(bool v) { setTerminated(v); }
  std::int32_t getStepCount() const { return stepCount(); }
  const std::string& name() const { return getName(); }
  Thread* mainThread() const { return programThread(); }
  std::int32_t threadIdAt(std::int32_t slot) const { return threadDefIndexOf(slot); }
  std::vector<thread_def*>& threadDefinitions() { return getThreadDefs(); }
  ConstantStringTable* strings() const { return getStrings(); }
  ValueStack& heapStack() { return getHeap(); }
  IWorkerPool& workerThreadPool() { return getWorkerPool(); }
  IWorkerPool& workerPool() { return getWorkerPool(); }
  // The hand-over stage of the global variables (0 final update not sent,
  // 1 sent, 2 the replacing program's setup sent) is the status word.
  std::int32_t getGlobalVariablesStage() const { return getStatus(); }
  void setGlobalVariablesStage(std::int32_t stage) { exchangeStatus(stage); }
  // The value context every value stack of the program is made with.
  ConstantStringTable* valueContext() const { return getStrings(); }
  bool hasGlobalVariablesToPublish() const { return hasDeclaredGlobals(); }
  void setSource(const std::string& text) { setSourceText(text); }
  compiler::ast_program* getAst() const { return getSyntaxTree(); }

 private:
  [[noreturn]] static void throwIndexOutOfRange();
  [[noreturn]] static void throwInvalidConstant();
  void reportMaxSteps(IRuntimeEnvironment* env, Thread& thread);
  void noteRefusedReport(const char* text);
  void closeRefusedReports();
  Thread* selectThread() const;
  void beginThreadCycles(double dt);

  std::string name_;
  std::string sourceText_;
  std::uint64_t startTime_ = 0;
  std::shared_ptr<ProgramStartNotice> startNotice_;
  Bytecode code_;
  std::atomic<bool> abortRequested_{false};
  ConstantStringTable* strings_;
  std::vector<std::string> globalSlotNames_;
  std::vector<std::string> declaredGlobalNames_;
  std::vector<std::unique_ptr<fun_def>> functions_;
  std::vector<std::unique_ptr<builtin_fun>> builtins_;
  std::vector<thread_def*> threadDefs_;  // owned
  IdentifierList identifiers_;
  std::vector<std::vector<std::int32_t>> identifierLists_;
  std::int32_t constantCount_;
  std::vector<std::int32_t> globalEntries_;
  std::vector<std::int32_t> declaredGlobalEntries_;
  std::vector<std::int32_t> constantEntries_;
  std::unordered_set<std::int32_t> globalUpdateSet_;
  ValueStack heap_;
  const std::vector<std::int32_t>* labelIds_;
  const std::vector<std::int32_t>* labelNames_;
  IThreadLabelRecorder* labelRecorder_ = nullptr;
  // Made for a secondary program (the deferred-storage flag of the
  // constructor): its slot-0 thread is reported by the program's name.
  bool secondary_ = false;
  bool hidden_ = false;
  std::atomic<std::int32_t> status_{0};
  std::vector<std::unique_ptr<Thread>> threads_;
  std::vector<Thread*> threadPointers_;
  Thread* programThread_ = nullptr;
  Thread* interpreterThread_ = nullptr;
  // The interpreter's definition for the next run, made before it (owned).
  thread_def* nextInterpreterDefinition_ = nullptr;
  // The scheduler's view of the pool when every thread is a plain Thread
  // (bit i: thread i). A settled thread is free, and its cycle fields are
  // what its cycle start with settledCycleTime_ would set, so that start
  // would change nothing and the cycle passes it by; every change of its
  // state or those fields unsettles it first. Most of the pool is free most
  // of the time.
  static_assert(MAX_THREADS <= 64, "one bit per pooled thread");
  static constexpr std::uint64_t ALL_THREADS =
      MAX_THREADS == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << MAX_THREADS) - 1u;
  bool plainThreads_ = false;
  std::uint64_t settledThreads_ = 0;
  double settledCycleTime_ = 0.0;
  std::unique_ptr<IXMLRPCInstanceRegistry> xmlrpcInstances_;
  std::unique_ptr<IEIPProgramEnvironment> eipEnvironment_;
  std::unique_ptr<IWorkerPool> workerPool_;
  std::atomic<bool> interpreterBusy_{false};
  compiler::ast_program* syntaxTree_ = nullptr;
  SyntaxTreeDeleter syntaxTreeDeleter_ = nullptr;
  std::atomic<bool> lockMissed_{false};
  utility::Mutex mutex_{"Program::Program()"};
  std::atomic<bool> terminated_{false};
  std::atomic<std::int32_t> stepCount_{0};
  std::uint64_t lastStepInstructions_ = 0;
  std::atomic<bool> breakpointHit_{false};
  configuration::IConfigConf* config_;
  // Step-limit reports the message queue refused (runtime thread only).
  std::int32_t refusedReportsThisRun_ = 0;
  std::int64_t refusedReports_ = 0;
};

}  // namespace runtime
