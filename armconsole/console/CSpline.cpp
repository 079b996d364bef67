/*
 * Computes a joint's ramp: start fixes the rate from the limits, step advances the time, and
 * velocity and position evaluate the curve at s = r * t. New limits therefore take effect at the
 * next start.
 */
#include "armconsole/console/CSpline.h"

#include <cmath>

namespace logger {

void CSpline::setLimits(double vMax, double aMax) {
  vMax_ = static_cast<float>(vMax);
  aMax_ = static_cast<float>(aMax);
}

void CSpline::start(float p0, float m0, float p1, float m1) {
  float peakVelocity = std::fmax(std::fabs(m0), std::fabs(m1));
  const float h2At0 = -6.0f * p0 - 4.0f * m0 + 6.0f * p1 - 2.0f * m1;
  const float h2Slope = -12.0f * p0 - 6.0f * m0 + 12.0f * p1 - 6.0f * m1;
  const float s = h2At0 / h2Slope;
  // A zero h2Slope makes s infinite or NaN; then the end slopes alone give the peak.
  if (std::isfinite(s)) {
    const float h1 = (6.0f * s * s - 6.0f * s) * p0 + (3.0f * s * s - 4.0f * s + 1.0f) * m0 +
                     (6.0f * s - 6.0f * s * s) * p1 + (3.0f * s * s - 2.0f * s) * m1;
    peakVelocity = std::fmax(peakVelocity, std::fabs(h1));
  }
  const float h2At1 = 6.0f * p0 + 2.0f * m0 - 6.0f * p1 + 4.0f * m1;
  const float peakAcceleration = std::fmax(std::fabs(h2At0), std::fabs(h2At1));
  // From 0 to 1 at rest with the default limits: min(3.1416 / 1.5, sqrt(31.416 / 6)) = min(2.094,
  // 2.288), so velocity decides and T_ is about 0.48.
  const float rate = std::fmin(vMax_ / peakVelocity, std::sqrt(aMax_ / peakAcceleration));

  p0_ = p0;
  m0_ = m0;
  p1_ = p1;
  m1_ = m1;
  t_ = 0.0;
  if (std::isfinite(rate) && rate > 0.0f) {
    r_ = rate;
    T_ = 1.0 / static_cast<double>(rate);
    done_ = false;
  } else {
    r_ = 0.0f;
    T_ = 0.0;
    done_ = true;
  }
}

void CSpline::step(float dt) {
  if (T_ > t_) {
    t_ += dt;
  } else {
    done_ = true;
    t_ = T_;
  }
}

void CSpline::cancel() {
  t_ = T_;
  done_ = true;
}

float CSpline::velocity() const {
  if (r_ == 0.0f) return 0.0f;
  const double r = r_;
  const double s = r * t_;
  const double v = r * ((6.0 * s * s - 6.0 * s) * p0_ + (6.0 * s - 6.0 * s * s) * p1_) +
                   (3.0 * s * s - 4.0 * s + 1.0) * m0_ + (3.0 * s * s - 2.0 * s) * m1_;
  return static_cast<float>(v);
}

float CSpline::position() const {
  if (r_ == 0.0f) return 0.0f;
  const double r = r_;
  const double s = r * t_;
  const double s2 = s * s;
  const double s3 = s2 * s;
  // Dividing m0_ and m1_ by r turns velocities per second into slopes per unit of s, which makes
  // velocity() the time derivative of this.
  const double p = (2.0 * s3 - 3.0 * s2 + 1.0) * p0_ + (s3 - 2.0 * s2 + s) * m0_ / r + (-2.0 * s3 + 3.0 * s2) * p1_ +
                   (s3 - s2) * m1_ / r;
  return static_cast<float>(p);
}

}  // namespace logger
