#pragma once
// What the real arm device decides by itself, apart from the objects it
// forwards to: the board mode codes it reports, the check of the joint
// positions after start-up against those last seen before the shutdown, and
// the pacing of the firmware-update progress report.

#include <array>
#include <atomic>
#include <cstdint>

#include "math/Q.h"

namespace configuration {
class ILastConf;
}
namespace message {
class FirmwareUpdateMessage;
}

namespace dev {

// The code getJointMode and getToolMode report for a board mode code:
// 232 -> 252, 233 and 237 -> 254, 234 -> 251, the codes 235, 236, 238, 239,
// 240, 245, 246, 247, 251, 252, 253 and 255 unchanged, anything else 245.
int translateBoardMode(int boardMode);

// The stop the check raises and what it asks of the safety side.
class IPositionCheckStops {
 public:
  virtual ~IPositionCheckStops() = default;
  // Protective stop with the error (through the device interface, which
  // logs it).
  virtual void protectiveStop(int code, int subCode) = 0;
  virtual bool isProtectiveStopped() = 0;
  virtual void resetProtectiveStop() = 0;
  // Whether the position limit of joint 5 (wrist 3) is infinite.
  virtual bool isWrist3PositionLimitInfinite() = 0;
};

// The check of the measured joint positions against the last seen ones,
// once per receive. The three flags are written by the cycle's thread and
// by callers of the zeroing operations: atomic bytes.
class StartupPositionCheck {
 public:
  // The single-precision 0.17 rad, as the stored limit is compared.
  static constexpr double kLimit = static_cast<double>(0.17f);
  static constexpr int kErrorCode = 161;
  static constexpr int kErrorSubCode = 0;

  // The angle between two angles folded into [0, pi]: pi - ||a - b| - pi|.
  static double angleDifference(double a, double b);

  // One receive: M the robot mode (codes of IRobotMode), q the measured
  // positions, homeOffsets the DH home offsets.
  void step(int32_t robotMode, const math::Q& measured, bool ignoreMissingJoints,
            configuration::ILastConf& lastConf, const double* homeOffsets, IPositionCheckStops& stops);

  // zeroAllJoints: the last seen positions are replaced by the home
  // offsets at the next receive outside RUNNING, IDLE and BACKDRIVE.
  void onZeroAllJoints() {
    zeroedAll_.store(true);
    zeroRequested_.store(true);
  }
  void onZeroJoint() { zeroRequested_.store(true); }

  bool isDisagreementActive() const { return disagreementActive_.load(); }
  bool isZeroedAll() const { return zeroedAll_.load(); }
  bool isZeroRequested() const { return zeroRequested_.load(); }

 private:
  std::atomic<bool> disagreementActive_{false};
  std::atomic<bool> zeroedAll_{false};
  std::atomic<bool> zeroRequested_{false};
};

// Reports the firmware-update progress when it changes, and an unchanged
// value once per 71 calls.
class FirmwareProgressReporter {
 public:
  static constexpr uint8_t kRepeatLimit = 70;
  // The boot loader's status while a firmware update runs.
  static constexpr int32_t kUpdatingStatus = 6;

  // Fills the message (or clears it when there is nothing new); false while
  // the boot loader is updating.
  bool report(double progressPercent, int32_t bootLoaderStatus, message::FirmwareUpdateMessage& out);

 private:
  int8_t lastProgress_ = 0;
  uint8_t repeats_ = 0;
  bool reported_ = false;
};

}  // namespace dev
