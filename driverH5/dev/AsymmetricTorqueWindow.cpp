/*
 * Chooses a joint's lower and upper torque bound separately, from how far its angle moved over the
 * ring and how long each side has been free of motion. Both public interval calls run the same
 * decision with different limits. They also share the two side timers, so a restart made by one
 * call counts for the other.
 */
#include "driverH5/dev/AsymmetricTorqueWindow.h"

#include <algorithm>

namespace dev {

void AsymmetricTorqueWindow::pushMeasuredAngle(double angle) {
  index_ = (index_ + 1) % RING;
  // The slot still holds the oldest angle of the ring, so it is read before the next line
  // overwrites it.
  delta_ = angle - angles_[static_cast<size_t>(index_)];
  angles_[static_cast<size_t>(index_)] = angle;
}

AsymmetricTorqueWindow::Interval AsymmetricTorqueWindow::torqueWindowInterval(int32_t commandMode, bool still,
                                                                              double x, uint64_t nowUs) {
  return interval(WINDOW_FACTOR * torqueLimit_, commandMode, still, x, nowUs);
}

AsymmetricTorqueWindow::Interval AsymmetricTorqueWindow::torqueCommandInterval(int32_t commandMode, bool still,
                                                                               double x, uint64_t nowUs) {
  return interval(COMMAND_FACTOR * torqueLimit_, commandMode, still, x, nowUs);
}

double AsymmetricTorqueWindow::clamp(const Interval& interval, double value) {
  return std::max(interval.first, std::min(interval.second, value));
}

AsymmetricTorqueWindow::Interval AsymmetricTorqueWindow::interval(double limit, int32_t commandMode, bool still,
                                                                  double x, uint64_t t) {
  // Unsigned differences: a time before the stored one counts as long ago.
  const auto rested = [t](uint64_t since) { return t - since >= HOLD_TIME_US; };
  if (!enabled_ || commandMode != 2) {
    lastLowerTime_ = t;
    lastUpperTime_ = t;
    return {-x, x};
  }
  // Moving down restarts only the lower timer while still is set; the upper side may stay widened.
  if (delta_ < -MOTION_THRESHOLD) {
    lastLowerTime_ = t;
    if (still) return {-x, rested(lastUpperTime_) ? limit : x};
    lastUpperTime_ = t;
    return {-x, x};
  }
  if (!still) {
    lastLowerTime_ = t;
    lastUpperTime_ = t;
    return {-x, x};
  }
  // With limit 130, x 40 and a lower timer of 1000000, the bound is -40 at t = 1030999 and -130
  // from t = 1031000.
  const double lower = rested(lastLowerTime_) ? -limit : -x;
  if (delta_ > MOTION_THRESHOLD) {
    lastUpperTime_ = t;
    return {lower, x};
  }
  return {lower, rested(lastUpperTime_) ? limit : x};
}

}  // namespace dev
