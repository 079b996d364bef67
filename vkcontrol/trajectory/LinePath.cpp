/*
 * Reduces a straight move with a turn to one parameter s and two constant rates, fixed in the
 * constructor. Poses, velocities and accelerations scale s, sd or sdd by kt_ for the translation
 * and by kr_ for the rotation, so both parts start and finish together.
 */
#include "vkcontrol/trajectory/LinePath.h"

#include <algorithm>
#include <ostream>

#include "vkcontrol/trajectory/PrintPoint.h"

namespace trajectory {

namespace {
constexpr double kRateFloor = 0x1p-23;
}

LinePath::LinePath() = default;

LinePath::LinePath(const math::Transform3d& start, const math::Transform3d& end, double w, double threshold)
    : p0_(start.translation), p1_(end.translation), w_(w) {
  rotation_.init(start.rotation, end.rotation);
  const math::Vector3d delta = p1_ - p0_;
  d_ = delta.norm();
  if (d_ > 1e-12) u_ = delta / d_;
  const double alpha = rotation_.getAngle();
  // The weighted rotation is longer and sets the length. With w = 0.1, alpha = 2 and d = 0.1, L =
  // 0.2, kr = 10 and kt = 0.5, so s = L gives the full 2 rad and 0.1 of travel.
  if (alpha != 0.0 && w * alpha > d_) {
    kr_ = 1.0 / w;
    L_ = w * alpha;
    kt_ = d_ > threshold ? d_ / (w * alpha) : 0.0;
  } else if (d_ > threshold) {
    kt_ = 1.0;
    kr_ = alpha / d_;
    L_ = d_;
  } else {
    // With both rates 0, any s yields the start pose.
    L_ = kt_ = kr_ = 0.0;
    d_ = 0.0;
    m_ = 0.0;
    return;
  }
  // Comes to 1, up to rounding, for a path that moves, because the dominant part has a weighted
  // rate of 1.
  m_ = std::max(kr_ * w, kt_);
  if (m_ <= kRateFloor) m_ = 0.0;
}

math::Vector6d LinePath::getPose(double s) const {
  const math::Vector3d p = getPosition(s);
  const math::Vector3d r = rotation_.getRotation(kr_ * s);
  return math::Vector6d(p[0], p[1], p[2], r[0], r[1], r[2]);
}

math::Vector6d LinePath::getVelocity(double, double sd) const {
  const math::Vector3d v = u_ * (kt_ * sd);
  const math::Vector3d w = rotation_.getAngularVelocity(kr_ * sd);
  return math::Vector6d(v[0], v[1], v[2], w[0], w[1], w[2]);
}

math::Vector6d LinePath::getAcceleration(double, double, double sdd) const {
  const math::Vector3d a = u_ * (kt_ * sdd);
  const math::Vector3d w = rotation_.getAngularAcceleration(kr_ * sdd);
  return math::Vector6d(a[0], a[1], a[2], w[0], w[1], w[2]);
}

double LinePath::normalize(double x) const { return m_ > kRateFloor ? x / m_ : 0.0; }

bool LinePath::isTranslationDominant() const { return kt_ > kr_ * w_; }

bool LinePath::isMoving() const { return m_ > kRateFloor; }

std::ostream& LinePath::printOn(std::ostream& os) const {
  detail::printPoint(os, p0_);
  os << " -> ";
  detail::printPoint(os, p1_);
  return os;
}

}  // namespace trajectory
