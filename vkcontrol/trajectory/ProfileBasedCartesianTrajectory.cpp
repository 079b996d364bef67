/*
 * Evaluates a Cartesian move by feeding the velocity profile's position, speed and acceleration at
 * time t into a geometric path. The searches invert this, bisecting over the duration for the time
 * at which the tool is a given distance from one end.
 */
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"

#include <cmath>

#include "math/Matrix.h"
#include "math/Quaternion.h"

namespace trajectory {

math::Vector6d ProfileBasedCartesianTrajectory::getPose(double t) const {
  return path_.getPose(profile().getPos(t));
}

math::Vector6d ProfileBasedCartesianTrajectory::getVel(double t) const {
  const ThreePhaseVelocityProfile& p = profile();
  return path_.getVelocity(p.getPos(t), p.getVel(t));
}

math::Vector6d ProfileBasedCartesianTrajectory::getAcc(double t) const {
  const ThreePhaseVelocityProfile& p = profile();
  return path_.getAcceleration(p.getPos(t), p.getVel(t), p.getAcc(t));
}

double ProfileBasedCartesianTrajectory::getToolEquivalentRadius() const {
  return toolConf_ != nullptr ? toolConf_->getEquivalentRadius() : path_.getRotationWeight();
}

// Compares x with the straight-line distance (or net rotation) from the reference end, not with
// arc length; halving relies on that growing towards the other end.
double ProfileBasedCartesianTrajectory::search(double x, bool fromStart) const {
  const double T = getDuration();
  const double refTime = fromStart ? 0.0 : T;
  const double farTime = fromStart ? T : 0.0;
  const bool byPosition = isTranslationDominant();
  // A search by distance reads the positions only, and their orientations
  // are not interpolated; a search by angle reads the orientations only.
  const auto position = [this](double t) { return path_.getPosition(profile().getPos(t)); };
  const math::Vector3d refPosition = byPosition ? position(refTime) : math::Vector3d();
  const math::Rotation3d refRotation = byPosition ? math::Rotation3d() : math::rotationVectorToMatrix(getPose(refTime));
  // Rotation-dominant moves turn the length into an angle: 0.1 at radius 0.5 gives 0.2 rad.
  const double target = byPosition ? x : x / getToolEquivalentRadius();
  auto f = [&](double t) {
    if (byPosition) return math::distance(position(t), refPosition) - target;
    const math::Vector6d pose = getPose(t);
    const math::Rotation3d relative = refRotation.transpose() * math::rotationVectorToMatrix(pose);
    return math::rotationMatrixToRotationVector(relative).norm() - target;
  };
  constexpr double kTolerance = 5e-5;
  // An x of zero ends here, at the reference time.
  if (std::fabs(f(refTime)) <= kTolerance) return refTime;
  if (std::fabs(f(farTime)) <= kTolerance) return farTime;
  // Searching from the end starts with nearEnd > farEnd: with T = 2, mid is 1, and if that is too
  // far, next 1.5.
  double nearEnd = refTime;
  double farEnd = farTime;
  double mid = 0.5 * (nearEnd + farEnd);
  for (int i = 0; i < 50; ++i) {
    mid = 0.5 * (nearEnd + farEnd);
    const double e = f(mid);
    if (std::fabs(e) <= kTolerance) return mid;
    if (e > 0.0)
      farEnd = mid;
    else
      nearEnd = mid;
  }
  // An x beyond the reachable distance converges on the far end's time.
  return mid;
}

double ProfileBasedCartesianTrajectory::getTimeFromPathLength(double x) const { return search(x, true); }

double ProfileBasedCartesianTrajectory::getTimeFromPathLengthToEnd(double x) const { return search(x, false); }

}  // namespace trajectory
