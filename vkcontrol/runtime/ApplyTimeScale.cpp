#include "vkcontrol/runtime/ApplyTimeScale.h"

#include <algorithm>
#include <array>

namespace runtime {

namespace {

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
