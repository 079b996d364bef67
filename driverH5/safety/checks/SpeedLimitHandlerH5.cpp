/*
 * Picks one of three states per update and, in the active one, walks the limit towards a target by
 * at most one step. requestSpeed only stores the value and its time; a later update moves the
 * limit, and an inactive or idle update discards the request.
 */
#include "driverH5/safety/checks/SpeedLimitHandlerH5.h"

#include <cmath>

#include "driverH5/safety/SafetyLimits.h"

namespace safety {

void SpeedLimitHandlerH5::update(bool a, bool b, bool refresh, int32_t mode, uint64_t now, double maxLinearSpeed,
                                 bool active, bool override) {
  if (mode != 2 || (!a && !b)) {
    state = kInactive;
    requestActive = false;
    currentLimit = requestedLimit = -1.0;
  } else if (!active) {
    state = kIdle;
    requestActive = false;
    currentLimit = requestedLimit = kDefaultLimit;
  } else {
    state = kActive;
    double target;
    if (requestActive && refresh) {
      requestTime = now;
      target = requestedLimit;
    } else if (requestActive && now <= requestTime + kRequestLifetimeUs) {
      target = requestedLimit;
    } else {
      // A new request, or one that was not renewed: restart from the present
      // speed (at least the default) towards the default.
      requestActive = true;
      requestTime = now;
      requestedLimit = target = kDefaultLimit;
      // With a limit of 0.8 and a speed of 0.5 the restart drops to 0.5, then steps down to 0.25;
      // after the inactive -1.0 it begins at 0.25.
      currentLimit = std::fmax(std::fmin(maxLinearSpeed, currentLimit), kDefaultLimit);
    }
    const double step = kControlPeriod > 0.0 ? 3.0 * kControlPeriod : 1.0;
    if (target > currentLimit) {
      currentLimit = std::fmin(target, currentLimit + step);
    } else if (target < currentLimit) {
      currentLimit = std::fmax(target, currentLimit - step);
    }
  }
  // Applied last, so it bypasses the stepping above.
  if (override) currentLimit = 1.0;
}

void SpeedLimitHandlerH5::requestSpeed(double limit, uint64_t time) {
  requestedLimit = limit;
  requestTime = time;
  requestActive = true;
}

}  // namespace safety
