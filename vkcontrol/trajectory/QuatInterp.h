#pragma once
// QuatInterp: orientation interpolation between two quaternions with given
// time derivatives over a duration T. It works on the four components: a
// blend of two first-order extrapolations, one from the start and one into
// the end, q(t) = (1 - s^2) (q0 + t a) + s^2 (q1 + (t - T) C) with s = t / T
// and C = b + 2a + (2 / T)(q0 - q1), normalised last. It is not a slerp.
//
// init logs a duration <= 0 at error level ("QuatInterp invalid Duration %f")
// and uses 0; with T = 0 the orientation is q1 normalised and the rate is b
// (the formulas would divide by 0). When q0 and q1 point into opposite
// hemispheres, q1 and b are negated; a dot product of exactly 0 keeps them.
//
// getOrientation / getOrientationRate log a time outside [0, T] at error
// level and clamp it. getQuaternion / getQuaternionDerivative are the quiet
// forms the circular blend calls every cycle: they clamp without a log, and
// the derivative is that of the normalised orientation.

#include "math/Quaternion.h"

namespace trajectory {

class QuatInterp {
 public:
  QuatInterp() = default;
  void init(const math::Quaternion& q0, const math::Quaternion& qd0, const math::Quaternion& q1,
            const math::Quaternion& qd1, double duration);

  // Unit orientation at t (t outside [0, T] is logged and clamped).
  math::Quaternion getOrientation(double t) const;
  // Derivative of the unnormalised polynomial at t (same time check).
  math::Quaternion getOrientationRate(double t) const;

  // Quiet forms: clamped without a log; the derivative is that of the
  // normalised orientation, zero outside [0, T].
  math::Quaternion getQuaternion(double t) const;
  math::Quaternion getQuaternionDerivative(double t) const;
  double getDuration() const { return duration_; }

 private:
  double checkTime(double t) const;
  // Unnormalised polynomial and its derivative at t in [0, T], T > 0.
  math::Quaternion polynomial(double t) const;
  math::Quaternion polynomialRate(double t) const;

  math::Quaternion q0_, qd0_, q1_, qd1_;
  double duration_ = 0.0;
};

// The angular velocity of an orientation q moving at rate qd: the vector part
// of 2 * (qd - (q . qd) q) * conj(q).
math::Vector3d angularVelocityFromQuaternionRate(const math::Quaternion& q, const math::Quaternion& qd);

}  // namespace trajectory
