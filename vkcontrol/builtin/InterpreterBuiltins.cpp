#include "vkcontrol/builtin/InterpreterBuiltins.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <string>

#include "exceptions/RuntimeException.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/InterpreterMode.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

constexpr const char* kCounter = "_hidden_int_counter_";

// Interpreter-mode states of the runtime environment.
constexpr std::int32_t kInactive = 0;
constexpr std::int32_t kEntering = 1;
constexpr std::int32_t kActive = 2;
constexpr std::int32_t kEnding = 3;
constexpr std::int32_t kEnded = 4;

runtime::Thread& callingThread(const runtime::builtin_fun& b, runtime::IRuntimeEnvironment& env) {
  runtime::Thread* thread = env.getCurrentThread();
  if (thread == nullptr || thread->program() == nullptr) {
    throw rex::unknownRuntimeErrorException(b.name + " called outside a program");
  }
  return *thread;
}

// A script thread cannot be emptied while its own builtin runs (the VM
// still puts the builtin's result onto its stack), and end_interpreter
// normally runs on the interpreter thread. So ending the mode stops the
// interpreter thread (it stays reserved and is no longer run) and deals
// with the threads it started at once; interpreter_mode, which finishes on
// the main thread in the next cycle, then kills and empties the stopped
// interpreter thread, keeping its definition.
void stopInterpreterThread(runtime::Program& program, runtime::IRuntimeEnvironment& env,
                           runtime::Thread& caller, bool dropStatements) {
  runtime::Thread* interpreter = program.interpreterThread();
  if (interpreter == nullptr) return;
  if (dropStatements) {
    for (std::int32_t id = 0; id < runtime::Thread::POOL_SIZE; ++id) {
      runtime::Thread* child = interpreter->child(id);
      if (child != nullptr && child != &caller) runtime::Thread::kill(child, env.getBreakPointHandler(), &env);
    }
  } else {
    runtime::Thread::adoptChildren(&caller, program.mainThread());
  }
  interpreter->setState(runtime::THREAD_WAITING);
}

void emptyStoppedInterpreterThread(runtime::Program& program, runtime::IRuntimeEnvironment& env) {
  runtime::Thread* interpreter = program.interpreterThread();
  if (interpreter == nullptr || interpreter->getState() != runtime::THREAD_WAITING) return;
  const std::int32_t definition = interpreter->threadDefinitionIndex();
  runtime::Thread::kill(interpreter, env.getBreakPointHandler(), &env);
  interpreter->setThreadDefinitionIndex(definition);
  interpreter->setState(runtime::THREAD_WAITING);
}

}  // namespace

// ---- interpreter_mode ----------------------------------------------------------------------------

interpreter_mode::interpreter_mode() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 2;
  argumentNames = {"clearQueueOnEnter", "clearOnEnd"};
}

void interpreter_mode::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushBool(true);
  heap.pushBool(true);
}

void interpreter_mode::popArguments(runtime::ValueStack& stack) {
  // clearOnEnd reaches the environment at once, before start checks the
  // calling thread.
  const bool clearOnEnd = stack.popBool();
  environmentOf(*this).setClearOnEnd(clearOnEnd);
  clearQueueOnEnter_ = stack.popBool();
}

void interpreter_mode::init(bool& finished) {
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  runtime::Thread& thread = callingThread(*this, env);
  runtime::Program& program = *thread.program();
  if (&thread != program.mainThread()) throw rex::onlyMainThreadCanCallException("interpreter_mode");
  const std::int32_t state = env.getInterpreterState();
  if (state != kInactive) {
    throw rex::unknownRuntimeErrorException("Interpreter mode entered while in an invalid state: " +
                                            std::to_string(state));
  }
  compiler::beginInterpreterMode(program);
  env.setLastExecutedStatementId(0);
  thread.restartInterpreterThread();
  env.setInterpreterState(clearQueueOnEnter_ ? kEntering : kActive);
  program_ = &program;
  finished = false;
}

double interpreter_mode::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  const std::int32_t released = env.getReleasedStatementCount();
  const std::int32_t state = env.getInterpreterState();
  if (state == kInactive) {
    // The interpreter thread that end_interpreter stopped is emptied for
    // the next mode.
    if (program_ != nullptr) emptyStoppedInterpreterThread(*program_, env);
    program_ = nullptr;
    finished = true;
    return available;
  }
  if (state == kActive && program_ != nullptr) program_->setGlobalInt(kCounter, released - 1);
  finished = false;
  return available;
}

// ---- end_interpreter -----------------------------------------------------------------------------

end_interpreter::end_interpreter() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 0;
}

void end_interpreter::init(bool& finished) {
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  if (env.getInterpreterState() != kActive) {
    utility::log(utility::LOG_WARNING, "interpreter_exit() requested while interpreter_mode() was not active.");
    finished = true;
    return;
  }
  env.setInterpreterState(kEnding);
  finished = false;
}

double end_interpreter::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  if (env.getInterpreterState() != kEnded) {
    finished = false;
    return available;
  }
  runtime::Thread& caller = callingThread(*this, env);
  runtime::Program& program = *caller.program();
  runtime::Thread* interpreter = program.interpreterThread();
  const std::int32_t definition = interpreter != nullptr ? interpreter->threadDefinitionIndex() : 0;
  program.resetInterpreterEntry();
  const bool drop = env.getClearOnEnd();
  stopInterpreterThread(program, env, caller, drop);
  if (drop) compiler::restoreInterpreterSnapshot(program);
  if (interpreter != nullptr) interpreter->setThreadDefinitionIndex(definition);
  env.resetInterpreterMode();
  finished = true;
  return available;
}

// ---- clear_interpreter ---------------------------------------------------------------------------

clear_interpreter::clear_interpreter() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 0;
}

void clear_interpreter::init(bool& finished) {
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  runtime::Thread& caller = callingThread(*this, env);
  runtime::Program& program = *caller.program();
  runtime::Thread* interpreter = program.interpreterThread();
  if (!program.isInterpreterBusy() || &caller != interpreter) {
    throw rex::unknownRuntimeErrorException(name + "() can only be executed from main scope in interpreter thread");
  }
  // The calling interpreter thread is killed and emptied here: clearing
  // happens in the call's start, and its (empty) result is never pushed.
  const std::int32_t definition = interpreter->threadDefinitionIndex();
  program.resetInterpreterEntry();
  runtime::Thread::kill(interpreter, env.getBreakPointHandler(), &env);
  interpreter->setThreadDefinitionIndex(definition);
  compiler::restoreInterpreterSnapshot(program);
  env.setReleasedStatementCount(0);
  env.setCompiledStatementCount(0);
  compiler::beginInterpreterMode(program);
  program.mainThread()->restartInterpreterThread();
  interpreter->leaveFrame(program.threadDef(interpreter->threadDefinitionIndex())->codeStart);
  interpreter->setState(runtime::THREAD_RUNNING);
  program.setInterpreterBusy(false);
  finished = true;
}

// The thread now starts afresh at its definition: nothing of the call is
// left on its stack.
void clear_interpreter::pushResult(runtime::ValueStack&) {}

}  // namespace builtin
