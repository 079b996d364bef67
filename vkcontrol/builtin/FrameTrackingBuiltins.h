#pragma once
// The frame-tracking builtins frame_tracking_enable and
// frame_tracking_disable, and the two operations the motion builtins share
// with them: the setpoint that continues the current target motion, and the
// end of frame tracking (the path offset, when enabled, takes over).

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace motion_control {
class ITrajectoryOffsetterControl;
}

namespace builtin::world_model {

// The device's target (kind 0) moved on by its target speeds for the rest
// of the control period after dt; control code -1, source code 78.
runtime::Setpoint extrapolatedTargetSetpoint(runtime::IRuntimeEnvironment& env, double dt);
// Ends frame tracking: with the path offset enabled it is selected and the
// frame tracker reset; otherwise an enabled frame tracker is reset and the
// offset handler told.
void stopFrameTracking(runtime::IRuntimeEnvironment& env);

// The name the motion builtins use for the setpoint of the runtime's
// frame-tracking motion timeOffset into the cycle: the device's target moved
// on by its speeds for the rest of the period.
inline runtime::Setpoint frameTrackingSetpoint(runtime::IRuntimeEnvironment& env, double timeOffset) {
  return extrapolatedTargetSetpoint(env, timeOffset);
}

// Starts tracking a frame, axis group or axis that does not move with the
// arm, on the frame tracker of the offsetter given at construction (the
// environment's when none was given). The runtime has given the tracker its
// world-model environment.
class frame_tracking_enable : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("frame_tracking_enable");
  explicit frame_tracking_enable(motion_control::ITrajectoryOffsetterControl* offsetterControl);
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  motion_control::ITrajectoryOffsetterControl* offsetterControl_;
  std::string name_;
};

// Ends frame tracking in its first step.
class frame_tracking_disable : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("frame_tracking_disable");
  frame_tracking_disable();
  double step(double available, bool& finished) override;
};

}  // namespace builtin::world_model
