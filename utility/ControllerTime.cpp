/*
 * Keeps the clock as a stored time plus a mode flag. Readers return the stored time alone in
 * driven mode, and add the wall-clock time since the reference in running mode. The writer
 * functions store the values first and switch the flag afterwards where a mode change depends on
 * them.
 */
#include "utility/ControllerTime.h"

#include <time.h>

#include <atomic>

namespace utility {
namespace {

// Constant-initialised, so valid before any dynamic initialisation runs.
std::atomic<bool> g_driven{true};
std::atomic<uint64_t> g_us{0};
std::atomic<double> g_seconds{0.0};
// The wall-clock reference of a running clock, as one value in microseconds
// (seconds * 1e6 + microseconds), so that a reader never sees half of it.
std::atomic<int64_t> g_referenceUs{0};

// Readers on any thread depend on these atomics not falling back to a hidden lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

int64_t wallClockUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t elapsedUs() { return wallClockUs() - g_referenceUs.load(std::memory_order_acquire); }

}  // namespace

// With 5000 stored and 200 microseconds since the reference, a running clock reads 5200.
uint64_t getControllerTimeUs() {
  if (g_driven.load(std::memory_order_acquire)) return g_us.load(std::memory_order_acquire);
  return g_us.load(std::memory_order_acquire) + static_cast<uint64_t>(elapsedUs());
}

double getControllerTimeSeconds() {
  if (g_driven.load(std::memory_order_acquire)) return g_seconds.load(std::memory_order_acquire);
  return g_seconds.load(std::memory_order_acquire) + static_cast<double>(elapsedUs()) * 1e-6;
}

// A plain load and store is enough with a single writer. Seconds are recomputed from the integer
// total, so rounding does not build up: 500 steps of 2000 give 1000000 and 1.0.
void advanceControllerTime(uint64_t stepUs) {
  const uint64_t us = g_us.load(std::memory_order_relaxed) + stepUs;
  g_us.store(us, std::memory_order_release);
  g_seconds.store(static_cast<double>(us) * 1e-6, std::memory_order_release);
}

void freezeControllerTime() {
  if (g_us.load(std::memory_order_relaxed) == 0) {
    g_driven.store(true, std::memory_order_release);
    return;
  }
  // In driven mode the reference is stale, and adding the elapsed time again would make the clock
  // jump.
  if (g_driven.load(std::memory_order_relaxed)) return;
  g_us.store(g_us.load(std::memory_order_relaxed) + static_cast<uint64_t>(elapsedUs()), std::memory_order_release);
  g_seconds.store(g_seconds.load(std::memory_order_relaxed) + static_cast<double>(elapsedUs()) * 1e-6,
                  std::memory_order_release);
  g_driven.store(true, std::memory_order_release);
}

void resetControllerTime() {
  // The reference must precede the flag: with its initial 0, a running reader would add the whole
  // time since the epoch.
  g_referenceUs.store(wallClockUs(), std::memory_order_release);
  g_driven.store(false, std::memory_order_release);
}

void resetControllerTimeForTest() {
  g_driven.store(true, std::memory_order_release);
  g_us.store(0, std::memory_order_release);
  g_seconds.store(0.0, std::memory_order_release);
  g_referenceUs.store(0, std::memory_order_release);
}

}  // namespace utility
