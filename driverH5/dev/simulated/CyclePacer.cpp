/*
 * Holds a loop to a fixed period by sleeping off what the work between two pace() calls left over.
 */
#include "driverH5/dev/simulated/CyclePacer.h"

#include <cerrno>

namespace simulation_dev {

namespace {

class SystemClock : public CyclePacer::Clock {
 public:
  timespec now() override {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
  }
  void sleepUs(uint32_t microseconds) override {
    timespec rest{static_cast<time_t>(microseconds / 1000000u), static_cast<long>(microseconds % 1000000u) * 1000L};
    // nanosleep writes the unslept time back into rest, so a signal does not restart the whole
    // sleep.
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

CyclePacer::Clock& CyclePacer::systemClock() {
  static SystemClock clock;
  return clock;
}

uint32_t CyclePacer::elapsedUs(const timespec& then, const timespec& now) {
  const uint32_t seconds = static_cast<uint32_t>(now.tv_sec) - static_cast<uint32_t>(then.tv_sec);
  // From 1 s 999999000 ns to 2 s 1000 ns this is -999998000, hence -999998 µs, which added to
  // 1000000 gives 2.
  const uint32_t nanos = static_cast<uint32_t>(now.tv_nsec) - static_cast<uint32_t>(then.tv_nsec);
  // nanos is the signed nanosecond difference in two's complement; divide
  // it as a signed value, then go on in unsigned arithmetic.
  const uint32_t micros = static_cast<uint32_t>(static_cast<int32_t>(nanos) / 1000);
  return seconds * 1000000u + micros;
}

uint32_t CyclePacer::pace() {
  uint32_t slept = 0;
  if (started_) {
    const uint32_t elapsed = elapsedUs(then_, clock_.now());
    if (periodUs_ > elapsed) {
      slept = periodUs_ - elapsed;
      clock_.sleepUs(slept);
    }
  }
  // Read after the sleep, so oversleeping is not made up in the next cycle.
  then_ = clock_.now();
  started_ = true;
  return slept;
}

}  // namespace simulation_dev
