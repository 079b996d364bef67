#include "driverH5/dev/Safety.h"

#include <cmath>

#include "driverH5/dev/IArmStatus.h"
#include "driverH5/dev/IOperationalMode.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyLimitAccessor.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/ITPInput.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/safety/Setup.h"

namespace dev {

Safety::Safety(const safety::ISafetyCRC& setup, SCB& board, const ITPInput& teachPendant,
               const safetymode::ISafetyStopAccessor& stops, const safetymode::ISafetyLimitAccessor& limits,
               IArmStatus* armStatus)
    : setup_(setup), board_(board), teachPendant_(teachPendant), stops_(stops), limits_(limits),
      armStatus_(armStatus) {}

bool Safety::isNotStopping() const {
  return !(stops_.isFault() || stops_.isViolation() || stops_.isAnyEmergencyStopped() ||
           stops_.isAnySafeguardStopped() || stops_.isThreePositionEnablingStopped());
}

bool Safety::isMoving() const { return movementCounter_.load() < kMovingCycles; }

bool Safety::isReducedMode() const {
  const int32_t limitState = board_.getLimitState();
  return limits_.isReduced() || board_.isReducedModeIndicated() || board_.getSafetyInputFlags()[1] ||
         limitState == 3 || limitState == 5;
}

bool Safety::isAtSafeHome(const IRobotMode& robotMode) const {
  const int32_t mode = robotMode.getInternalMode();
  if (mode != 5 && mode != 7) return false;
  if (armStatus_ == nullptr) return false;
  const math::Vector6d speeds = armStatus_->getTargetJointSpeeds(0);
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(speeds[i]) <= kSafeHomeSpeedTolerance)) return false;
  const math::Q actual = armStatus_->getActualJointPositions();
  const math::Vector6d a = actual.toVector();
  const math::Vector6d home = setup_.getSafeHomePosition().toVector();
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(a[i] - home[i]) <= kSafeHomePositionTolerance)) return false;
  return setup_.isSafeHomeEnabled();
}

void Safety::updateMoving(bool moving, const IRobotMode& robotMode) {
  if (robotMode.isPoweredOnOrArmActive() && moving)
    movementCounter_.store(0);
  else
    movementCounter_.fetch_add(1);
}

void Safety::drivePair(std::size_t entryA, bool level) {
  const safety::SafetyIOConfiguration& io = setup_.getSafetyIOConfiguration();
  board_.setConfigurableDigitalOutput(io.entry(entryA).number, level);
  board_.setConfigurableDigitalOutput(io.entry(entryA + 1).number, level);
}

void Safety::updateSafetyOutputs(const IRobotMode& robotMode) {
  using namespace safety::io;
  const safety::SafetyIOConfiguration& io = setup_.getSafetyIOConfiguration();
  if (io.isSystemEmergencyStopOutputConfigured())
    drivePair(SYSTEM_EMERGENCY_STOP_OUTPUT, !stops_.isRobotEmergencyStopped());
  const bool reduced = isReducedMode();
  if (io.isReducedModeOutputConfigured()) drivePair(REDUCED_MODE_OUTPUT, !reduced);
  if (io.isNotReducedModeOutputConfigured()) drivePair(NOT_REDUCED_MODE_OUTPUT, reduced);
  if (io.isRobotNotStoppingOutputConfigured()) drivePair(ROBOT_NOT_STOPPING_OUTPUT, !isNotStopping());
  if (io.isRobotMovingOutputConfigured()) drivePair(ROBOT_MOVING_OUTPUT, !isMoving());
  if (io.isSafeHomeOutputConfigured()) drivePair(SAFE_HOME_OUTPUT, isAtSafeHome(robotMode));

  // Safety planes: each configured plane names an output group 0-3 by its
  // first output value; a group is triggered when any of its planes is.
  // Group k drives the configurable outputs 2k and 2k+1, the pairs the
  // safety configuration names, so that no two groups share an output.
  bool groupUsed[4] = {false, false, false, false};
  bool groupTriggered[4] = {false, false, false, false};
  for (uint8_t plane = 0; plane < 8; ++plane) {
    if (!io.isPlaneOutputConfigured(plane)) continue;
    const uint8_t group = io.entry(PLANE_OUTPUT_A + plane).number;
    if (group > 3) continue;
    groupUsed[group] = true;
    if (board_.isPlaneTriggered(plane)) groupTriggered[group] = true;
  }
  for (unsigned group = 0; group < 4; ++group) {
    if (!groupUsed[group]) continue;
    board_.setConfigurableDigitalOutput(firstPortOfPlaneGroup(group), !groupTriggered[group]);
    board_.setConfigurableDigitalOutput(firstPortOfPlaneGroup(group) + 1, !groupTriggered[group]);
  }

  const bool enablingStopped = stops_.isThreePositionEnablingStopped();
  if (io.isThreePositionEnablingOutputConfigured()) drivePair(THREE_POSITION_ENABLING_OUTPUT, !enablingStopped);
  if (io.isNotThreePositionEnablingOutputConfigured())
    drivePair(NOT_THREE_POSITION_ENABLING_OUTPUT, enablingStopped);
}

ScbSafetyStatus Safety::getScbSafetyStatus(const IRobotMode& robotMode,
                                           const IOperationalMode& operationalMode) const {
  ScbSafetyStatus s;
  s.fault = stops_.isFault();
  s.violation = stops_.isViolation();
  s.robotEmergencyStopped = stops_.isRobotEmergencyStopped();
  s.systemEmergencyStopped = stops_.isSystemEmergencyStopped();
  s.threePositionEnablingStopped = stops_.isThreePositionEnablingStopped();
  s.safeguardStopped = stops_.isSafeguardStopped();
  s.automaticModeSafeguardStopped = stops_.isAutomaticModeSafeguardStopped();
  s.anyFault = s.fault;
  s.anyViolationOrEmergencyStop = s.violation || s.robotEmergencyStopped || s.systemEmergencyStopped;
  s.anySafeguardOrEnablingStop = s.threePositionEnablingStopped || s.safeguardStopped || s.automaticModeSafeguardStopped;
  s.reducedMode = isReducedMode();
  s.moving = isMoving();
  s.atSafeHome = isAtSafeHome(robotMode);
  s.limitState = board_.getLimitState();
  s.operationalMode = operationalMode.getOperationalMode();
  return s;
}

bool Safety::isThreePositionEnablingPressed() const {
  const bool inputsConfigured = setup_.getSafetyIOConfiguration().isThreePositionEnablingInputConfigured();
  if (setup_.getUseTP3PE()) {
    if (!inputsConfigured) {
      if (teachPendant_.getInputType() == 2) return teachPendant_.getStatusFlag2();
      return true;
    }
    if (teachPendant_.getInputType() == 2 && !teachPendant_.getStatusFlag2()) return false;
  } else if (!inputsConfigured) {
    return true;
  }
  return board_.getSafetyInputFlags()[2];
}

}  // namespace dev
