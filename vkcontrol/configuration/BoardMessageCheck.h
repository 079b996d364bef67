#pragma once
// Helpers of the board-message receivers: how many payload bytes a message
// really holds from its read position on, the check of the joint index a
// message names, and a limiter for the error lines about malformed messages
// (a faulty board may send them at bus rate).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "driverH5/lowlevelinterface/Serdes.h"

namespace configuration {

// Payload bytes from the read position to the end of the payload its header
// announces; 0 when the message as announced does not fit its buffer.
inline uint32_t availablePayload(const lowlevelinterface::serdes::Message& message) {
  if (message.getData() == nullptr || !message.fitsCapacity()) return 0;
  return message.remainingPayload();
}

// True for a joint index 0..5; otherwise logs "<where> - Unknown id <index>"
// at error level (where: "<class>::<function>").
bool isKnownJointIndex(std::size_t index, const char* where);

// Lets one line through, then at most one per interval.
class LogRateLimiter {
 public:
  explicit LogRateLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1)) : interval_(interval) {}

  bool allow() {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t last = last_.load(std::memory_order_relaxed);
    if (last != kNever && now - last < interval_.count()) return false;
    return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  std::chrono::milliseconds interval_;
  std::atomic<int64_t> last_{kNever};
};

}  // namespace configuration
