#pragma once
// The goal of a move as a script gives it, popped from the value stack: a
// joint list, a pose (in the base), a {pose, frame} struct or the name of a
// waypoint. The errors name the builtin; a struct's printed text is only
// ever a value of the message, never part of its form.

#include <cmath>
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

// Refuses six numbers of a goal of which one is not a finite number: a NaN
// would otherwise become a target far outside the joint limits (or a pose
// that the inverse kinematics turns into anything). `prefix` is "" for a
// joint list and "p" for a pose, as the script writes them.
inline void checkFiniteGoal(const math::Vector6d& values, const std::string& name, const char* argument,
                            const char* prefix) {
  bool finite = true;
  for (unsigned i = 0; i < 6; ++i) finite = finite && std::isfinite(values[i]);
  if (finite) return;
  std::ostringstream text;
  text << prefix << "[";
  for (unsigned i = 0; i < 6; ++i) text << (i == 0 ? "" : ", ") << values[i];
  text << "]";
  throw runtime_exception::invalidArgumentValueException(name, argument, text.str());
}

// The text of a value that is not a finite number, spelled one way on
// every machine and by every builtin: "nan" (whatever its sign bit),
// "inf" or "-inf".
inline const char* nonFiniteText(double value) {
  if (std::isnan(value)) return "nan";
  return value < 0.0 ? "-inf" : "inf";
}

// Refuses a number argument (an acceleration, speed, time or blend radius)
// that is not a finite number, naming the argument and its value: a value
// that is not a number would plan a move that never ends or reach the
// setpoints, and an infinite one would move the arm without any bound.
// Finite values are left to the move's own checks.
inline void checkNumberArgument(double value, const std::string& name, const char* argument) {
  if (std::isfinite(value)) return;
  throw runtime_exception::invalidArgumentValueException(name, argument, nonFiniteText(value));
}

// The numbers of a planned move in the script's order.
inline void checkMoveNumbers(const std::string& name, double a, double v, double t, double r) {
  checkNumberArgument(a, name, "a");
  checkNumberArgument(v, name, "v");
  checkNumberArgument(t, name, "t");
  checkNumberArgument(r, name, "r");
}

// Pops the goal on the top of the stack into `s` (any record with the
// members of MoveGoal); only the members of the goal's kind are written.
// `typeError` is the text of the type error; null gives the value's type name.
// `argument` names the goal in the error for a goal that is not finite, and
// `function` the builtin there (null: `name`).
template <class Args>
void popMoveGoal(runtime::ValueStack& stack, const std::string& name, const char* typeError, Args& s,
                 const char* argument = "goal", const std::string* function = nullptr) {
  const std::string& caller = function != nullptr ? *function : name;
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    const math::Vector6d q = stack.popList6();
    checkFiniteGoal(q, caller, argument, "");
    s.jointTarget = math::Q(q);
    s.kind = JOINT_TARGET;
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_POSE) {
    const math::Vector6d pose = stack.popPose();
    checkFiniteGoal(pose, caller, argument, "p");
    s.pose = pose;
    s.frameName = "base";
    s.kind = POSE_TARGET;
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_STRUCT) {
    const runtime::struct_val goal = runtime::struct_val::of(stack.fromTop(0));
    const math::Vector6d pose = goal.getPose("pose");
    s.frameName = goal.getString("frame");
    if (goal.memberCount() > 2) {
      std::ostringstream text;
      goal.print(text);
      throw runtime_exception::gotAnUnexpectedKeywordArgumentException(name, text.str());
    }
    checkFiniteGoal(pose, caller, argument, "p");
    s.pose = pose;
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
