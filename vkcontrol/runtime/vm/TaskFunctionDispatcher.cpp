#include "vkcontrol/runtime/vm/TaskFunctionDispatcher.h"

#include <string>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"

namespace runtime {

namespace rex = runtime_exception;

namespace {

[[noreturn]] void frameError(const char* what) {
  throw rex::runtimeErrorUnknownProblemException(std::string("TaskDispatcher::doDispatch(): ") + what);
}

// The result of a finished task onto the thread's stack; the slot is free.
bool takeResult(Task& task, ValueStack& threadStack) {
  ValueStack* result = task.getStack();
  if (result == nullptr || result->empty()) throw rex::indexOutOfRangeException();
  threadStack.pushValue(result->fromTop(0));
  result->pop();
  task.setStatus(AwaitingTask);
  return true;
}

struct Selected {
  TaskFunction function = nullptr;
  AbortFlag abortFlag;
};

// Lays the call out on the task's stack; raises on a malformed frame and
// stackOverflowException when the task's stack is too small.
Selected copyCall(ValueStack& from, ValueStack& to, Program& program) {
  const std::int32_t n = from.peekInt();
  if (n < 0) throw rex::indexOutOfRangeException();
  const auto count = static_cast<std::uint32_t>(n);
  // The frame must reach the pointer before anything is copied.
  if (from.size() < count + 4u) throw rex::indexOutOfRangeException();
  for (std::uint32_t i = 1; i <= count; ++i) to.pushValue(from.fromTop(i));
  to.pushInt(n);

  const const_ref_val object = from.fromTop(count + 3);
  if (object.kind != ValueKind::ValuePointer) frameError("Object is not a pointer value.");
  const pointer_val pointer = pointer_val::of(object);
  const std::int32_t w = pointer.element();
  if (w < 0) frameError("Method names not set.");
  const auto names = static_cast<std::uint32_t>(w);
  if (from.size() < count + 4u + names) throw rex::indexOutOfRangeException();
  for (std::uint32_t j = count + 4; j < count + 4 + names; ++j) to.pushValue(from.fromTop(j));
  to.pushInt(w);

  const ref_val instance = pointer.target();
  const IMethodExecutor* executor = nullptr;
  if (instance.kind == ValueKind::XmlRpcInstance) {
    executor = program.xmlrpcInstances().methodExecutor();
  } else if (instance.kind == ValueKind::EipInstance) {
    executor = program.eipEnvironment().methodExecutor();
  } else {
    frameError("Object does not have the TaskFunction to call. Wrong base type.");
  }
  to.pushValue(const_ref_val(instance));
  Selected s;
  s.function = executor != nullptr ? executor->taskFunction() : nullptr;
  if (s.function == nullptr) frameError("Object does not have the TaskFunction to call.");
  // The XML-RPC client's interrupt flag (none for EtherNet/IP); a closed
  // instance raises its handle error here.
  s.abortFlag = executor->abortFlag(to.fromTop(0));
  return s;
}

}  // namespace

bool TaskFunctionDispatcher::dispatch(Thread& thread) {
  Program* program = thread.getProgram();
  auto* pool = program == nullptr ? nullptr : dynamic_cast<WorkerThreadPool*>(&program->getWorkerPool());
  if (pool == nullptr) throw rex::runtimeErrorUnknownProblemException("The program has no worker thread pool");
  ValueStack& threadStack = thread.getValueStack();
  Task& task = pool->getTask(thread.id());
  if (task.isStopRequested()) return false;
  switch (task.status()) {
    case TaskFailed: throw RuntimeException(task.getError());
    case TaskDone: return takeResult(task, threadStack);
    case AwaitingTask: break;
    default: return false;
  }

  bool tookSpare = false;
  if (task.getStack() == nullptr) {
    std::unique_ptr<ValueStack> spare = pool->takeSpareValueStack();
    if (!spare) return false;
    task.setStack(std::move(spare));
    tookSpare = true;
  }
  ValueStack& taskStack = *task.getStack();
  Selected selected;
  try {
    selected = copyCall(threadStack, taskStack, *program);
  } catch (const rex::stackOverflowException& e) {
    utility::log(utility::LOG_WARNING, "%s",
                 (std::string("Runtime exception caught in TaskFunctionDispatcher::dispatch(). ") + e.what()).c_str());
    if (!taskStack.empty()) taskStack.pop(taskStack.size());
    task.setStatus(EnlargeStack);
    pool->notifyRealTimeWorkers();
    return false;
  } catch (...) {
    // A malformed call leaves nothing behind for the next call to build on;
    // no worker is woken to make the next spare stack, so the pool makes it
    // here.
    if (!taskStack.empty()) taskStack.pop(taskStack.size());
    if (tookSpare) pool->ensureSpareValueStack();
    throw;
  }

  const auto count = static_cast<std::uint32_t>(threadStack.peekInt());
  task.setTask(selected.function, std::move(selected.abortFlag));
  threadStack.pop(count + 1);
  pool->notifyRealTimeWorkers();

  // The worker may be done already.
  switch (task.status()) {
    case TaskDone: return takeResult(task, threadStack);
    case TaskFailed: throw RuntimeException(task.getError());
    default: return false;
  }
}

}  // namespace runtime
