#pragma once
// The time-scale step of the runtime machine: applies the cycle's time scale
// (the speed fraction of the safety compliance) to the joint target that the
// running program computed, before the target goes to the robot device.
//
// While a path offset is active the offset handler computes the target with
// the time scale; in a control mode other than the ordinary one (0), or
// while the program does not move the robot, the target passes unchanged;
// otherwise the six joint speeds are multiplied by the time scale. A few
// command kinds always keep scale 1. Built per cycle on the runtime
// machine's stack; holds no state between calls.

#include <cstdint>

#include "vkcontrol/motion_control/IOffsetHandler.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace dev {
class IRobotDevice;
}

namespace runtime {

// Whether a program in this run state moves the robot: Stopping, Running,
// Pausing, Resuming and Retracting (0, 2, 3, 5, 6). Any other number,
// negative or above 6 included, is "not moving".
constexpr bool isProgramMovingRunState(std::int32_t runState) {
  return runState >= 0 && runState <= 6 && ((0x6Du >> static_cast<std::uint32_t>(runState)) & 1u) != 0;
}

class ApplyTimeScale {
 public:
  ApplyTimeScale(std::int32_t controlMode, motion_control::IOffsetHandler& offsetHandler, bool programMoving);
  virtual ~ApplyTimeScale() = default;

  // The target of this cycle with the time scale applied. The device is
  // only handed on to the offset handler.
  virtual Setpoint apply(dev::IRobotDevice& device, const Setpoint& target, double timeScale);
  // The offset handler's target, marked as such: target-type code 37 in
  // `originDetail[1]`, 0 in `originDetail[2]`, the valid flag set.
  virtual Setpoint applyOffsetHandler(dev::IRobotDevice& device, double timeScale, std::int32_t commandKind,
                                      std::int32_t passedValue);
  // A copy of the target with its six joint speeds multiplied by the scale
  // (1 for the unscaled command kinds).
  virtual Setpoint scaleTarget(const Setpoint& target, double timeScale);

  // Command kinds whose speeds are never scaled.
  static bool isUnscaledCommandKind(std::int32_t commandKind);
  // Whether `apply` hands this target on with its speeds multiplied by the
  // time scale: no path offset, the ordinary control mode, a moving program
  // and a command kind that is scaled. Only such a target was stepped in
  // motion time.
  bool scalesSpeeds(const Setpoint& target);

 private:
  std::int32_t controlMode_;
  bool programMoving_;
  motion_control::IOffsetHandler& offsetHandler_;
};

}  // namespace runtime
