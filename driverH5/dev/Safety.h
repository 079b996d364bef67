#pragma once
// dev::Safety: the arm-level safety signals that the safety control board
// puts on its configurable outputs when the safety configuration assigns a
// function to them, and the cycle's safety status record for the board's
// command message.
//
// Per cycle, on the link's send thread: updateMoving, updateSafetyOutputs,
// getScbSafetyStatus, in this order. The queries may be called from the
// device's thread.

#include <atomic>
#include <cstdint>

#include "driverH5/dev/ScbSafetyStatus.h"

namespace safety {
class ISafetyCRC;
}

namespace dev {

class SCB;
class ITPInput;
class IArmStatus;
class IRobotMode;
class IOperationalMode;
namespace safetymode {
class ISafetyStopAccessor;
class ISafetyLimitAccessor;
}  // namespace safetymode

class Safety {
 public:
  // Cycles (at 500 Hz) that the arm counts as moving after its last moving
  // cycle.
  static constexpr uint64_t kMovingCycles = 500;
  static constexpr double kSafeHomeSpeedTolerance = 0.001;
  static constexpr double kSafeHomePositionTolerance = 0.017;

  // The arm status may be null (then the arm is never at safe home).
  Safety(const safety::ISafetyCRC& setup, SCB& board, const ITPInput& teachPendant,
         const safetymode::ISafetyStopAccessor& stops, const safetymode::ISafetyLimitAccessor& limits,
         IArmStatus* armStatus);
  virtual ~Safety() = default;
  Safety(const Safety&) = delete;
  Safety& operator=(const Safety&) = delete;

  // No fault, violation, emergency, safeguard or three-position-enabling
  // stop (a protective stop does not count).
  virtual bool isNotStopping() const;
  // Within 500 cycles of the last moving cycle.
  virtual bool isMoving() const;
  virtual bool isReducedMode() const;
  virtual bool isAtSafeHome(const IRobotMode& robotMode) const;

  void updateMoving(bool moving, const IRobotMode& robotMode);
  void updateSafetyOutputs(const IRobotMode& robotMode);
  ScbSafetyStatus getScbSafetyStatus(const IRobotMode& robotMode, const IOperationalMode& operationalMode) const;
  bool isThreePositionEnablingPressed() const;

  // The two configurable outputs of safety-plane output group 0-3.
  static constexpr unsigned firstPortOfPlaneGroup(unsigned group) { return 2 * group; }

 private:
  void drivePair(std::size_t entryA, bool level);

  const safety::ISafetyCRC& setup_;
  SCB& board_;
  const ITPInput& teachPendant_;
  const safetymode::ISafetyStopAccessor& stops_;
  const safetymode::ISafetyLimitAccessor& limits_;
  std::atomic<uint64_t> movementCounter_{0};
  IArmStatus* armStatus_;
};

}  // namespace dev
