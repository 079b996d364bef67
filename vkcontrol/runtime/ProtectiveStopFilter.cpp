/*
 * Looks up a counter by error code, or by sub-code and code, and rewrites the error when that
 * counter is already full. The constructor creates the counters and the lookups use find(), so an
 * unlisted error neither gets a counter nor is changed. Each counter has its own window, which
 * moves only when a stop arrives.
 */
#include "vkcontrol/runtime/ProtectiveStopFilter.h"

#include "utility/Log.h"

namespace runtime {

ProtectiveStopFilter::ProtectiveStopFilter() {
  byCode_[162] = Counter{};
  for (std::uint32_t joint = 0; joint < 6; ++joint) {
    auto& codes = byJointAndCode_[joint];
    for (std::uint32_t code : {153u, 157u, 158u, 159u}) codes[code] = Counter{};
  }
}

ProtectiveStopFilter::~ProtectiveStopFilter() = default;

const ProtectiveStopFilter::Counter* ProtectiveStopFilter::counterFor(std::uint32_t code,
                                                                      std::uint32_t subCode) const {
  auto c = byCode_.find(code);
  if (c != byCode_.end()) return &c->second;
  auto j = byJointAndCode_.find(subCode);
  if (j == byJointAndCode_.end()) return nullptr;
  auto k = j->second.find(code);
  return k == j->second.end() ? nullptr : &k->second;
}

// Code 162 is matched before the sub-code is looked at, which is why its stops share one counter.
void ProtectiveStopFilter::filter(errorcodes::ErrorBase& error, std::uint32_t now) {
  auto c = byCode_.find(error.getCode());
  if (c != byCode_.end()) {
    countStop(error, now, c->second);
    return;
  }
  auto j = byJointAndCode_.find(error.getSubCode());
  if (j == byJointAndCode_.end()) return;
  auto k = j->second.find(error.getCode());
  if (k == j->second.end()) return;
  countStop(error, now, k->second);
}

void ProtectiveStopFilter::countStop(errorcodes::ErrorBase& error, std::uint32_t now, Counter& counter) {
  const std::uint64_t t = now;
  // When the 32-bit cycle count wraps, t is below windowStart and the unsigned difference becomes
  // huge, so a new window opens.
  if (t - counter.windowStart > WINDOW_CYCLES) {
    // The stop that opens a new window is not counted.
    counter.count = 0;
    counter.windowStart = t;
  } else if (counter.count != ALLOWED_STOPS) {
    ++counter.count;
  } else {
    // In the window starting at cycle 0, 50 stops raise count to 50 and the 51st arrives here.
    // Count and window then restart, so the next 50 within the window pass unchanged.
    counter.windowStart = t;
    counter.count = 0;
    utility::log(utility::LOG_WARNING, "Protective stop limit has been exceeded within last 8 hours for : C%dA%d",
                 static_cast<int>(error.getCode()), static_cast<int>(error.getSubCode()));
    // Replaced after the log call, which still needs the original code.
    error = errorcodes::ErrorBase(RECURRING_STOPS, error.getSubCode());
  }
}

}  // namespace runtime
