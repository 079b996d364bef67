#pragma once
// trajectory::Path: the geometry of a Cartesian motion with full poses, a
// curve over the path parameter s from 0 to its length, with no notion of
// time; a velocity profile supplies s(t) and its derivatives. Poses are
// [x, y, z, rx, ry, rz], velocities and accelerations linear then angular.
// The order of the virtual operations is the declaration order.

#include <iosfwd>

#include "math/Vector6d.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

class Path {
 public:
  virtual ~Path() = default;
  virtual math::Vector6d getPose(double s) const = 0;
  virtual math::Vector6d getVelocity(double s, double sd) const = 0;
  virtual math::Vector6d getAcceleration(double s, double sd, double sdd) const = 0;
  virtual double getLength() const = 0;
  // x divided by the path's rate scale; 0 when that scale is 0.
  virtual double normalize(double x) const = 0;
  virtual bool isTranslationDominant() const = 0;
  virtual std::ostream& printOn(std::ostream& os) const = 0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::Path);
