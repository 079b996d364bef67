#include "vkcontrol/builtin/Servol.h"

#include <algorithm>
#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Quaternion.h"
#include "math/Svd.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector3d;
using math::Vector6d;

namespace {

Vector3d positionOf(const Vector6d& p) { return Vector3d(p[0], p[1], p[2]); }
Vector3d rotationOf(const Vector6d& p) { return Vector3d(p[3], p[4], p[5]); }
Vector6d join(const Vector3d& a, const Vector3d& b) { return Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]); }
math::Quaternion quaternionOf(const Vector3d& rotationVector) {
  math::Quaternion q;
  q.fromRotationVector(rotationVector);
  return q;
}
// The pose `time` ahead at a constant speed (linear, then angular speed in
// the base): the position along the linear speed, the orientation turned
// by the angular speed. Adding the turn to the rotation vector's components
// instead is right only near the identity: near a rotation of pi it turns
// the prediction about another axis, and the correction with it, which
// spins the tool.
Vector6d poseAhead(const Vector6d& pose, const Vector6d& speed, double time) {
  const math::Quaternion turned = quaternionOf(rotationOf(pose)).integrate(rotationOf(speed), time);
  return join(positionOf(pose) + positionOf(speed) * time, math::rotationVectorFromQuaternion(turned));
}

}  // namespace

servol::servol(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : servo(jointConf, toolConf) {
  name = builtinName(ID);
  requiredArgumentCount = 2;
  optionalArgumentCount = 0;
  argumentNames = {};
  if (jointConf_ != nullptr) {
    speedLimits_ = jointConf_->getJointSpeedLimits();
    accelerationLimits_ = jointConf_->getJointAccelerationLimits();
    torqueLimits_ = jointConf_->getJointTorqueLimits();
  }
}

servol::servol(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
               const configuration::ILinkConf* linkConf, const configuration::RobotKinematicModel* model,
               const configuration::WristInertiaFloor* wristInertiaFloor)
    : servol(jointConf, toolConf) {
  if (jointConf != nullptr && linkConf != nullptr && model != nullptr && wristInertiaFloor != nullptr) {
    ownDynamics_ = std::make_unique<kinematics::Dynamics>(*jointConf, *linkConf, *model, *wristInertiaFloor,
                                                          jointConf->getJointAccelerationLimits());
    dynamics_ = ownDynamics_.get();
  }
}

servol::servol(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
               kinematics::Dynamics* dynamics)
    : servol(jointConf, toolConf) {
  dynamics_ = dynamics;
}

servol::~servol() = default;

void servol::popArguments(runtime::ValueStack& stack) {
  ServolArguments s;
  s.t = stack.popFloat();
  s.targetPose = stack.popPose();
  // A pose that is not finite would reach the joint setpoints; a time that
  // is not finite would never end the call (or interpolate nothing).
  checkFiniteGoal(s.targetPose, name, "pose", "p");
  checkNumberArgument(s.t, name, "t");
  staged_ = s;
}

void servol::init(bool& finished) {
  startFromCurrentSetpoint(finished);
  args_ = staged_;
  elapsedTime_ = 0.0;
  limitPasses_ = 0;
  lastRatio_ = 0.0;
  runtime::IRuntimeEnvironment& e = env();
  const kinematics::CalibLinks links = calibratedLinks();
  startPose_ = lastInterpolatedPose_ = kinematics::forwardKinematicsPose(setpoint_.positions, e.getTcpOffset(), links);
  // A stream at its limit hits the loop's bound in call after call: it is
  // logged once for the stream, and again only by a stream that starts anew.
  const bool chained = continuation_ && setpoint_.positions == continuationPositions_;
  if (!chained) loopBoundLogged_ = false;
  if (chained) {
    const Vector6d behind = poseDifference(continuationTarget_, startPose_);
    if (positionOf(behind).norm() <= kPositionErrorCap && rotationOf(behind).norm() <= kRotationErrorCap) {
      startPose_ = lastInterpolatedPose_ = continuationTarget_;
    }
  }
  continuation_ = false;
  positionGain_ = math::Matrix6d::identity() * kPositionGain;
  speedGain_ = math::Matrix6d::identity() * kSpeedGain;
}

Vector6d servol::interpolatedPose() const {
  const double lambda = elapsedTime_ / args_.t;
  const Vector3d p0 = positionOf(startPose_);
  const Vector3d p1 = positionOf(args_.targetPose);
  const Vector3d position = p0 + (p1 - p0) * lambda;
  const math::Quaternion q =
      math::Quaternion::slerp(quaternionOf(rotationOf(startPose_)), quaternionOf(rotationOf(args_.targetPose)), lambda);
  return join(position, math::rotationVectorFromQuaternion(q));
}

Vector6d servol::feedForwardSpeed(double dt) {
  const Vector6d p = interpolatedPose();
  const Vector3d linear = (positionOf(p) - positionOf(lastInterpolatedPose_)) / dt;
  const math::Quaternion step =
      quaternionOf(rotationOf(p)).multiplyConjugate(quaternionOf(rotationOf(lastInterpolatedPose_)));
  const Vector3d angular = math::rotationVectorFromQuaternion(step) / dt;
  lastInterpolatedPose_ = p;
  return join(linear, angular);
}

Vector6d servol::poseDifference(const Vector6d& a, const Vector6d& b) {
  const math::Quaternion d = math::Quaternion::difference(quaternionOf(rotationOf(b)), quaternionOf(rotationOf(a)));
  return join(positionOf(a) - positionOf(b), math::rotationVectorFromQuaternion(d));
}

double servol::limitRatio(const math::Q& q, const Vector6d& qd, const Vector6d& qdd) {
  Vector6d torques;
  if (dynamics_ != nullptr) {
    runtime::IRuntimeEnvironment& e = env();
    dev::IRobotDevice* device = e.getRobotDevice();
    const configuration::PayloadData payload = device != nullptr ? device->getPayload() : e.getPayload();
    const Vector6d wrench = device != nullptr ? device->getAppliedTcpWrench() : Vector6d();
    torques = dynamics_->getTorques(q, qd, qdd, payload, wrench, true, true);
  }
  double ratio = 0.0;
  // A value that is not a number fails every limit.
  auto consider = [&ratio](double value, double limit) {
    if (!(limit > 0.0)) return;
    const double r = std::fabs(value) / limit;
    ratio = std::isnan(r) ? std::numeric_limits<double>::infinity() : std::max(ratio, r);
  };
  for (unsigned j = 0; j < 6; ++j) {
    consider(qdd[j], accelerationLimits_[j]);
    consider(qd[j], speedLimits_[j]);
    if (dynamics_ != nullptr) consider(torques[j], torqueLimits_[j]);
  }
  return ratio;
}

double servol::advance(double s, bool& finished) {
  if (finished) {
    releaseRobot(runtime::continue_motion::END_MOTION);
    return 0.0;
  }
  copyCurrentSetpoint();
  const double given = s;
  if (elapsedTime_ + s > args_.t) {
    finished = true;
    s = args_.t - elapsedTime_;
  }
  if (s < kSmallestStep) {
    // No setpoint this cycle; a call ending here still lets the robot go
    // and never reports negative time.
    if (finished) finish();
    return std::max(s, 0.0);
  }
  elapsedTime_ += s;

  runtime::IRuntimeEnvironment& e = env();
  const kinematics::CalibLinks links = calibratedLinks();
  const math::Transform3d tcp = e.getTcpOffset();
  const math::Q q = setpoint_.positions;
  const Vector6d qd = setpoint_.speeds;

  const Vector6d reference = interpolatedPose();
  const Vector6d feedForward = feedForwardSpeed(s);
  const Vector6d current = kinematics::forwardKinematicsPose(q, tcp, links);
  const Vector6d currentSpeed = kinematics::forwardVelocity(q, qd, tcp, links);
  const Vector6d predicted = poseAhead(current, currentSpeed, kPredictionTime);
  const Vector6d referencePredicted = poseAhead(reference, feedForward, kPredictionTime);

  Vector6d error = poseDifference(referencePredicted, predicted);
  const double positionError = positionOf(error).norm();
  if (positionError > kPositionErrorCap) error = error * (kPositionErrorCap / positionError);
  const double rotationError = rotationOf(error).norm();
  if (rotationError > kRotationErrorCap) error = error * (kRotationErrorCap / rotationError);
  const Vector6d speedError = poseDifference(feedForward, currentSpeed);
  Vector6d correction = positionGain_ * error / s + speedGain_ * speedError;
  // The last step of a call that ends inside the cycle (a stream of calls
  // under a time scale below 1, each call then ending a little into the
  // next cycle) corrects in proportion to the part of the cycle it takes:
  // the call after it corrects for the rest. Taken whole, the short step
  // would turn the speed by a cycle's correction within that part, and the
  // next call's positions, stepped with that speed, would fall behind the
  // speeds it writes.
  if (s < given) correction = correction * (s / given);

  // The Jacobian is taken at the setpoint, the same in every pass.
  const math::Matrix6d inverse = math::pseudoInverse(kinematics::jacobian(q, tcp, links));
  const math::Q nextPositions = q + qd * s;
  Vector6d nextSpeeds;
  Vector6d nextAccelerations;
  double ratio = 0.0;
  int passes = 0;
  for (;;) {
    const Vector6d deltaSpeed = inverse * correction;
    nextSpeeds = qd + deltaSpeed;
    nextAccelerations = deltaSpeed / s;
    ratio = limitRatio(nextPositions, nextSpeeds, nextAccelerations);
    ++passes;
    if (!(ratio - 0.2 > kRatioTarget)) break;
    if (passes >= kMaxLimitPasses) {
      if (!loopBoundLogged_) {
        utility::log(utility::LOG_WARNING, "%s: joint limits still exceeded after %d passes (ratio %f)",
                     name.c_str(), passes, ratio);
        loopBoundLogged_ = true;
      }
      break;
    }
    correction = correction / (ratio / kRatioTarget);
  }
  limitPasses_ = passes;
  lastRatio_ = ratio;

  setpoint_.positions = nextPositions;
  setpoint_.speeds = nextSpeeds;
  setpoint_.accelerations = nextAccelerations;
  writeSetpoint(MOTION_ID);
  if (finished) {
    finish();
    // A call that ends inside the cycle leaves the rest of it to be played
    // at the end speed, so that a sleep or the program's end after the last
    // call does not leave the position lagging the speed.
    cycleRest_.handOver(setpoint_, given - s);
    if (cycleRest_.hasRest()) target().setMotionRest(&cycleRest_);
  }
  return s;
}

void servol::finish() {
  // setpoint_ holds the last setpoint written, this cycle or the one before.
  continuation_ = true;
  continuationTarget_ = args_.targetPose;
  continuationPositions_ = setpoint_.positions;
  releaseRobot(runtime::continue_motion::END_MOTION);
}

}  // namespace builtin
