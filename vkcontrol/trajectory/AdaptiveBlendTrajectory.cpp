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

void AdaptiveBlendTrajectory::reaim(double t, const math::Transform3d& tcp, const kinematics::Links& links) {
  const math::Rotation3d actual = kinematics::forwardKinematics(integratedPositions(), tcp, links).rotation;
  const math::Rotation3d now = framePose().rotation.transpose() * actual;
  adaptiveRotation_.init(now, blendTargetOrientation_);
  retargetProfile_ = RectProfile(adaptiveRotation_.getAngle(), 1.0, blendInTime_ - t, true);
  secondRotation_->init(&adaptiveRotation_, &retargetProfile_);
  motionsChanged();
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
  if (firstDuration() > t)
    reaim(t, tcp, links);
  else if (t >= blendInTime_ && !followingArc_)
    switchToArc(t);
  return HybridBlendTrajectory::step(dt, setpoint, tcp, links);
}

}  // namespace trajectory
