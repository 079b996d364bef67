#pragma once
// Conveyor tracking and path offsets: the builtins that configure an offset
// provider of the trajectory offsetter (0 circular conveyor, 1 linear
// conveyor, 2 path offset tracker, 3 frame tracker) and make it the active
// one, and the stops that switch every offset off and bring the arm to rest
// from its measured state.
//
// Values that would shift every later motion are checked here before the
// provider sees them: ticks per metre or per revolution that are not
// positive numbers, and a null direction, are script errors.

#include <cstdint>
#include <string>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/StopBuiltins.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace motion_control {
class ITrajectoryOffsetterControl;
class PathOffsetTracker;
}  // namespace motion_control

namespace builtin {

class conveyor_common : public runtime::builtin_fun {
 protected:
  conveyor_common(std::int32_t id, std::int32_t required, std::int32_t optional, std::vector<std::string> keywords);
  // Freedrive, or force mode with locked axes: the arm cannot follow.
  void checkControlMode() const;
  motion_control::ITrajectoryOffsetterControl& offsetter() const;

  std::int32_t encoderIndex_ = 0;
};

class track_conveyor_linear : public conveyor_common {
 public:
  static constexpr std::int32_t ID = builtinId("track_conveyor_linear");
  track_conveyor_linear();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector6d direction_{};
  double ticksPerMetre_ = 0.0;
};

class track_conveyor_circular : public conveyor_common {
 public:
  static constexpr std::int32_t ID = builtinId("track_conveyor_circular");
  track_conveyor_circular();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector6d centre_{};
  std::int32_t ticksPerRevolution_ = 0;
  bool rotateTool_ = false;
};

// The joint stop (deceleration a, 20 rad/s^2 unless given) that first
// switches every offset off and restarts from the measured joint state.
class stop_conveyor_tracking : public torque_unlimited_stopj {
 public:
  static constexpr std::int32_t ID = builtinId("stop_conveyor_tracking");
  static constexpr std::int32_t SETPOINT_KIND = 6;
  stop_conveyor_tracking();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void init(bool& finished) override;
  double advance(double s, bool& finished) override;

 protected:
  explicit stop_conveyor_tracking(std::int32_t id);
  bool offsetsOff_ = false;
};

class path_offset_enable : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_enable");
  explicit path_offset_enable(motion_control::ITrajectoryOffsetterControl* offsetter);
  void init(bool& finished) override;

 private:
  motion_control::ITrajectoryOffsetterControl* offsetter_;
};

class path_offset_disable : public stop_conveyor_tracking {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_disable");
  path_offset_disable();
  void init(bool& finished) override;
};

class path_offset_set : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_set");
  explicit path_offset_set(motion_control::ITrajectoryOffsetterControl* offsetter);
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  motion_control::ITrajectoryOffsetterControl* offsetter_;
  math::Vector6d offset_{};
  std::int32_t type_ = 0;
  std::string frame_ = "base";
};

class path_offset_get : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_get");
  explicit path_offset_get(motion_control::ITrajectoryOffsetterControl* offsetter);
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  motion_control::ITrajectoryOffsetterControl* offsetter_;
  std::int32_t type_ = 0;
  math::Vector6d result_{};
};

class path_offset_set_alpha_filter : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_set_alpha_filter");
  explicit path_offset_set_alpha_filter(motion_control::ITrajectoryOffsetterControl* offsetter);
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  motion_control::ITrajectoryOffsetterControl* offsetter_;
  double alpha_ = 0.0;
};

class path_offset_set_max_offset : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_set_max_offset");
  path_offset_set_max_offset();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double maxPosition_ = 0.1;
  double maxOrientation_ = 0.523598776;
};

class path_offset_get_motion_frame : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("path_offset_get_motion_frame");
  explicit path_offset_get_motion_frame(motion_control::ITrajectoryOffsetterControl* offsetter);
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  motion_control::ITrajectoryOffsetterControl* offsetter_;
  math::Vector6d result_{};
};

// The rotation vector (axis times angle) of a rotation matrix, with the
// forms for angles below 1e-6 and within 1e-6 of pi; a matrix whose trace
// is not a number raises std::invalid_argument "safeAcos: Invalid argument,
// arg = ...".
math::Vector3d motionFrameRotationVector(const math::Rotation3d& r);

}  // namespace builtin
