#include "vkcontrol/runtime/ApplyTimeScale.h"

#include <algorithm>
#include <array>

namespace runtime {

namespace {

// Every motion builtin steps in motion time (the cycle's time times the
// time scale) and its speeds are scaled with the same scale. These kinds
// are not, for a reason each:
// - 13, the runtime's braking at the end of a motion, and 21, 22, stopj
//   and stopl: a stop brakes in real time at its own deceleration, whatever
//   the scale (scaling its speeds would stretch the stop and let the
//   positions run ahead of the speeds);
// - 14, 46, 54, 63: kinds no command of this controller writes; they stay
//   unscaled for peers that send them.
constexpr std::array<std::int32_t, 7> kUnscaledCommandKinds = {13, 14, 21, 22, 46, 54, 63};
constexpr std::int32_t kOffsetTargetType = 37;

}  // namespace

ApplyTimeScale::ApplyTimeScale(std::int32_t controlMode, motion_control::IOffsetHandler& offsetHandler,
                               bool programMoving)
    : controlMode_(controlMode), programMoving_(programMoving), offsetHandler_(offsetHandler) {}

bool ApplyTimeScale::isUnscaledCommandKind(std::int32_t commandKind) {
  return std::find(kUnscaledCommandKinds.begin(), kUnscaledCommandKinds.end(), commandKind) !=
         kUnscaledCommandKinds.end();
}

bool ApplyTimeScale::scalesSpeeds(const Setpoint& target) {
  return !offsetHandler_.hasOffset() && controlMode_ == 0 && programMoving_ &&
         !isUnscaledCommandKind(target.targetCode);
}

Setpoint ApplyTimeScale::apply(dev::IRobotDevice& device, const Setpoint& target, double timeScale) {
  const double scale = isUnscaledCommandKind(target.targetCode) ? 1.0 : timeScale;
  if (offsetHandler_.hasOffset()) return applyOffsetHandler(device, scale, target.targetCode, target.index);
  if (controlMode_ != 0 || !programMoving_) return target;
  return scaleTarget(target, scale);
}

Setpoint ApplyTimeScale::applyOffsetHandler(dev::IRobotDevice& device, double timeScale, std::int32_t commandKind,
                                            std::int32_t passedValue) {
  Setpoint result = offsetHandler_.extrapolate(device, commandKind, passedValue, timeScale);
  result.originDetail[1] = kOffsetTargetType;
  result.originDetail[2] = 0;
  result.modified = true;
  return result;
}

Setpoint ApplyTimeScale::scaleTarget(const Setpoint& target, double timeScale) {
  const double scale = isUnscaledCommandKind(target.targetCode) ? 1.0 : timeScale;
  Setpoint result = target;
  for (std::size_t i = 0; i < 6; ++i) result.speeds[i] = target.speeds[i] * scale;
  return result;
}

}  // namespace runtime
