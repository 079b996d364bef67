#pragma once
// The common first step of the task functions that run a method called on
// an instance value (an XMLRPC Instance or an EIP Instance) on a worker of
// the program's pool.
//
// The task's stack, from the top (the method-call dispatcher lays it out):
// the instance value, the number w of method-name parts, the w parts (Int
// indices into the program's identifier list, the first part on top), the
// number m of arguments and the m arguments (the first on top). execute
// pops the instance, w and the parts, joins the parts with "." and hands
// the rest to the kind's executeMethod, which pops m and the arguments and
// leaves the method's one result on top.

#include <cstdint>
#include <string>

#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace runtime {

class IdentifierList;
class Program;
class ValueStack;

// The two words of an instance value, copied off the stack.
struct InstanceWords {
  word_t words[2] = {0, 0};
};

class TaskFunctionExecutor {
 public:
  explicit TaskFunctionExecutor(ValueKind kind) : kind_(kind) {}
  virtual ~TaskFunctionExecutor() = default;

  // True whenever it returns. A top value that is not an instance of the
  // executor's kind raises runtimeErrorUnknownProblemException
  // "TaskFunctionExecutor::execute(): Object is not an T."; a name part that
  // is no number "TaskFunctionExecutor::execute(): Index on stack is not a
  // number."; a stack too short indexOutOfRangeException; a part outside the
  // identifier list std::length_error.
  bool execute(ValueStack& stack, Program& program);

 protected:
  virtual void executeMethod(const InstanceWords& instance, const std::string& methodName, ValueStack& stack,
                             std::int32_t argumentCount, IdentifierList& identifiers, Program& program) = 0;

 private:
  ValueKind kind_;
};

}  // namespace runtime
