#include "vkcontrol/builtin/Servoj.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "driverH5/dev/DeviceConstants.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector6d;

namespace {
constexpr double kDefaultLookahead = 0.1;
constexpr double kDefaultGain = 300.0;
}  // namespace

servoj::servoj(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : servo(jointConf, toolConf) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 5;
  argumentNames = {"q", "a", "v", "t", "lookahead_time", "gain"};
}

void servoj::pushDefaultArguments(runtime::ValueStack& heap) {
  if (jointConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no joint configuration");
  heap.pushFloat(jointConf_->getDefaultJointAcceleration());
  heap.pushFloat(jointConf_->getDefaultJointSpeed());
  heap.pushFloat(dev::getControlPeriod());
  heap.pushFloat(kDefaultLookahead);
  heap.pushFloat(kDefaultGain);
}

void servoj::popArguments(runtime::ValueStack& stack) {
  // Staged: this thread may not hold the robot, and the running call's
  // arguments must stay as they are.
  ServojArguments s;
  s.gain = stack.popFloat();
  s.lookaheadTime = stack.popFloat();
  s.t = stack.popFloat();
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  const Vector6d q = stack.popList6();
  // Targets that are not finite would reach the joint setpoints.
  checkFiniteGoal(q, name, "q", "");
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.v, name, "v");
  checkNumberArgument(s.t, name, "t");
  s.q = math::Q(q);
  staged_ = s;
}

double servoj::clampOrLower(double x, double lo, double hi) {
  if (std::isnan(x)) return lo;
  return std::max(std::min(x, hi), lo);
}

void servoj::init(bool& finished) {
  startFromCurrentSetpoint(finished);
  // This call holds the robot: its arguments become the builtin's.
  args_ = staged_;
  runtime::IRuntimeEnvironment& e = env();
  lookaheadTime_ = clampOrLower(args_.lookaheadTime, kMinLookahead, kMaxLookahead);
  gain_ = clampOrLower(args_.gain, kMinGain, kMaxGain);
  for (unsigned j = 0; j < 6; ++j) jointGains_[j] = gain_;
  trackingError_ = Vector6d();
  if (jointConf_ != nullptr) {
    speedLimits_ = jointConf_->getJointSpeedLimits();
    accelerationLimits_ = jointConf_->getJointAccelerationLimits();
  }

  const math::Q predicted = setpoint_.positions + setpoint_.speeds * lookaheadTime_;
  const math::Q stored = e.getLastServoTarget();
  if (e.isServoContinuing() && stored.isClose(predicted, kContinuationTolerance)) {
    previousTarget_ = stored;
  } else {
    previousTarget_ = setpoint_.positions;
  }
  e.setLastServoTarget(args_.q);
  e.setServoContinuing(true);
}

void servoj::print(std::ostream& out) const { out << "servoj(" << args_.q << ", " << args_.t << ")"; }

double servoj::advance(double s, bool& finished) {
  if (finished) {
    releaseRobot(runtime::continue_motion::KEEP_CONTINUATION);
    return 0.0;
  }
  copyCurrentSetpoint();
  const double given = s;
  const double servoTime = args_.t;
  if (elapsedTime_ + s >= servoTime) {
    finished = true;
    s = servoTime - elapsedTime_;
  }
  elapsedTime_ += s;
  if (s < kSmallestStep) {
    // No setpoint this cycle. A call that ends here (its time was already
    // used, or t <= 0) still lets the robot go and never reports negative
    // time.
    if (finished) releaseRobot(runtime::continue_motion::KEEP_CONTINUATION);
    return std::max(s, 0.0);
  }

  // The reference runs straight in joint space from the previous target
  // (at elapsed time 0) to the target (at the servo time).
  const Vector6d from = previousTarget_.toVector();
  const Vector6d to = args_.q.toVector();
  const Vector6d reference = from + (to - from) / servoTime * elapsedTime_;
  const Vector6d q = setpoint_.positions.toVector();
  const Vector6d qd = setpoint_.speeds;
  const Vector6d predicted = q + qd * lookaheadTime_;
  const Vector6d error = reference - predicted;
  trackingError_ = error;

  Vector6d delta;
  for (unsigned j = 0; j < 6; ++j) delta[j] = jointGains_[j] * error[j] * s;

  double k = 1.0;
  for (unsigned j = 0; j < 6; ++j) {
    const double acceleration = std::fabs(delta[j] / s);
    if (acceleration > accelerationLimits_[j] && std::fabs(delta[j]) > 0.0) {
      k = std::min(k, accelerationLimits_[j] / acceleration);
    }
  }
  for (unsigned j = 0; j < 6; ++j) {
    const double candidate = std::fabs(qd[j] + delta[j]);
    // Only an increment that raises the joint's speed is held back by its
    // limit; one that slows a too fast joint down passes.
    if (candidate > speedLimits_[j] && std::fabs(delta[j]) > 0.0 && candidate > std::fabs(qd[j])) {
      k = std::min(k, (speedLimits_[j] - std::fabs(qd[j])) / std::fabs(delta[j]));
    }
  }
  // Never reversed, never amplified.
  k = std::max(k, 0.0);
  if (k < 1.0) delta = delta * k;

  setpoint_.accelerations = delta / s;
  setpoint_.speeds = qd + delta;
  // The mean of the two speeds over the step: a cycle split between two
  // calls (t not a whole number of cycles) then moves each joint by at most
  // a_max T^2 / 2 beyond the speed it had, as the joint can; with the new
  // speed alone the two parts would add up to more.
  setpoint_.positions = setpoint_.positions + (qd + setpoint_.speeds) * (0.5 * s);
  writeSetpoint(MOTION_ID);
  if (finished) {
    releaseRobot(runtime::continue_motion::KEEP_CONTINUATION);
    // The part of the cycle this call did not use, for the runtime to play
    // at the end speed when nothing takes over in this cycle.
    cycleRest_.handOver(setpoint_, given - s);
    if (cycleRest_.hasRest()) target().setMotionRest(&cycleRest_);
  }
  return s;
}

}  // namespace builtin
