#pragma once
// The robot-state getters: measured and commanded joint values, TCP poses,
// speeds and wrench, payload, temperatures, power, the accelerometer, the
// joint-position history of the last second, the along-path targets and
// is_steady. Each reads its value in start or when it pushes (both in the
// same step, so the value is that of the calling cycle); the three payload
// getters keep the base's unfinished start and read when they push, a cycle
// later. Values come from the device the program drives; an environment
// without one makes the call fail with a runtime error (only
// get_target_payload_inertia answers None then).

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace runtime {
class TargetMotionInfo;
}

namespace builtin {

// A waypoint pose taught with the TCP `waypointTcp`, re-expressed for `tcp`.
math::Vector6d waypointPoseForTcp(const math::Vector6d& waypoint, const math::Transform3d& waypointTcp,
                                  const math::Transform3d& tcp);
// The pose of the TCP at the waypoint the current motion heads for: the
// first segment of the motion info that holds one (joint positions through
// the forward kinematics, a pose re-expressed for the TCP); `fallback` when
// neither does.
math::Vector6d targetWaypointPose(const kinematics::CalibLinks& links, const math::Vector6d& fallback,
                                  const math::Transform3d& tcp, const runtime::TargetMotionInfo& motionInfo);

namespace state_getters {

// How a getter pushes its value.
struct List6 {
  using Value = math::Vector6d;
  static void push(runtime::ValueStack& stack, const Value& v);
};
struct PoseValue {
  using Value = math::Vector6d;
  static void push(runtime::ValueStack& stack, const Value& v);
};
struct Float {
  using Value = double;
  static void push(runtime::ValueStack& stack, const Value& v);
};
struct List3 {
  using Value = math::Vector3d;
  static void push(runtime::ValueStack& stack, const Value& v);
};
struct BoolValue {
  using Value = bool;
  static void push(runtime::ValueStack& stack, const Value& v);
};

// When the value is read.
enum class ReadAt { Start, Push, PushAfterACycle };

template <class Kind>
class state_getter : public runtime::builtin_fun {
 public:
  using Value = typename Kind::Value;

  void init(bool& finished) override {
    if (readAt_ == ReadAt::PushAfterACycle) {
      runtime::builtin_fun::init(finished);
      return;
    }
    if (readAt_ == ReadAt::Start) value_ = read();
    finished = true;
  }
  void pushResult(runtime::ValueStack& stack) override {
    if (readAt_ != ReadAt::Start) value_ = read();
    Kind::push(stack, value_);
  }
  bool allowedInRestrictedPrograms() const override { return restricted_; }

 protected:
  state_getter(std::int32_t id, ReadAt readAt, bool restricted) : readAt_(readAt), restricted_(restricted) {
    name = builtinName(id);
    requiredArgumentCount = 0;
    optionalArgumentCount = 0;
  }
  virtual Value read() = 0;

 private:
  ReadAt readAt_;
  bool restricted_;
  Value value_{};
};

}  // namespace state_getters

#define VK_STATE_GETTER(NAME, KIND, WHEN, RESTRICTED)                                                 \
  class NAME : public state_getters::state_getter<state_getters::KIND> {                               \
   public:                                                                                            \
    static constexpr std::int32_t ID = builtinId(#NAME);                                              \
    NAME() : state_getter(ID, state_getters::ReadAt::WHEN, RESTRICTED) {}                              \
                                                                                                      \
   protected:                                                                                         \
    Value read() override;                                                                            \
  };

VK_STATE_GETTER(get_actual_joint_positions, List6, Push, true)
VK_STATE_GETTER(get_actual_joint_speeds, List6, Start, true)
VK_STATE_GETTER(get_actual_joint_accelerations, List6, Push, true)
VK_STATE_GETTER(get_joint_speeds, List6, Start, false)
VK_STATE_GETTER(get_joint_positions, List6, Push, false)
VK_STATE_GETTER(get_target_joint_positions, List6, Push, false)
VK_STATE_GETTER(get_target_joint_speeds, List6, Start, false)
VK_STATE_GETTER(get_target_joint_accelerations, List6, Push, false)
VK_STATE_GETTER(get_joint_torques, List6, Start, false)
VK_STATE_GETTER(get_gear_torsions, List6, Push, false)
VK_STATE_GETTER(get_actual_tcp_pose, PoseValue, Start, false)
VK_STATE_GETTER(get_actual_tcp_speed, PoseValue, Start, false)
VK_STATE_GETTER(get_target_tcp_pose, PoseValue, Start, false)
VK_STATE_GETTER(get_target_tcp_speed, PoseValue, Start, false)
VK_STATE_GETTER(get_tcp_speed, PoseValue, Start, false)
VK_STATE_GETTER(get_actual_tool_flange_pose, PoseValue, Start, false)
VK_STATE_GETTER(tool_pose, PoseValue, Start, false)
VK_STATE_GETTER(get_tcp_offset, PoseValue, Start, false)
VK_STATE_GETTER(get_target_tcp_pose_along_path, PoseValue, Push, false)
VK_STATE_GETTER(get_target_tcp_speed_along_path, PoseValue, Push, false)
VK_STATE_GETTER(get_target_flange_pose_along_path, PoseValue, Push, false)
VK_STATE_GETTER(get_target_flange_speed_along_path, PoseValue, Push, false)
VK_STATE_GETTER(get_tcp_force, PoseValue, Start, false)
VK_STATE_GETTER(force, Float, Start, false)
VK_STATE_GETTER(get_tcp_power, Float, Start, false)
VK_STATE_GETTER(get_robot_power, Float, Start, false)
VK_STATE_GETTER(get_controller_temp, Float, Start, false)
VK_STATE_GETTER(get_tool_accelerometer_reading, List3, Start, false)
VK_STATE_GETTER(get_target_payload, Float, PushAfterACycle, false)
VK_STATE_GETTER(get_target_payload_cog, List3, PushAfterACycle, false)
VK_STATE_GETTER(is_steady, BoolValue, Start, false)
VK_STATE_GETTER(get_tool_temp, Float, Start, false)
VK_STATE_GETTER(get_target_waypoint, PoseValue, Push, false)

#undef VK_STATE_GETTER

// The six inertia values of the payload, or None without an active device.
class get_target_payload_inertia : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_target_payload_inertia");
  get_target_payload_inertia();
  void pushResult(runtime::ValueStack& stack) override;
};

// The entry `steps` cycles back in the joint-position history (0 is the
// newest); steps outside the ring, negative ones included, are refused.
class get_actual_joint_positions_history : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_actual_joint_positions_history");
  get_actual_joint_positions_history();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  std::int32_t steps_ = 0;
  math::Vector6d result_{};
};

// The temperature of a joint; -273.15 for a joint number outside 0..5.
class get_joint_temp : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_joint_temp");
  get_joint_temp();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t joint_ = 0;
  double result_ = 0.0;
};

}  // namespace builtin
