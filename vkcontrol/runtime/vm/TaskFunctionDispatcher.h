#pragma once
// runtime::TaskFunctionDispatcher: the step of a method call on an XMLRPC
// Instance or an EIP Instance value (the dynamic dispatch builtin makes one
// for each step and calls dispatch until it answers true). The method runs
// on a real-time worker of the program's pool, in the task slot of the
// calling script thread; the task function is the method executor of the
// instance's kind (ScriptServices.h), the abort flag that executor's flag
// for the instance (an XML-RPC client's interrupt flag).
//
// The call frame on the script thread's stack, counted from the top:
//   0            n, the number of arguments (Int)
//   1 .. n       the arguments, depth 1 the last
//   n+1, n+2     the link frame and the dispatch builtin (passed over)
//   n+3          a Value Pointer to the instance value; its element number
//                is w, the number of method-name parts (-1: not set)
//   n+4 .. n+3+w the method-name parts (Int identifier indices), depth n+4
//                the last part
// On the task's stack it lays out, from the bottom: the arguments from
// depth 1 to depth n, n, the name parts from depth n+4 to n+3+w, w, and a
// copy of the instance value on top.
//
// Runs on the runtime thread only and takes no lock but the pool's (to
// wake a worker).

namespace runtime {

class Thread;

class TaskFunctionDispatcher {
 public:
  virtual ~TaskFunctionDispatcher() = default;

  // One step. True when the method's result has been pushed onto the
  // thread's stack (also in the step that started the method, when a worker
  // finished it before the second look). Otherwise false: the slot is busy,
  // the thread's stop is requested, no spare stack was there to take, or the
  // arguments did not fit the task's stack (a worker enlarges it and the
  // next step copies again).
  //   - A slot that failed raises a copy of its stored error, on every step
  //     until the thread's cancel resets the slot.
  //   - A malformed frame raises runtimeErrorUnknownProblemException
  //     "TaskDispatcher::doDispatch(): Object is not a pointer value.",
  //     "... Method names not set.", "... Object does not have the
  //     TaskFunction to call. Wrong base type." or "... Object does not have
  //     the TaskFunction to call."; a stack too short for the frame raises
  //     indexOutOfRangeException. Nothing is popped from the thread's stack,
  //     the task's stack is left empty and the slot stays AwaitingTask.
  //   - Once the method is handed over, the count and the arguments are
  //     popped from the thread's stack; the pointer, the names and the two
  //     entries above them stay.
  virtual bool dispatch(Thread& thread);
};

}  // namespace runtime
