#pragma once
// The goal of a move as a script gives it, popped from the value stack: a
// joint list, a pose (in the base), a {pose, frame} struct or the name of a
// waypoint. The errors name the builtin; a struct's printed text is only
// ever a value of the message, never part of its form.

#include <cstdint>
#include <sstream>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

// A goal on its own, for moves that keep several (a via and an end point).
struct MoveGoal {
  TargetKind kind = POSE_TARGET;
  math::Q jointTarget;
  math::Vector6d pose;
  std::string frameName;
  std::string goalName;
};

// Pops the goal on the top of the stack into `s` (any record with the
// members of MoveGoal); only the members of the goal's kind are written.
// `typeError` is the text of the type error; null gives the value's type name.
template <class Args>
void popMoveGoal(runtime::ValueStack& stack, const std::string& name, const char* typeError, Args& s) {
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    s.jointTarget = math::Q(stack.popList6());
    s.kind = JOINT_TARGET;
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_POSE) {
    s.pose = stack.popPose();
    s.frameName = "base";
    s.kind = POSE_TARGET;
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_STRUCT) {
    const runtime::struct_val goal = runtime::struct_val::of(stack.fromTop(0));
    s.pose = goal.getPose("pose");
    s.frameName = goal.getString("frame");
    if (goal.memberCount() > 2) {
      std::ostringstream text;
      goal.print(text);
      throw runtime_exception::gotAnUnexpectedKeywordArgumentException(name, text.str());
    }
    s.kind = POSE_TARGET;
    stack.pop();
  } else if (runtime::isStringType(type)) {
    s.goalName = stack.popString();
    s.kind = NAMED_TARGET;
  } else {
    throw runtime_exception::moveArgumentTypeException(
        name, typeError != nullptr ? std::string(typeError) : runtime::getTypeName(stack.fromTop(0)));
  }
}

}  // namespace builtin
