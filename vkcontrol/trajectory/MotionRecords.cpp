/*
 * Chains a velocity profile with a geometric path: time goes through the profile to a path
 * parameter, and the parameter through the path to a position or velocity. The rotation record
 * does the same with a rotation interpolation. Both keep plain pointers from init, which must come
 * first, and the objects behind them must outlive the record.
 */
#include "vkcontrol/trajectory/MotionRecords.h"

#include <cmath>
#include <ostream>

#include "vkcontrol/trajectory/PrintPoint.h"

namespace trajectory {

void PathMotionRecord::init(const PositionPath* path, const VelocityProfile* profile) {
  // One path pointer is set and the other cleared, since the queries choose the kind of path by
  // testing positionPath_; this also lets a record be initialised again with the other kind.
  positionPath_ = path;
  path_ = nullptr;
  profile_ = profile;
}

void PathMotionRecord::init(const Path* path, const VelocityProfile* profile) {
  positionPath_ = nullptr;
  path_ = path;
  profile_ = profile;
}

math::Vector3d PathMotionRecord::position(double t) const {
  const double s = profile_->getPos(t);
  if (positionPath_ != nullptr) return positionPath_->getPosition(s);
  const math::Vector6d pose = path_->getPose(s);
  return math::Vector3d(pose[0], pose[1], pose[2]);
}

math::Vector3d PathMotionRecord::velocity(double t) const {
  const double s = profile_->getPos(t);
  const double sd = profile_->getVel(t);
  if (positionPath_ != nullptr) return positionPath_->getVelocity(s, sd);
  const math::Vector6d v = path_->getVelocity(s, sd);
  return math::Vector3d(v[0], v[1], v[2]);
}

double PathMotionRecord::pathLength() const {
  return positionPath_ != nullptr ? positionPath_->getLength() : path_->getLength();
}

double PathMotionRecord::pathDistanceBetween(double t1, double t2) const {
  // Measured along the path parameter and signed: negative when t2 lies at a smaller parameter
  // than t1.
  return profile_->getPos(t2) - profile_->getPos(t1);
}

// Bisects on straight-line distance to the start or end point, so it needs that distance to change
// steadily in one direction over time. The result is a time from the profile's start in both
// modes: at speed 1 with T = 4 and x = 1 from the end, it tries 2, then returns 3. If x is out of
// reach, the last midpoint, close to the far end, is returned.
double PathMotionRecord::search(double x, bool fromStart) const {
  const double T = profileDuration();
  const math::Vector3d ref = position(fromStart ? 0.0 : T);
  double lo = 0.0;
  double hi = T;
  double mid = 0.5 * (lo + hi);
  for (int i = 0; i < 51; ++i) {
    mid = 0.5 * (lo + hi);
    const double d = math::distance(position(mid), ref);
    if (std::fabs(x - d) <= 1e-7) break;
    // Closer to the reference than x: move away from it.
    if ((x < d) == fromStart)
      hi = mid;
    else
      lo = mid;
  }
  return mid;
}

double PathMotionRecord::timeAtDistanceFromStart(double x) const { return search(x, true); }

double PathMotionRecord::timeAtDistanceFromEnd(double x) const { return search(x, false); }

std::ostream& PathMotionRecord::printOn(std::ostream& os) const {
  detail::printPoint(os, position(0.0));
  os << " -> ";
  detail::printPoint(os, position(profileDuration()));
  return os << '\n';
}

void RotationMotionRecord::init(const RotationInterpolation* rotation, const VelocityProfile* profile) {
  rotation_ = rotation;
  profile_ = profile;
}

// The profile's position is used directly as the rotation parameter, with no path rate in between.
math::Vector3d RotationMotionRecord::rotation(double t) const { return rotation_->getRotation(profile_->getPos(t)); }

math::Vector3d RotationMotionRecord::angularVelocity(double t) const {
  return rotation_->getAngularVelocity(profile_->getVel(t));
}

}  // namespace trajectory
