#pragma once
#include <array>

#include "math/FixedVector.h"
#include "math/Matrix.h"

namespace configuration {

// Link masses, centres of mass, inertia matrices ([Link]) and gravity.
class ILinkConf {
 public:
  virtual ~ILinkConf() = default;
  virtual math::Vector6d getMasses() const = 0;
  // Base coordinates, m/s^2; (0, 0, 9.82) when not configured.
  virtual math::Vector3d getGravity() const = 0;
  virtual std::array<math::Vector3d, 6> getCentersOfMass() const = 0;
  virtual std::array<math::Matrix3d, 6> getInertiaMatrices() const = 0;
  // Safe against concurrent getGravity() calls.
  virtual void setGravity(const math::Vector3d& gravity) = 0;
};

}  // namespace configuration
