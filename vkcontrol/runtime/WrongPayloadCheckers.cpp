/*
 * Compares measured motor currents and joint positions with what the assumed payload predicts. The
 * current check runs once, on the change from idle to running, and raises a device fault itself.
 * The freedrive check only answers whether the joints drifted: start() sets the reference, check()
 * compares with it, and tick() counts the window down until check() returns false whatever the
 * position.
 */
#include "vkcontrol/runtime/WrongPayloadCheckers.h"

#include <cmath>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "utility/Log.h"

namespace runtime {

namespace {

constexpr std::uint8_t kRuntimeSource = 253;
constexpr int kRobotModeIdle = 5;

void logCurrents(const char* format, const math::Vector6d& v) {
  utility::log(utility::LOG_ERROR, format, v[0], v[1], v[2], v[3], v[4], v[5]);
}

}  // namespace

WrongPayloadChecker::WrongPayloadChecker(dev::RealRobotDevice& device) : device_(device) {}

WrongPayloadChecker::~WrongPayloadChecker() = default;

bool WrongPayloadChecker::currentsOutsideWindow(const math::Vector6d& minimum, const math::Vector6d& maximum,
                                                const math::Vector6d& target, const math::Vector6d& actual,
                                                double factor) {
  for (unsigned j = 0; j < 6; ++j) {
    // With target 5, minimum 0 and factor 0.9 the lower bound is 5 + 0.9 * (0 - 5) = 0.5; a
    // maximum of 10 gives 9.5.
    const double lower = target[j] + factor * (minimum[j] - target[j]);
    const double upper = target[j] + factor * (maximum[j] - target[j]);
    // A current that is not a number lies in no window.
    if (!(actual[j] >= lower && actual[j] <= upper)) return true;
  }
  return false;
}

void WrongPayloadChecker::robotModeChangedToRunning(const int& previousMode) {
  if (previousMode != kRobotModeIdle) return;
  const math::Vector6d minimum = device_.getMinimumCurrents();
  const math::Vector6d maximum = device_.getMaximumCurrents();
  const math::Vector6d target = device_.getTargetCurrents();
  const math::Vector6d actual = device_.getActualCurrents();
  if (!currentsOutsideWindow(minimum, maximum, target, actual, WINDOW_FACTOR)) return;
  device_.raiseFault(kRuntimeSource, CANNOT_MAINTAIN_POSITION, 0);
  logCurrents("Minimum current: [%f, %f, %f, %f, %f, %f]", minimum);
  logCurrents("Maximum current: [%f, %f, %f, %f, %f, %f]", maximum);
  logCurrents("Target current: [%f, %f, %f, %f, %f, %f]", target);
  logCurrents("Actual current: [%f, %f, %f, %f, %f, %f]", actual);
}

WrongPayloadCheckerFreedrive::WrongPayloadCheckerFreedrive()
    : windowLength_(static_cast<std::uint32_t>(WINDOW_SECONDS / dev::getControlPeriod())) {}

WrongPayloadCheckerFreedrive::~WrongPayloadCheckerFreedrive() = default;

void WrongPayloadCheckerFreedrive::start(const math::Vector6d& q) {
  // True only after at least one tick() of an open window. Keeping the reference then means
  // repeated starts cannot hide a slow drift by moving the zero point along.
  if (remaining_ != 0 && remaining_ != windowLength_) {
    remaining_ = windowLength_;
    return;
  }
  reference_ = q;
  remaining_ = windowLength_;
}

bool WrongPayloadCheckerFreedrive::check(const math::Vector6d& q) {
  if (remaining_ == 0) return false;
  double largest = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    // Once a NaN has set largest to INFINITY, no later joint can lower it.
    const double d = std::fabs(reference_[j] - q[j]);
    // A position that is not a number counts as drift.
    if (!(d <= largest)) largest = std::isnan(d) ? INFINITY : d;
  }
  return largest > DRIFT_LIMIT;
}

std::uint32_t WrongPayloadCheckerFreedrive::tick() {
  // Stopping at zero keeps the unsigned counter from wrapping and reopening the window.
  if (remaining_ > 0) --remaining_;
  return remaining_;
}

}  // namespace runtime
