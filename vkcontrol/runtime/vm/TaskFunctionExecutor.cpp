/*
 * Unpacks a method call from a worker task's stack in a fixed order: instance value, name parts,
 * argument count. The arguments stay on the stack for executeMethod, which the class for each kind
 * of instance supplies.
 */
#include "vkcontrol/runtime/vm/TaskFunctionExecutor.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace rex = runtime_exception;

bool TaskFunctionExecutor::execute(ValueStack& stack, Program& program) {
  const const_ref_val top = stack.fromTop(0);
  if (top.kind != kind_) {
    throw rex::runtimeErrorUnknownProblemException("TaskFunctionExecutor::execute(): Object is not an T.");
  }
  // top is a view into the stack, so both words are copied out before the pop gives their place
  // back.
  InstanceWords instance;
  instance.words[0] = top.data[0];
  instance.words[1] = top.data[1];
  stack.pop();

  const std::int32_t parts = stack.popInt();
  if (parts < 0 || static_cast<std::uint32_t>(parts) > stack.size()) throw rex::indexOutOfRangeException();
  IdentifierList& identifiers = program.getIdentifiers();
  std::string methodName;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(parts); ++i) {
    const const_ref_val part = stack.fromTop(i);
    if (part.kind != ValueKind::Number) {
      throw rex::runtimeErrorUnknownProblemException(
          "TaskFunctionExecutor::execute(): Index on stack is not a number.");
    }
    // The first part lies on top, so walking down gives written order: a above b becomes "a.b",
    // and no parts give an empty name.
    if (i > 0) methodName += ".";
    methodName += identifiers.text(static_cast<std::uint32_t>(requireInt(part)));
  }
  if (parts > 0) stack.pop(static_cast<std::uint32_t>(parts));
  const std::int32_t arguments = stack.popInt();
  if (arguments < 0 || static_cast<std::uint32_t>(arguments) > stack.size()) throw rex::indexOutOfRangeException();
  executeMethod(instance, methodName, stack, arguments, identifiers, program);
  return true;
}

}  // namespace runtime
