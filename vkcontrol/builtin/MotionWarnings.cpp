/*
 * Wraps an error record in a robot message with fixed source and level, then hands it to one of
 * two queue paths, tolerating a null queue.
 */
#include "vkcontrol/builtin/MotionWarnings.h"

#include <cstdint>
#include <limits>

namespace builtin {

namespace {

constexpr std::uint64_t kNoTimestamp = std::numeric_limits<std::uint64_t>::max();
// The source is a signed byte, so 253 is stored as 253 - 256 = -3.
constexpr std::int8_t kRuntimeSource = static_cast<std::int8_t>(253 - 256);
constexpr std::int32_t kWarningReportLevel = 2;

}  // namespace

message::RobotDriverMessage motionWarning(const errorcodes::ErrorBase& warning) {
  return message::RobotDriverMessage(warning, kNoTimestamp, kRuntimeSource, kWarningReportLevel);
}

bool pushMotionWarning(runtime::IRuntimeMessageQueue* queue, const errorcodes::ErrorBase& warning) {
  return queue != nullptr && queue->push(motionWarning(warning));
}

void pushLowPriorityMotionWarning(runtime::IRuntimeMessageQueue* queue, const errorcodes::ErrorBase& warning) {
  if (queue != nullptr) (void)queue->pushLowPriority(motionWarning(warning));
}

}  // namespace builtin
