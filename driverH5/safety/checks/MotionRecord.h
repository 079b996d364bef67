#pragma once
// safety::MotionRecord: what the safety checks read of the motion behind the
// setpoint (the first segment of the motion information the runtime keeps):
// its target, the kind of that target, the motion type and the motion code.
// The runtime fills it each cycle; a plain value without allocation.

#include <cstdint>
#include <variant>

#include "math/FixedVector.h"
#include "math/Q.h"

namespace safety {

struct MotionRecord {
  // Kinds of target, the index of the variant's alternative.
  static constexpr uint8_t kNoTarget = 0;
  static constexpr uint8_t kJointTarget = 1;
  static constexpr uint8_t kPoseTarget = 2;

  // Nothing, a joint target or a pose (x, y, z, rx, ry, rz).
  std::variant<std::monostate, math::Q, math::Vector6d> targetPosition;
  uint8_t targetKind = kNoTarget;
  // 1, 2 and 7: joint-space motions; 3, 4 and 8: Cartesian motions.
  int32_t motionType = 0;
  // -1 when unset.
  int32_t motionCode = -1;

  static MotionRecord joint(const math::Q& target, int32_t motionType, int32_t motionCode = -1) {
    MotionRecord m;
    m.targetPosition = target;
    m.targetKind = kJointTarget;
    m.motionType = motionType;
    m.motionCode = motionCode;
    return m;
  }
  static MotionRecord pose(const math::Vector6d& target, int32_t motionType, int32_t motionCode = -1) {
    MotionRecord m;
    m.targetPosition = target;
    m.targetKind = kPoseTarget;
    m.motionType = motionType;
    m.motionCode = motionCode;
    return m;
  }
};

}  // namespace safety
