#include "vkcontrol/trajectory/QuatInterp.h"

#include <cmath>

#include "utility/Log.h"

namespace trajectory {

void QuatInterp::init(const math::Quaternion& q0, const math::Quaternion& qd0, const math::Quaternion& q1,
                      const math::Quaternion& qd1, double duration) {
  q0_ = q0;
  qd0_ = qd0;
  q1_ = q1;
  qd1_ = qd1;
  duration_ = duration;
  if (!(duration > 0.0)) {
    utility::log(utility::LOG_ERROR, "QuatInterp invalid Duration %f", duration);
    duration_ = 0.0;
  }
  if (q0.dot(q1) < 0.0) {
    q1_ = -q1;
    qd1_ = -qd1;
  }
}

double QuatInterp::checkTime(double t) const {
  if (t < 0.0) {
    utility::log(utility::LOG_ERROR, "QuatInterp invalid t %f, must be in [%f, %f]", t, 0.0, duration_);
    return 0.0;
  }
  if (t > duration_) {
    utility::log(utility::LOG_ERROR, "QuatInterp invalid t %f, must be in [%f, %f]", t, 0.0, duration_);
    return duration_;
  }
  return t;  // a NaN passes on
}

// The order of the operations is fixed: it determines the rounding.
math::Quaternion QuatInterp::polynomial(double t) const {
  const double T = duration_;
  const double s = t / T;
  const double s2 = s * s;
  const math::Quaternion D = q0_ - q1_;
  const math::Quaternion M = D * (2.0 / T);
  const math::Quaternion C = (qd1_ + qd0_ * 2.0) + M;
  const math::Quaternion E = q1_ + C * (t - T);
  const math::Quaternion endPart = E * s2;
  const math::Quaternion S = q0_ + qd0_ * t;
  const math::Quaternion startPart = S * (1.0 - s2);
  return startPart + endPart;
}

math::Quaternion QuatInterp::polynomialRate(double t) const {
  const double T = duration_;
  const double s = t / T;
  const double s2 = s * s;
  const math::Quaternion D = q0_ - q1_;
  const math::Quaternion M = D * (2.0 / T);
  const math::Quaternion C = (qd1_ + qd0_ * 2.0) + M;
  const math::Quaternion E = q1_ + C * (t - T);
  const math::Quaternion S = q0_ + qd0_ * t;
  const double k = 2.0 * t / (T * T);
  return ((qd0_ * (1.0 - s2) + C * s2) + S * -k) + E * k;
}

math::Quaternion QuatInterp::getOrientation(double t) const {
  t = checkTime(t);
  if (duration_ <= 0.0) return q1_.normalized();
  return polynomial(t).normalized();
}

math::Quaternion QuatInterp::getOrientationRate(double t) const {
  t = checkTime(t);
  if (duration_ <= 0.0) return qd1_;
  return polynomialRate(t);
}

math::Quaternion QuatInterp::getQuaternion(double t) const {
  if (duration_ <= 0.0 || t >= duration_) return q1_.normalized();
  if (t <= 0.0) return q0_.normalized();
  return polynomial(t).normalized();
}

math::Quaternion QuatInterp::getQuaternionDerivative(double t) const {
  if (duration_ <= 0.0 || t < 0.0 || t > duration_) return math::Quaternion(0.0, 0.0, 0.0, 0.0);
  const math::Quaternion p = polynomial(t);
  const math::Quaternion pd = polynomialRate(t);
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
