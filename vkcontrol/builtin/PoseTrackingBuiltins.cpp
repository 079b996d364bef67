#include "vkcontrol/builtin/PoseTrackingBuiltins.h"

#include <cmath>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/Svd.h"
#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

using force_tracking::required;
using force_tracking::requireFinite;

namespace {

math::Quaternion quaternionOf(const math::Vector6d& pose) {
  math::Quaternion q;
  q.fromRotationVector(math::Vector3d(pose[3], pose[4], pose[5]));
  return q;
}

// a (-) b: position difference, and the rotation vector of q(a) * conj(q(b)).
math::Vector6d poseDifference(const math::Vector6d& a, const math::Vector6d& b) {
  const math::Vector3d r = math::rotationVectorFromQuaternion(quaternionOf(a) * quaternionOf(b).conjugate());
  return math::Vector6d(a[0] - b[0], a[1] - b[1], a[2] - b[2], r[0], r[1], r[2]);
}

// The pose `time` ahead at a constant speed (linear, then angular speed in
// the base): the orientation is turned by the angular speed, not added to
// the rotation vector's components (which near a rotation of pi turns it
// about another axis).
math::Vector6d poseAhead(const math::Vector6d& pose, const math::Vector6d& speed, double time) {
  const math::Vector3d r = math::rotationVectorFromQuaternion(
      quaternionOf(pose).integrate(math::Vector3d(speed[3], speed[4], speed[5]), time));
  return math::Vector6d(pose[0] + speed[0] * time, pose[1] + speed[1] * time, pose[2] + speed[2] * time, r[0], r[1],
                        r[2]);
}

}  // namespace

tracka::tracka() { setSignature(*this, ID, 2, 0); }

void tracka::popArguments(runtime::ValueStack& stack) {
  duration_ = stack.popFloat();
  targetPose_ = stack.popPose();
  checkNumberArgument(duration_, name, "t");
}

void tracka::init(bool& finished) {
  requireFinite(*this, "pose", targetPose_);
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  const runtime::Setpoint& current = required(*this, e.getComputedTarget(), "computed target").getSetpoint();
  setpoint_.positions = current.positions;
  setpoint_.speeds = current.speeds;
  setpoint_.accelerations = current.accelerations;
  setpoint_.index = -1;
  elapsed_ = 0.0;
  const configuration::RobotKinematicModel& model = required(*this, e.getKinematicModel(), "kinematic model");
  startPose_ = kinematics::forwardKinematicsPose(setpoint_.positions, e.getTcp(), model.getCalibratedLinks());
  previousDesired_ = startPose_;
  lastCorrectionNorm_ = 0.0;
  finished = false;
}

double tracka::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  e.lockRobot();
  runtime::IComputedTarget& target = required(*this, e.getComputedTarget(), "computed target");
  const runtime::Setpoint& current = target.getSetpoint();
  const math::Q q = current.positions;
  const math::Vector6d qd = current.speeds;
  setpoint_.positions = q;
  setpoint_.speeds = qd;
  setpoint_.accelerations = current.accelerations;
  // The tracking runs in motion time (the cycle's time times the safety
  // time scale), as every other motion does: its speeds are scaled with the
  // same scale on their way to the arm. A halted scale holds the setpoint
  // and uses the whole cycle.
  const safety::ComplianceH5* checker = e.getComplianceChecker();
  const double scale = checker == nullptr ? 1.0 : checker->getComplianceResult().getScale();
  if (!(scale > 0.0)) {
    setpoint_.index = -1;
    setpoint_.targetCode = SETPOINT_KIND;
    setpoint_.modified = true;
    target.setSetpoint(setpoint_);
    return available;
  }
  double dt = available * scale;
  if (elapsed_ + dt > duration_) {
    finished = true;
    dt = duration_ - elapsed_;
  }
  if (dt >= 1e-12) {
    elapsed_ += dt;
    const double fraction = elapsed_ / duration_;
    // Where the TCP should be now, and how fast it should move there.
    math::Vector6d desired;
    for (unsigned i = 0; i < 3; ++i) desired[i] = startPose_[i] + (targetPose_[i] - startPose_[i]) * fraction;
    const math::Vector3d rd = math::rotationVectorFromQuaternion(
        math::Quaternion::slerp(quaternionOf(startPose_), quaternionOf(targetPose_), fraction));
    for (unsigned i = 0; i < 3; ++i) desired[3 + i] = rd[i];
    const math::Vector6d desiredVelocity = poseDifference(desired, previousDesired_) * (1.0 / dt);
    previousDesired_ = desired;

    const configuration::RobotKinematicModel& model = required(*this, e.getKinematicModel(), "kinematic model");
    const kinematics::CalibLinks links = model.getCalibratedLinks();
    const math::Transform3d tcp = e.getTcp();
    const math::Vector6d pose = kinematics::forwardKinematicsPose(q, tcp, links);
    const math::Vector6d velocity = kinematics::forwardVelocity(q, qd, tcp, links);
    const math::Vector6d ahead = poseAhead(pose, velocity, kLookAhead);
    const math::Vector6d desiredAhead = poseAhead(desired, desiredVelocity, kLookAhead);
    const math::Vector6d poseError = poseDifference(desiredAhead, ahead);
    const math::Vector6d velocityError = poseDifference(desiredVelocity, velocity);
    math::Vector6d w = poseError * (kPoseGain / dt) + velocityError * kVelocityGain;
    const double limit = kCorrectionLimitFactor * dt;
    const double length = w.norm();
    if (length > limit) w = w * (limit / length);
    lastCorrectionNorm_ = w.norm();
    const math::Matrix6d j = kinematics::jacobian(q, tcp, links);
    const math::Matrix6d jt = j.transpose();
    const math::Vector6d delta = jt * (math::pseudoInverse(j * jt, kPseudoInverseTolerance) * w);

    // The positions advance by the mean of the speeds read and the new
    // ones, the way a joint goes whose speed changes evenly between them.
    // Stepping with the speeds read alone puts a hard correction's step
    // where no motion within the joints' deceleration goes; the compliance
    // stage then re-times it along the motion, and the lead it hands back
    // steps the next cycles in a motion time the speeds do not go out at:
    // the positions drift ahead of the speeds' integral.
    setpoint_.speeds = qd + delta;
    setpoint_.positions = q + (qd + setpoint_.speeds) * (0.5 * dt);
    setpoint_.accelerations = delta * (1.0 / dt);
    setpoint_.index = -1;
    setpoint_.targetCode = SETPOINT_KIND;
    setpoint_.modified = true;
    target.setSetpoint(setpoint_);
  } else {
    dt = 0.0;
  }
  if (finished) e.unlockRobot(runtime::continue_motion::END_MOTION);
  return dt / scale;
}

}  // namespace builtin
