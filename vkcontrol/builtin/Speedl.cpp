#include "vkcontrol/builtin/Speedl.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector3d;
using math::Vector6d;

namespace {

constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;
// The inverse kinematics' status of a singular pose.
constexpr std::int32_t kIkSingular = 2;
// The torque factor never falls below this, however slow the cycle.
constexpr double kSmallestTorqueFactor = 0.1;
// The rounding of a sum of cycle times.
constexpr double kWholeCycleRounding = 1e-9;

Vector6d rotateHalves(const math::Rotation3d& r, const Vector6d& v) {
  const Vector3d lin = r * Vector3d(v[0], v[1], v[2]);
  const Vector3d ang = r * Vector3d(v[3], v[4], v[5]);
  return Vector6d(lin[0], lin[1], lin[2], ang[0], ang[1], ang[2]);
}

// a and aRot as the stack holds them, aRot on top: a number, the text "a"
// (the same as a), or nothing of either (then a only).
void popAccelerations(runtime::ValueStack& stack, double& a, double& aRot, double* t) {
  const std::uint32_t type = stack.empty() ? runtime::RUNTIME_VARIABLE_TYPE_NONE : stack.typeFromTop(0);
  if (runtime::isNumberType(type)) {
    aRot = stack.popFloat();
    if (t != nullptr) *t = stack.popFloat();
    a = stack.popFloat();
    return;
  }
  if (runtime::isStringType(type)) stack.popString();
  if (t != nullptr) *t = stack.popFloat();
  a = stack.popFloat();
  aRot = a;
}

runtime::TargetMotionSegment noMotion() { return runtime::TargetMotionSegment(); }

}  // namespace

// ---- speedl ------------------------------------------------------------------------

speedl::speedl() : speed(MOTION_ID) {
  name = builtinName(ID);
  requiredArgumentCount = 2;
  optionalArgumentCount = 2;
  argumentNames = {"xd", "a", "t", "aRot"};
}

speedl::speedl(double t, const configuration::IJointConf* jointConf) : speed(0, jointConf) {
  staged_.t = t;
  args_ = staged_;
}

void speedl::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushFloat(-1.0);
  heap.pushString("a");
}

void speedl::popArguments(runtime::ValueStack& stack) {
  SpeedlArguments s;
  popAccelerations(stack, s.a, s.aRot, &s.t);
  if (stack.empty()) throw rex::typeNotListException("None");
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    s.xd = stack.popList6();
  } else if (type == runtime::RUNTIME_VARIABLE_TYPE_STRUCT) {
    const runtime::struct_val value = runtime::struct_val::of(stack.fromTop(0));
    s.xd = value.getVector6("vel");
    s.frame = value.getString("frame");
    if (value.memberCount() >= 3) {
      // The struct's text is only a value of the message.
      std::ostringstream text;
      value.print(text);
      throw rex::gotAnUnexpectedKeywordArgumentException("speedl", text.str());
    }
    stack.pop();
  } else {
    throw rex::typeNotListException(runtime::getTypeName(stack.fromTop(0)));
  }
  // A speed that is not finite would reach the inverse kinematics, a time
  // or acceleration that is not a number would never end the call.
  checkFiniteGoal(s.xd, name, "xd", "");
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.aRot, name, "aRot");
  checkNumberArgument(s.t, name, "t");
  staged_ = s;
}

Vector6d speedl::speedInBase(const Vector6d& xd, const std::string& frame) const {
  if (frame == "base") return xd;
  dev::IRobotDevice* device = env().getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(name + ": no world model for frame \"" + frame + "\"");
  // An unknown name raises the world model's own exception. A frame carried
  // by the tool is taken where the arm is commanded now.
  math::Transform3d pose;
  if (device->getWorldModelState().isBelowFlange(frame)) {
    pose = device->getWorldModelFrames().getRelativePoseAt(device->getTargetJointPositions(0).toVector(), frame,
                                                           "base");
  } else {
    pose = device->getWorldModelFrames().getRelativePoseAt(frame, "base");
  }
  return rotateHalves(pose.rotation, xd);
}

void speedl::init(bool& finished) {
  startFromCurrentSetpoint(finished);
  args_ = staged_;
  trackedState_ = FrameState{};
  frameStateProvider_.reset();
  try {
    motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
    if (tracker != nullptr && tracker->isTracking()) {
      setpoint_ = trackedStartSetpoint();
      trackedState_ = trackedFrameState();
    }
    const math::Transform3d t = tcp();
    const kinematics::Links l = links();
    startPose_ = kinematics::forwardKinematics(setpoint_.positions, t, l);
    Vector6d startSpeed = kinematics::forwardVelocity(setpoint_.positions, setpoint_.speeds, t, l);
    Vector6d xd = speedInBase(args_.xd, args_.frame);
    if (frameTracked()) {
      const math::Transform3d relative = trackedState_.pose.inverse() * startPose_;
      startSpeed = kinematics::speedInMovingFrame(trackedState_.pose, trackedState_.twist, relative, startSpeed);
      xd = rotateHalves(trackedState_.pose.rotation.transpose(), xd);
      startPose_ = relative;
    }
    initToolSpeedProfile(profile_, args_.a, args_.aRot, startSpeed, xd);
    turned_ = math::Rotation3d::identity();
    if (args_.t < 0.0) args_.t = profile_.getRampTime();
    writeSetpoint(MOTION_ID);
  } catch (...) {
    handBackTrackingAfterFailure();
    throw;
  }
}

double speedl::advance(double s, bool& finished) {
  runtime::IComputedTarget& ct = target();
  const runtime::Setpoint previous = ct.getSetpoint();
  setpoint_ = previous;
  // The cycle in which t runs out is played whole: the speed written with
  // the last setpoint has to agree with the step the position made in its
  // cycle, and nothing after the move fills the rest of it (a sleep or the
  // program's end would brake from a position that lags that speed). So the
  // move ends on the cycle boundary after t, at most one cycle later. A
  // move with no time left (t = 0) ends at once, where it started.
  double used = s;
  double tn = elapsedTime_ + s;
  // (A t of whole cycles ends on its own boundary, whatever the rounding of
  // the summed cycle times.)
  const bool ends = tn >= args_.t - kWholeCycleRounding;
  if (ends && !(args_.t > elapsedTime_)) {
    used = 0.0;
    tn = elapsedTime_;
  }
  const Vector6d d = profile_.getPos(tn);
  Vector6d v = profile_.getVel(tn);
  const Vector6d acc = profile_.getAcc(tn);
  // The tool turns by the angular speed over this cycle. (The rotation
  // vector of the summed angular way would turn it at another rate than its
  // speed wherever the angular speed changes its axis.)
  const math::Rotation3d turned = profile_.rotationBetween(elapsedTime_, tn) * turned_;

  math::Transform3d pose;
  pose.rotation = turned * startPose_.rotation;
  pose.translation = startPose_.translation + Vector3d(d[0], d[1], d[2]);
  const math::Transform3d relative = pose;
  const bool tracked = frameTracked();
  if (tracked) {
    trackedState_ = trackedFrameState();
    pose = trackedState_.pose * pose;
  }
  const math::Transform3d t = tcp();
  const kinematics::Links l = links();
  std::int32_t status = 0;
  const math::Q q = kinematics::inverseKinematicsNumerical(pose, setpoint_.positions, t, l, status, nullptr, nullptr,
                                                           kIkTolerance, kIkTolerance, kIkIterations);
  // A failing cycle writes nothing and keeps the robot.
  if (status == kIkSingular) throw rex::invKinSingularityException();
  if (status != 0) throw rex::invKinConvergenceException("speedl");
  if (tracked) v = kinematics::speedFromMovingFrame(relative.translation, v, trackedState_.pose, trackedState_.twist);
  setpoint_.positions = q;
  setpoint_.speeds = kinematics::inverseVelocity(q, v, t, l);
  setpoint_.accelerations = kinematics::inverseAcceleration(q, setpoint_.speeds, acc, t, l);
  setpoint_.index = -1;
  setpoint_.targetCode = MOTION_ID;
  setpoint_.originDetail = {};
  setpoint_.modified = true;

  elapsedTime_ = tn;
  turned_ = turned;
  if (ends) {
    finished = true;
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
  }
  // One write a cycle: the last one of a tracked motion hands the tracking
  // back with it.
  if (ends && tracked) {
    writeTrackedSetpoint(trackedState_, previous, s, noMotion());
  } else {
    ct.updateSetpointPlain(setpoint_);
  }
  storeFrameSpeeds(setpoint_.positions, trackedState_);
  return used;
}

// ---- stopl -------------------------------------------------------------------------

stopl::stopl(const configuration::IJointConf* jointConf, const safety::Setup* safetySetup)
    : speedl(-1.0, jointConf), safetySetup_(safetySetup) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 1;
  argumentNames = {"a", "aRot"};
}

Vector6d stopl::jointSpeedLimits() const {
  if (safetySetup_ == nullptr) return jointConf_ != nullptr ? jointConf_->getJointSpeedLimits() : Vector6d();
  // Only read here; the setup offers its active limit set without const.
  return safety::ComplianceH5::enforcedJointSpeedLimits(jointConf_,
                                                         const_cast<safety::Setup*>(safetySetup_)->getActiveLimits());
}

void stopl::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushString("a"); }

void stopl::popArguments(runtime::ValueStack& stack) {
  SpeedlArguments s;
  popAccelerations(stack, s.a, s.aRot, nullptr);
  // A deceleration of no magnitude (or none that is a number) would never
  // stop the tool: the script ends instead, and its stop brakes the arm. A
  // negative deceleration counts as its magnitude.
  const auto refuse = [this](const char* argument, double value) {
    checkNumberArgument(value, name, argument);
    if (value != 0.0) return;
    std::ostringstream text;
    text << value;
    throw rex::invalidArgumentValueException(name, argument, text.str());
  };
  refuse("a", s.a);
  refuse("aRot", s.aRot);
  s.xd = Vector6d();
  s.t = -1.0;
  s.frame = "base";
  staged_ = s;
}

void stopl::init(bool& finished) {
  speedl::init(finished);
  args_.a = std::min(std::fabs(args_.a), kLargestDeceleration);
  args_.aRot = std::min(std::fabs(args_.aRot), kLargestRotationalDeceleration);
  previousSpeedScale_ = currentTimeScale();
  jointStopDeceleration_ = 0.0;
  if (frameTracked()) {
    const Vector6d relative =
        jointSpeedRelativeToFrame(tcp(), links(), setpoint_.positions, setpoint_.speeds, trackedState_);
    if (relative.norm() < kRestRelativeToFrame) {
      // Already at rest relative to the frame.
      unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
      writeCurrentSetpoint(MOTION_ID, noMotion());
      finished = true;
    }
  }
}

double stopl::advance(double s, bool& finished) {
  const double factor = std::max(s / kStopPeriod, kSmallestTorqueFactor);
  // stopl goes on from its own setpoint; the one it started from may have
  // been written at a lower safety scale.
  const runtime::Setpoint previous = setpoint_;
  runtime::Setpoint own = setpoint_;
  own.speeds = own.speeds * previousSpeedScale_;
  own.speeds = stopStartSpeeds(env(), own.speeds);
  previousSpeedScale_ = 1.0;
  const bool tracked = frameTracked();
  if (tracked) trackedState_ = trackedFrameState();

  LinearStopContext context = linearStopContext(env());
  context.torques = compliance().moveLimits();
  context.jointSpeedLimits = jointSpeedLimits();
  if (jointConf_ != nullptr) context.jointAccelerationLimits = jointConf_->getJointAccelerationLimits();
  context.jointStop = &jointStopDeceleration_;
  context.scale = currentTimeScale();
  setpoint_ = linearStopSetpoint(context, own, args_.a, args_.aRot, factor, trackedState_, tracked, finished);
  // The stop step spans a whole period; a stop that starts where another
  // motion ended inside the cycle advances only by the rest of it, as the
  // joint stop does, so that the cycle carries one period of motion.
  if (context.scale > 0.0) {
    setpoint_ = partOfStopStep(own, setpoint_, stopStepFraction(target(), s, context.scale), finished);
  }
  setpoint_.modified = true;
  setpoint_.targetCode = MOTION_ID;
  setpoint_.originDetail = {};
  if (finished) {
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
    if (tracked) {
      writeTrackedSetpoint(trackedState_, previous, s, noMotion());
      return s;
    }
  }
  target().updateSetpointPlain(setpoint_);
  return s;
}

double stopl::step(double available, bool& finished) {
  // A tracked stop ends at rest relative to its frame, which goes on
  // moving: it keeps its own time.
  if (frameTracked() || (!followsProgramStop_ && !programSlowsToRest(env()))) {
    return speed::step(available, finished);
  }
  // The program pauses or stops: as the torque-limited joint stop, the stop
  // runs in motion time from here on, its speeds scaled by the time scale,
  // so that it is at rest when the scale has run down.
  const double scale = currentTimeScale();
  runtime::Setpoint own = setpoint_;
  if (!followsProgramStop_) {
    if (!(scale > 0.0)) return speed::step(available, finished);
    own.speeds = own.speeds * (previousSpeedScale_ / scale);
    previousSpeedScale_ = 1.0;
    followsProgramStop_ = true;
  }
  bool done = false;
  if (scale > 0.0) {
    LinearStopContext context = linearStopContext(env());
    context.torques = compliance().moveLimits();
    context.jointSpeedLimits = jointSpeedLimits();
    if (jointConf_ != nullptr) context.jointAccelerationLimits = jointConf_->getJointAccelerationLimits();
    context.jointStop = &jointStopDeceleration_;
    context.scale = scale;
    const runtime::Setpoint full =
        linearStopSetpoint(context, own, args_.a, args_.aRot, 1.0, trackedState_, false, done);
    const double part = std::min(scale, 1.0) * stopStepFraction(target(), available * scale, scale);
    setpoint_ = partOfStopStep(own, full, part, done);
  } else {
    setpoint_ = own;
    setpoint_.accelerations = Vector6d();
  }
  setpoint_.index = -1;
  setpoint_.modified = true;
  setpoint_.targetCode = kScaledToolStopCode;
  setpoint_.originDetail = {};
  if (done) {
    finished = true;
    unlockRobotAfterMotion(runtime::continue_motion::END_MOTION);
  }
  target().updateSetpointPlain(setpoint_);
  return available;
}

}  // namespace builtin
