/*
 * Runs a method call on a value straight from the calling thread's stack, without popping
 * arguments into members. The start finds the target through the argument count and either
 * completes the call through a method table or leaves the stack untouched for the step. The step
 * then polls the installed dispatcher until it reports completion. Both stages find the target by
 * the same depth, so the count must stay on top while a call is pending.
 */
#include "vkcontrol/builtin/DynamicDispatch.h"

#include <atomic>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/ValueMethods.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/MethodCalls.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/TaskFunctionDispatcher.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;

namespace {

// The script services' method-call dispatcher unless a test installs
// another.
bool dispatchToWorkers(runtime::Thread& thread) {
  runtime::TaskFunctionDispatcher dispatcher;
  return dispatcher.dispatch(thread);
}

// Atomic because the setter may replace the pointer while a script thread's step is reading it.
std::atomic<MethodCallDispatch> installedDispatch{&dispatchToWorkers};

bool hasValueMethods(ValueKind kind) {
  return kind == ValueKind::List || kind == ValueKind::Struct || kind == ValueKind::Matrix;
}

// The value pointer to the call's target, `depth` places below the top.
runtime::pointer_val targetPointer(const runtime::ValueStack& stack, std::uint32_t depth) {
  const runtime::const_ref_val entry = stack.fromTop(depth);
  if (entry.kind != ValueKind::ValuePointer) {
    throw rex::unknownRuntimeErrorException("Dynamic dispatch failed find pointer object to invoke on");
  }
  return runtime::pointer_val::of(entry);
}

}  // namespace

// Kinds without a method table return before the name is looked at, so a wrong name on a handle is
// not caught here.
void checkMethodName(runtime::const_ref_val target, const std::string& method) {
  if (!hasValueMethods(target.kind)) return;
  if (!isValueMethod(target.kind, method)) throw rex::noMethodByThatNameException(method);
}

void installMethodNameCheck() { runtime::setMethodNameCheck(&checkMethodName); }

std::int32_t methodNameIndex(const runtime::ValueStack& stack, std::uint32_t depth) {
  const runtime::const_ref_val entry = stack.fromTop(depth);
  if (entry.kind != ValueKind::Number) {
    throw rex::unknownRuntimeErrorException("Failed to find method name while doing dynamic dispatch");
  }
  return runtime::requireInt(entry);
}

// Null is accepted: list, struct and matrix calls still work, since they finish in init, while a
// handle call raises an error in step.
void setMethodCallDispatch(MethodCallDispatch dispatch) { installedDispatch.store(dispatch); }

MethodCallDispatch methodCallDispatch() { return installedDispatch.load(); }

dynamic_dispatch_stub::dynamic_dispatch_stub() {
  name = builtinName(ID);
  acceptsExtraArguments = true;
}

// Looked up anew for each init and step, so the stub keeps no thread of its own between calls.
runtime::Thread& dynamic_dispatch_stub::callingThread() const {
  runtime::IRuntimeEnvironment* env = environment();
  runtime::Thread* thread = env == nullptr ? nullptr : env->getCurrentThread();
  if (thread == nullptr) throw rex::unknownRuntimeErrorException("Dynamic dispatch outside a script thread");
  return *thread;
}

void dynamic_dispatch_stub::init(bool& finished) {
  runtime::Thread& thread = callingThread();
  runtime::ValueStack& stack = thread.valueStack();
  if (stack.empty() || stack.fromTop(0).kind != ValueKind::Number) {
    throw rex::unknownRuntimeErrorException("Dynamic dispatch failed to resolve the number of parameters");
  }
  // With n = 2 the count is at depth 0, the arguments at 1 and 2, the link frame at 3, the stub at
  // 4 and the pointer at 5, which is n + 3. The stack must therefore hold at least six entries.
  // Negative counts are refused before the casts, and the 64-bit sum cannot wrap for a large n.
  const std::int32_t n = runtime::requireInt(stack.fromTop(0));
  // The pointer lies n + 3 below the top and the name index below it.
  if (n < 0 || static_cast<std::uint64_t>(stack.size()) <= static_cast<std::uint64_t>(n) + 3u) {
    throw rex::indexOutOfRangeException();
  }
  const auto depth = static_cast<std::uint32_t>(n) + 3u;
  const runtime::pointer_val pointer = targetPointer(stack, depth);
  const runtime::ref_val target = pointer.target();
  // Nothing has been popped yet, so step finds the count and the pointer at the same depths.
  if (!hasValueMethods(target.kind)) {
    finished = false;
    return;
  }
  const std::int32_t names = pointer.element();
  if (names != 1 && names != runtime::pointer_val::WHOLE_VALUE) {
    throw rex::unknownRuntimeErrorException("Dynamic dispatch takes one method name per call");
  }
  runtime::Program* program = thread.program();
  if (program == nullptr) throw rex::unknownRuntimeErrorException("Dynamic dispatch outside a program");
  // Removing the count moves every entry up one place, so the same depth now reaches the name
  // index instead of the pointer. With n = 2 the name goes from depth 6 to 5. Reading the name
  // before this pop would hit the pointer and raise an error.
  stack.pop();
  // Raises std::length_error("Out of range index in identifier list").
  const std::string method =
      program->getIdentifiers().text(static_cast<std::uint32_t>(methodNameIndex(stack, depth)));
  // The default branch can only be a matrix, because hasValueMethods has let through just three
  // kinds.
  switch (target.kind) {
    case ValueKind::List:
      callListMethod(stack, target, n, method);
      break;
    case ValueKind::Struct:
      callStructMethod(stack, target, n, method);
      break;
    default:
      callMatrixMethod(stack, target, n, method);
      break;
  }
  finished = true;
}

double dynamic_dispatch_stub::step(double available, bool& finished) {
  finished = false;
  runtime::Thread& thread = callingThread();
  runtime::ValueStack& stack = thread.valueStack();
  // The count is still on top while the call is pending; the dispatcher
  // takes it with the arguments. Only handles have task functions.
  if (!stack.empty() && stack.fromTop(0).kind == ValueKind::Number) {
    const std::int32_t n = runtime::requireInt(stack.fromTop(0));
    if (n >= 0 && static_cast<std::uint64_t>(stack.size()) > static_cast<std::uint64_t>(n) + 3u) {
      const runtime::ref_val target = targetPointer(stack, static_cast<std::uint32_t>(n) + 3u).target();
      if (target.kind != ValueKind::XmlRpcInstance && target.kind != ValueKind::EipInstance) {
        throw rex::runtimeErrorUnknownProblemException(WRONG_BASE_TYPE);
      }
    }
  }
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // dispatcher is installed in between.
  MethodCallDispatch dispatch = installedDispatch.load();
  if (dispatch == nullptr) {
    throw rex::runtimeErrorUnknownProblemException("Method calls on handles need the script services");
  }
  // A false result leaves finished at the false set on entry, so the call stays pending.
  if (dispatch(thread)) {
    finished = true;
    return 0.0;
  }
  return available;
}

}  // namespace builtin
