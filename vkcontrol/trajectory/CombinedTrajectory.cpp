#include "vkcontrol/trajectory/CombinedTrajectory.h"

#include <cmath>

#include "math/Quaternion.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/MovingFrame.h"

namespace trajectory {

void BaseCombinedTrajectory::init(const PathMotionRecord* pathMotion, const RotationMotionRecord* firstRotation,
                                  const RotationMotionRecord* secondRotation, const JointSetpoint& start) {
  time_ = 0.0;
  lastPosition_ = q_ = start.positions;
  lastSpeed_ = start.speeds;
  integrationTime_ = 0.0;
  speedPending_ = true;
  pathMotion_ = pathMotion;
  firstRotation_ = firstRotation;
  secondRotation_ = secondRotation;
  framePose_ = math::Transform3d();
  frameSpeed_ = math::Vector6d();
}

double BaseCombinedTrajectory::getPathLength() const { return pathMotion_->pathLength(); }

double BaseCombinedTrajectory::getDuration() const { return pathMotion_->profileDuration(); }

math::Vector6d BaseCombinedTrajectory::withAngular(double t, const math::Vector3d& omega) const {
  const math::Vector3d v = pathMotion_->velocity(t);
  return math::Vector6d(v[0], v[1], v[2], omega[0], omega[1], omega[2]);
}

math::Vector6d BaseCombinedTrajectory::getTcpVelocity(double t) const {
  return withAngular(t, t < firstDuration() ? firstRate(t) : secondRate(t));
}

double BaseCombinedTrajectory::getBlendFactor(double) const { return 0.0; }

math::Vector6d BaseCombinedTrajectory::jointSpeed(double t, const math::Q& q, const math::Transform3d& tcp,
                                                  const kinematics::Links& links) const {
  const math::Vector6d v = getTcpVelocity(t);
  const math::Vector6d w = kinematics::speedFromMovingFrame(pathMotion_->position(t), v, framePose_, frameSpeed_);
  return toJoints(q, w, tcp, links);
}

math::Vector6d BaseCombinedTrajectory::toJoints(const math::Q& q, const math::Vector6d& twist,
                                                const math::Transform3d& tcp, const kinematics::Links& links) const {
  if (solve_ == JointSolve::LOOK_AHEAD) return kinematics::inverseVelocityFast(q, twist, tcp, links);
  return kinematics::inverseVelocity(q, twist, tcp, links);
}

namespace {
// A distance off the path no larger than a rounding of the positions (m),
// and a turn off the prescribed orientation no larger than a rounding (rad).
constexpr double kRoundingDistance = 1e-12;
constexpr double kRoundingAngle = 1e-12;
}  // namespace

bool BaseCombinedTrajectory::referenceOrientation(double, math::Rotation3d&) const { return false; }

double BaseCombinedTrajectory::step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                                    const kinematics::Links& links) {
  // No time, no motion: the acceleration difference would divide by zero.
  if (dt == 0.0) return 0.0;
  if (speedPending_) {
    qd_ = jointSpeed(integrationTime_, q_, tcp, links);
    speedPending_ = false;
  }
  const math::Q predicted = q_ + qd_ * dt;
  qdPredicted_ = jointSpeed(integrationTime_ + dt, predicted, tcp, links);
  q_ = q_ + (qd_ + qdPredicted_) * (0.5 * dt);
  integrationTime_ += dt;
  if (frameSpeed_.isZero()) {
    // The speeds integrated open loop drift off the path wherever the speed
    // profile changes its acceleration inside a step (by up to a dt^2 / 8
    // each time), and a move would end that far from its target. The
    // path's position at this time is known exactly (in a frame that does
    // not move, that frame's): one Newton step through the inverse Jacobian
    // takes the tool back onto it. The drift of a step is far below a
    // micrometre, and so is the correction; one of a rounding's size is
    // left alone. Where the orientation at this time is known exactly too,
    // the same step takes the tool back onto it (the rotation difference
    // as a rotation vector in the base frame, exact for small angles).
    // The look-ahead's solve takes the Jacobian from the same pass of the
    // link frames as the pose (its F6 is, bit for bit, forwardKinematics).
    kinematics::LinkFrameArray frames;
    const bool lookAhead = solve_ == JointSolve::LOOK_AHEAD;
    if (lookAhead) frames = kinematics::linkFrames(q_, tcp, links);
    const math::Transform3d at = lookAhead ? frames[6] : kinematics::forwardKinematics(q_, tcp, links);
    const math::Vector3d off = framePose_ * pathMotion_->position(integrationTime_) - at.translation;
    math::Rotation3d wanted;
    math::Vector3d turn;
    if (referenceOrientation(integrationTime_, wanted)) {
      turn = math::rotationMatrixToRotationVector(wanted * at.rotation.transpose());
    }
    if (off.norm() > kRoundingDistance || turn.norm() > kRoundingAngle) {
      math::Vector6d displacement;
      displacement[0] = off[0];
      displacement[1] = off[1];
      displacement[2] = off[2];
      displacement[3] = turn[0];
      displacement[4] = turn[1];
      displacement[5] = turn[2];
      math::Vector6d dq;
      if (!lookAhead || !kinematics::inverseVelocityDirect(kinematics::jacobianOfLinkFrames(frames), displacement, dq)) {
        dq = toJoints(q_, displacement, tcp, links);
      }
      q_ = q_ + dq;
    }
  }
  qd_ = jointSpeed(integrationTime_, q_, tcp, links);
  setpoint.positions = q_;
  setpoint.speeds = qd_;
  setpoint.index = firstDuration() <= time_ ? 1 : 0;
  setpoint.accelerations = (setpoint.speeds - lastSpeed_) / dt;
  lastPosition_ = setpoint.positions;
  lastSpeed_ = setpoint.speeds;
  time_ += dt;
  return dt;
}

double BaseCombinedTrajectory::stepTracked(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                                           const kinematics::Links& links, const math::Transform3d& framePose,
                                           const math::Vector6d& frameSpeed) {
  framePose_ = framePose;
  frameSpeed_ = frameSpeed;
  return step(dt, setpoint, tcp, links);
}

math::Vector6d HybridBlendTrajectory::getTcpVelocity(double t) const {
  if (isBlending(t)) {
    const double s = getBlendFactor(t);
    return withAngular(t, firstRate(t) * (1.0 - s) + secondRate(t) * s);
  }
  return withAngular(t, secondRate(t));
}

double HybridBlendTrajectory::getBlendFactor(double t) const {
  const double x = t * secondDuration() / getDuration() / firstDuration();
  if (std::isnan(x) || x < 0.0) return 0.0;
  return std::min(1.0, x);
}

CombinedTrajectory::CombinedTrajectory() {
  rotation_.initFromAxisAngle(math::Rotation3d(), math::Vector3d(0.0, 0.0, 1.0), 0.0);
}

void CombinedTrajectory::init(const PathMotionRecord* pathMotion, const RotationMotionRecord* firstRotation,
                              const math::Rotation3d& targetOrientation, bool useHalfProfile, double rampTime,
                              const JointSetpoint& start) {
  secondRotationRecord_.init(&rotation_, &rectProfile_);
  BaseCombinedTrajectory::init(pathMotion, firstRotation, &secondRotationRecord_, start);
  targetOrientation_ = targetOrientation;
  useHalfProfile_ = useHalfProfile;
  rampTime_ = rampTime;
  pathSpeed_ = nullptr;
  aimedAfterBlend_ = false;
  aimTime_ = 0.0;
}

double CombinedTrajectory::getBlendFactor(double t) const {
  const double D1 = firstDuration();
  if (D1 == 0.0) return 0.0;
  const double x = t / D1;
  if (std::isnan(x) || x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

math::Vector6d CombinedTrajectory::getTcpVelocity(double t) const {
  if (isBlending(t)) {
    const double s = getBlendFactor(t);
    return withAngular(t, firstRate(t) * (1.0 - s) + secondRate(0.0) * s);
  }
  return withAngular(t, secondRate(t - (aimedAfterBlend_ ? aimTime_ : firstDuration())));
}

void CombinedTrajectory::aimAfterBlend(double t, const math::Transform3d& tcp, const kinematics::Links& links) {
  aimedAfterBlend_ = true;
  aimTime_ = t;
  // In step with the rest of the path from here: the section's time 0 is
  // the path's time t.
  planSecondRotation(t, t, tcp, links);
}

bool CombinedTrajectory::referenceOrientation(double t, math::Rotation3d& R) const {
  if (!aimedAfterBlend_) return false;
  R = framePose().rotation * rotation_.getRotationMatrix(secondRotationRecord_.motionProfile()->getPos(t - aimTime_));
  return true;
}

void CombinedTrajectory::replan(double t, const math::Transform3d& tcp, const kinematics::Links& links) {
  // After the blend the second rotation is sampled from the end of the
  // first, so its clock starts there.
  planSecondRotation(t, firstDuration(), tcp, links);
}

void CombinedTrajectory::planSecondRotation(double t, double clockStart, const math::Transform3d& tcp,
                                            const kinematics::Links& links) {
  const math::Rotation3d R = kinematics::forwardKinematics(integratedPositions(), tcp, links).rotation;
  const math::Rotation3d Rrel = framePose().rotation.transpose() * R;
  rotation_.init(Rrel, targetOrientation_);
  const double alpha = rotation_.getAngle();
  const double Tr = getDuration() - t;
  if (!(Tr > 0.0)) {
    // No time left to turn: hold the present orientation rather than plan a
    // profile over no time (which throws or divides by zero).
    rectProfile_ = RectProfile(0.0, 0.0, 0.0, true);
    secondRotationRecord_.init(&rotation_, &rectProfile_);
    return;
  }
  if (pathSpeed_ != nullptr) {
    pathSection_.init(pathSpeed_, t, clockStart, alpha);
    if (pathSection_.isValid()) {
      secondRotationRecord_.init(&rotation_, &pathSection_);
      return;
    }
  }
  if (useHalfProfile_) {
    const double speed = alpha / Tr;
    // The record must not point into the optional while it is rebuilt.
    secondRotationRecord_.init(&rotation_, &rectProfile_);
    halfProfile_.emplace(alpha, speed, speed / rampTime_, false, Tr, true);
    secondRotationRecord_.init(&rotation_, &*halfProfile_);
  } else {
    rectProfile_ = RectProfile(alpha, alpha / Tr, Tr, true);
    secondRotationRecord_.init(&rotation_, &rectProfile_);
  }
}

double CombinedTrajectory::step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                                const kinematics::Links& links) {
  if (dt == 0.0) return 0.0;
  if (isBlending(getTime())) {
    replan(getTime(), tcp, links);
  } else if (!aimedAfterBlend_) {
    aimAfterBlend(getTime(), tcp, links);
  }
  return BaseCombinedTrajectory::step(dt, setpoint, tcp, links);
}

}  // namespace trajectory
