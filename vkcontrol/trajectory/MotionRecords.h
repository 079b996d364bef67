#pragma once
// Records that pair a geometry with a velocity profile so that a motion can
// be sampled by time: the position record drives a position path (or the
// position part of a pose path) with a profile over path length, the
// orientation record drives a rotation interpolation with a profile over
// the rotation angle. Neither owns what it points to: the motion that
// builds a record keeps the geometry and the profile alive, and copies of
// a record point to the same objects.

#include <iosfwd>

#include "math/FixedVector.h"
#include "vkcontrol/trajectory/Path.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class PathMotionRecord {
 public:
  PathMotionRecord() = default;

  void init(const PositionPath* path, const VelocityProfile* profile);
  // The position is the first three values of the path's pose.
  void init(const Path* path, const VelocityProfile* profile);

  math::Vector3d position(double t) const;
  math::Vector3d velocity(double t) const;
  double profileDuration() const { return profile_->getDuration(); }
  double pathLength() const;
  // s(t2) - s(t1).
  double pathDistanceBetween(double t1, double t2) const;
  const VelocityProfile* motionProfile() const { return profile_; }

  // The time at which the position is x (straight-line distance) from where
  // it is at time 0, or from where it is at the duration. Bisection to
  // 1e-7 with at most 51 midpoints; the last midpoint is returned when the
  // tolerance is not met. Assumes the distance grows monotonically.
  double timeAtDistanceFromStart(double x) const;
  double timeAtDistanceFromEnd(double x) const;

  // "[x, y, z] -> [x, y, z]" of the start and end positions, and a newline.
  std::ostream& printOn(std::ostream& os) const;

 private:
  double search(double x, bool fromStart) const;

  const PositionPath* positionPath_ = nullptr;
  const Path* path_ = nullptr;
  const VelocityProfile* profile_ = nullptr;
};

class RotationMotionRecord {
 public:
  RotationMotionRecord() = default;

  void init(const RotationInterpolation* rotation, const VelocityProfile* profile);

  // The rotation vector after turning by s(t).
  math::Vector3d rotation(double t) const;
  math::Vector3d angularVelocity(double t) const;
  double duration() const { return profile_->getDuration(); }
  double angle() const { return rotation_->getAngle(); }
  const math::Vector3d& axis() const { return rotation_->getAxis(); }
  const VelocityProfile* motionProfile() const { return profile_; }
  const RotationInterpolation* interpolation() const { return rotation_; }

 private:
  const RotationInterpolation* rotation_ = nullptr;
  const VelocityProfile* profile_ = nullptr;
};

// The names other parts of the controller use for the two records.
using PositionMotion = PathMotionRecord;
using PathMotion = PathMotionRecord;
using OrientationMotion = RotationMotionRecord;
using RotationMotion = RotationMotionRecord;

}  // namespace trajectory
