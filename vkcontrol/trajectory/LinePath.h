#pragma once
// trajectory::LinePath: the tool moves in a straight line from the start to
// the end position while turning about one fixed axis from the start to the
// end orientation. The path parameter is the larger of the translation and
// the weighted rotation (rotation weight w, metres per radian): s runs over
// L = max(d, w * alpha) with translation rate kt and rotation rate kr per
// unit of s. A move shorter than the distance threshold and without weighted
// rotation has length 0 and does not move.

#include <iosfwd>

#include "math/Transform3d.h"
#include "vkcontrol/trajectory/Path.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"

namespace trajectory {

class LinePath : public Path {
 public:
  // A path of length 0 at the identity.
  LinePath();
  // w: the tool's equivalent radius; threshold: the smallest translation
  // that counts as motion.
  LinePath(const math::Transform3d& start, const math::Transform3d& end, double rotationWeight, double threshold);

  math::Vector6d getPose(double s) const override;
  math::Vector6d poseAt(double s) const { return getPose(s); }
  // The position part of getPose(s), without the orientation.
  math::Vector3d getPosition(double s) const { return p0_ + u_ * (kt_ * s); }
  // A straight line at constant rates has no sd^2 term.
  math::Vector6d getVelocity(double s, double sd) const override;
  math::Vector6d getAcceleration(double s, double sd, double sdd) const override;
  double getLength() const override { return L_; }
  double normalize(double x) const override;
  // The rate accessor the motion builtins use: the same as normalize.
  double getParameterRate(double x) const { return normalize(x); }
  // kt > kr * w, strictly.
  bool isTranslationDominant() const override;
  // "[x, y, z] -> [x, y, z]" of the start and end positions.
  std::ostream& printOn(std::ostream& os) const override;

  // Whether the rate scale is above 2^-23 (the path moves).
  bool isMoving() const;
  double getRotationWeight() const { return w_; }
  double getTranslationRate() const { return kt_; }
  double getRotationRate() const { return kr_; }
  double getRateScale() const { return m_; }
  double getDistance() const { return d_; }
  const math::Vector3d& getStartPosition() const { return p0_; }
  const math::Vector3d& getEndPosition() const { return p1_; }
  const RotationInterpolation& getRotationInterpolation() const { return rotation_; }

 private:
  math::Vector3d p0_;
  math::Vector3d p1_;
  math::Vector3d u_;
  RotationInterpolation rotation_;
  double w_ = 0.0;
  double L_ = 0.0;
  double kt_ = 0.0;
  double kr_ = 0.0;
  double m_ = 0.0;
  double d_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::LinePath);
