#pragma once
// trajectory::JointOrPoseVector: six values tagged as joint values (index 0:
// radians, rad/s or rad/s^2 per joint) or tool values (index 1: a pose, tool
// speed or acceleration as x, y, z, rx, ry, rz). Reading the wrong kind
// throws std::bad_variant_access ("std::get: wrong index for variant").

#include <variant>

#include "math/FixedVector.h"

namespace trajectory {

class JointOrPoseVector {
 public:
  JointOrPoseVector() = default;
  static JointOrPoseVector joints(const math::Vector6d& v) {
    JointOrPoseVector r;
    r.value_.emplace<0>(v);
    return r;
  }
  static JointOrPoseVector pose(const math::Vector6d& v) {
    JointOrPoseVector r;
    r.value_.emplace<1>(v);
    return r;
  }

  std::size_t index() const { return value_.index(); }
  bool isJoints() const { return value_.index() == 0; }
  bool isPose() const { return value_.index() == 1; }
  const math::Vector6d& getJoints() const { return std::get<0>(value_); }
  const math::Vector6d& getPose() const { return std::get<1>(value_); }

 private:
  std::variant<math::Vector6d, math::Vector6d> value_;
};

}  // namespace trajectory
