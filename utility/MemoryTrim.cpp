/*
 * Joins many trim requests into few trims: a request just sets a flag, and the serving thread
 * polls until the flag is set and the interval has passed.
 */
#include "utility/MemoryTrim.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace utility {

namespace {

std::atomic<bool> trimRequested{false};
std::atomic<std::int64_t> lastTrimMs{0};

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void requestMemoryTrim() noexcept { trimRequested.store(true, std::memory_order_release); }

// A request that comes too early stays pending: after a trim at 1000 ms, one made at 1040 is due
// at 1100.
bool isMemoryTrimDue() noexcept {
  return trimRequested.load(std::memory_order_acquire) &&
         nowMs() - lastTrimMs.load(std::memory_order_relaxed) >= TRIM_INTERVAL_MS;
}

bool serveMemoryTrim() noexcept {
  if (!isMemoryTrimDue()) return false;
  // A request made while the trim runs is served by the next one.
  trimRequested.store(false, std::memory_order_release);
  ::malloc_trim(0);
  // Stamped after the trim, so its own duration does not count towards the interval.
  lastTrimMs.store(nowMs(), std::memory_order_relaxed);
  return true;
}

}  // namespace utility
