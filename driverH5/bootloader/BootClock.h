#pragma once
// The two clocks of the firmware update, behind one seam so that tests can
// drive the state machines deterministically:
//  - monotonic seconds (steady clock nanoseconds / 1e9) for the 10 ms
//    throttles and the booted time-out;
//  - the controller time in microseconds, which stamps the boot errors.
// Without an installed clock both read the real ones.

#include <cstdint>

namespace bootloader {

class IBootClock {
 public:
  virtual ~IBootClock() = default;
  virtual double getMonotonicSeconds() = 0;
  virtual uint64_t getControllerTimeUs() = 0;
};

// Installs a clock for the whole process (null restores the real clocks).
// The clock must outlive its use; tests install one for their duration.
void setBootClock(IBootClock* clock);

double getMonotonicSeconds();

// Whether at least `interval` seconds lie between two monotonic readings.
// Differences of large second counts carry rounding errors of far below a
// microsecond (1000.025 - 1000.015 is 0.00999999999999 in double), which
// must not hold back a command that is due.
inline bool hasElapsed(double now, double since, double interval) { return now - since >= interval - 1e-7; }
uint64_t getBootControllerTimeUs();

}  // namespace bootloader
