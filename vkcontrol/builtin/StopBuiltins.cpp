#include "vkcontrol/builtin/StopBuiltins.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The torque factor never falls below this, however slow the cycle.
constexpr double kSmallestTorqueFactor = 0.1;

}  // namespace

// ---- stopj -----------------------------------------------------------------------

stopj::stopj() : speedj(math::Vector6d(), -1.0) {
  name = builtinName(torque_limited_stopj::ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 0;
  argumentNames = {"a"};
}

void stopj::popArguments(runtime::ValueStack& stack) {
  SpeedjArguments s;
  s.a = stack.popFloat();
  checkNumberArgument(s.a, name, "a");
  s.qd = math::Vector6d();
  s.t = -1.0;
  staged_ = s;
}

// ---- torque_limited_stopj ----------------------------------------------------------

void torque_limited_stopj::popArguments(runtime::ValueStack& stack) {
  stopj::popArguments(stack);
  // The script's stop: a deceleration of no magnitude (or an infinite one)
  // would never stop the arm, so the script ends instead and its stop brakes
  // the arm. A negative deceleration counts as its magnitude. The other
  // users of the stop (conveyor tracking, freedrive) keep their own.
  const double a = staged_.a;
  if (!std::isfinite(a) || a == 0.0) {
    std::ostringstream text;
    text << a;
    throw rex::invalidArgumentValueException(name, "a", text.str());
  }
}

void torque_limited_stopj::init(bool& finished) {
  speedj::init(finished);
  previousSpeedScale_ = currentTimeScale();
  torqueFactorLimitSet_ = false;
}

double torque_limited_stopj::advance(double s, bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  dev::IRobotDevice* device = e.getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(name + " called without robot device");
  runtime::IComputedTarget& ct = target();
  runtime::CombinedGravityHandler* gravity = e.getGravityHandler();

  // An arm on a moving base: the base's acceleration for the dynamics.
  const std::optional<math::Vector3d> baseAcceleration =
      device->getAxisGroupInterface().baseAcceleration(ct, currentTimeScale());
  if (baseAcceleration.has_value() && gravity != nullptr) gravity->setBaseAcceleration(*baseAcceleration);

  // With the 0.002 s period this is the safety scale: a slower cycle allows
  // less torque.
  double factor = std::max(s / kStopPeriod, kSmallestTorqueFactor);
  factor = std::min(factor, torqueFactorLimitSet_ ? torqueFactorLimit_ : 1.0);
  lastTorqueFactor_ = factor;

  // The stop's own setpoints carry real speeds; the one it starts from may
  // have been written at a lower safety scale.
  runtime::Setpoint previous = ct.getSetpoint();
  previous.speeds = previous.speeds * previousSpeedScale_;
  previousSpeedScale_ = 1.0;
  // Where the checker re-timed the command the arm was sent last cycle, the
  // arm stands at the record's positions moved along its speeds: the stop
  // goes on from there, as it would drop that lead in this cycle.
  previous.positions = previous.positions + retimedCommandOffset(*device, ct, previous);
  // Resumed while the program still paused, the record's motion-time speeds
  // at this cycle's scale are not what went out: the scale has moved since,
  // and they would speed the arm up. The stop goes on from the command sent.
  if (startFromSent_) {
    startFromSent_ = false;
    if (!ct.isUpdated()) {
      const runtime::Setpoint last = device->getLastCommand();
      bool finite = true;
      for (unsigned j = 0; j < 6; ++j) {
        finite = finite && std::isfinite(last.positions.getTotalAngle(j)) && std::isfinite(last.speeds[j]);
      }
      if (finite) {
        previous.positions = last.positions;
        previous.speeds = last.speeds;
      }
    }
  }
  // Where a position limit's stop took over from the record last cycle, the
  // arm moves as its command says: the stop brakes from there, whatever
  // cycle of the stop it is.
  runtime::Setpoint sent;
  if (replacedByTheChecker(*device, ct, sent)) {
    previous.positions = sent.positions;
    previous.speeds = sent.speeds;
  }
  previous.speeds = noFasterThanSent(*device, ct, stopStartSpeeds(e, previous.speeds));

  setpoint_ = jointStopSetpoint(*device, compliance().moveLimits(), previous, std::fabs(args_.a), factor, finished,
                               jointAccelerationLimits(e));
  // The stop integrates a full period of real time; a stop that starts
  // where another motion ended inside the cycle advances only by the rest.
  const double scale = currentTimeScale();
  if (scale > 0.0) {
    setpoint_ = partOfStopStep(previous, setpoint_, stopStepFraction(ct, s, scale), finished);
  }
  setpoint_.modified = true;
  setpoint_.targetCode = MOTION_ID;
  setpoint_.originDetail = {};
  if (finished) {
    if (gravity != nullptr) gravity->setBaseAcceleration(math::Vector3d());
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
  }
  ct.updateSetpointPlain(setpoint_);
  return s;
}

double torque_limited_stopj::step(double available, bool& finished) {
  if (followsProgramStop_ && !programSlowsToRest(env())) {
    // The program runs again (resumed from its pause): the stop goes back to
    // real time and starts from the command the arm was last sent (its
    // positions and the speeds it went out with). After a pause that is where
    // the return to the pause point left the arm, at rest: the stop ends at
    // once. Going on in motion time, it took part steps under a slider below
    // 1 and never counted the one that reached rest as its last.
    followsProgramStop_ = false;
    previousSpeedScale_ = currentTimeScale();
    startFromSent_ = true;
  }
  if (!followsProgramStop_ && !programSlowsToRest(env())) return speed::step(available, finished);
  return brakeWithProgram(available, finished);
}

double torque_limited_stopj::brakeWithProgram(double available, bool& finished) {
  // The program pauses or stops: its time scale runs down to 0 within the
  // stop's time, and the moves follow it to rest. A stop that went on in
  // real time at its own deceleration would still move when the scale has
  // run out (the program then ends with the arm moving). So from here on the
  // stop runs in motion time like a move: each cycle it advances by the
  // scaled period, and its speeds are scaled by the time scale.
  runtime::IComputedTarget& ct = target();
  const double scale = currentTimeScale();
  runtime::Setpoint previous = ct.getSetpoint();
  if (!followsProgramStop_) {
    // Nothing to follow yet: a standing time scale.
    if (!(scale > 0.0)) return speed::step(available, finished);
    // Real speeds (the last setpoint's times the scale it was written at)
    // become motion speeds at this scale.
    previous.speeds = previous.speeds * (previousSpeedScale_ / scale);
    previousSpeedScale_ = 1.0;
    followsProgramStop_ = true;
  }
  dev::IRobotDevice* device = env().getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(name + " called without robot device");
  runtime::Setpoint sent;
  if (scale > 0.0 && replacedByTheChecker(*device, ct, sent)) {
    // A position limit's stop took over last cycle: on from its command, its
    // real speeds as motion speeds at this scale.
    previous.positions = sent.positions;
    previous.speeds = sent.speeds * (1.0 / scale);
  }
  bool done = false;
  if (scale > 0.0) {
    const double factor = torqueFactorLimitSet_ ? std::min(1.0, torqueFactorLimit_) : 1.0;
    lastTorqueFactor_ = factor;
    const runtime::Setpoint full =
        jointStopSetpoint(*device, compliance().moveLimits(), previous, std::fabs(args_.a), factor, done,
                          jointAccelerationLimits(env()));
    // A whole period of motion time, or the rest of it after a motion that
    // ended inside this cycle.
    const double part = std::min(scale, 1.0) * stopStepFraction(ct, available * scale, scale);
    setpoint_ = partOfStopStep(previous, full, part, done);
  } else {
    // The program's time stands: so does the arm.
    setpoint_ = previous;
    setpoint_.accelerations = math::Vector6d();
  }
  setpoint_.index = -1;
  setpoint_.modified = true;
  setpoint_.targetCode = kScaledJointStopCode;
  setpoint_.originDetail = {};
  if (done) {
    finished = true;
    if (runtime::CombinedGravityHandler* gravity = env().getGravityHandler()) {
      gravity->setBaseAcceleration(math::Vector3d());
    }
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
  }
  ct.updateSetpointPlain(setpoint_);
  return available;
}

// ---- torque_unlimited_stopj ----------------------------------------------------------

torque_unlimited_stopj::torque_unlimited_stopj() { motionDescriptor_.id = 23; }

void torque_unlimited_stopj::init(bool& finished) {
  staged_.qd = math::Vector6d();
  staged_.t = -1.0;
  speedj::init(finished);
}

}  // namespace builtin
