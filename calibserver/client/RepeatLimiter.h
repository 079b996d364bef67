#pragma once

// Bounds a log line that can repeat many times a second (a reconnect that
// fails every 100 ms): the first one is written, then at most one per
// interval, which carries the number of lines left out since the one before.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace client {

class repeatLimiter {
 public:
  using clock = std::chrono::steady_clock;

  explicit repeatLimiter(clock::duration interval) : interval_(interval) {}

  // One occurrence at `now`. When it is to be written: the number of
  // occurrences left out since the last written one (0 for the first).
  // Otherwise none, and it is counted.
  std::optional<uint64_t> admit(clock::time_point now = clock::now()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (written_ && now - last_ < interval_) {
      ++skipped_;
      return std::nullopt;
    }
    written_ = true;
    last_ = now;
    const uint64_t skipped = skipped_;
    skipped_ = 0;
    return skipped;
  }

  // The occurrences left out since the last written one, which are then
  // taken as reported. The interval still runs from the last written one.
  uint64_t flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t skipped = skipped_;
    skipped_ = 0;
    return skipped;
  }

  // As new: nothing written, nothing left out.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = false;
    skipped_ = 0;
  }

 private:
  const clock::duration interval_;
  std::mutex mutex_;
  bool written_ = false;
  clock::time_point last_{};
  uint64_t skipped_ = 0;
};

}  // namespace client
