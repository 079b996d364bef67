#pragma once
// trajectory::RotationInterpolation: turns the tool from a start orientation
// R0 to an end orientation R1 about one fixed axis k (in the start frame) by
// the total angle alpha, so that R1 = R0 * Rot(k, alpha). A zero rotation has
// alpha = 0 and the zero axis. A plain value; copies keep the axis and angle
// as stored (a long-way interpolation stays long-way).

#include "math/FixedVector.h"
#include "math/Matrix.h"

namespace trajectory {

// The rotation by angle about the unit axis k (Rodrigues' formula); the
// identity for the zero axis.
math::Rotation3d axisAngleMatrix(const math::Vector3d& k, double angle);

class RotationInterpolation {
 public:
  // The zero rotation from the identity.
  RotationInterpolation();

  // The short way: alpha in [0, pi].
  void init(const math::Rotation3d& R0, const math::Rotation3d& R1);
  void initFromRotationVectors(const math::Vector3d& r0, const math::Vector3d& r1);
  // As init; when the axis makes more than pi/2 with the preferred
  // direction, the long way round is taken: k = -k, alpha = 2 pi - alpha.
  void initNear(const math::Rotation3d& R0, const math::Rotation3d& R1, const math::Vector3d& direction);
  void initWithPreferredAxis(const math::Rotation3d& R0, const math::Rotation3d& R1,
                             const math::Vector3d& direction) {
    initNear(R0, R1, direction);
  }
  // R1 = R0 * Rot(k, alpha); k is used as given.
  void initFromAxisAngle(const math::Rotation3d& R0, const math::Vector3d& axis, double angle);

  // The orientation after turning by angle, as a rotation vector and as a
  // matrix.
  math::Vector3d getRotation(double angle) const;
  math::Rotation3d getRotationMatrix(double angle) const;
  // R0 * k * rate, in base axes; the angular acceleration has the same form.
  math::Vector3d getAngularVelocity(double rate) const;
  math::Vector3d getAngularAcceleration(double rate) const;

  double getAngle() const { return alpha_; }
  const math::Vector3d& getAxis() const { return k_; }
  const math::Rotation3d& getStart() const { return R0_; }
  const math::Rotation3d& getEnd() const { return R1_; }

 private:
  math::Rotation3d R0_;
  math::Rotation3d R1_;
  math::Vector3d k_;
  double alpha_ = 0.0;
};

}  // namespace trajectory
