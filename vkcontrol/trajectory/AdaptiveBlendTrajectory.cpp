#include "vkcontrol/trajectory/AdaptiveBlendTrajectory.h"

#include <cmath>

#include "vkcontrol/kinematics/Kinematics.h"

namespace trajectory {

AdaptiveBlendTrajectory::AdaptiveBlendTrajectory() {
  adaptiveRotation_.initFromAxisAngle(math::Rotation3d(), math::Vector3d(0.0, 0.0, 1.0), 0.0);
}

void AdaptiveBlendTrajectory::init(const PathMotionRecord* positionMotion, const RotationMotionRecord* firstRotation,
                                   RotationMotionRecord* secondRotation, const JointSetpoint& start,
                                   const math::Rotation3d& startOrientation, const math::Rotation3d& endOrientation,
                                   const math::Vector3d& arcNormal, const math::Rotation3d& blendTarget,
                                   double blendInTime, double arcRadius, const TargetVelProfile* positionProfile,
                                   const VelocityProfile* stoppingProfile) {
  HybridBlendTrajectory::init(positionMotion, firstRotation, secondRotation, start);
  secondRotation_ = secondRotation;
  endOrientation_ = endOrientation;
  arcNormal_ = arcNormal;
  blendTargetOrientation_ = blendTarget;
  blendInTime_ = blendInTime;
  arcRadius_ = arcRadius;
  positionProfile_ = positionProfile;
  stoppingProfile_ = stoppingProfile;
  followingArc_ = false;
  adaptiveRotation_.initNear(startOrientation, endOrientation, arcNormal);
  reaimRate_ = math::Vector3d();
  reaimAcceleration_ = math::Vector3d();
  reaimTime_ = -1.0;
  arcEntryRate_ = arcRate(blendInTime);
}

void AdaptiveBlendTrajectory::init(const PathMotionRecord* positionMotion, const RotationMotionRecord* firstRotation,
                                   RotationMotionRecord* secondRotation, const math::Q& startJoints,
                                   const math::Rotation3d& startOrientation, const math::Rotation3d& endOrientation,
                                   const math::Vector3d& arcNormal, const math::Rotation3d& blendTarget,
                                   double blendInTime, double arcRadius, const TargetVelProfile* positionProfile) {
  JointSetpoint start;
  start.positions = startJoints;
  init(positionMotion, firstRotation, secondRotation, start, startOrientation, endOrientation, arcNormal,
       blendTarget, blendInTime, arcRadius, positionProfile);
}

double AdaptiveBlendTrajectory::getBlendFactor(double t) const {
  const double D1 = firstDuration();
  if (D1 == 0.0) return 0.0;
  const double w = t / D1;
  if (std::isnan(w) || w < 0.0) return 0.0;
  return w > 1.0 ? 1.0 : w;
}

math::Vector3d AdaptiveBlendTrajectory::arcRate(double t) const {
  RotationInterpolation turn;
  turn.initNear(blendTargetOrientation_, endOrientation_, arcNormal_);
  if (stoppingProfile_ != nullptr) {
    ProfileSection section;
    section.init(stoppingProfile_, blendInTime_, 0.0, turn.getAngle());
    if (section.isValid()) return turn.getAngularVelocity(section.getVel(t));
  }
  if (!(arcRadius_ > 0.0)) return math::Vector3d();
  return turn.getAngularVelocity(positionProfile_->getVel(t) / arcRadius_);
}

void AdaptiveBlendTrajectory::reaim(double t, const math::Transform3d& tcp, const kinematics::Links& links) {
  const math::Rotation3d actual = kinematics::forwardKinematics(integratedPositions(), tcp, links).rotation;
  const math::Rotation3d now = framePose().rotation.transpose() * actual;
  adaptiveRotation_.init(now, blendTargetOrientation_);
  // The turn left as a rotation vector (frame axes), covered by the blend-in
  // time at a rate that changes evenly from r0 to the arc's entry rate W:
  // turn = (r0 + W) / 2 * left.
  const math::Vector3d turn = adaptiveRotation_.getAngularVelocity(adaptiveRotation_.getAngle());
  const double left = blendInTime_ - t;
  reaimRate_ = turn * (2.0 / left) - arcEntryRate_;
  reaimAcceleration_ = (arcEntryRate_ - reaimRate_) / left;
  reaimTime_ = t;
  motionsChanged();
}

math::Vector3d AdaptiveBlendTrajectory::getReaimedRate(double t) const {
  if (reaimTime_ < 0.0) return math::Vector3d();
  if (!(t < blendInTime_)) return arcEntryRate_;
  const double s = t > reaimTime_ ? t - reaimTime_ : 0.0;
  return reaimRate_ + reaimAcceleration_ * s;
}

math::Vector6d AdaptiveBlendTrajectory::getTcpVelocity(double t) const {
  // Before the first re-aim and after the switch the second motion holds
  // the rotation (the base's records).
  if (followingArc_ || reaimTime_ < 0.0) return HybridBlendTrajectory::getTcpVelocity(t);
  const math::Vector3d second = getReaimedRate(t);
  const double w = getBlendFactor(t);
  if (w < 1.0) return withAngular(t, firstRate(t) * (1.0 - w) + second * w);
  return withAngular(t, second);
}

void AdaptiveBlendTrajectory::switchToArc(double t) {
  double w0 = 0.0, alpha = 0.0, w1 = 0.0;
  if (arcRadius_ > 0.0) {
    w0 = positionProfile_->getVel(t) / arcRadius_;
    alpha = positionProfile_->getAcc(t) / arcRadius_;
    w1 = positionProfile_->getVel(positionProfile_->getDuration()) / arcRadius_;
  }
  adaptiveRotation_.initNear(blendTargetOrientation_, endOrientation_, arcNormal_);
  arcFollowProfile_.init(adaptiveRotation_.getAngle(), alpha, w0, w1, t);
  secondRotation_->init(&adaptiveRotation_, &arcFollowProfile_);
  if (stoppingProfile_ != nullptr) {
    // A path that ends at rest: the rest of the turn keeps in step with the
    // rest of the path, on the path's clock. The turn is counted from the
    // arc-following orientation at the blend-in time, so the path too is
    // counted from there (the switch may come up to a cycle later).
    arcStopSection_.init(stoppingProfile_, blendInTime_, 0.0, adaptiveRotation_.getAngle());
    if (arcStopSection_.isValid()) secondRotation_->init(&adaptiveRotation_, &arcStopSection_);
  }
  followingArc_ = true;
  motionsChanged();
}

double AdaptiveBlendTrajectory::step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                                     const kinematics::Links& links) {
  const double t = getTime();
  // A step that reaches the blend-in time with less than half of itself
  // left before it keeps the last re-aim, which ends on the arc's rate
  // there: aimed over so short a time, the turn's rounding would weigh in
  // its rate.
  const double left = blendInTime_ - t;
  if (!followingArc_ && left > 0.0 && (left > 0.5 * dt || reaimTime_ < 0.0))
    reaim(t, tcp, links);
  else if (!followingArc_ && !(left > 0.0))
    switchToArc(t);
  return HybridBlendTrajectory::step(dt, setpoint, tcp, links);
}

}  // namespace trajectory
