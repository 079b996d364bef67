#pragma once
// The robot mode and safety-stop state that the simulated devices hand out.
// Every transition takes effect at once.

#include <atomic>
#include <cstdint>

#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"

namespace dev {

// Robot modes and safety modes the simulated devices use.
enum SimulatedRobotMode : int32_t {
  ROBOT_MODE_NO_CONTROLLER = -1,
  ROBOT_MODE_DISCONNECTED = 0,
  ROBOT_MODE_CONFIRM_SAFETY = 1,
  ROBOT_MODE_BOOTING = 2,
  ROBOT_MODE_POWER_OFF = 3,
  ROBOT_MODE_POWER_ON = 4,
  ROBOT_MODE_IDLE = 5,
  ROBOT_MODE_BACKDRIVE = 6,
  ROBOT_MODE_RUNNING = 7,
  ROBOT_MODE_UPDATING = 8,
  ROBOT_MODE_POWERING_OFF = 9,
  ROBOT_MODE_ARM_BOOTING = 10,
  ROBOT_MODE_ARM_UPDATING = 11,
};
enum SimulatedSafetyMode : int32_t {
  SAFETY_MODE_NORMAL = 1,
  SAFETY_MODE_REDUCED = 2,
  SAFETY_MODE_PROTECTIVE_STOP = 3,
  SAFETY_MODE_SAFEGUARD_STOP = 5,
  SAFETY_MODE_VIOLATION = 8,
  SAFETY_MODE_FAULT = 9,
  SAFETY_MODE_UNDEFINED_SAFETY_MODE = 11,
};

// The robot mode as one value; other threads read it while the cycle's
// thread sets it.
class SimulationRobotMode : public IRobotMode {
 public:
  explicit SimulationRobotMode(int32_t mode = ROBOT_MODE_RUNNING) : mode_(mode) {}

  int32_t getReportedMode() const override;
  int32_t getInternalMode() const override { return mode(); }
  bool isNoController() const override { return mode() == -1; }
  bool isDisconnected() const override { return mode() == 0; }
  bool isConfirmSafety() const override { return mode() == 1; }
  bool isPowerOff() const override { return mode() == 3; }
  bool isBooting() const override { return mode() == 2; }
  bool isArmBooting() const override { return mode() == 10; }
  bool isPowerOn() const override { return mode() == 4; }
  bool isIdle() const override { return mode() == 5; }
  bool isBackdrive() const override { return mode() == 6; }
  bool isRunning() const override { return mode() == 7; }
  bool isUpdating() const override { return mode() == 8; }
  bool isArmUpdating() const override { return mode() == 11; }
  bool isPoweringOff() const override { return mode() == 9; }
  // 4, 5, 6, 7, 8 or 10: powered as the simulated devices count it.
  bool isPoweredOnOrArmActive() const override;
  bool isIdleToRunning() const override;
  bool isArmBootingOrIdleToRunning() const override;
  bool areAllJointsIdleOrRunning() const override { return isIdleToRunning(); }

  virtual void set(int32_t mode) { mode_.store(mode, std::memory_order_release); }

 private:
  int32_t mode() const { return mode_.load(std::memory_order_acquire); }
  std::atomic<int32_t> mode_;
};

// The simulated arm's robot mode. It publishes nothing: set stores the mode.
class SimulationRobotModeWithROSPublisher : public SimulationRobotMode {
 public:
  using SimulationRobotMode::SimulationRobotMode;
  void set(int32_t mode) override { SimulationRobotMode::set(mode); }
};

// The current safety mode and the one last reported as a safety-mode
// message.
class SimulationSafetyStopAccessor : public safetymode::ISafetyStopAccessor {
 public:
  bool isStopped() const override { return mode() == 3 || mode() == 9; }
  bool isProtectiveStopped() const override { return mode() == 3; }
  bool isAnySafeguardStopped() const override { return false; }
  bool isSafeguardStopped() const override { return false; }
  bool isThreePositionEnablingStopped() const override { return false; }
  bool isAnyEmergencyStopped() const override { return false; }
  bool isRobotEmergencyStopped() const override { return false; }
  bool isSystemEmergencyStopped() const override { return false; }
  bool isAutomaticModeSafeguardStopped() const override { return false; }
  bool isViolation() const override { return false; }
  bool isBrakePinFailure() const override { return false; }
  bool isFault() const override { return mode() == 9; }
  // Protective stop, three-position enabling stop (false), any safeguard
  // stop, any emergency stop, violation (false), fault, the mode.
  safetymode::SafetyStatus getSafetyStatus() const override;
  bool isFaultProtectiveStopOrViolation() const override { return mode() == 3 || mode() == 8 || mode() == 9; }

  int32_t getSafetyMode() const { return mode(); }
  void setSafetyMode(int32_t mode) { mode_.store(mode, std::memory_order_release); }
  int32_t getLastReportedMode() const { return lastReported_; }
  void setLastReportedMode(int32_t mode) { lastReported_ = mode; }

 private:
  int32_t mode() const { return mode_.load(std::memory_order_acquire); }
  std::atomic<int32_t> mode_{SAFETY_MODE_NORMAL};
  // Read and written by the thread that fetches the safety-mode messages.
  int32_t lastReported_ = SAFETY_MODE_UNDEFINED_SAFETY_MODE;
};

}  // namespace dev
