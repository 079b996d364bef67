#include "vkcontrol/trajectory/RotationInterpolation.h"

#include <cmath>

#include "math/Quaternion.h"
#include "math/VectorFunctions.h"

namespace trajectory {

math::Rotation3d axisAngleMatrix(const math::Vector3d& k, double angle) {
  // The zero axis of a zero rotation turns nothing (the formula alone would
  // give cos(angle) times the identity, which is no rotation).
  if (k[0] == 0.0 && k[1] == 0.0 && k[2] == 0.0) return math::Rotation3d::identity();
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double C = 1.0 - c;
  const double x = k[0], y = k[1], z = k[2];
  return math::Rotation3d(x * x * C + c, x * y * C - z * s, x * z * C + y * s,  //
                          x * y * C + z * s, y * y * C + c, y * z * C - x * s,  //
                          x * z * C - y * s, y * z * C + x * s, z * z * C + c);
}

RotationInterpolation::RotationInterpolation()
    : R0_(math::Rotation3d::identity()), R1_(math::Rotation3d::identity()), k_(), alpha_(0.0) {}

void RotationInterpolation::init(const math::Rotation3d& R0, const math::Rotation3d& R1) {
  R0_ = R0;
  R1_ = R1;
  const math::Vector3d v = math::rotationMatrixToRotationVector(R0.transpose() * R1);
  alpha_ = v.norm();
  k_ = alpha_ != 0.0 ? v / alpha_ : v;
}

void RotationInterpolation::initFromRotationVectors(const math::Vector3d& r0, const math::Vector3d& r1) {
  init(math::rotationVectorToMatrix(r0), math::rotationVectorToMatrix(r1));
}

void RotationInterpolation::initNear(const math::Rotation3d& R0, const math::Rotation3d& R1,
                                     const math::Vector3d& direction) {
  init(R0, R1);
  if (math::angleBetween(k_, direction) > M_PI / 2.0) {
    k_ = -k_;
    alpha_ = 2.0 * M_PI - alpha_;
  }
}

void RotationInterpolation::initFromAxisAngle(const math::Rotation3d& R0, const math::Vector3d& axis,
                                              double angle) {
  R0_ = R0;
  k_ = axis;
  alpha_ = angle;
  R1_ = R0 * axisAngleMatrix(axis, angle);
}

math::Rotation3d RotationInterpolation::getRotationMatrix(double angle) const {
  return R0_ * axisAngleMatrix(k_, angle);
}

math::Vector3d RotationInterpolation::getRotation(double angle) const {
  return math::rotationMatrixToRotationVector(getRotationMatrix(angle));
}

math::Vector3d RotationInterpolation::getAngularVelocity(double rate) const { return R0_ * (k_ * rate); }

math::Vector3d RotationInterpolation::getAngularAcceleration(double rate) const { return R0_ * (k_ * rate); }

}  // namespace trajectory
