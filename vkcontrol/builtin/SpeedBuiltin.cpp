#include "vkcontrol/builtin/SpeedBuiltin.h"

#include <algorithm>
#include <cmath>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

bool allFinite(const math::Vector6d& v) {
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

}  // namespace

// ---- speed -----------------------------------------------------------------------

double speed::step(double available, bool& finished) {
  const double scale = currentTimeScale();
  if (!(scale > 0.0)) return available;
  double s = available * scale;
  if (s > kSmallestSpeedStep) s = advance(s, finished);
  return s / scale;
}

void speed::startFromCurrentSetpoint(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  // Freedrive, and force mode with locked axes, both answer 1.
  if (e.isInSpecialControlMode() == 1) throw rex::trajectoryInstructionInFreedriveModeException();
  e.lockRobot();
  elapsedTime_ = 0.0;
  finished = false;
  runtime::IComputedTarget& ct = target();
  setpoint_ = ct.getSetpoint();
  // A call that starts after a sleep while the arm still moved (a blend's
  // rest, a speed move's ramp to rest) starts where the arm is at the call:
  // the last setpoint moved on at its speed over the time between the last
  // write and the call (the part of the cycle before the call when nothing
  // has driven it yet; after a motion that ended inside the cycle, the part
  // after the time it used). Otherwise the cycle would lose that time and
  // its step would lag the speed written with it.
  runtime::Thread* thread = e.getCurrentThread();
  if (thread == nullptr || !(setpoint_.speeds.norm() > 0.0)) return;
  const double scale = currentTimeScale();
  if (!(scale > 0.0)) return;
  const double given = thread->getRemainingTime() * scale;
  const double period = kStopPeriod * scale;
  const double before =
      ct.isUpdated() ? stopStepFraction(ct, given, scale) * period - given : period - given;
  if (before > kSmallestSpeedStep && before < period) {
    setpoint_.positions = setpoint_.positions + setpoint_.speeds * before;
  }
}

void speed::writeSetpoint(std::int32_t motionId) {
  setpoint_.index = -1;
  setpoint_.targetCode = motionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  target().updateSetpointPlain(setpoint_);
}

// ---- speedj ----------------------------------------------------------------------

speedj::speedj() : speed(19) {
  name = builtinName(ID);
  requiredArgumentCount = 2;
  optionalArgumentCount = 1;
  argumentNames = {"qd", "a", "t"};
}

speedj::speedj(const math::Vector6d& targetSpeed, double t) : speed(0) {
  staged_.qd = targetSpeed;
  staged_.t = t;
  args_ = staged_;
}

void speedj::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(-1.0); }

void speedj::popArguments(runtime::ValueStack& stack) {
  SpeedjArguments s;
  s.t = stack.popFloat();
  s.a = stack.popFloat();
  s.qd = stack.popList6();
  // NaN would make the ramp and the setpoints NaN, and a NaN time limit
  // would never be reached.
  checkFiniteGoal(s.qd, name, "qd", "");
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.t, name, "t");
  s.a = std::fabs(s.a);
  staged_ = s;
}

void speedj::init(bool& finished) {
  startFromCurrentSetpoint(finished);
  args_ = staged_;
  startPosition_ = setpoint_.positions;
  restElapsed_ = 0.0;
  restDuration_ = 0.0;
  restCycleLeft_ = 0.0;
  initJointSpeedProfile(profile_, args_.a, setpoint_.speeds, args_.qd);
  if (args_.t < 0.0) args_.t = profile_.getRampTime();
}

double speedj::advance(double s, bool& finished) {
  double used = s;
  double tn = elapsedTime_ + s;
  if (tn >= args_.t) {
    finished = true;
    used = args_.t - elapsedTime_;
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
    tn = args_.t;
  }
  elapsedTime_ = tn;
  setpoint_.positions = startPosition_ + profile_.getPos(tn);
  setpoint_.speeds = profile_.getVel(tn);
  setpoint_.accelerations = profile_.getAcc(tn);
  writeSetpoint(motionDescriptor_.id);
  if (finished && name == builtinName(ID)) handOverRest(s - used);
  return used;
}

void speedj::handOverRest(double timeLeft) {
  restElapsed_ = 0.0;
  restDuration_ = 0.0;
  restCycleLeft_ = 0.0;
  if (!(args_.a > 0.0) || !std::isfinite(args_.a)) return;
  bool moving = false;
  for (double v : setpoint_.speeds) moving = moving || v != 0.0;
  if (!moving || !allFinite(setpoint_.speeds)) return;
  initJointSpeedProfile(restProfile_, args_.a, setpoint_.speeds, math::Vector6d());
  const double duration = restProfile_.getRampTime();
  if (!(duration > 0.0) || !std::isfinite(duration)) return;
  restStart_ = setpoint_.positions;
  restSetpoint_ = setpoint_;
  restDuration_ = duration;
  restCycleLeft_ = timeLeft > kSmallestSpeedStep ? timeLeft : 0.0;
  target().setMotionRest(this);
}

bool speedj::stepRest(double dt, runtime::Setpoint& out) {
  if (!hasRest()) return false;
  restElapsed_ = std::min(restDuration_, restElapsed_ + std::max(0.0, dt));
  restSetpoint_.positions = restStart_ + restProfile_.getPos(restElapsed_);
  restSetpoint_.speeds = hasRest() ? restProfile_.getVel(restElapsed_) : math::Vector6d();
  restSetpoint_.accelerations = hasRest() ? restProfile_.getAcc(restElapsed_) : math::Vector6d();
  restSetpoint_.index = -1;
  restSetpoint_.targetCode = motionDescriptor_.id;
  restSetpoint_.originDetail = {};
  restSetpoint_.modified = true;
  out = restSetpoint_;
  return true;
}

}  // namespace builtin
