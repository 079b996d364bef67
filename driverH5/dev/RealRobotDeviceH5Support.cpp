/*
 * Compares the joint angles measured after start-up with the stored ones and raises a protective
 * stop on a mismatch; it also translates board mode codes and thins out repeated firmware progress
 * values. Only the check and the progress reporter keep state between calls. The check's flags
 * carry a mismatch from the receive that raised the stop to the later one that finds it reset. In
 * between, the checked modes leave the stored angles untouched.
 */
#include "driverH5/dev/RealRobotDeviceH5Support.h"

#include <cmath>

#include "message/FirmwareUpdateMessage.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ILastConf.h"

namespace dev {

namespace {
constexpr int32_t kModeIdle = 5;
constexpr int32_t kModeBackdrive = 6;
constexpr int32_t kModeRunning = 7;
constexpr int32_t kModeArmBooting = 10;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

int translateBoardMode(int boardMode) {
  switch (boardMode) {
    case 232:
      return 252;
    case 233:
    case 237:
      return 254;
    case 234:
      return 251;
    case 235:
    case 236:
    case 238:
    case 239:
    case 240:
    case 245:
    case 246:
    case 247:
    case 251:
    case 252:
    case 253:
    case 255:
      return boardMode;
    default:
      return 245;
  }
}

// The fold brings angles on either side of the wrap together: 3.1 and -3.1 are 6.2 apart, and pi -
// |6.2 - pi| gives about 0.083. It covers inputs up to 2 pi apart.
double StartupPositionCheck::angleDifference(double a, double b) { return kPi - std::fabs(std::fabs(a - b) - kPi); }

void StartupPositionCheck::step(int32_t robotMode, const math::Q& measured, bool ignoreMissingJoints,
                                configuration::ILastConf& lastConf, const double* homeOffsets,
                                IPositionCheckStops& stops) {
  if (robotMode == kModeRunning || robotMode == kModeIdle || robotMode == kModeBackdrive) {
    const math::Vector6d last = lastConf.getLastSeenJointAngles();
    std::array<double, 6> d{};
    double largest = 0.0;
    for (unsigned i = 0; i < 6; ++i) {
      d[i] = angleDifference(measured.angles[i], last[i]);
      if (d[i] > largest) largest = d[i];
    }
    bool checkDone = false;
    if (disagreementActive_.load()) {
      // The user has reset the stop: the measured positions count from now.
      if (stops.isProtectiveStopped()) return;
      disagreementActive_.store(false);
      // Skips the comparison for this receive: the stored angles still differ and would raise the
      // stop again. The block below then stores the measured ones for the next receive to compare
      // with.
      checkDone = true;
    }
    if (!checkDone) {
      // A pending zeroing of all joints also suppresses the stop, because the stored angles are
      // about to be replaced. With the 0.17 limit, a joint stored at 1.00 and measured at 1.20
      // stops the arm, while 1.10 passes.
      if (largest > kLimit && !ignoreMissingJoints && lastConf.isLastSeenJointPositionsValid() &&
          !zeroedAll_.load()) {
        stops.protectiveStop(kErrorCode, kErrorSubCode);
        disagreementActive_.store(true);
        utility::log(utility::LOG_WARNING, "Last seen joint positions before shutdown: [%f, %f, %f, %f, %f, %f]",
                     last[0], last[1], last[2], last[3], last[4], last[5]);
        utility::log(utility::LOG_WARNING, "First measured joint positions after startup: [%f, %f, %f, %f, %f, %f]",
                     measured.angles[0], measured.angles[1], measured.angles[2], measured.angles[3],
                     measured.angles[4], measured.angles[5]);
        utility::log(utility::LOG_WARNING, "Calculated angle difference: [%f, %f, %f, %f, %f, %f]", d[0], d[1], d[2],
                     d[3], d[4], d[5]);
      }
      lastConf.setJointPositionLimitsIsInfiniteALDERwrist3(stops.isWrist3PositionLimitInfinite());
    }
    // A mismatch raised just above must not reach this block, or the measured angles would
    // overwrite the stored ones before anyone has acknowledged the stop.
    if (!disagreementActive_.load()) {
      for (unsigned i = 0; i < 6; ++i) {
        lastConf.setLastSeenJointAngle(i, measured.angles[i]);
        lastConf.setLastSeenRevolution(i, measured.revolutions[i]);
      }
      lastConf.setLastSeenJointPositionsValid(true);
    }
  } else {
    if (disagreementActive_.load() && stops.isProtectiveStopped()) {
      disagreementActive_.store(false);
      stops.resetProtectiveStop();
    }
    // The flag is cleared last, after all six joints are replaced and marked valid, so the
    // comparison stays suppressed until the new values are in place.
    if (zeroedAll_.load()) {
      for (unsigned i = 0; i < 6; ++i) {
        lastConf.setLastSeenJointAngle(i, homeOffsets != nullptr ? homeOffsets[i] : 0.0);
        lastConf.setLastSeenRevolution(i, 0);
      }
      lastConf.setLastSeenJointPositionsValid(true);
      zeroedAll_.store(false);
    }
  }
  if (robotMode == kModeArmBooting) zeroRequested_.store(false);
}

bool FirmwareProgressReporter::report(double progressPercent, int32_t bootLoaderStatus,
                                      message::FirmwareUpdateMessage& out) {
  // The cast drops the fraction, so 41.2 and 41.9 both count as 41 and as unchanged.
  const int8_t p = static_cast<int8_t>(progressPercent);
  // reported_ lets a first value of 0 through although lastProgress_ also starts at 0. After a
  // report, 70 equal values are held back and the 71st is sent again.
  if (reported_ && p == lastProgress_) {
    ++repeats_;
    if (repeats_ <= kRepeatLimit) {
      out.setProgress(0, 0);  // nothing new to report
      return bootLoaderStatus != kUpdatingStatus;
    }
  }
  out.setProgress(1, static_cast<uint8_t>(p));
  repeats_ = 0;
  lastProgress_ = p;
  reported_ = true;
  return bootLoaderStatus != kUpdatingStatus;
}

}  // namespace dev
