#pragma once
// QuatInterp: orientation interpolation between two unit quaternions with
// given time derivatives over a duration. This is a stand-in with the agreed
// interface (init, quaternion and derivative at t) until the full
// interpolation lands; it interpolates the components by a cubic Hermite
// curve and normalises the result.
//
// init logs a duration <= 0 at error level ("QuatInterp invalid Duration %f")
// and uses 0; when q0 and q1 point into opposite hemispheres, q1 and its
// derivative are negated. Before 0 the start, after the duration the end
// orientation, with zero rate outside (0, duration); a duration of 0 gives
// the end orientation at every time.

#include "math/Quaternion.h"

namespace trajectory {

class QuatInterp {
 public:
  QuatInterp() = default;
  void init(const math::Quaternion& q0, const math::Quaternion& qd0, const math::Quaternion& q1,
            const math::Quaternion& qd1, double duration);

  math::Quaternion getQuaternion(double t) const;
  math::Quaternion getQuaternionDerivative(double t) const;
  double getDuration() const { return duration_; }

 private:
  // Hermite curve and its derivative (unnormalised).
  void hermite(double t, math::Quaternion& p, math::Quaternion& pd) const;

  math::Quaternion q0_, qd0_{0.0, 0.0, 0.0, 0.0}, q1_, qd1_{0.0, 0.0, 0.0, 0.0};
  double duration_ = 0.0;
};

// The angular velocity of an orientation q moving at rate qd: the vector part
// of 2 * (qd - (q . qd) q) * conj(q).
math::Vector3d angularVelocityFromQuaternionRate(const math::Quaternion& q, const math::Quaternion& qd);

}  // namespace trajectory
