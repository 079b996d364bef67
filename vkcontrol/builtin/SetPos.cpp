/*
 * Places the arm at given joint angles in a single step. popArguments checks and keeps the angles,
 * then step hands them to the device and, once they are accepted, publishes a matching setpoint to
 * the computed target.
 */
#include "vkcontrol/builtin/SetPos.h"

#include <cmath>
#include <ostream>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

set_pos::set_pos() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 0;
  argumentNames = {"q"};
}

void set_pos::popArguments(runtime::ValueStack& stack) {
  const math::Vector6d q = stack.popList6();
  // A NaN angle would give the device and the setpoint NaN positions.
  for (double x : q) {
    if (!std::isfinite(x)) throw rex::invalidArgumentValueException(name, "q", "NaN or Inf");
  }
  // Assigned only after all six angles pass, so a refused list leaves the earlier target in place.
  target_ = math::Q(q);
}

double set_pos::step(double, bool& finished) {
  runtime::IRuntimeEnvironment* e = environment();
  dev::IRobotDevice* device = e == nullptr ? nullptr : e->getRobotDevice();
  runtime::IComputedTarget* target = e == nullptr ? nullptr : e->getComputedTarget();
  if (device == nullptr || target == nullptr) {
    throw rex::unknownRuntimeErrorException(name + " called without robot device or computed target");
  }
  // 1: a simulated device took the positions; 0: the real arm refuses.
  if (device->setActualJointPositions(target_) == 0) throw rex::setPosErrorException(name);
  // The device has accepted by now; a refusal throws above and leaves the commanded setpoint
  // untouched. Starting from a fresh Setpoint keeps values of an earlier call out of this one.
  setpoint_ = runtime::Setpoint();
  setpoint_.positions = target_;
  setpoint_.index = -1;
  setpoint_.targetCode = MOTION_ID;
  setpoint_.modified = true;
  target->updateSetpointPlain(setpoint_);
  finished = true;
  return 0.0;
}

void set_pos::print(std::ostream& out) const { out << name << "(" << target_ << ")"; }

}  // namespace builtin
