#include "vkcontrol/builtin/Servoc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <ostream>

#include "driverH5/dev/IRobotDevice.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/MotionWarnings.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/builtin/StartWithinLimits.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector3d;
using math::Vector6d;

namespace {

Vector3d linearPart(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]); }
Vector3d angularPart(const Vector6d& v) { return Vector3d(v[3], v[4], v[5]); }

}  // namespace

servoc::servoc(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : servo(jointConf, toolConf) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 3;
  argumentNames = {"q", "a", "v", "r"};
}

void servoc::pushDefaultArguments(runtime::ValueStack& heap) {
  if (toolConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no tool configuration");
  heap.pushFloat(toolConf_->getDefaultToolAcceleration());
  heap.pushFloat(toolConf_->getDefaultToolSpeed());
  heap.pushFloat(0.0);
}

void servoc::popArguments(runtime::ValueStack& stack) {
  ServocArguments s;
  s.r = stack.popFloat();
  checkNumberArgument(s.r, name, "r");
  // The speed profile of the path takes both as they are.
  s.v = stack.popFloat();
  checkNumberArgument(s.v, name, "v");
  s.a = stack.popFloat();
  checkNumberArgument(s.a, name, "a");
  if (!stack.empty() && stack.typeFromTop(0) == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    const Vector6d q = stack.popList6();
    checkFiniteGoal(q, name, "q", "");
    s.targetJoints = math::Q(q);
    s.targetIsJoints = true;
  } else {
    s.targetPose = stack.popPose();
    checkFiniteGoal(s.targetPose, name, "q", "p");
    s.targetIsJoints = false;
  }
  staged_ = s;
}

void servoc::print(std::ostream& out) const {
  out << "servoc(";
  if (args_.targetIsJoints) {
    out << args_.targetJoints;
  } else {
    const std::ios_base::fmtflags flags = out.flags();
    out << std::showpoint << "[";
    for (unsigned i = 0; i < 6; ++i) out << (i == 0 ? "" : ", ") << args_.targetPose[i];
    out << "]";
    out.flags(flags);
  }
  out << ", a=" << args_.a << ", v=" << args_.v;
  if (args_.r > 0.0) out << ", r=" << args_.r;
  out << ")";
}

void servoc::init(bool& finished) {
  startFromCurrentSetpoint(finished);
  startAtCallTime();
  args_ = staged_;
  stoppingFirst_ = false;
  restartPending_ = false;
  plan(finished);
}

void servoc::plan(bool& finished) {
  skipped_ = false;
  pendingTime_ = 0.0;
  motionEnd_ = 0.0;
  path_ = &linePath_;

  runtime::IRuntimeEnvironment& e = env();
  const kinematics::CalibLinks links = calibratedLinks();
  const math::Transform3d tcp = e.getTcpOffset();
  const math::Transform3d T0 = kinematics::forwardKinematics(setpoint_.positions, tcp, links);
  math::Transform3d Tt;
  if (args_.targetIsJoints) {
    Tt = kinematics::forwardKinematics(args_.targetJoints, tcp, links);
    args_.targetPose = Tt.toPose();
  } else {
    Tt = math::Transform3d(args_.targetPose);
  }
  const Vector3d p0 = T0.translation;
  const Vector3d pt = Tt.translation;
  e.setStoredMoveTargetPose(args_.targetPose);

  const double d = (p0 - pt).norm();
  if (args_.r > d) {
    skipped_ = true;
    // A full queue drops the warning; the call finishes all the same.
    pushLowPriorityMotionWarning(e.getMessageQueue(),
                                 errorcodes::BLEND_WARNINGS::SERVO_C_WAYPOINT_SKIPPED_DUE_TO_BLEND());
    finished = true;
    releaseRobot(runtime::continue_motion::END_MOTION);
    return;
  }
  const Vector3d h = pt - p0;
  if (h.norm() < kAtTargetDistance) {
    finished = true;
    releaseRobot(runtime::continue_motion::END_MOTION);
    return;
  }

  const Vector6d w = kinematics::forwardVelocity(setpoint_.positions, setpoint_.speeds, tcp, links);
  const Vector3d u = linearPart(w);
  const Vector3d omega = angularPart(w);
  const double speed = u.norm();
  // A line only where the tool already moves along it: a line a little off
  // the current motion would change the tool's direction at once, by up to
  // 2.6 degrees of its whole speed in one cycle. Otherwise the arc, which
  // leaves along the motion (its curvature is small for a small angle).
  bool straight = speed <= kRestSpeed || math::isAngleBelow(u, h, kStraightAngle);
  // A target behind the motion: the arc out of the current direction would
  // loop round (the whole circle, and an unbounded one as the target comes
  // to lie straight behind). The arm first comes to rest and goes straight.
  if (!straight && jointConf_ != nullptr && u.dot(h) < 0.0) {
    stoppingFirst_ = true;
    return;
  }
  if (straight) {
    linePath_.init(p0, pt);
    path_ = &linePath_;
  } else {
    // Leaves p0 along the current motion; a target behind it raises the
    // path's own exception.
    circularPath_ = trajectory::CircularPositionPath();
    circularPath_.fromTangent(p0, pt, u);
    path_ = &circularPath_;
  }

  const double L = path_->getLength();
  speedProfile_.init(L, args_.a, speed, args_.v, 0.0);
  positionMotion_.init(path_, &speedProfile_);
  double T = positionMotion_.profileDuration();
  if (jointConf_ != nullptr && setpoint_.speeds.isZero() && T > 0.0) {
    // From rest the turn to the target orientation starts at once: the
    // cross-fade raises the rate from zero to the second half's rate of
    // angle / (T / 2) over the path's time T, an angular acceleration of
    // 2 angle / T^2. A large turn on a short path (the tool turned off its
    // target by the brake of a stop first) would ask more of the joints than
    // they have. The call is slowed then: its acceleration by 1 / k^2 and its
    // speed by 1 / k stretch the profile's time by k, and the turn's
    // acceleration falls by 1 / k^2.
    const double angle = math::rotationMatrixToRotationVector(T0.rotation.transpose() * Tt.rotation).norm();
    const double k =
        turnFromRestStretch(jointConf_->getJointAccelerationLimits(), angle, T, 2.0, kTurnFromRestFraction);
    if (k > 1.0) {
      speedProfile_.init(L, args_.a / (k * k), speed, args_.v / k, 0.0);
      positionMotion_.init(path_, &speedProfile_);
      T = positionMotion_.profileDuration();
    }
  }

  double rate = omega.norm();
  if (rate < kSmallestAngularSpeed) rate = 0.0;
  const math::Rotation3d& R0 = T0.rotation;
  Vector3d axis = R0.transpose() * omega;
  const double n = axis.norm();
  axis = n > 0.0 ? axis / n : Vector3d();
  const double theta = rate * T / 2.0;
  const math::Rotation3d Rm = theta == 0.0 ? R0 : R0 * trajectory::axisAngleMatrix(axis, theta);
  firstRotation_.init(R0, Rm);
  firstRotationProfile_ = trajectory::RectProfile(firstRotation_.getAngle(), 1.0, T / 2.0, true);
  firstRotationMotion_.init(&firstRotation_, &firstRotationProfile_);
  secondRotation_.init(Rm, Tt.rotation);
  secondRotationProfile_ = trajectory::RectProfile(secondRotation_.getAngle(), 1.0, T / 2.0, true);
  secondRotationMotion_.init(&secondRotation_, &secondRotationProfile_);
  trajectory_.init(&positionMotion_, &firstRotationMotion_, &secondRotationMotion_, setpoint_);

  motionEnd_ = args_.r > 0.0 ? positionMotion_.timeAtDistanceFromEnd(args_.r) : T;

  // From a moving state: the call's first cycles must go on from the speed
  // the arm has within every joint's acceleration limit; where they cannot
  // (a blended move's speed into a tight arc or a fast turn of the tool),
  // the arm first comes to rest and the call is planned again from there.
  if (jointConf_ != nullptr && !setpoint_.speeds.isZero()) {
    StartLookAhead look(setpoint_, jointConf_->getJointAccelerationLimits());
    const bool within = look.run(
        motionEnd_, [&](double dt, runtime::Setpoint& sp) { trajectory_.step(dt, sp, tcp, links); },
        kLookAheadHorizon);
    trajectory_.init(&positionMotion_, &firstRotationMotion_, &secondRotationMotion_, setpoint_);
    stoppingFirst_ = !within;
  }
}

bool servoc::brakeStep(double s) {
  copyCurrentSetpoint();
  const Vector6d qd = setpoint_.speeds;
  const Vector6d aMax = jointConf_->getJointAccelerationLimits();
  // Every joint slows at the same rate of its speed, so that they come to
  // rest together; the one that needs longest does so at kBrakeFraction of
  // its limit.
  double stopTime = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    if (aMax[j] > 0.0) stopTime = std::max(stopTime, std::fabs(qd[j]) / (kBrakeFraction * aMax[j]));
  }
  if (!(s > 0.0)) {
    writeSetpoint(MOTION_ID);
    return false;
  }
  const bool rest = !(stopTime > s);
  const double fraction = rest ? 0.0 : 1.0 - s / stopTime;
  const Vector6d next = qd * fraction;
  // The mean speed over the step; a stop inside it moves only until then.
  const double moving = rest ? stopTime : s;
  setpoint_.positions = setpoint_.positions + (qd + next) * (0.5 * moving);
  setpoint_.accelerations = (next - qd) / s;
  setpoint_.speeds = next;
  writeSetpoint(MOTION_ID);
  return rest;
}

double servoc::advance(double s, bool& finished) {
  if (finished) {
    releaseRobot(runtime::continue_motion::END_MOTION);
    return 0.0;
  }
  if (stoppingFirst_) {
    if (brakeStep(s)) {
      stoppingFirst_ = false;
      restartPending_ = true;
    }
    return s;
  }
  if (restartPending_) {
    // At rest now: the call is planned again from this setpoint and runs
    // from this cycle on.
    restartPending_ = false;
    copyCurrentSetpoint();
    plan(finished);
    if (finished) return 0.0;
  }
  const double given = s;
  if (elapsedTime_ + s > motionEnd_) {
    finished = true;
    s = motionEnd_ - elapsedTime_;
  }
  if (s < 0.0) s = 0.0;
  copyCurrentSetpoint();
  runtime::IRuntimeEnvironment& e = env();
  const kinematics::CalibLinks links = calibratedLinks();
  const math::Transform3d tcp = e.getTcpOffset();
  // A (scaled) step too short to difference speeds over waits for the next
  // one; the last cycle steps whatever is left.
  pendingTime_ += s;
  if (pendingTime_ >= kSmallestStep) {
    trajectory_.step(pendingTime_, setpoint_, tcp, links);
    pendingTime_ = 0.0;
  }
  writeSetpoint(MOTION_ID);
  elapsedTime_ += s;
  if (finished) {
    dev::IRobotDevice* device = e.getRobotDevice();
    if (device != nullptr) e.setStoredMoveEndTime(device->getTime());
    releaseRobot(runtime::continue_motion::END_MOTION);
    // A blended end still moving: the rest of the way to the target, for
    // the runtime to play when no motion takes over. Otherwise (or when no
    // rest can be planned) the part of the cycle this call did not use,
    // played at the end speed when nothing takes over in this cycle.
    const Vector6d aMax = jointConf_ != nullptr ? jointConf_->getJointAccelerationLimits() : Vector6d();
    const Vector6d vMax = jointConf_ != nullptr ? jointConf_->getJointSpeedLimits() : Vector6d();
    // Where the way left is too short to stop on from the arm's speed (the
    // profile ends at its speed, not at rest), the arm brakes along the
    // speeds it has (see ToolMoveRest.h).
    runtime::IMotionRest* rest =
        args_.r > 0.0 && !setpoint_.speeds.isZero()
            ? rest_.handOver(setpoint_, math::Transform3d(args_.targetPose), args_.a, args_.v, true, given - s, tcp,
                             links, jointConf_ != nullptr ? &aMax : nullptr, jointConf_ != nullptr ? &vMax : nullptr)
            : rest_.handOverCycle(setpoint_, given - s);
    if (rest != nullptr) target().setMotionRest(rest);
  }
  return s;
}

}  // namespace builtin
