/*
 * Spreads changes between the reduced and the normal speed scale, and stops, over a number of
 * cycles instead of letting them act at once. update() runs once per cycle: it compares the inputs
 * with those of the cycle before, and a change starts a ramp while an unchanged input advances it.
 * Each ramp is a counter that is 1 in its first cycle and lies beyond the ramp length when idle.
 * getTransitionResult() changes nothing; it turns the counters, the stored scale and the joint
 * speeds into a scale, so it belongs after update().
 */
#include "driverH5/safety/checks/SmoothTransitionHandler.h"

#include <cfloat>
#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/KeepLeast.h"

namespace safety {

namespace {

// Cycles of a duration, truncated. The quotient is bounded in double before
// the conversion, which would be undefined for a huge or missing value.
uint64_t cyclesOf(double seconds, double period) {
  const double n = seconds / period;
  // Written as a negated comparison so that NaN also ends here as 0 cycles.
  if (!(n > 0.0)) return 0;
  if (n >= 1.8e19) return UINT64_MAX;
  // At 500 Hz, 0.025 s is 12.5 periods and gives 12 cycles.
  return static_cast<uint64_t>(n);
}

// fmax drops a NaN in favour of 0.0, so an undefined factor becomes 0, the most restrictive value.
double clampUnit(double x) { return std::fmin(std::fmax(x, 0.0), 1.0); }

}  // namespace

// frequency must be above 0. The cycle counts are worked out from period, and the counters start
// one past their ramp's end, which means idle. The update gap is three periods in microseconds,
// 6000 at 500 Hz.
SmoothTransitionHandler::SmoothTransitionHandler(uint64_t frequency)
    : period(1.0 / static_cast<double>(frequency)),
      modeRampCycles(cyclesOf(0.4, period)),
      quickRampCycles(cyclesOf(0.025, period)),
      modeDownCounter(modeRampCycles + 1),
      modeUpCounter(modeRampCycles + 1),
      stopDownCounter(modeRampCycles + 1),
      stopUpCounter(modeRampCycles + 1),
      quickCounter(quickRampCycles + 1),
      maxUpdateGap(static_cast<uint64_t>(3000000.0 * period)),
      planeTime(DBL_MAX) {}

// The 0.4 s cap here and in setStoppingTime() equals the mode ramp's duration. A stop ramp
// therefore never has more than modeRampCycles cycles, which keeps the stop counters' idle value,
// modeRampCycles + 1, beyond its end.
void SmoothTransitionHandler::setPositionStoppingTime(double t) { positionStoppingTime = std::fmin(0.4, t); }
void SmoothTransitionHandler::setStoppingTime(double t) { limiterStoppingTime = std::fmin(0.4, t); }

// Takes effect at the next update(), which compares the mark with the previous one to find a
// change; time is in seconds.
void SmoothTransitionHandler::setPlaneState(bool marked, double time) {
  planeMarked = marked;
  planeTime = time;
}

void SmoothTransitionHandler::endAllRamps() {
  const uint64_t n = modeRampCycles + 1;
  modeDownCounter = modeUpCounter = stopDownCounter = stopUpCounter = n;
  quickCounter = quickRampCycles + 1;
  rampingToReduced = rampingFromReduced = stopRamping = stopReleasing = quickStopping = inTransition = false;
}

void SmoothTransitionHandler::reset(bool deviceFlag, bool planeFlag, bool stopRequest, bool quickRequestFlag) {
  // With the ramps ended and the given inputs stored as the previous ones, the next update() sees
  // a change only if an input differs from these.
  endAllRamps();
  quickRequest = false;
  previousDeviceFlag = deviceFlag;
  previousPlaneMarked = planeFlag;
  previousStopRequest = stopRequest;
  previousQuickRequest = quickRequestFlag;
}

void SmoothTransitionHandler::resetModeRamp() {
  modeDownCounter = modeUpCounter = modeRampCycles + 1;
  rampingToReduced = rampingFromReduced = stopRamping = stopReleasing = false;
}

bool SmoothTransitionHandler::update(dev::IRobotDevice& device, const ComplianceInput& input) {
  return update(device.isReducedModeInputActive() != 0, device.getTimestampUs(), input);
}

bool SmoothTransitionHandler::update(bool deviceFlag, uint64_t now, const ComplianceInput& input) {
  const std::array<bool, 6>& f = input.stopFlags;
  const int32_t aux = input.auxValue;
  const int32_t d = input.stateCode;
  const int32_t code = input.endCode;
  inputFlags = f;
  inputCode = code;
  lastDeviceFlag = deviceFlag;

  // Flags 1 and 2 ask for a quick stop only while aux is 0; with aux 1 they drive the longer stop
  // ramp. The other four flags ask for it whatever aux is.
  quickRequest = ((f[1] || f[2]) && aux == 0) || f[0] || f[3] || f[4] || f[5];
  if (firstUpdate) {
    // The present inputs become the previous ones: no ramp starts now.
    endAllRamps();
    quickRequest = false;
    previousDeviceFlag = deviceFlag;
    previousPlaneMarked = planeMarked;
    previousStopRequest = f[1] || f[2];
    previousQuickRequest = quickRequest;
    firstUpdate = false;
  }

  const bool anyFlag = f[0] || f[1] || f[2] || f[3] || f[4] || f[5];
  const bool v = f[2] || code == 1 || code == 2 || f[1] || f[3] || f[4];
  // The ramps count calls as periods, so after too long a gap they are dropped, not resumed. The
  // subtraction is unsigned: a time stamp that runs backwards gives a huge gap and is caught too.
  bool advance = now - lastUpdateTime <= maxUpdateGap && input.holdMode == 0 &&
                 ((v && (d == 2 || d == 3)) || ((d == 0 || d == 2 || d == 3) && (f[0] || f[5])));
  if (aux != 1 && !anyFlag) advance = false;

  if (advance) {
    advanceModeRamp(deviceFlag);
    const bool stopRequest = (f[1] || f[2]) && !(f[3] || f[4] || f[5]);
    advanceStopRamp(stopRequest, d, aux);
    // Runs after the other two because a quick stop clears the flags they have just set;
    // inTransition is then formed from the final flags.
    advanceQuickRamp(d);
    inTransition = rampingToReduced || rampingFromReduced || stopRamping || stopReleasing || quickStopping;
  } else {
    endAllRamps();
    // Stored below as the previous request, so a request that is still present when the ramps may
    // advance again starts a new quick stop from cycle 1.
    quickRequest = false;
    inTransition = false;
  }

  previousDeviceFlag = deviceFlag;
  previousPlaneMarked = planeMarked;
  previousStopRequest = f[1] || f[2];
  previousQuickRequest = quickRequest;
  lastUpdateTime = now;
  return planeMarked;
}

void SmoothTransitionHandler::advanceModeRamp(bool deviceFlag) {
  const bool request = deviceFlag || planeMarked;
  const bool previous = previousDeviceFlag || previousPlaneMarked;
  const uint64_t n = modeRampCycles;
  // A steady request counts up, a new one starts at 1, and the counter of the opposite direction
  // is parked at n + 1. At 500 Hz n is 200, so the ramp is active for counts 1 to 200.
  if (request && previous) {
    modeDownCounter += 1;
    modeUpCounter = n + 1;
  } else if (request) {
    modeDownCounter = 1;
    modeUpCounter = n + 1;
  } else if (previous) {
    modeUpCounter = 1;
    modeDownCounter = n + 1;
    rampingToReduced = false;
    rampingFromReduced = true;
    return;
  } else {
    modeUpCounter += 1;
    modeDownCounter = n + 1;
  }
  rampingToReduced = modeDownCounter != 0 && modeDownCounter <= n;
  rampingFromReduced = modeUpCounter != 0 && modeUpCounter <= n;
}

void SmoothTransitionHandler::advanceStopRamp(bool request, int32_t d, int32_t aux) {
  const uint64_t n = modeRampCycles;
  if (stopRamping && !request && d == 3) {
    // A ramp in progress goes on while the state code is 3.
    stopDownCounter += 1;
    stopUpCounter = n + 1;
  } else if (request) {
    if (!previousStopRequest) {
      stopDownCounter = 1;
    } else {
      stopDownCounter += 1;
    }
    stopUpCounter = n + 1;
  } else {
    if (previousStopRequest) {
      // Only a stop ramp broken off before its end is released gradually, over as many cycles as
      // it had run: broken off at cycle 40, it is released in 40.
      if (stopDownCounter < stopRampCycles) {
        stopUpCounter = 1;
        savedStopProgress = stopDownCounter;
      } else {
        stopUpCounter = n + 1;
      }
    } else {
      stopUpCounter += 1;
    }
    stopDownCounter = n + 1;
  }
  if (stopDownCounter == 1) {
    // Length and speed bounds are fixed in the first cycle, so later changes of the stopping times
    // do not bend a running ramp. The added 0.1 leaves a joint that was at rest a nonzero bound.
    stopRampCycles = cyclesOf(std::fmin(positionStoppingTime, limiterStoppingTime), period);
    stopSpeedBounds = speeds.abs() + 0.1;
  }
  stopRamping = stopDownCounter <= stopRampCycles && aux == 1;
  stopReleasing = aux == 1 && stopUpCounter != 0 && stopUpCounter <= savedStopProgress;
}

void SmoothTransitionHandler::advanceQuickRamp(int32_t d) {
  // Once started, the quick stop runs on without its request as long as d stays 3.
  if ((quickStopping && d == 3) || quickRequest) {
    if (quickRequest && !previousQuickRequest) {
      quickCounter = 1;
      double seconds = 0.025;
      // Flag 4 keeps the full 0.025 s; for the other flags a shorter stopping time shortens the
      // ramp.
      if (!inputFlags[4]) seconds = std::fmin(seconds, std::fmin(limiterStoppingTime, positionStoppingTime));
      quickRampCycles = cyclesOf(seconds, period);
      quickSpeedBounds = speeds.abs() + 0.1;
    } else {
      quickCounter += 1;
    }
  } else {
    quickCounter = quickRampCycles + 1;
  }
  if (quickCounter <= quickRampCycles) {
    quickStopping = true;
    // A quick stop overrides the mode and the stop ramps.
    modeDownCounter = modeUpCounter = modeRampCycles + 1;
    rampingToReduced = rampingFromReduced = stopRamping = stopReleasing = false;
  } else {
    quickStopping = false;
  }
}

double SmoothTransitionHandler::modeResult(double a, double b) const {
  const double n = static_cast<double>(modeRampCycles);
  double e = 1.0;
  if (rampingFromReduced) {
    // The remaining cycles, this one included. Each cycle closes 1/steps of the gap: from 0.2
    // towards 1.0 with 200 steps left it gives 0.204, and with one step left it lands on b.
    const double steps = n - static_cast<double>(modeUpCounter) + 1.0;
    const double g = std::fmin(scale + (b - scale) / steps, b);
    e = std::fmax(a, g);
  }
  double f = 1.0;
  if (rampingToReduced) {
    double steps = n + 1.0 - static_cast<double>(modeDownCounter);
    if (!lastDeviceFlag) {
      // End the ramp before the plane is reached; the minimum is taken in
      // double, so an unknown (largest double) plane time is harmless.
      steps = std::fmin(steps, std::trunc(std::fmax(planeTime / period, 1.0)));
    }
    const double r = std::fmin(scale + (a - scale) / steps, b);
    // Never above the present scale, so the ramp down cannot speed up, and not below the reduced
    // scale unless the present scale already is.
    f = std::fmin(scale, std::fmax(a, r));
  }
  return std::fmin(f, e);
}

// counter must lie between 1 and length, as the ramping flags ensure, so n is at least 1. The
// scale shrinks by (l - c) / n and is 0 in the last cycle, where c equals l. The joint bounds fall
// in step: with length 12 and counter 7, n is 6 and a bound of 1.1 is halved, so a joint at speed
// 1.0 allows 0.55.
double SmoothTransitionHandler::rampResult(uint64_t length, uint64_t counter, double scale,
                                           const math::Vector6d& bounds, const math::Vector6d& qd) {
  const double l = static_cast<double>(length);
  const double c = static_cast<double>(counter);
  const double n = l - c + 1.0;
  const double t = (l - c) / n * scale;
  double e = 1.0;
  for (int i = 0; i < 6; ++i) {
    // A joint at rest sets no limit and would divide by zero.
    if (qd[i] == 0.0) continue;
    const double q = clampUnit(bounds[i] * n / l / std::fabs(qd[i]));
    e = std::fmin(e, q);
  }
  return std::fmin(e, t);
}

double SmoothTransitionHandler::stopResult(double a, double b, const math::Vector6d& qd) const {
  double d = 1.0;
  if (stopReleasing) {
    const double n = static_cast<double>(savedStopProgress) - static_cast<double>(stopUpCounter) + 1.0;
    // The end code picks the target of the release: 1 leads to the normal scale, 2 to the reduced
    // one, and any other code holds the scale at 0.
    if (inputCode == 1) {
      d = std::fmin(scale + (b - scale) / n, b);
    } else if (inputCode == 2) {
      d = std::fmin(scale + (a - scale) / n, a);
    } else {
      d = 0.0;
    }
  }
  double e = 1.0;
  if (stopRamping) e = rampResult(stopRampCycles, stopDownCounter, scale, stopSpeedBounds, qd);
  return std::fmin(e, d);
}

double SmoothTransitionHandler::quickResult(const math::Vector6d& qd) const {
  if (!quickStopping) return 1.0;
  return rampResult(quickRampCycles, quickCounter, scale, quickSpeedBounds, qd);
}

ComplianceResult SmoothTransitionHandler::getTransitionResult(double reducedScale, double normalScale,
                                                              const math::Vector6d& qd) const {
  KeepLeast<ComplianceResult> kept(limitResult);
  // While a quick stop is requested, the slower mode and stop ramps have no say. An idle ramp
  // offers 1.0, which restricts nothing.
  if (!quickRequest) {
    kept.keep(ComplianceResult(modeResult(reducedScale, normalScale), kTransitionReason));
    kept.keep(ComplianceResult(stopResult(reducedScale, normalScale, qd), kTransitionReason));
  }
  kept.keep(ComplianceResult(quickResult(qd), kTransitionReason));
  const double s = kept.get().getScale();
  // NaN needs its own test because it compares false with 1.0.
  if (s > 1.0 || std::isnan(s)) return ComplianceResult(1.0, 1);
  return kept.get();
}

}  // namespace safety
