#include "vkcontrol/trajectory/QuatInterp.h"

#include <cmath>

#include "utility/Log.h"

namespace trajectory {

void QuatInterp::init(const math::Quaternion& q0, const math::Quaternion& qd0, const math::Quaternion& q1,
                      const math::Quaternion& qd1, double duration) {
  if (!(duration > 0.0)) {
    utility::log(utility::LOG_ERROR, "QuatInterp invalid Duration %f", duration);
    duration = 0.0;
  }
  q0_ = q0;
  qd0_ = qd0;
  q1_ = q1;
  qd1_ = qd1;
  if (q0.dot(q1) < 0.0) {
    q1_ = q1 * -1.0;
    qd1_ = qd1 * -1.0;
  }
  duration_ = duration;
}

void QuatInterp::hermite(double t, math::Quaternion& p, math::Quaternion& pd) const {
  const double T = duration_;
  const double s = t / T;
  const double s2 = s * s, s3 = s2 * s;
  const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
  const double d00 = (6 * s2 - 6 * s) / T, d10 = (3 * s2 - 4 * s + 1) / T, d01 = (-6 * s2 + 6 * s) / T,
               d11 = (3 * s2 - 2 * s) / T;
  p = q0_ * h00 + qd0_ * (h10 * T) + q1_ * h01 + qd1_ * (h11 * T);
  pd = q0_ * d00 + qd0_ * (d10 * T) + q1_ * d01 + qd1_ * (d11 * T);
}

math::Quaternion QuatInterp::getQuaternion(double t) const {
  if (duration_ <= 0.0 || t >= duration_) return q1_.normalized();
  if (t <= 0.0) return q0_.normalized();
  math::Quaternion p, pd;
  hermite(t, p, pd);
  return p.normalized();
}

math::Quaternion QuatInterp::getQuaternionDerivative(double t) const {
  if (duration_ <= 0.0 || t < 0.0 || t > duration_) return math::Quaternion(0.0, 0.0, 0.0, 0.0);
  math::Quaternion p, pd;
  hermite(t, p, pd);
  const double n = p.norm();
  const math::Quaternion q = p / n;
  // Derivative of p / |p|.
  return (pd - q * q.dot(pd)) / n;
}

math::Vector3d angularVelocityFromQuaternionRate(const math::Quaternion& q, const math::Quaternion& qd) {
  const math::Quaternion tangent = (qd - q * q.dot(qd)) * 2.0;
  const math::Quaternion w = tangent * q.conjugate();
  return math::Vector3d(w.x, w.y, w.z);
}

}  // namespace trajectory
