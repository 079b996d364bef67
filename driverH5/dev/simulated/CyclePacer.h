#pragma once
// simulation_dev::CyclePacer: sleeps out the wall-clock period of a
// simulated control cycle.
//
// Each pace() reads the wall clock, takes the time since the end of the
// previous pace() as an unsigned 32-bit count of microseconds, sleeps for
// the rest of the period when there is one, and stores the wall clock again
// for the next cycle. The first pace() never sleeps: there is no previous
// cycle to measure from. A clock that went backwards gives a huge unsigned
// elapsed time and therefore no sleep.

#include <time.h>

#include <cstdint>

namespace simulation_dev {

class CyclePacer {
 public:
  // The wall clock and the sleep; tests replace them.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual timespec now() = 0;
    virtual void sleepUs(uint32_t microseconds) = 0;
  };
  // CLOCK_REALTIME and nanosleep.
  static Clock& systemClock();

  explicit CyclePacer(uint32_t periodUs, Clock& clock = systemClock()) : periodUs_(periodUs), clock_(clock) {}

  // The microseconds slept (0 when none).
  uint32_t pace();
  uint32_t getPeriodUs() const { return periodUs_; }

  // Microseconds from `then` to `now` in unsigned 32-bit arithmetic.
  static uint32_t elapsedUs(const timespec& then, const timespec& now);

 private:
  uint32_t periodUs_;
  Clock& clock_;
  bool started_ = false;
  timespec then_{};
};

}  // namespace simulation_dev
