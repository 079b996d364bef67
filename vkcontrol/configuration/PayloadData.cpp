/*
 * Derives a sphere's inertia from a payload's mass and centre of gravity, and compares two
 * payloads field by field without any tolerance.
 */
#include "vkcontrol/configuration/PayloadData.h"

#include <cmath>

namespace configuration {

math::Matrix3d PayloadData::getSphereInertia() const {
  const double x = centerOfGravity_[0];
  const double y = centerOfGravity_[1];
  const double z = centerOfGravity_[2];
  const double s = 0.0 + x * x + y * y + z * z;
  const double r = std::sqrt(s);
  // Mass 2 with centre (0, 0.3, 0.4) gives r = 0.5 and v = 0.5 * (0.8 * 0.5) = 0.2.
  const double v = r * ((0.4 * mass_) * r);
  math::Matrix3d m;
  m[0][0] = v;
  m[1][1] = v;
  m[2][2] = v;
  return m;
}

bool PayloadData::operator!=(const PayloadData& other) const {
  if (!(mass_ == other.mass_)) return true;
  for (int i = 0; i < 3; ++i)
    if (!(centerOfGravity_[i] == other.centerOfGravity_[i])) return true;
  for (int i = 0; i < 6; ++i)
    if (std::fabs(inertia_[i] - other.inertia_[i]) > 0.0) return true;
  return false;
}

}  // namespace configuration
