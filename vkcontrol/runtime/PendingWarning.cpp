/*
 * Builds the driver message on each offer and writes one log line either on delivery or, failing
 * that, on destruction.
 */
#include "vkcontrol/runtime/PendingWarning.h"

#include "message/RobotDriverMessage.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace message {

namespace {
// Held in a signed byte, 253 reads as -3; the bits are the same.
constexpr std::int8_t kRuntimeSource = static_cast<std::int8_t>(253);
constexpr std::int32_t kReportLevelWarning = 2;
}  // namespace

PendingWarning::PendingWarning(const char* text, const errorcodes::ErrorBase& error) : text_(text), error_(error) {}

PendingWarning::~PendingWarning() {
  if (!sent_) {
    utility::log(utility::LOG_ERROR, "%s (Could not send errorcode to Dovetail). Error code: C%dA%d", text_,
                 static_cast<int>(error_.getCode()), static_cast<int>(error_.getSubCode()));
  }
}

void PendingWarning::send(runtime::IRuntimeMessageQueue& queue) {
  if (sent_) return;
  RobotDriverMessage m;
  m.setError(utility::getControllerTimeUs(), kRuntimeSource, kReportLevelWarning, error_.getCode(),
             error_.getSubCode());
  // Logging comes only after the queue accepts, so an owner that offers the warning every cycle to
  // a full queue does not fill the log with repeats.
  if (!queue.push(m)) return;
  utility::log(utility::LOG_WARNING, "%s. Error code: C%dA%d", text_, static_cast<int>(error_.getCode()),
               static_cast<int>(error_.getSubCode()));
  sent_ = true;
}

}  // namespace message
