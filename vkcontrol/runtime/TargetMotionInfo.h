#pragma once
// runtime::TargetMotionSegment and runtime::TargetMotionInfo: the motion data
// that accompanies the setpoint a motion builtin hands to the computed target
// each cycle. The computed target keeps two segments: the current cycle's
// (first) and the previous cycle's (second). Readers take the first segment
// whose kind is not 0.
//
// Plain records, copied member by member (the text and the profile list
// included). Only the runtime thread touches them.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/AxisGroupMoveControl.h"
#include "vkcontrol/trajectory/CruiseVelProfile.h"

namespace runtime {

struct TargetMotionSegment {
  enum Kind : std::uint8_t { NO_MOTION = 0, JOINT_TARGET = 1, CARTESIAN_TARGET = 2 };
  using ProfilePair = std::pair<trajectory::CruiseVelProfile, trajectory::CruiseVelProfile>;

  // Joint positions for a joint target; for a Cartesian target its first six
  // doubles (the angles, stored raw) hold x, y, z, rx, ry, rz.
  math::Q target;
  std::uint8_t kind = NO_MOTION;
  std::int32_t targetDetail = 0;
  // Identity when empty (its rotation's three 1.0 values).
  math::Transform3d frame;
  // The segment id: the computed target's motion tag; -1 when empty.
  std::int32_t motionTag = -1;
  // Further motion data of the producing builtin; the builtins that fill
  // them give them their meaning, the computed target only copies them.
  std::int32_t motionType = 0;
  std::array<std::array<double, 6>, 3> vectors{};
  std::array<std::int32_t, 3> vectorCounts{};
  std::array<double, 7> block7{};
  bool flag = false;
  std::array<std::array<double, 6>, 3> moreVectors{};
  std::array<std::int32_t, 3> moreVectorCounts{};
  std::string text;
  std::array<double, 32> block32{};
  std::array<std::int32_t, 3> tailCounts{};
  std::array<std::array<double, 6>, 3> tailVectors{};
  double value = 0.0;
  std::vector<ProfilePair> profiles;
  // The motion control block of the external axis group that a synchronised
  // move drives; the next synchronised move of the group takes it over. Any
  // assignment of a segment (from a temporary too) copies it into the
  // storage it has, so handing it on every cycle allocates nothing.
  trajectory::AxisGroupMoveControl axisGroupControl;

  // The flag that kinematics and axis-group builtins test.
  bool valid() const { return kind != NO_MOTION; }

  void setPoseTarget(const math::Vector6d& pose) {
    for (unsigned i = 0; i < 6; ++i) {
      target.angles[i] = pose[i];
      target.revolutions[i] = 0;
    }
    kind = CARTESIAN_TARGET;
  }
  math::Vector6d poseTarget() const {
    math::Vector6d pose;
    for (unsigned i = 0; i < 6; ++i) pose[i] = target.angles[i];
    return pose;
  }
};

class TargetMotionInfo {
 public:
  TargetMotionSegment& firstSegment() { return first_; }
  const TargetMotionSegment& firstSegment() const { return first_; }
  TargetMotionSegment& secondSegment() { return second_; }
  const TargetMotionSegment& secondSegment() const { return second_; }

  // A new setpoint period: the current segment becomes the previous one
  // (its profile list copied into the previous segment's storage when that
  // is large enough), and the current one starts empty with its profile
  // storage freed.
  void rollOver() {
    second_ = first_;
    first_ = TargetMotionSegment();
  }
  void advance() { rollOver(); }

  void setSegmentId(std::int32_t id) { first_.motionTag = id; }

 private:
  TargetMotionSegment first_;
  TargetMotionSegment second_;
};

}  // namespace runtime
