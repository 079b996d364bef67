/*
 * Answers the grouped robot-mode questions and assembles the safety status from the one stored
 * mode value in each class, so no separate flags have to be kept in step.
 */
#include "driverH5/dev/simulated/SimulatedModes.h"

namespace dev {

// Folds the arm's own phases into the general ones: 10 is reported as 2 and 11 as 8, while
// getInternalMode still gives 10 or 11.
int32_t SimulationRobotMode::getReportedMode() const {
  const int32_t m = mode();
  if (m == ROBOT_MODE_ARM_BOOTING) return ROBOT_MODE_BOOTING;
  if (m == ROBOT_MODE_ARM_UPDATING) return ROBOT_MODE_UPDATING;
  return m;
}

bool SimulationRobotMode::isIdleToRunning() const { return isIdle() || isBackdrive() || isRunning(); }

bool SimulationRobotMode::isArmBootingOrIdleToRunning() const { return isArmBooting() || isIdleToRunning(); }

bool SimulationRobotMode::isPoweredOnOrArmActive() const {
  return isPowerOn() || isUpdating() || isArmBootingOrIdleToRunning();
}

safetymode::SafetyStatus SimulationSafetyStopAccessor::getSafetyStatus() const {
  safetymode::SafetyStatus status;
  status.protectiveStopped = isProtectiveStopped();
  status.threePositionEnablingStopped = false;
  status.safeguardStopped = isAnySafeguardStopped();
  status.emergencyStopped = isAnyEmergencyStopped();
  status.violation = false;
  status.fault = isFault();
  status.safetyMode = getSafetyMode();
  return status;
}

}  // namespace dev
