/*
 * Interprets the bytecode of one script thread on its own value stack, within the time and step
 * budget of a cycle. beginCycle refills the budget, then step or runSlice carries out instructions
 * through execute, and account decides after each whether the thread may go on. A call that cannot
 * finish at once leaves a pending builtin, which later steps drive until its result is pushed.
 * Frames are found through frameBases_, which holds the stack index of each frame's link entry:
 * the callee lies just below it, the arguments and local slots just above. Parents and children
 * refer to each other by pool id, and an ended child stays known to its parent until the parent's
 * next cycle.
 */
#include "vkcontrol/runtime/vm/Thread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

namespace rex = runtime_exception;

// A thread may be built without a program; it then has neither code nor constant strings, and the
// methods that can meet it in that condition test program_ or code_ for null.
Thread::Thread(Program* program, configuration::IConfigConf* config, std::int32_t id, std::uint32_t stackBytes,
               bool deferReserve)
    : id_(id),
      program_(program),
      code_(program == nullptr ? nullptr : &program->code()),
      stack_("Thread STACK", program == nullptr ? nullptr : program->getStrings(), stackBytes, deferReserve),
      locals_("Thread LOCALS", program == nullptr ? nullptr : program->getStrings(), stackBytes, deferReserve),
      config_(config) {
  // Reserved up front so that calls nested no deeper than FRAME_RESERVE do not allocate while the
  // script runs.
  frameBases_.reserve(FRAME_RESERVE);
}

Thread::~Thread() = default;

// --- cycle and step ----------------------------------------------------------------

void Thread::beginCycle(double cycleTime) {
  instructionsThisCycle_ = 0;
  threadStartsThisCycle_ = 0;
  remainingTime_ = cycleTime;
  usedTime_ = 0.0;
  // These four states only mean that the last cycle was over for the thread, so a new cycle lifts
  // them. A waiting, halted or free thread keeps its state.
  if (state_ == THREAD_YIELDED || state_ == THREAD_STEP_LIMIT || state_ == THREAD_HELD ||
      state_ == THREAD_START_LIMIT) {
    state_ = THREAD_RUNNING;
  }
  if (hasEndedChildren_) {
    hasEndedChildren_ = false;
    for (Thread*& ended : endedChildren_) {
      // Children that ended are given back only now, because a join in the cycle of their end
      // still reads their remaining time. One that is no longer in THREAD_HALT has been reset or
      // started again since, and is only forgotten here.
      if (ended != nullptr && ended->getState() == THREAD_HALT && program_ != nullptr) {
        program_->returnThreadToPool(ended);
      }
      ended = nullptr;
    }
  }
}

void Thread::unsettle() {
  if (program_ != nullptr) program_->unsettleThread(id_);
}

void Thread::setState(std::int32_t state) {
  unsettle();
  state_ = state;
}

void Thread::addInstructions(std::uint32_t count) {
  unsettle();
  instructionsThisCycle_ += count;
}

void Thread::step(IRuntimeEnvironment* env, bool lockMissed) {
  unsettle();
  try {
    stepOnce(env, lockMissed);
  } catch (...) {
    rethrowWithPosition();
  }
}

// Runs instructions until one takes time, the state changes or a limit is met. usedTime_ is
// overwritten by each instruction, so comparing it with its value at entry tells whether the
// latest one took time. Inside a critical section the slice goes on regardless of time used, as
// long as the thread stays THREAD_RUNNING.
void Thread::runSlice(IRuntimeEnvironment* env, bool lockMissed) {
  unsettle();
  const double t0 = usedTime_;
  try {
    do {
      // A pending builtin, a missed lock, a pending jump and a hit breakpoint each replace the
      // normal instruction, so they take the general path. The test is repeated on every pass
      // because the instruction before may have brought about any of the first, third or last.
      if (builtinPending_ || lockMissed || interpreterJumpPending_ || program_->isBreakpointHit()) {
        stepOnce(env, lockMissed);
      } else {
        // The common step, as in stepOnce: one instruction. Where only the
        // step limit can end the slice, the common instructions run in one
        // loop first, up to the next one that needs its general handler.
        if (state_ == THREAD_RUNNING && code_ != nullptr && remainingTime_ > 0.0 &&
            threadStartsThisCycle_ <= MAX_STARTS_PER_CYCLE && (t0 == 0.0 || inCriticalSection_) &&
            (instructionsThisCycle_ <= MAX_STEPS_PER_CYCLE || inCriticalSection_) &&
            this != program_->interpreterThread()) {
          // The conditions above include t0 == 0.0 because an instruction without time cost sets
          // usedTime_ to 0. With another t0 that would already end the slice after one
          // instruction, and running many of them here would change the schedule.
          runCommonSteps();
          // In a do loop, continue goes to the condition below, which ends the slice for a state
          // other than THREAD_RUNNING.
          if (state_ != THREAD_RUNNING) continue;
        }
        // Runs the instruction at which the common loop stopped, or simply the next one when that
        // loop was not entered.
        usedTime_ = execute(env);
        remainingTime_ -= usedTime_;
        account();
      }
    } while (state_ == THREAD_RUNNING && (usedTime_ == t0 || inCriticalSection_));
  } catch (...) {
    rethrowWithPosition();
  }
}

// Must be called from inside a catch handler, since it rethrows the exception being handled. The
// program counter still points at the failing instruction at this point, because execute moves it
// on only after the instruction has succeeded, or the instruction itself has set it.
void Thread::rethrowWithPosition() {
  // The counter itself may be the error, as after a jump out of the code; line and column are then
  // -1 instead of being looked up.
  const bool inside = code_ != nullptr && code_->contains(programCounter_);
  const std::int32_t line = inside ? code_->lineAt(programCounter_) : -1;
  const std::int32_t column = inside ? code_->columnAt(programCounter_) : -1;
  const bool dump = config_ != nullptr && config_->getDumpBytecodeOnException() != 0;
  try {
    // Throwing again inside a try sorts the exception by type. One that is neither a
    // RuntimeException nor a std::exception matches no handler here and leaves unchanged.
    throw;
  } catch (RuntimeException& e) {
    if (dump) dumpState();
    // e refers to the exception object in flight, so the assignment adds the position to it, and
    // the bare throw passes on the same object with its derived type kept.
    e = RuntimeException(e.getPayload(), e.what(), line, column);
    throw;
  } catch (const std::exception& e) {
    if (dump) dumpState();
    utility::log(utility::LOG_ERROR, "%s", e.what());
    // The script sees the error class named for standard exceptions, with
    // the position of the failing instruction.
    rex::runtimeErrorUnknownProblemException error(std::string("\"") + e.what() + "\"");
    // Only the base part is assigned, which sets the position while the object stays a
    // runtimeErrorUnknownProblemException for the handlers further out.
    static_cast<RuntimeException&>(error) = RuntimeException(error.getPayload(), error.what(), line, column);
    throw error;
  }
}

// One step of whichever work is due, in order of precedence: the pending builtin, the interpreter
// jump, the breakpoint stop, the next instruction. charged records that the branch has already
// settled remainingTime_, so that the common line near the end does not subtract the same time
// twice.
void Thread::stepOnce(IRuntimeEnvironment* env, bool lockMissed) {
  bool charged = false;
  if (builtinPending_) {
    if (builtinAbortMode_) {
      // An aborting builtin is stepped even when the lock was missed, so that the abort can make
      // progress.
      usedTime_ = pendingBuiltinFun_->stepAborting(remainingTime_, builtinFinished_);
    } else if (lockMissed && !pendingBuiltinFun_->runsWithoutLock()) {
      // The builtin has not been stepped and stays pending; beginCycle turns THREAD_HELD back into
      // THREAD_RUNNING and the next step tries again.
      state_ = THREAD_HELD;
      return;
    } else {
      usedTime_ = pendingBuiltinFun_->step(remainingTime_, builtinFinished_);
    }
    if (builtinFinished_) {
      // CALL_FUNCTION moved the program counter past itself when it started the builtin. Once the
      // result is on the stack and the pending mark is gone, the next step therefore goes on with
      // the instruction after the call.
      pendingBuiltinFun_->pushResult(stack_);
      builtinPending_ = false;
      builtinAbortMode_ = false;
    }
    if (lockMissed) {
      // A builtin stepped without the lock ends the thread's cycle here, before time and step
      // count are charged. Even if it has just finished, the bytecode after it has to wait for a
      // cycle that holds the lock.
      state_ = THREAD_HELD;
      return;
    }
  } else if (lockMissed) {
    state_ = THREAD_HELD;
    return;
  } else if (interpreterJumpPending_) {
    performInterpreterJump(env);
    // The jump itself takes no time.
    charged = true;
  } else if (program_->isBreakpointHit()) {
    // A hit breakpoint uses up the rest of the cycle without moving the program counter, so
    // account yields and the same instruction is due when the stop is lifted.
    usedTime_ = remainingTime_;
    remainingTime_ = 0.0;
    charged = true;
  } else {
    usedTime_ = execute(env);
    remainingTime_ -= usedTime_;
    charged = true;
  }
  if (!charged) remainingTime_ -= usedTime_;
  account();
}

// The end of every step: the cycle time, the step limit (inside a critical
// section the larger one of the section) and the start limit.
inline void Thread::account() {
  ++instructionsThisCycle_;
  // Time is tested before the limits: an instruction that uses up the cycle yields normally, even
  // if it also exceeds the step limit.
  if (remainingTime_ <= 0.0) {
    if (state_ == THREAD_RUNNING) state_ = THREAD_YIELDED;
    return;
  }
  // The limit trips on the step after the last permitted one, since the count has already been
  // raised. Inside a critical section the thread runs on past it, and only the larger limit raises
  // an error.
  if (instructionsThisCycle_ > MAX_STEPS_PER_CYCLE && state_ == THREAD_RUNNING) {
    if (!inCriticalSection_) {
      state_ = THREAD_STEP_LIMIT;
      return;
    }
    if (instructionsThisCycle_ > MAX_CRITICAL_STEPS_PER_CYCLE) throwCriticalSectionTooLong();
  }
  if (threadStartsThisCycle_ > MAX_STARTS_PER_CYCLE && state_ == THREAD_RUNNING) state_ = THREAD_START_LIMIT;
}

void Thread::throwCriticalSectionTooLong() const {
  throw rex::criticalSectionTooLongException(criticalSectionLine_,
                                             static_cast<std::int32_t>(MAX_CRITICAL_STEPS_PER_CYCLE));
}

void Thread::throwUnimplemented(std::int32_t opcode) const {
  throw rex::unknownRuntimeErrorException("Unimplemented bytecode reached: '" + std::to_string(opcode) + "'");
}

// Carries out the instruction at the program counter and returns the cycle time it takes, 0 for
// most cases of the switch. An exception leaves the counter unchanged unless the instruction had
// already moved it.
double Thread::execute(IRuntimeEnvironment* env) {
  jumped_ = false;
  // The program counter is checked where the instruction is read: a jump
  // into nowhere or code taken back under a running thread raises instead
  // of reading outside the code.
  if (code_ == nullptr || !code_->contains(programCounter_)) throw rex::jumpAddressErrorException(programCounter_);
  codeWords_ = code_->data();
  const std::int32_t opcode = codeWords_[programCounter_];
  currentOpcode_ = opcode;
  if (this == program_->interpreterThread()) {
    // Statement ids are unsigned and wrap, 0 never given: an id is newer
    // than the recorded one when it lies less than half the range ahead.
    const std::uint32_t s = static_cast<std::uint32_t>(code_->statementIdAt(programCounter_));
    if (s != 0) {
      // Example of the wrap: with last = 0xFFFFFFFE and s = 3 the difference is 5, so s counts as
      // newer; with s equal to last it is 0 and nothing is recorded.
      const std::uint32_t last = env->getLastExecutedStatementId();
      if (last == 0 || static_cast<std::int32_t>(s - last) > 0) env->setLastExecutedStatementId(s);
    }
  }
  // The unsigned comparison also refuses negative opcodes, before the opcode is used as an index
  // into instructionLength.
  if (static_cast<std::uint32_t>(opcode) >= static_cast<std::uint32_t>(OPCODE_COUNT)) throwUnimplemented(opcode);
  // The operands must lie inside the code as well: with 100 words and an instruction of length 3,
  // counter 97 is accepted and 98 raises.
  if (programCounter_ > code_->size() - instructionLength[opcode]) {
    throw rex::jumpAddressErrorException(programCounter_);
  }

  double time = 0.0;
  switch (opcode) {
    case LOAD_TOS_AS_POINTER:
      stack_.pushValuePointer(stack_.refFromTop(0));
      break;
    case LOAD_LOCAL: doLoadLocal(); break;
    case LOAD_LOCAL_DEREF: doLoadLocalDeref(); break;
    case LOAD_LOCAL_AS_POINTER: doLoadLocalAsPointer(); break;
    case LOAD_PARAMETER_AS_POINTER: doLoadParameterAsPointer(); break;
    case LOAD_GLOBAL: doLoadGlobal(false); break;
    case LOAD_GLOBAL_AS_POINTER: doLoadGlobal(true); break;
    case LOAD_SHARED: doLoadShared(env, false); break;
    case LOAD_SHARED_AS_POINTER: doLoadShared(env, true); break;
    case LOAD_CONSTANT:
      stack_.pushValue(program_->constantRef(operand(1)));
      break;
    case STORE_LOCAL: doStoreLocal(); break;
    case STORE_LOCAL_DEREF: doStoreLocalDeref(); break;
    case STORE_GLOBAL: doStoreGlobal(); break;
    case STORE_SHARED: doStoreShared(env); break;
    case BUILD_LIST: doBuildList(); break;
    case POP:
      stack_.pop(static_cast<std::uint32_t>(operand(1)));
      break;
    case POP_RANGE:
      stack_.pop(static_cast<std::uint32_t>(operand(1)), static_cast<std::uint32_t>(operand(2)));
      break;
    case LABEL: time = doLabel(env); break;
    case JUMP_IF_TRUE: doJumpIf(true); break;
    case JUMP_IF_FALSE: doJumpIf(false); break;
    case JUMP_ABSOLUTE: doJumpAbsolute(); break;
    case MAKE_FUNCTION: doMakeFunction(); break;
    case MAKE_BUILTIN_FUNCTION: doMakeBuiltinFunction(); break;
    case CALL_FUNCTION: doCallFunction(env); break;
    case RETURN: doReturn(env); break;
    case UNARY_NOT: unaryNot(stack_); break;
    case BINARY_ADD: binaryAdd(stack_, program_->getHeap()); break;
    case BINARY_SUB: binarySubtract(stack_, program_->getHeap()); break;
    case BINARY_MUL: binaryMultiply(stack_, program_->getHeap()); break;
    case BINARY_DIV: binaryDivide(stack_, program_->getHeap()); break;
    case BINARY_MOD: binaryModulo(stack_, program_->getHeap()); break;
    case UNARY_POSITIVE: unaryPositive(stack_); break;
    case UNARY_NEGATIVE: unaryNegative(stack_); break;
    case BINARY_OR: binaryOr(stack_); break;
    case BINARY_XOR: binaryXor(stack_); break;
    case BINARY_AND: binaryAnd(stack_); break;
    case COMPARE_OP: compareOp(stack_, operand(1)); break;
    case PAUSE: time = doPause(env); break;
    case HALT: doHalt(env); break;
    case BUILD_POSE: stack_.makePose(); break;
    case THREAD_CREATE: doThreadCreate(); break;
    case THREAD_RUN: doThreadRun(); break;
    case THREAD_JOIN: time = doThreadJoin(); break;
    case THREAD_KILL: time = doThreadKill(env); break;
    case ENTER_CRITICAL:
      // Sections do not nest, so a flag is enough. The line is kept for the error that account
      // raises when the section runs too many steps.
      if (inCriticalSection_) throw rex::criticalSectionsCantBeNestedException();
      inCriticalSection_ = true;
      criticalSectionLine_ = code_->lineAt(programCounter_);
      break;
    case EXIT_CRITICAL:
      if (!inCriticalSection_) throw rex::criticalSectionsExitException();
      inCriticalSection_ = false;
      break;
    case PUSH_LINK_FRAME: doPushLinkFrame(); break;
    case STRUCT_HEADER_BUILD: doStructHeaderBuild(); break;
    case STRUCT_HEADER_FINALIZE: stack_.finalizeStruct(); break;
    case SUBSCRIPT: doSubscript(); break;
    case DEREF_POINTER: doDerefPointer(); break;
    case STORE_TO_POINTER: doStoreToPointer(); break;
    case DYN_DISPATCH_CLEANUP: doDynDispatchCleanup(); break;
    case DOT_OPERATOR: doDotOperator(); break;
    default:
      throwUnimplemented(opcode);
  }
  // A jump has already set the counter. A thread that became THREAD_FREE during its own
  // instruction, as a HALT can cause, has been through reset, and its cleared counter must stay at
  // 0 for the next use of the slot.
  if (!jumped_ && state_ != THREAD_FREE) programCounter_ += instructionLength[opcode];
  return time;
}

// --- frames ---------------------------------------------------------------------------

std::uint32_t Thread::frameBase() const {
  // Without a frame there is no base to count from; a load or store of a slot then raises instead
  // of reading the bottom of the stack.
  if (frameBases_.empty()) throw rex::indexOutOfRangeException();
  return static_cast<std::uint32_t>(frameBases_.back());
}

std::uint32_t Thread::slotEntry(std::int32_t k) const {
  // Slot k lies k + 1 entries above the link frame: base 4 and k = 2 give entry 7. The sum is
  // taken in 64 bits, so a huge k cannot wrap round to a valid index.
  const std::uint64_t e = static_cast<std::uint64_t>(frameBase()) + 1u + static_cast<std::uint32_t>(k);
  if (k < 0 || e >= stack_.size()) throw rex::indexOutOfRangeException();
  return static_cast<std::uint32_t>(e);
}

// Finds the link entry of the frame that lies the given number of lexical levels outward. Level 0
// is the running frame. The entry finally reached is checked for range as well, since the callers
// add their slot number to it.
std::uint32_t Thread::depthWalk(std::int32_t levels, const char* where) const {
  std::int64_t e = frameBase();
  for (std::int32_t i = 0; i < levels; ++i) {
    if (e < 0 || e >= stack_.size()) {
      utility::log(utility::LOG_ERROR, "%s index: %lld is out of range: %u. ", where, static_cast<long long>(e),
                   stack_.size());
      throw rex::indexOutOfRangeException();
    }
    const const_ref_val link = stack_.at(static_cast<std::uint32_t>(e));
    if (link.kind != ValueKind::LinkFrame) {
      throw rex::runtimeErrorUnknownProblemException("Not a link frame at requested position");
    }
    // A link entry holds the index of the enclosing frame's link entry: if entry 9 holds 4, one
    // level leads from 9 to 4.
    e = readLinkFrame(link.data);
  }
  if (e < 0 || e >= stack_.size()) {
    utility::log(utility::LOG_ERROR, "%s index: %lld is out of range: %u. ", where, static_cast<long long>(e),
                 stack_.size());
    throw rex::indexOutOfRangeException();
  }
  return static_cast<std::uint32_t>(e);
}

// Marks a local variable that has no value yet. The first doStoreLocalDeref on the slot turns it
// into a reference into locals_, and a load before that raises referenceIsVoidException.
void Thread::pushVoidRef() {
  const word_t ref[2] = {RUNTIME_VARIABLE_TYPE_VOID_REF, 0};
  stack_.pushBytes(ref, RUNTIME_VARIABLE_TYPE_VOID_REF, sizeof ref);
}

void Thread::pushLinkFrame(std::int32_t base) {
  const word_t w = static_cast<word_t>(base);
  stack_.pushBytes(&w, RUNTIME_VARIABLE_TYPE_LINK_FRAME, sizeof w);
}

void Thread::leaveFrame(std::int32_t target) {
  jumped_ = true;
  programCounter_ = target;
  if (frameBases_.empty()) return;
  // The callee value lies just below the link frame, and the whole frame goes with it: at stack
  // size 12 and base 7 the callee is entry 6, and six entries are popped.
  const std::int32_t callee = frameBases_.back() - 1;
  if (callee >= 0 && static_cast<std::uint32_t>(callee) < stack_.size()) {
    stack_.pop(stack_.size() - static_cast<std::uint32_t>(callee));
  }
  frameBases_.pop_back();
}

// --- loads and stores ------------------------------------------------------------------

void Thread::doLoadLocal() { stack_.pushValue(stack_.at(slotEntry(operand(1)))); }

namespace {

bool isReference(const_ref_val v, std::uint32_t code) {
  return v.kind == ValueKind::Reference && referenceCode(v.data) == code;
}

}  // namespace

void Thread::doLoadLocalDeref() {
  const std::uint32_t e = depthWalk(operand(1), "Thread::doLoadLocalAsPointer() L:459");
  const std::uint64_t slot = static_cast<std::uint64_t>(e) + 1u + static_cast<std::uint32_t>(operand(2));
  if (operand(2) < 0 || slot >= stack_.size()) throw rex::indexOutOfRangeException();
  // The slot holds a reference, not the value: values of such locals live in locals_. A void
  // reference gets its own error, as it means a variable read before its first assignment.
  const const_ref_val ref = stack_.at(static_cast<std::uint32_t>(slot));
  if (isReference(ref, RUNTIME_VARIABLE_TYPE_VOID_REF)) throw rex::referenceIsVoidException();
  if (!isReference(ref, RUNTIME_VARIABLE_TYPE_LOCAL_REF)) throw rex::typeMismatchException("local ref", getTypeName(ref));
  const std::uint32_t index = referenceIndex(ref.data);
  if (index >= locals_.size()) throw rex::indexOutOfRangeException();
  stack_.pushValue(locals_.at(index));
}

void Thread::doLoadLocalAsPointer() {
  const const_ref_val ref = stack_.at(slotEntry(operand(2)));
  if (ref.kind != ValueKind::Reference) throw rex::typeMismatchException("ref", getTypeName(ref));
  // Unlike the plain load, a pointer is made only to a value that exists, so a variable without a
  // value cannot be the target of a subscripted assignment.
  if (referenceCode(ref.data) != RUNTIME_VARIABLE_TYPE_LOCAL_REF) throw rex::referenceIsVoidException();
  const std::uint32_t index = referenceIndex(ref.data);
  if (index >= locals_.size()) {
    utility::log(utility::LOG_ERROR, "Thread::doLoadLocalAsPointer() L:%u index: %u is out of range: %u. ", 428u,
                 index, locals_.size());
    throw rex::indexOutOfRangeException();
  }
  // The pointer carries the storage area of locals_, because its target lies there and not on this
  // thread's value stack.
  stack_.pushValuePointer(locals_.refAt(index), locals_.storageArea());
}

void Thread::doLoadParameterAsPointer() { stack_.pushValuePointer(stack_.refAt(slotEntry(operand(1)))); }

void Thread::doLoadGlobal(bool asPointer) {
  const std::int32_t g = operand(1);
  // A negative entry means that nothing has been stored in the global yet. The name for the error
  // is fetched only for an index inside the table; otherwise it stays empty.
  if (program_->globalEntry(g) < 0) {
    throw rex::variableIsUninitializedException(g >= 0 && g < program_->globalSlotCount() ? program_->globalName(g)
                                                                                           : std::string());
  }
  if (asPointer) {
    stack_.pushValuePointer(program_->globalRef(g), program_->getHeap().storageArea());
  } else {
    stack_.pushValue(program_->globalRef(g));
  }
}

void Thread::doLoadShared(IRuntimeEnvironment* env, bool asPointer) {
  ISharedVariables* shared = env == nullptr ? nullptr : env->getSharedVariables();
  if (shared == nullptr) throw rex::unknownRuntimeErrorException("Shared variables was null");
  const std::int32_t s = operand(1);
  // Two cases share the error: the index is unknown to the shared store, or the variable exists
  // but has had no value so far.
  if (!shared->isValidIndex(s) || shared->valuePosition(s) < 0) {
    throw rex::variableIsUninitializedException(shared->nameAt(s));
  }
  const std::int32_t position = shared->valuePosition(s);
  ValueStack& store = shared->values();
  if (static_cast<std::uint32_t>(position) >= store.size()) throw rex::indexOutOfRangeException();
  if (asPointer) {
    stack_.pushValuePointer(store.refAt(static_cast<std::uint32_t>(position)), store.storageArea());
  } else {
    stack_.pushValue(store.at(static_cast<std::uint32_t>(position)));
  }
}

void Thread::doStoreLocal() {
  const std::uint32_t e = slotEntry(operand(1));
  // The top entry is copied into the slot before the pop, since fromTop gives a view of the stack
  // and not a value of its own.
  assignValue(stack_.refAt(e), stack_.fromTop(0));
  stack_.pop();
}

void Thread::doStoreLocalDeref() {
  const std::uint32_t e = depthWalk(operand(1), "Thread::doDynDispatchCleanup()");
  const std::uint64_t slot = static_cast<std::uint64_t>(e) + 1u + static_cast<std::uint32_t>(operand(2));
  if (operand(2) < 0 || slot >= stack_.size()) throw rex::indexOutOfRangeException();
  const ref_val ref = stack_.refAt(static_cast<std::uint32_t>(slot));
  if (ref.kind != ValueKind::Reference) throw rex::typeMismatchException("local ref", getTypeName(ref));
  if (referenceCode(ref.data) == RUNTIME_VARIABLE_TYPE_VOID_REF) {
    // First assignment: the value moves into the locals, the slot refers to it.
    writeReference(ref.data, RUNTIME_VARIABLE_TYPE_LOCAL_REF, locals_.size());
    locals_.pushValue(stack_.fromTop(0));
  } else if (referenceCode(ref.data) == RUNTIME_VARIABLE_TYPE_LOCAL_REF) {
    const std::uint32_t index = referenceIndex(ref.data);
    if (index >= locals_.size()) throw rex::indexOutOfRangeException();
    assignValue(locals_.refAt(index), stack_.fromTop(0));
  } else {
    throw rex::typeMismatchException("local ref", getTypeName(ref));
  }
  stack_.pop();
}

void Thread::doStoreGlobal() {
  const std::int32_t g = operand(1);
  if (g < 0 || g >= program_->globalSlotCount()) throw rex::indexOutOfRangeException();
  if (program_->globalEntry(g) < 0) {
    // The first store creates the global's heap entry. Later ones assign to that entry, so
    // pointers made to the global keep their target.
    program_->defineGlobal(g, stack_.fromTop(0));
  } else {
    assignValue(program_->globalRef(g), stack_.fromTop(0));
  }
  stack_.pop();
}

void Thread::doStoreShared(IRuntimeEnvironment* env) {
  ISharedVariables* shared = env == nullptr ? nullptr : env->getSharedVariables();
  if (shared == nullptr) throw rex::unknownRuntimeErrorException("Shared variables was a nullptr");
  const std::int32_t s = operand(1);
  if (!shared->isValidIndex(s)) throw rex::sharedVarRemovedException();
  ValueStack& store = shared->values();
  const const_ref_val v = stack_.fromTop(0);
  std::int32_t position = shared->valuePosition(s);
  if (position < 0) {
    // Checked before a position is recorded, so a refused store leaves the variable without a
    // value.
    if (containsHandle(v)) throw rex::unknownRuntimeErrorException("Shared variables cannot contain any handles.");
    // As in doStoreLocalDeref, the size before the push is the position of the value about to be
    // pushed.
    position = static_cast<std::int32_t>(store.size());
    shared->setValuePosition(s, position);
    store.pushValue(v);
  } else {
    if (static_cast<std::uint32_t>(position) >= store.size()) throw rex::indexOutOfRangeException();
    assignValue(store.refAt(static_cast<std::uint32_t>(position)), v);
  }
  // The store outlives this program: its strings must not name the
  // program's constant-string table.
  detachStrings(store.refAt(static_cast<std::uint32_t>(position)), stack_.constantStrings());
  stack_.pop();
}

// --- stack shaping -----------------------------------------------------------------------

void Thread::doBuildList() {
  const std::int32_t n = operand(1);
  if (n < 0) throw rex::indexOutOfRangeException();
  if (n == 0) {
    static const word_t noneWords[4] = {0, 0, 0, 0};
    // An empty list has no element on the stack to pass to makeList, so a static None stands in
    // its place.
    stack_.makeList(0, 0, const_ref_val(noneWords, ValueKind::None));
    return;
  }
  stack_.checkMakeListSize(static_cast<std::uint32_t>(n));
  // The first element was pushed first and lies deepest: for three elements it is at depth 2,
  // counted from 0 at the top.
  stack_.makeList(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n),
                  stack_.fromTop(static_cast<std::uint32_t>(n - 1)));
}

void Thread::doStructHeaderBuild() {
  const std::int32_t i = operand(1);
  const std::vector<std::int32_t>& names = program_->identifierList(i);
  stack_.pushStruct(static_cast<std::uint32_t>(names.size()), &program_->getIdentifiers());
  // The header is looked up on the stack after the push, and its members receive their name
  // indices in the order of the identifier list. The names come from the program's IdentifierList
  // that was passed along with the push.
  struct_val header = struct_val::of(stack_.refFromTop(0));
  for (std::size_t k = 0; k < names.size(); ++k) {
    header.getMember(static_cast<std::uint32_t>(k)).setNameIndex(names[k]);
  }
}

// --- jumps -------------------------------------------------------------------------------

namespace {

// Decides a jump condition. A number is true unless zero and a string unless empty; every other
// kind, a list or a pose for instance, counts as false.
bool isTrue(const_ref_val c) {
  switch (c.kind) {
    case ValueKind::Bool: return c.data[0] != 0;
    case ValueKind::Number: return !isZero(c);
    case ValueKind::String: return !string_val::of(c).isEmpty();
    default: return false;
  }
}

}  // namespace

void Thread::doJumpIf(bool jumpWhen) {
  const bool c = isTrue(stack_.fromTop(0));
  // The condition leaves the stack whether or not the jump is taken, so both paths go on at the
  // same stack height.
  stack_.pop();
  if (c == jumpWhen) {
    // The distance counts from the jump instruction itself, because jumped_ suppresses the normal
    // advance: counter 40 and operand 6 lead to 46. The target is checked when execute reads the
    // next instruction.
    programCounter_ += operand(1);
    jumped_ = true;
  }
}

void Thread::doJumpAbsolute() {
  const std::int32_t t = operand(1);
  // Checked before the counter changes, so the error is reported at the line of the jump. The
  // unsigned comparison refuses negative targets too.
  if (static_cast<std::uint32_t>(t) >= static_cast<std::uint32_t>(code_->size())) {
    throw rex::jumpAddressErrorException(t);
  }
  programCounter_ = t;
  jumped_ = true;
}

// --- functions and calls --------------------------------------------------------------------

void Thread::doMakeFunction() {
  const std::int32_t f = operand(1);
  if (f < 0 || f >= program_->functionCount()) throw rex::indexOutOfRangeException();
  fun_def* function = program_->function(f);
  const std::uint32_t optional = static_cast<std::uint32_t>(std::max(0, function->optionalArgumentCount));
  if (optional > stack_.size()) throw rex::indexOutOfRangeException();
  // Defaults are stored once per function: 0 means not yet stored. When the same definition runs
  // again, its freshly evaluated defaults are only popped, and calls go on using the first ones.
  if (function->defaultsBase == 0) {
    function->defaultsBase = program_->heapEntryCount();
    // Starts with the deepest entry, so the defaults land on the heap in parameter order: with two
    // of them, depth 1 goes to defaultsBase and depth 0 to defaultsBase + 1.
    for (std::uint32_t i = optional; i > 0; --i) program_->pushHeap(stack_.fromTop(i - 1));
  }
  if (optional > 0) stack_.pop(optional);
  const word_t w = function->handle();
  stack_.pushBytes(&w, RUNTIME_VARIABLE_TYPE_FUN, sizeof w);
}

void Thread::doMakeBuiltinFunction() {
  const std::int32_t b = operand(1);
  if (b < 0 || b >= program_->builtinCount()) throw rex::indexOutOfRangeException();
  builtin_fun* builtin = program_->builtin(b);
  // The base is taken before the push and so names the builtin's first default.
  builtin->defaultsBase = program_->heapEntryCount();
  builtin->pushDefaultArguments(program_->getHeap());
  const word_t w = builtin->handle();
  stack_.pushBytes(&w, RUNTIME_VARIABLE_TYPE_BUILTIN_FUN, sizeof w);
}

void Thread::doPushLinkFrame() {
  if (frameBases_.empty()) {
    pushLinkFrame(0);
    return;
  }
  const std::int32_t d = operand(1);
  std::int64_t e = frameBases_.back();
  // Follows the static links outward for the operand's number of levels. The walk ends early at 0,
  // which stands for no enclosing frame, since entry 0 is not a link that could be followed.
  for (std::int32_t i = 0; i < d && e != 0; ++i) {
    if (e < 0 || e >= stack_.size()) {
      utility::log(utility::LOG_ERROR, "Thread::doPushLinkFrame() index: %lld is out of range: %u. ",
                   static_cast<long long>(e), stack_.size());
      throw rex::indexOutOfRangeException();
    }
    const const_ref_val link = stack_.at(static_cast<std::uint32_t>(e));
    if (link.kind != ValueKind::LinkFrame) {
      throw rex::runtimeErrorUnknownProblemException("Not a link frame at requested position");
    }
    e = readLinkFrame(link.data);
  }
  pushLinkFrame(static_cast<std::int32_t>(e));
}

void Thread::doCallFunction(IRuntimeEnvironment* env) {
  const std::int32_t npos = operand(1);
  const std::int32_t nnamed = operand(2);
  // Below the arguments lie the link frame and, under it, the callee. A named argument takes two
  // entries, its name and its value. With stack size 10, two positional and one named argument,
  // the link is at 10 - 2 - 2 - 1 = 5 and the callee at 4.
  const std::int64_t link = static_cast<std::int64_t>(stack_.size()) - npos - 2 * static_cast<std::int64_t>(nnamed) - 1;
  if (npos < 0 || nnamed < 0 || link < 1) throw rex::indexOutOfRangeException();
  const const_ref_val calleeValue = stack_.at(static_cast<std::uint32_t>(link - 1));
  if (calleeValue.kind != ValueKind::Function && calleeValue.kind != ValueKind::BuiltinFunction) {
    throw rex::typeMismatchException("fun or builtin", getTypeName(calleeValue));
  }
  const bool isBuiltin = calleeValue.kind == ValueKind::BuiltinFunction;
  fun_def& callee = resolveCallee(calleeValue.data);
  const std::int32_t given = npos + nnamed;
  const std::int32_t required = callee.requiredArgumentCount;
  const std::int32_t optional = callee.optionalArgumentCount;
  // Positional and named arguments are counted together here; which required parameters really
  // received one is checked in arrangeArguments.
  if (given > required + optional && !callee.acceptsExtraArguments) {
    if (optional > 0) throw rex::argumentErrorAtMostException(callee.name, required + optional, given);
    throw rex::argumentErrorExactException(callee.name, required, given);
  }
  if (given < required) {
    if (nnamed > 0) throw rex::argumentErrorAtLeastException(callee.name, required, given);
    throw rex::argumentErrorExactException(callee.name, required, given);
  }
  builtin_fun* builtin = isBuiltin ? static_cast<builtin_fun*>(&callee) : nullptr;
  const bool dispatchStub = builtin != nullptr && callee.isDispatchStub();
  // A method call passes on only a count of positional arguments, so there is no way to hand names
  // over.
  if (dispatchStub && nnamed > 0) {
    throw rex::runtimeErrorUnknownProblemException("Method calls cannot have named arguments");
  }
  // Comes before the frame is entered in frameBases_: if a name is refused here, no frame of the
  // callee is left behind.
  arrangeArguments(callee, npos, nnamed);
  callee.givenArgumentCount = given;
  frameBases_.push_back(static_cast<std::int32_t>(link));
  jumped_ = false;
  if (!isBuiltin) {
    // After the parameters come the local slots, still without values, and then the return
    // address. Slot numbers therefore run through parameters and locals without a gap.
    for (std::int32_t i = 0; i < callee.localVariableCount; ++i) pushVoidRef();
    // Execution resumes after the opcode and its two operands: a call at word 120 returns to 123.
    // doReturn takes this number from the stack again.
    stack_.pushInt(programCounter_ + 3);
    programCounter_ = callee.codeStart;
    jumped_ = true;
    return;
  }
  // The dispatcher expects the argument count on top of the arguments, at depth 0 of its call
  // frame.
  if (dispatchStub) stack_.pushInt(npos);
  builtin->setEnvironment(env);
  // The builtin takes its arguments off the stack before init. If init finishes the work, the
  // result is pushed in this same step; otherwise stepOnce drives the builtin from the next step
  // on. The callee and link entries stay until the RETURN.
  builtin->popArguments(stack_);
  builtinFinished_ = false;
  builtin->init(builtinFinished_);
  pendingBuiltinFun_ = builtin;
  if (builtinFinished_) {
    builtin->pushResult(stack_);
  } else {
    builtinPending_ = true;
  }
}

fun_def& Thread::resolveCallee(const word_t* value) {
  // The count is read before the lookup. If a function were destroyed in between, the remembered
  // count would already be out of date, and the next call would look the handle up again instead
  // of using a stale pointer.
  const std::uint64_t destroyed = fun_def::destroyedCount();
  if (value[0] != 0 && value[0] == lastCalleeHandle_ && destroyed == lastCalleeDestroyedCount_) return *lastCallee_;
  fun_def& callee = const_cast<fun_def&>(readFunction(value));
  lastCalleeHandle_ = value[0];
  lastCallee_ = &callee;
  lastCalleeDestroyedCount_ = destroyed;
  return callee;
}

// Brings the arguments into parameter order on top of the stack, so that parameter i ends up in
// slot i. Positional arguments are already in place; the named pairs are taken off and replaced by
// one value per remaining parameter, given or default. The checks of names and required parameters
// come before the first change to the stack.
void Thread::arrangeArguments(fun_def& callee, std::int32_t npos, std::int32_t nnamed) {
  const std::int32_t required = callee.requiredArgumentCount;
  const std::int32_t p = required + callee.optionalArgumentCount;
  if (nnamed <= 0) {
    // Positional arguments only (the common call): the same checks and
    // defaults as below, without the table of names.
    if (npos < required) throw rex::argumentErrorAtLeastException(callee.name, required, npos);
    // Defaults exist for optional parameters only, hence the subtraction: with two required and
    // three optional parameters and three arguments given, parameters 3 and 4 take defaults 1 and
    // 2.
    for (std::int32_t i = npos; i < p; ++i) stack_.pushValue(program_->heapAt(callee.defaultsBase + i - required));
    return;
  }
  // Check every name before anything changes; slot i records the pair
  // (counted from the top) that names parameter i. A few parameters' table
  // lies here; a longer one on the heap.
  constexpr std::size_t kInlinePairs = 16;
  std::array<std::int32_t, kInlinePairs> inlinePairs;
  std::vector<std::int32_t> heapPairs;
  const std::size_t pairCount = static_cast<std::size_t>(std::max(p, 0));
  std::int32_t* namedPair = inlinePairs.data();
  if (pairCount > kInlinePairs) {
    heapPairs.resize(pairCount);
    namedPair = heapPairs.data();
  }
  std::fill(namedPair, namedPair + pairCount, -1);
  // The names of one call come from one table as a rule: a handle is
  // checked again only for a name with another one, and not at all while
  // the callee's cache knows it to name its table still.
  std::uint32_t checkedHandle = 0;
  KeywordCache& known = callee.keywords;
  const std::size_t parameterCount = callee.argumentNames.size();
  for (std::int32_t j = 0; j < nnamed; ++j) {
    // In each pair the value lies above its name. Pair j, counted from the top, therefore has its
    // value at depth 2j and its name at depth 2j + 1: for pair 0 these are 0 and 1, for pair 1
    // they are 2 and 3.
    const const_ref_val name = stack_.fromTop(static_cast<std::uint32_t>(2 * j + 1));
    // Only a constant string has a table index, which the cache below uses as its key.
    if (name.kind != ValueKind::String || string_val::of(name).isVariable()) {
      throw rex::unknownRuntimeErrorException("Expected const string for named parameter");
    }
    const string_val keyword = string_val::of(name);
    const std::uint32_t handle = keyword.tableHandle();
    if (handle == 0 || handle != checkedHandle) {
      const std::uint64_t destroyedTables = ConstantStringTable::destroyedCount();
      if (!known.confirmed(handle, destroyedTables)) {
        const ConstantStringTable& table = keyword.requireTable();
        // The cache maps string indices to parameters, and an index means something else in
        // another table. It is keyed by the serial because a handle can be given again after its
        // table is gone, while a serial is not.
        if (known.table() != table.serial()) known.restart(table.serial());
        known.confirm(handle, destroyedTables);
      }
      checkedHandle = handle;
    }
    std::int32_t index = known.find(keyword.index(), parameterCount);
    if (index < 0) {
      // Not in the cache: the text is compared with the parameter names once, and the match is
      // stored, so the next call with this constant finds its parameter without comparing text.
      const std::string_view text = keyword.requireTable().at(static_cast<std::uint32_t>(keyword.index()));
      for (std::size_t i = 0; i < parameterCount; ++i) {
        if (callee.argumentNames[i] == text) {
          index = static_cast<std::int32_t>(i);
          break;
        }
      }
      if (index < 0) throw rex::gotAnUnexpectedKeywordArgumentException(callee.name, std::string(text));
      known.store(index, keyword.index());
    }
    if (index >= npos && index < p) namedPair[static_cast<std::size_t>(index)] = j;
  }
  // A required parameter left to a default would read whatever lies below
  // the callee's defaults: refuse the call.
  for (std::int32_t i = npos; i < required; ++i) {
    if (namedPair[static_cast<std::size_t>(i)] < 0) {
      throw rex::argumentErrorAtLeastException(callee.name, required, npos + nnamed);
    }
  }
  // Named Numbers (the common case: speeds, accelerations, radii) wait in
  // a local copy while the pairs leave the stack; other values on the heap.
  std::array<word_t, NUMBER_WORDS * kInlinePairs> numbers;
  // The fast path needs every named value to be a Number and at most 16 of them, the size of the
  // local array. One value of another kind sends the whole call down the path over the heap.
  bool onlyNumbers = static_cast<std::size_t>(nnamed) <= kInlinePairs;
  for (std::int32_t j = 0; j < nnamed && onlyNumbers; ++j) {
    const const_ref_val value = stack_.fromTop(static_cast<std::uint32_t>(2 * j));
    onlyNumbers = value.kind == ValueKind::Number;
    if (onlyNumbers) {
      std::copy_n(value.data, NUMBER_WORDS, numbers.data() + NUMBER_WORDS * static_cast<std::size_t>(j));
    }
  }
  if (onlyNumbers) {
    // All the pairs go at once, names included. From here on the stack ends with the positional
    // arguments, and each push below fills the next parameter slot.
    stack_.pop(static_cast<std::uint32_t>(2 * nnamed));
    for (std::int32_t i = npos; i < p; ++i) {
      const std::int32_t j = namedPair[static_cast<std::size_t>(i)];
      if (j >= 0) {
        const word_t* number = numbers.data() + NUMBER_WORDS * static_cast<std::size_t>(j);
        stack_.pushValue(const_ref_val(number, ValueKind::Number));
      } else {
        stack_.pushValue(program_->heapAt(callee.defaultsBase + i - required));
      }
    }
    return;
  }
  ValueStack& heap = program_->getHeap();
  // The program's heap serves as a scratch area above its present entries. Nothing may stay there
  // after the call is arranged, since later defaults and globals take their index from the entry
  // count.
  const std::int32_t tempBase = program_->heapEntryCount();
  // Temporaries in pair order from the top: pair j at tempBase + j.
  for (std::int32_t j = 0; j < nnamed; ++j) {
    // Moves the value on top, then pops it together with its name, which brings the next pair's
    // value to the top. Pair 0 thus lands at tempBase and pair 1 at tempBase + 1.
    heap.pushValue(stack_.fromTop(0));
    stack_.pop(2);
  }
  for (std::int32_t i = npos; i < p; ++i) {
    const std::int32_t j = namedPair[static_cast<std::size_t>(i)];
    if (j >= 0) {
      stack_.pushValue(heap.at(static_cast<std::uint32_t>(tempBase + j)));
    } else {
      stack_.pushValue(program_->heapAt(callee.defaultsBase + i - required));
    }
  }
  if (nnamed > 0) heap.pop(static_cast<std::uint32_t>(nnamed));
}

void Thread::doReturn(IRuntimeEnvironment* env) {
  // With no frame to leave, the instruction does nothing and execution goes on behind it.
  if (frameBases_.empty()) return;
  const std::int32_t base = frameBases_.back();
  if (base < 1 || static_cast<std::uint32_t>(base) >= stack_.size()) throw rex::indexOutOfRangeException();
  const std::uint32_t calleeIndex = static_cast<std::uint32_t>(base - 1);
  // The kind of the value below the link frame tells what is being left: a script function, a
  // builtin, or the body of a thread, whose frame runChild lays out with the Thread value in that
  // place.
  const const_ref_val callee = stack_.at(calleeIndex);
  switch (callee.kind) {
    case ValueKind::Function: {
      const bool localResult = isReference(stack_.fromTop(0), RUNTIME_VARIABLE_TYPE_LOCAL_REF);
      ValueStack& heap = program_->getHeap();
      if (localResult) {
        const std::uint32_t index = referenceIndex(stack_.fromTop(0).data);
        if (index >= locals_.size()) throw rex::indexOutOfRangeException();
        // The result refers to a local of the function that is ending. Its value is parked on the
        // heap, because that local is popped before the result can be pushed for the caller.
        heap.pushValue(locals_.at(index));
        stack_.pop();
      }
      // The number of result entries on top of the return address: one for an ordinary result,
      // none when the result waits on the heap.
      const std::uint32_t keep = localResult ? 0u : 1u;
      if (stack_.size() < calleeIndex + 1u + keep) throw rex::indexOutOfRangeException();
      const std::uint32_t retIndex = stack_.size() - 1u - keep;
      const const_ref_val ret = stack_.at(retIndex);
      if (ret.kind != ValueKind::Number) {
        // Takes the parked result back off, so the failing return leaves the heap as it was.
        if (localResult) heap.pop();
        throw rex::unknownRuntimeErrorException("Return address not of type int as expected");
      }
      const std::int32_t target = requireInt(ret);
      std::uint32_t localRefs = 0;
      // A local slot becomes a local reference at its first assignment, which adds one entry to
      // locals_. Counting these references in the frame therefore tells how many entries at the
      // end of locals_ belong to it.
      for (std::uint32_t i = calleeIndex; i <= retIndex; ++i) {
        if (isReference(stack_.at(i), RUNTIME_VARIABLE_TYPE_LOCAL_REF)) ++localRefs;
      }
      if (localRefs > locals_.size()) localRefs = locals_.size();
      if (localRefs > 0) locals_.pop(localRefs);
      // Removes everything from the callee to the return address and lets the result drop into the
      // callee's place. With the callee at 4, size 10 and an ordinary result, the return address
      // is at 8: entries 4 to 8 go and the result becomes entry 4.
      stack_.pop(retIndex + 1u - calleeIndex, keep);
      if (localResult) {
        stack_.pushValue(heap.fromTop(0));
        heap.pop();
      }
      frameBases_.pop_back();
      programCounter_ = target;
      jumped_ = true;
      break;
    }
    case ValueKind::BuiltinFunction:
      if (stack_.size() < calleeIndex + 1u) throw rex::indexOutOfRangeException();
      // Drops the entries below the result down to and including the callee: with the callee at 4
      // and size 7, entries 4 and 5 go and the result moves to 4. No jump is needed, as the
      // builtin ran without leaving the caller's code.
      if (stack_.size() - calleeIndex > 1u) stack_.pop(stack_.size() - 1u - calleeIndex, 1);
      frameBases_.pop_back();
      break;
    case ValueKind::Thread:
      endThreadBody(env);
      break;
    default:
      break;
  }
}

void Thread::endThreadBody(IRuntimeEnvironment* env) {
  stack_.pop();
  halted_ = true;
  // A thread does not end before its children. It waits with halted_ set, which tells childEnded
  // that no join is meant, and childEnded finishes it when the last child is gone.
  if (hasChildren()) {
    state_ = THREAD_WAITING;
    return;
  }
  state_ = THREAD_HALT;
  IBreakPointHandler* handler = env == nullptr ? nullptr : env->getBreakPointHandler();
  if (parent_ != nullptr) {
    // The thread is not returned to the pool here but noted as ended with its parent, which gives
    // it back in its next cycle or on reset.
    childEnded(parent_, handler, id_);
  } else {
    program_->setTerminated(true);
  }
}

void Thread::doHalt(IRuntimeEnvironment* env) {
  halted_ = true;
  Thread* main = program_->programThread();
  // Ending the program's main thread takes its descendants along, which may include the thread
  // that is running this instruction; execute allows for that when it advances the counter.
  if (main->getState() != THREAD_FREE) kill(main, env == nullptr ? nullptr : env->getBreakPointHandler(), env);
}

// --- labels and pauses --------------------------------------------------------------------

double Thread::doLabel(IRuntimeEnvironment* env) {
  const std::int32_t n = operand(1);
  const std::int32_t action = operand(3);
  currentLabelNumber_ = n;
  IBreakPointHandler* handler = env == nullptr ? nullptr : env->getBreakPointHandler();
  IPauseCallback* player = env == nullptr ? nullptr : env->getProgramPlayer();
  // A break armed at an earlier label takes effect at this one. It is reported under the earlier
  // label's number, kept in breakLabelNumber_.
  if (breakAfterArmed_) {
    breakAfterArmed_ = false;
    // Marks a jump without changing the counter, so this label is carried out again after the
    // stop. The arming has been cleared by then, and the label gets its own breakpoint check.
    jumped_ = true;
    if (handler != nullptr) {
      handler->setStoppedLabel(breakLabelNumber_);
      handler->setStoppedThread(id_);
    }
    program_->setBreakpointHit(true);
    if (player != nullptr) player->pause(0);
    // usedTime_ still holds the time of the step before. When that is 0, the whole rest of the
    // cycle is charged and account yields at once.
    return remainingTime_ - usedTime_;
  }
  breakLabelNumber_ = -1;
  if (handler != nullptr && handler->hasBreakpoint(program_->labelIdOf(n), program_->getName(), id_)) {
    breakLabelNumber_ = n;
    if (action == 1) {
      handler->setStoppedThread(0);
      handler->setCommandFlag(0);
      handler->setStoppedLabel(n);
      program_->setBreakpointHit(true);
      handler->setStoppedThread(id_);
      if (player != nullptr) player->pause(0);
      return remainingTime_ - usedTime_;
    }
    if (action == 2) {
      handler->setStoppedThread(0);
      handler->setCommandFlag(0);
      // With action 2 the thread runs on through the statements after this label and stops when it
      // reaches its next label.
      breakAfterArmed_ = true;
    }
  }
  if (IThreadLabelRecorder* recorder = program_->labelRecorder()) {
    recorder->recordLabel(id_, program_->threadDefIndexOf(id_), n);
  }
  return 0.0;
}

double Thread::doPause(IRuntimeEnvironment* env) {
  program_->setBreakpointHit(true);
  IBreakPointHandler* handler = env == nullptr ? nullptr : env->getBreakPointHandler();
  if (handler != nullptr) handler->setStoppedThread(id_);
  IPauseCallback* player = env == nullptr ? nullptr : env->getProgramPlayer();
  if (player != nullptr) player->pause(0);
  return remainingTime_ - usedTime_;
}

// --- pointers ----------------------------------------------------------------------------

namespace {

// Re-points a value pointer at `target`, which lies in the same storage.
void repoint(pointer_val p, ref_val target) {
  // The pointer names its storage by handle, so storage that is gone shows up as null here instead
  // of being reached through a dangling address.
  const StorageArea* area = StorageArea::fromHandle(p.areaHandle());
  if (area == nullptr) throw rex::unknownRuntimeErrorException("The value pointer's storage no longer exists");
  p.set(*area, target, p.element());
}

std::int32_t roundedIndex(const_ref_val number) {
  if (isIntNumber(number.data)) return readInt(number.data);
  const double r = std::round(readFloat(number.data));
  // std::round takes halves away from zero, so 2.5 becomes 3. The range test comes before the
  // cast, which is undefined for values that do not fit; those and NaN give INT32_MIN, which the
  // caller refuses as a negative row.
  return (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<std::int32_t>(r) : INT32_MIN;
}

// The index an index error reports is the index plus one; the error carries
// a 32-bit count, so the sum is taken in 64 bits and held at the largest one
// (l[2147483647] reports 2147483647).
std::int32_t reportedIndex(std::int32_t i) {
  const std::int64_t next = static_cast<std::int64_t>(i) + 1;
  return next > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(next);
}

}  // namespace

// Narrows the pointer on the stack to one element of its target. The pointer is changed in place,
// so a chain of subscripts works on the same entry, and a load or store through it follows as an
// instruction of its own.
void Thread::doSubscript() {
  const std::int32_t i = stack_.popInt();
  const ref_val t = stack_.refFromTop(0);
  if (t.kind == ValueKind::Number) {
    // A matrix element: t is the row, i the column.
    const std::int32_t row = roundedIndex(t);
    // For a matrix element two numbers lie above the pointer. The column has been popped, the row
    // is on top, and the pointer must be right below it.
    if (stack_.size() < 2) throw rex::unsubscriptibleObjectException(getTypeName(t));
    const ref_val below = stack_.refFromTop(1);
    if (below.kind != ValueKind::ValuePointer) throw rex::unsubscriptibleObjectException(getTypeName(t));
    pointer_val p = pointer_val::of(below);
    const ref_val target = p.target();
    if (target.kind != ValueKind::Matrix) throw rex::unsubscriptibleObjectException(getTypeName(t));
    matrix_val m(target.data);
    if (row < 0 || static_cast<std::uint32_t>(row) >= m.rows()) throw rex::indexOutOfRangeMatrixRowException(row);
    if (i < 0 || static_cast<std::uint32_t>(i) >= m.columns()) throw rex::indexOutOfRangeMatrixColException(i);
    // The pointer is moved to the element first, then the row is popped, which leaves the pointer
    // on top as after any other subscript.
    repoint(p, ref_val{m.element(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(i)), ValueKind::Number});
    stack_.pop();
    return;
  }
  if (t.kind != ValueKind::ValuePointer) throw rex::unsubscriptibleObjectException(getTypeName(t));
  pointer_val p = pointer_val::of(t);
  const ref_val target = p.target();
  switch (target.kind) {
    case ValueKind::Pose:
      if (i < 0 || i > 5) throw rex::indexOutOfRangePoseException();
      // For a pose the target stays the whole pose and only the element number is noted.
      // doDerefPointer and doStoreToPointer look at that number to read or write a single
      // component.
      p.setElement(i);
      break;
    case ValueKind::List: {
      list_val list(target.data);
      if (i < 0) throw rex::indexOutOfRangeException();
      if (static_cast<std::uint32_t>(i) >= list.length()) throw rex::indexOutOfRangeListException(reportedIndex(i));
      repoint(p, list.elementRef(static_cast<std::uint32_t>(i)));
      break;
    }
    case ValueKind::Struct: {
      struct_val st(target.data);
      if (i < 0 || static_cast<std::uint32_t>(i) >= st.memberCount())
        throw rex::indexOutOfRangeListException(reportedIndex(i));
      repoint(p, st.memberRef(static_cast<std::uint32_t>(i)));
      break;
    }
    default:
      throw rex::unsubscriptibleObjectException(getTypeName(target));
  }
}

void Thread::doDerefPointer() {
  const const_ref_val top = stack_.fromTop(0);
  if (top.kind != ValueKind::ValuePointer) throw rex::typeMismatchException("Value Pointer", getTypeName(top));
  const pointer_val p = pointer_val::of(top);
  const ref_val target = p.target();
  const std::int32_t e = p.element();
  if (target.kind == ValueKind::Pose && e != pointer_val::WHOLE_VALUE) {
    // The component is read before the pop, because the pointer p works on the stack entry that
    // the pop gives back.
    const double v = readPoseElement(target.data, static_cast<unsigned>(e));
    stack_.pop();
    stack_.pushFloat(v);
    return;
  }
  // A target on this stack lies below the pointer, so giving back the
  // pointer's words leaves it intact.
  stack_.pop();
  stack_.pushValue(const_ref_val(target));
}

void Thread::doStoreToPointer() {
  if (stack_.size() < 2) throw rex::indexOutOfRangeException();
  const const_ref_val pv = stack_.fromTop(1);
  if (pv.kind != ValueKind::ValuePointer || pointer_val::of(pv).areaHandle() == 0) {
    throw rex::assignmentNotSubscriptibleException(getTypeName(pv));
  }
  const pointer_val p = pointer_val::of(pv);
  const ref_val target = p.target();
  const const_ref_val v = stack_.fromTop(0);
  if (target.kind == ValueKind::Pose && p.element() != pointer_val::WHOLE_VALUE) {
    if (p.element() < 0 || p.element() > 5) throw rex::indexOutOfRangePoseException();
    if (v.kind != ValueKind::Number) throw rex::assignmentTypeMismatchException("Pose", getTypeName(v));
    // One component is stored by reading the whole pose, replacing the value and writing the pose
    // back. The other five keep their values, and an Int is stored as a double.
    PoseValues pose = readPose(target.data);
    pose[static_cast<std::size_t>(p.element())] = numberAsDouble(v.data);
    writePose(target.data, pose);
  } else {
    assignValue(target, v);
  }
  stack_.pop(2);
}

// Tidies up after a method call, once RETURN has removed the builtin and the link frame: the
// result lies on top, below it the instance pointer, below that the parts of the method name.
void Thread::doDynDispatchCleanup() {
  if (stack_.size() < 2) throw rex::indexOutOfRangeException();
  const const_ref_val pv = stack_.fromTop(1);
  if (pv.kind != ValueKind::ValuePointer) {
    throw rex::runtimeErrorUnknownProblemException("When returning from dynamic dispatch, the stack was corrupted");
  }
  const std::int32_t m = pointer_val::of(pv).element();
  // The pointer's element number is the number of name parts. With two parts, three entries go,
  // the pointer and both names; without a number only the pointer goes. The result stays on top.
  const std::uint32_t count = m == pointer_val::WHOLE_VALUE ? 1u : static_cast<std::uint32_t>(m) + 1u;
  if (count >= stack_.size()) throw rex::indexOutOfRangeException();
  stack_.pop(count, 1);
}

// --- threads -----------------------------------------------------------------------------

bool Thread::hasChildren() const {
  for (const Thread* c : children_) {
    if (c != nullptr) return true;
  }
  return false;
}

void Thread::doThreadCreate() {
  const std::int32_t t = operand(1);
  if (t < 0 || t >= program_->threadCount()) throw rex::indexOutOfRangeException();
  const word_t w = program_->threadDef(t)->handle();
  stack_.pushBytes(&w, RUNTIME_VARIABLE_TYPE_THREAD, sizeof w);
}

void Thread::doThreadRun() {
  // Counted before anything can fail. account compares the count with MAX_STARTS_PER_CYCLE after
  // the instruction and then stops the thread until the next cycle.
  ++threadStartsThisCycle_;
  // The operand is checked before a slot is taken, so a refused start
  // leaves no thread waiting in the pool.
  const const_ref_val value = stack_.fromTop(0);
  if (value.kind != ValueKind::Thread) throw rex::typeMismatchException("Thread", getTypeName(value));
  const thread_def& definition = readThread(value.data);
  Thread* child = program_->allocateThread(this);
  // children_ is indexed by the child's pool id, the same number the script receives, so join and
  // kill find the child without a search.
  children_[static_cast<std::size_t>(child->id())] = child;
  runChild(child, &definition, true);
}

// Sets a child up as if it had been called: its definition takes the callee's place, followed by a
// link frame without an enclosing frame and one empty slot per symbol. Expects an entry on the
// starter's own stack and replaces it by the child's id.
void Thread::runChild(Thread* child, const thread_def* definition, bool recordDefinitionIndex) {
  child->unsettle();
  ValueStack& s = child->stack_;
  const word_t w = definition->handle();
  s.pushBytes(&w, RUNTIME_VARIABLE_TYPE_THREAD, sizeof w);
  const std::int32_t linkIndex = static_cast<std::int32_t>(s.size());
  child->pushLinkFrame(0);
  for (std::int32_t i = 0; i < definition->symbolCount; ++i) child->pushVoidRef();
  child->frameBases_.push_back(linkIndex);
  child->programCounter_ = definition->codeStart;
  if (recordDefinitionIndex) child->threadDefinitionIndex_ = program_->indexOfThreadDef(definition);
  stack_.pop();
  stack_.pushInt(child->id_);
  child->halted_ = false;
  // The child starts with what is left of its starter's cycle. If nothing is left, it is not set
  // running here.
  child->remainingTime_ = remainingTime_;
  if (child->remainingTime_ > 0.0) child->state_ = THREAD_RUNNING;
}

std::int32_t Thread::popThreadId() {
  const const_ref_val v = stack_.fromTop(0);
  if (v.kind != ValueKind::Number) throw rex::typeMismatchException("float or int", getTypeName(v));
  std::int32_t id;
  if (isIntNumber(v.data)) {
    id = readInt(v.data);
  } else {
    const double r = std::round(readFloat(v.data));
    // Out of range or NaN becomes -1, which join and kill both treat as a thread that does not
    // exist.
    id = (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<std::int32_t>(r) : -1;
  }
  stack_.pop();
  return id;
}

double Thread::doThreadJoin() {
  const std::int32_t id = popThreadId();
  if (id < 0 || id >= POOL_SIZE) {
    utility::log(utility::LOG_WARNING, "Request to join non-existing thread (bad index)");
    return 0.0;
  }
  Thread* running = children_[static_cast<std::size_t>(id)];
  // A child that ended earlier in this cycle is still found here, so joining it gives no warning
  // and its time is accounted for.
  Thread* ended = endedChildren_[static_cast<std::size_t>(id)];
  Thread* target = running != nullptr ? running : ended;
  if (target == nullptr) {
    utility::log(utility::LOG_WARNING, "Request to join non-existing thread");
    return 0.0;
  }
  // Waits only for a child whose body is still running. childEnded wakes this thread when the
  // child with the noted id ends.
  if (running != nullptr && !running->halted_) {
    joinedChildId_ = id;
    state_ = THREAD_WAITING;
  }
  // The joining thread may not be ahead of the child in the cycle: with 0.006 left here and 0.002
  // left for the child, the join takes 0.004.
  const double excess = remainingTime_ - target->remainingTime_;
  return excess > 0.0 ? excess : 0.0;
}

double Thread::doThreadKill(IRuntimeEnvironment* env) {
  const std::int32_t id = popThreadId();
  if (id < 0 || id >= POOL_SIZE) {
    utility::log(utility::LOG_WARNING, "Request to kill non-existing thread");
    return 0.0;
  }
  Thread* target = children_[static_cast<std::size_t>(id)];
  // The thread with id 1 may also kill children of the program's main thread, which are not in its
  // own table.
  if (target == nullptr && id_ == 1) target = program_->programThread()->children_[static_cast<std::size_t>(id)];
  if (target == nullptr) {
    utility::log(utility::LOG_WARNING, "Request to kill non-existing thread");
    return 0.0;
  }
  // Read before the kill, because a reset of the target clears its used time.
  const double used = target->usedTime_;
  if (target->state_ != THREAD_FREE) kill(target, env == nullptr ? nullptr : env->getBreakPointHandler(), env);
  return used;
}

void Thread::childEnded(Thread* parent, IBreakPointHandler* handler, std::int32_t childId) {
  if (parent == nullptr || childId < 0 || childId >= POOL_SIZE) return;
  parent->unsettle();
  // If the debugger was stopped in the ending child, it is pointed to the parent, so it does not
  // go on naming a thread that has ended.
  if (handler != nullptr && handler->getStoppedThread() == childId) handler->setStoppedThread(parent->id_);
  Thread* child = parent->children_[static_cast<std::size_t>(childId)];
  if (child != nullptr) {
    parent->endedChildren_[static_cast<std::size_t>(childId)] = child;
    parent->hasEndedChildren_ = true;
  }
  parent->children_[static_cast<std::size_t>(childId)] = nullptr;
  // Two kinds of waiting are told apart by halted_: a parent in a join still has code to run,
  // while one whose body has ended only waits for its children.
  if (parent->state_ == THREAD_WAITING && !parent->halted_) {
    if (childId == parent->joinedChildId_) {
      parent->joinedChildId_ = 0;
      parent->state_ = THREAD_RUNNING;
      // The parent goes on with no more time than the child had left: with 0.006 for the parent
      // and 0.002 for the child, it continues with 0.002.
      if (child != nullptr && child->remainingTime_ < parent->remainingTime_) {
        parent->remainingTime_ = child->remainingTime_;
      }
    }
  } else if (!parent->hasChildren() && parent->state_ == THREAD_WAITING) {
    // The last child of a finished parent is gone, so the parent ends as well. The end is passed
    // upward in the same way, and the topmost thread ends the program.
    parent->state_ = THREAD_HALT;
    if (parent->parent_ != nullptr) {
      childEnded(parent->parent_, handler, parent->id_);
    } else {
      parent->program_->setTerminated(true);
    }
    parent->program_->returnThreadToPool(parent);
  }
}

void Thread::cancelAsyncTask() {
  if (program_ == nullptr) return;
  IWorkerPool& pool = program_->getWorkerPool();
  IWorkerTask& task = pool.getTask(id_);
  const std::int32_t status = task.status();
  const bool nonRealTime = task.isNonRealTime();
  // A task in status 0, 4 or 5 with no abort requested can be reset on the spot. In any other case
  // the abort is requested and the workers are woken, so that a worker notices it; the slot is not
  // reset here.
  if (task.abortRequested() || (status != 0 && status != 4 && status != 5)) {
    task.requestAbort();
    pool.wakeWorkers(nonRealTime);
  } else {
    task.reset();
  }
}

void Thread::kill(Thread* thread, IBreakPointHandler* handler, IRuntimeEnvironment* env) {
  // The parent is told first, while the thread is still linked to it and entered in its children_;
  // a parent joined on this thread wakes through this call.
  if (thread->parent_ != nullptr) childEnded(thread->parent_, handler, thread->id_);
  thread->cancelAsyncTask();
  terminate(thread, handler, env);
}

void Thread::killIfActive(IBreakPointHandler* handler, IRuntimeEnvironment* env) {
  if (state_ != THREAD_FREE) kill(this, handler, env);
}

void Thread::terminate(Thread* thread, IBreakPointHandler* handler, IRuntimeEnvironment* env) {
  thread->unsettle();
  // The state is set before the descent into the children, and each child's entry is cleared
  // before the recursion, so the tree is taken apart from the top without reporting each child
  // back to a parent that is ending itself.
  thread->state_ = THREAD_HALT;
  thread->halted_ = true;
  for (Thread*& child : thread->children_) {
    if (child != nullptr) {
      Thread* c = child;
      child = nullptr;
      if (c->state_ != THREAD_FREE) terminate(c, handler, env);
    }
  }
  Program* program = thread->program_;
  if (thread->parent_ == nullptr && thread != program->interpreterThread()) program->setTerminated(true);
  // Releases the robot lock if this thread holds it, before the thread goes back to the pool;
  // otherwise the lock would stay with a thread that no longer runs.
  if (env != nullptr && env->getRobotLockHolder() == thread) env->unlockRobot(1);
  program->returnThreadToPool(thread);
}

// Brings the thread back to the condition of an unused pool slot. A pending builtin is aborted
// first, while the pointer to it and the pending mark are still there.
void Thread::reset() {
  unsettle();
  if (pendingBuiltinFun_ != nullptr && builtinPending_) {
    std::int32_t tid = id_;
    pendingBuiltinFun_->abort(tid);
  }
  pendingBuiltinFun_ = nullptr;
  threadDefinitionIndex_ = 0;
  jumped_ = false;
  halted_ = false;
  builtinPending_ = false;
  builtinAbortMode_ = false;
  inCriticalSection_ = false;
  breakAfterArmed_ = false;
  remainingTime_ = 0.0;
  usedTime_ = 0.0;
  programCounter_ = 0;
  currentOpcode_ = 0;
  stepLimitStreak = 0;
  parent_ = nullptr;
  instructionsThisCycle_ = 0;
  children_.fill(nullptr);
  // Ended children wait for this thread's next cycle to go back to the
  // pool; a thread reset before that hands them back now, or their slots
  // would stay taken.
  hasEndedChildren_ = false;
  for (Thread*& ended : endedChildren_) {
    // The entry is cleared before the child is handed back, so nothing that call sets off can find
    // the same child here a second time.
    Thread* t = ended;
    ended = nullptr;
    if (t != nullptr && t->getState() == THREAD_HALT && program_ != nullptr) program_->returnThreadToPool(t);
  }
  stepLimitReport = true;
  builtinFinished_ = true;
  if (!stack_.empty()) stack_.pop(stack_.size());
  if (!locals_.empty()) locals_.pop(locals_.size());
  frameBases_.clear();
  interpreterJumpPending_ = false;
  state_ = THREAD_FREE;
  priority_ = DEFAULT_PRIORITY;
}

// Hands over running children only, each under its own id. The parent_ link changes too, so that
// their end is reported to the new parent.
void Thread::adoptChildren(Thread* from, Thread* to) {
  for (std::size_t i = 0; i < from->children_.size(); ++i) {
    if (from->children_[i] != nullptr) {
      to->children_[i] = from->children_[i];
      to->children_[i]->parent_ = to;
      from->children_[i] = nullptr;
    }
  }
}

void Thread::restartInterpreterThread() {
  Thread* interpreter = program_->interpreterThread();
  if (interpreter == nullptr) return;
  const std::int32_t d = interpreter->threadDefinitionIndex_;
  if (d < 0 || d >= program_->threadCount()) return;
  children_[static_cast<std::size_t>(interpreter->id_)] = interpreter;
  // runChild replaces the top entry by the child's id: give it one to take.
  stack_.pushNone();
  // The definition index is not recorded anew, since d was read from the interpreter thread
  // itself.
  runChild(interpreter, program_->threadDef(d), false);
  // Removes the id that runChild left, so this thread's stack is back at its former height.
  stack_.pop();
}

void Thread::requestInterpreterJump(IRuntimeEnvironment* env) {
  // Size and value are recorded at the time of the request. The jump is carried out in a later
  // step, and code appended in between does not move its target.
  interpreterJumpCodeSize_ = code_ == nullptr ? 0 : code_->size();
  interpreterJumpValue_ = env == nullptr ? -1 : env->getInterpreterNextValue();
  interpreterJumpPending_ = true;
}

void Thread::performInterpreterJump(IRuntimeEnvironment* env) {
  interpreterJumpPending_ = false;
  Thread* current = env == nullptr ? nullptr : env->getCurrentThread();
  Program* program = current != nullptr && current->getProgram() != nullptr ? current->getProgram() : program_;
  const std::int32_t slot = program->findGlobalSlot("__next_value__");
  // Without the global, or while it has no usable entry, the request is dropped and the thread
  // goes on where it was.
  if (slot < 0) return;
  const std::int32_t entry = program->globalEntry(slot);
  if (entry < 1) return;
  jumped_ = true;
  // The target lies 20 words before the recorded end of the code: a size of 500 gives 480. execute
  // checks it before the next instruction is read.
  programCounter_ = interpreterJumpCodeSize_ - 20;
  while (frameBases_.size() > 1) {
    const std::int32_t callee = frameBases_.back() - 1;
    // Nested calls are unwound one by one, each with its callee and everything above, until only
    // the outermost frame is left. Code at the jump target then runs at the thread's top level.
    if (callee >= 0 && static_cast<std::uint32_t>(callee) < stack_.size()) {
      stack_.pop(stack_.size() - static_cast<std::uint32_t>(callee));
    }
    frameBases_.pop_back();
  }
  if (entry >= program->heapEntryCount()) throw rex::indexOutOfRangeException();
  ref_val global = program->heapRef(entry);
  if (global.kind != ValueKind::Number) throw std::runtime_error("std::get: wrong index for variant");
  // Overwrites the number in place, so the entry must already be a Number, as checked just before.
  writeInt(global.data, interpreterJumpValue_);
}

std::int32_t Thread::currentLine() const {
  // Also covers a counter that points outside the code; -1 then stands for no line.
  if (code_ == nullptr || !code_->contains(programCounter_)) return -1;
  return code_->lineAt(programCounter_);
}

}  // namespace runtime
