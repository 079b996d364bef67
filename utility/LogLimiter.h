#pragma once
// utility::LogLimiter: bounds a log line that outside peers can make the
// process write at any rate (a connection accepted or closed, an accept
// that fails): the first occurrence is logged, later ones at most once an
// interval (one second by default), each logged one followed by the count
// of those left out since the last one logged.
//
//   static utility::LogLimiter acceptLimiter;
//   utility::logLimited(acceptLimiter, utility::LOG_INFO, "accepted %s", peer);
//
// Thread-safe; not for the control cycle (it takes a short lock).

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "utility/Log.h"

namespace utility {

class LogLimiter {
 public:
  explicit LogLimiter(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}

  // Whether this occurrence is logged; when it is, `skipped` is the count of
  // occurrences left out since the last one logged.
  bool admit(uint64_t& skipped) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t epoch = limiterEpoch().load(std::memory_order_relaxed);
    if (epoch != epoch_) {
      // Every limiter starts afresh (a log capture of a test began).
      epoch_ = epoch;
      logged_ = false;
      skipped_ = 0;
    }
    if (logged_ && now - last_ < interval_) {
      ++skipped_;
      return false;
    }
    logged_ = true;
    last_ = now;
    skipped = skipped_;
    skipped_ = 0;
    return true;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
  uint64_t skipped_ = 0;
  bool logged_ = false;
  uint64_t epoch_ = 0;

 public:
  static std::atomic<uint64_t>& limiterEpoch() {
    static std::atomic<uint64_t> epoch{0};
    return epoch;
  }
};

// Test only: every limiter logs its next line again (a log capture calls it
// when it begins, so that it sees the first occurrence of every line).
inline void resetLogLimitersForTest() { LogLimiter::limiterEpoch().fetch_add(1); }

// Logs the line when the limiter admits it, with " (N more since the last
// report)" after it when occurrences were left out.
inline void logLimited(LogLimiter& limiter, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

inline void logLimited(LogLimiter& limiter, int level, const char* format, ...) {
  uint64_t skipped = 0;
  if (!limiter.admit(skipped)) return;
  char text[LOG_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (skipped == 0) {
    log(level, "%s", text);
    return;
  }
  // The count is kept whole: a long text is cut to leave room for it.
  char suffix[64];
  const int suffixLength =
      std::snprintf(suffix, sizeof suffix, " (%" PRIu64 " more since the last report)", skipped);
  const size_t room = LOG_TEXT_SIZE - 1 - static_cast<size_t>(suffixLength);
  log(level, "%.*s%s", static_cast<int>(room), text, suffix);
}

}  // namespace utility

// logLimited with a limiter of the call site's own (allocated once, it
// outlives every object that logs there): for a line that peers can cause.
#define VK_LOG_LIMITED(level, ...)                                              \
  do {                                                                          \
    static ::utility::LogLimiter* vkCallSiteLimiter = new ::utility::LogLimiter(); \
    ::utility::logLimited(*vkCallSiteLimiter, (level), __VA_ARGS__);            \
  } while (0)
