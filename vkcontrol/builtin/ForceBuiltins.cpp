/*
 * Moves the arm between position control and the force, torque and screw-driving modes, and tunes
 * the controllers behind them. Arguments are popped last first into fields; init then checks them
 * and writes to longer-lived objects reached through the environment, such as the force-mode
 * parameters, the computed target and the device. The builtins that end a mode first make the
 * measured state the commanded target and only then leave the mode, so that position control does
 * not pull the arm to an old setpoint. Most calls finish in init; a few leave finished false and
 * end in step.
 */
#include "vkcontrol/builtin/ForceBuiltins.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/FreedriveParameters.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;
using force_tracking::deviceOf;
using force_tracking::required;
using force_tracking::requireFinite;

namespace {

// Looked up at each use and not kept in the builtin, so the setters, the getters and force_mode
// all work on the environment's current object.
motion_control::ForceModeParameters& forceParameters(const runtime::builtin_fun& b) {
  return required(b, environmentOf(b).getForceModeParameters(), "force-mode parameters");
}

runtime::IComputedTarget& targetOf(const runtime::builtin_fun& b) {
  return required(b, environmentOf(b).getComputedTarget(), "computed target");
}

}  // namespace

// ---- force mode --------------------------------------------------------------------

force_mode::force_mode() { setSignature(*this, ID, 5, 0); }

// The script order is task frame, selection, wrench, type, limits. Only the frame is popped as a
// pose; the other vectors are lists of six numbers.
void force_mode::popArguments(runtime::ValueStack& stack) {
  limits_ = stack.popList6();
  type_ = stack.popInt();
  wrench_ = stack.popList6();
  const math::Vector6d selection = stack.popList6();
  // Anything but 0 selects the axis (0.5, -1 and NaN do).
  for (unsigned i = 0; i < 6; ++i) selection_[i] = selection[i] != 0.0 ? 1 : 0;
  taskFrame_ = stack.popPose();
}

void force_mode::init(bool& finished) {
  // Not-a-number frames, wrenches and limits never reach the controller:
  // refused before anything changes.
  requireFinite(*this, "task_frame", taskFrame_);
  requireFinite(*this, "wrench", wrench_);
  // Only NaN is refused in the limits; an infinite limit passes this loop.
  for (double v : limits_) {
    if (std::isnan(v)) throw rex::invalidArgumentValueException(name, "limits", "Input is not a number.");
  }
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  motion_control::ForceModeParameters& parameters = forceParameters(*this);
  // Axis locking is optional: an environment without it is skipped, while missing force-mode
  // parameters are handled by required.
  if (motion_control::LockAxesParameters* lockAxes = e.getLockAxesParameters()) lockAxes->setActive(false);
  // The switch comes before the type is tested. A call with type 4 therefore raises with FORCE
  // already set, while the parameters keep their earlier type and limits.
  e.setControlMode(runtime::control_mode::FORCE);
  parameters.setTaskFrame(taskFrame_);
  parameters.setSelection(selection_);
  parameters.setWrench(wrench_);
  // Frame, selection and wrench stay stored when the type is refused.
  if (type_ < 1 || type_ > 3) throw rex::invalidForceModeTypeException();
  parameters.setType(type_);
  parameters.setLimits(limits_);
  finished = true;
}

end_force_mode::end_force_mode() { setSignature(*this, ID, 0, 0); }

void end_force_mode::init(bool& finished) {
  // Must come before the mode change: the arm may have been pushed away from its last setpoint,
  // and position control would otherwise drive it back there.
  targetOf(*this).setTargetToActual(SETPOINT_KIND);
  environmentOf(*this).setControlMode(runtime::control_mode::POSITION);
  finished = true;
}

force_mode_set_damping::force_mode_set_damping() { setSignature(*this, ID, 1, 0); }
void force_mode_set_damping::popArguments(runtime::ValueStack& stack) { value_ = stack.popFloat(); }
// Writes to the shared parameters, so the value belongs to the force controller's settings and not
// to this call.
void force_mode_set_damping::init(bool& finished) {
  forceParameters(*this).setDamping(value_);
  finished = true;
}

force_mode_get_damping::force_mode_get_damping() { setSignature(*this, ID, 0, 0); }
// The value is read here and held in value_ until pushResult hands it to the script.
void force_mode_get_damping::init(bool& finished) {
  value_ = forceParameters(*this).getDamping();
  finished = true;
}
void force_mode_get_damping::pushResult(runtime::ValueStack& stack) { stack.pushFloat(value_); }

force_mode_set_gain_scaling::force_mode_set_gain_scaling() { setSignature(*this, ID, 1, 0); }
void force_mode_set_gain_scaling::popArguments(runtime::ValueStack& stack) { value_ = stack.popFloat(); }
// Follows the pattern of force_mode_set_damping: no check here, because the range belongs to the
// parameters' setter.
void force_mode_set_gain_scaling::init(bool& finished) {
  forceParameters(*this).setGainScaling(value_);
  finished = true;
}

force_mode_get_gain_scaling::force_mode_get_gain_scaling() { setSignature(*this, ID, 0, 0); }
void force_mode_get_gain_scaling::init(bool& finished) {
  value_ = forceParameters(*this).getGainScaling();
  finished = true;
}
void force_mode_get_gain_scaling::pushResult(runtime::ValueStack& stack) { stack.pushFloat(value_); }

// ---- screw driving ---------------------------------------------------------------------

screw_driving::screw_driving() { setSignature(*this, ID, 2, 0); }

// speed_limit lies on top and force below it. A value that is no number is dropped with a plain
// pop, since popFloat is meant for numbers.
void screw_driving::popArguments(runtime::ValueStack& stack) {
  // Both values leave the stack before either is checked.
  const bool speedIsNumber = runtime::isNumberType(stack.typeFromTop(0));
  // The type name has to be taken before the pop, because the error is raised only after the value
  // has left the stack.
  const std::string speedType = speedIsNumber ? std::string() : runtime::getTypeName(stack.fromTop(0));
  const double speed = speedIsNumber ? stack.popFloat() : 0.0;
  if (!speedIsNumber) stack.pop();
  const bool forceIsNumber = runtime::isNumberType(stack.typeFromTop(0));
  const std::string forceType = forceIsNumber ? std::string() : runtime::getTypeName(stack.fromTop(0));
  const double force = forceIsNumber ? stack.popFloat() : 0.0;
  if (!forceIsNumber) stack.pop();
  // Speed is tested first, so if both arguments have a wrong type the error names the type of the
  // speed limit.
  if (!speedIsNumber) throw rex::typeMismatchException("Float", speedType);
  if (!forceIsNumber) throw rex::typeMismatchException("Float", forceType);
  // The fields change only after both types have passed.
  speedLimit_ = speed;
  force_ = force;
}

void screw_driving::init(bool& finished) {
  // Set ahead of the early return, so that a call without an environment also ends. Such a call
  // does nothing, and its values are not checked.
  finished = true;
  if (environment() == nullptr) return;
  // Both range checks come before the control is fetched or started, so a refused value leaves any
  // running screw driving as it was. A force of exactly 125 N passes, 125.1 N raises.
  if (!motion_control::ScrewDriverControl::isValidForce(force_)) {
    throw rex::argumentOutOfRangeException(name, "force", "< -125.0 N or > 125.0 N");
  }
  if (!motion_control::ScrewDriverControl::isValidSpeedLimit(speedLimit_)) {
    throw rex::argumentOutOfRangeException(name, "speed_limit", "< 0.0 mm/s or > 500.0 mm/s");
  }
  motion_control::ScrewDriverControl& control =
      required(*this, environment()->getScrewDriverControl(), "screw driver control");
  // The control keeps mm/s and converts to the force controller's m/s where
  // it builds the force-mode limits.
  control.start(force_, speedLimit_);
  control.setForce(force_);
  control.setSpeedLimit(speedLimit_);
}

end_screw_driving::end_screw_driving() { setSignature(*this, ID, 0, 0); }

void end_screw_driving::init(bool& finished) {
  finished = true;
  if (environment() == nullptr) return;
  // The target is moved to the measured state before the control is stopped, in the same order as
  // in end_force_mode.
  targetOf(*this).setTargetToActual(SETPOINT_KIND);
  required(*this, environment()->getScrewDriverControl(), "screw driver control").stop();
}

// ---- joint torque mode -------------------------------------------------------------------

joint_torque_mode::joint_torque_mode() { setSignature(*this, ID, 4, 0); }

// The script order is position gains, speed gains, torque limits, speed limits.
void joint_torque_mode::popArguments(runtime::ValueStack& stack) {
  speedLimits_ = stack.popList6();
  torqueLimits_ = stack.popList6();
  speedGains_ = stack.popList6();
  positionGains_ = stack.popList6();
}

void joint_torque_mode::init(bool& finished) {
  // All four vectors are checked before the mode switch, so a refused one leaves both the control
  // mode and the stored torque record unchanged.
  requireFinite(*this, "position gains", positionGains_);
  requireFinite(*this, "speed gains", speedGains_);
  requireFinite(*this, "torque limits", torqueLimits_);
  requireFinite(*this, "speed limits", speedLimits_);
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  e.setControlMode(runtime::control_mode::JOINT_TORQUE);
  // The letters do not follow the argument order: C takes the position gains, D the speed gains, A
  // the torque limits and B the speed limits. Swapping two of them would still compile, as all are
  // six-element vectors.
  e.setJointTorqueVectorC(positionGains_);
  e.setJointTorqueVectorD(speedGains_);
  e.setJointTorqueVectorA(torqueLimits_);
  e.setJointTorqueVectorB(speedLimits_);
  finished = true;
}

end_joint_torque_mode::end_joint_torque_mode() { setSignature(*this, ID, 0, 0); }

// Nothing is done yet, because the joints may still be turning; the work is repeated in step until
// they are slow enough.
void end_joint_torque_mode::init(bool& finished) { finished = false; }

double end_joint_torque_mode::step(double available, bool& finished) {
  dev::IRobotDevice& device = deviceOf(*this);
  // A new hold setpoint is built on every step from the positions just measured, so while the arm
  // coasts the target moves along with it. It is set before the speed test, so in the last step
  // position control takes over at the current position.
  runtime::Setpoint hold;
  hold.positions = device.getActualJointPositions();
  hold.index = -1;
  hold.targetCode = SETPOINT_KIND;
  hold.modified = true;
  targetOf(*this).setSetpoint(hold);
  const math::Vector6d speeds = device.getActualJointSpeeds();
  double fastest = 0.0;
  // Takes the largest speed regardless of direction: with joints at 0.01 and -0.2 rad/s the result
  // is 0.2 and the wait goes on.
  for (double s : speeds) fastest = std::fmax(fastest, std::fabs(s));
  // The comparison is strict, so a joint at exactly 0.05 rad/s still holds the script. Torque mode
  // stays active until this branch is taken.
  if (fastest < kRestSpeed) {
    finished = true;
    environmentOf(*this).setControlMode(runtime::control_mode::POSITION);
  }
  return available;
}

set_joint_param::set_joint_param() { setSignature(*this, ID, 3, 0); }

void set_joint_param::popArguments(runtime::ValueStack& stack) {
  value_ = stack.popFloat();
  parameterId_ = stack.popInt();
  joint_ = stack.popInt();
}

void set_joint_param::init(bool& finished) {
  // The parameter is sent here, once. finished stays false, so the script waits for one step,
  // which only ends the call.
  deviceOf(*this).setJointParameter(joint_, parameterId_, value_);
  finished = false;
}

double set_joint_param::step(double available, bool& finished) {
  finished = true;
  return available;
}

send_joint_regulation_parameter::send_joint_regulation_parameter() { setSignature(*this, ID, 3, 0); }

// Filled from the back, so values_[0] holds the first script argument.
void send_joint_regulation_parameter::popArguments(runtime::ValueStack& stack) {
  values_[2] = stack.popInt();
  values_[1] = stack.popInt();
  values_[0] = stack.popInt();
}

// Leaves the end to step, which finishes the first time it is called.
void send_joint_regulation_parameter::init(bool& finished) { finished = false; }

double send_joint_regulation_parameter::step(double available, bool& finished) {
  finished = true;
  return available;
}

high_holding_torque_enable::high_holding_torque_enable() { setSignature(*this, ID, 0, 0); }
// Acts through the device's extension interface and completes at once; high_holding_torque_disable
// makes the same call with false.
void high_holding_torque_enable::init(bool& finished) {
  dev::extensionOf(deviceOf(*this)).setHighHoldingTorque(true);
  finished = true;
}

high_holding_torque_disable::high_holding_torque_disable() { setSignature(*this, ID, 0, 0); }
void high_holding_torque_disable::init(bool& finished) {
  dev::extensionOf(deviceOf(*this)).setHighHoldingTorque(false);
  finished = true;
}

jerk_gain_scaling_get::jerk_gain_scaling_get() { setSignature(*this, ID, 0, 0); }
// Needs no field: the scaling is read from the environment at the moment it is pushed.
void jerk_gain_scaling_get::pushResult(runtime::ValueStack& stack) {
  stack.pushFloat(environmentOf(*this).getJerkGainScaling());
}

jerk_gain_scaling_set::jerk_gain_scaling_set() { setSignature(*this, ID, 1, 0, {"gain_scaling"}); }
void jerk_gain_scaling_set::popArguments(runtime::ValueStack& stack) { gainScaling_ = stack.popFloat(); }
void jerk_gain_scaling_set::init(bool& finished) {
  // A NaN is refused with the lower bound's text.
  if (!(gainScaling_ >= 0.01)) {
    char text[32];
    // %f prints six decimals, so the error text reads "< 0.010000", which fits the buffer easily.
    std::snprintf(text, sizeof text, "< %f", 0.01);
    throw rex::argumentOutOfRangeException(name, "gain scaling", text);
  }
  // Both bounds are accepted: 0.01 and 1.0 pass, 1.01 raises. The environment is written only
  // after both tests, so a refused value leaves the scaling in use unchanged.
  if (gainScaling_ > 1.0) throw rex::argumentOutOfRangeException(name, "gain scaling", "> 1.0");
  environmentOf(*this).setJerkGainScaling(gainScaling_);
  finished = true;
}

set_safety_mode_transition_hardness::set_safety_mode_transition_hardness() { setSignature(*this, ID, 1, 0); }
void set_safety_mode_transition_hardness::popArguments(runtime::ValueStack& stack) { hardness_ = stack.popInt(); }
void set_safety_mode_transition_hardness::init(bool& finished) {
  // Only 0 and 1 are accepted, and the error carries the value given, such as "2". The test comes
  // before the compliance checker is looked up, so a bad argument is reported first.
  if (hardness_ != 0 && hardness_ != 1) {
    throw rex::invalidArgumentValueException("set_safety_mode_transition_hardness", "TransitionHardness",
                                             std::to_string(hardness_));
  }
  required(*this, environmentOf(*this).getComplianceChecker(), "safety compliance checker")
      .setSafetyModeTransitionHardness(hardness_);
  finished = true;
}

}  // namespace builtin
