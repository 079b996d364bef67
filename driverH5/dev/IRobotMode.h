#pragma once
// dev::IRobotMode: the robot mode of a device, as the rest of the controller
// asks for it. Raw modes: -1 NO_CONTROLLER, 0 DISCONNECTED, 1 CONFIRM_SAFETY,
// 2 BOOTING, 3 POWER_OFF, 4 POWER_ON, 5 IDLE, 6 BACKDRIVE, 7 RUNNING,
// 8 UPDATING, 9 POWERING_OFF, 10 ARM_BOOTING, 11 ARM_UPDATING.
//
// The order of the operations is fixed.

#include <cstdint>

namespace dev {

class IRobotMode {
 public:
  virtual ~IRobotMode() = default;
  // The mode the clients see: 10 (ARM_BOOTING) as 2, 11 (ARM_UPDATING) as 8.
  virtual int32_t getReportedMode() const = 0;
  // The mode as kept.
  virtual int32_t getInternalMode() const = 0;
  virtual bool isNoController() const = 0;
  virtual bool isDisconnected() const = 0;
  virtual bool isConfirmSafety() const = 0;
  virtual bool isPowerOff() const = 0;
  virtual bool isBooting() const = 0;
  virtual bool isArmBooting() const = 0;
  virtual bool isPowerOn() const = 0;
  virtual bool isIdle() const = 0;
  virtual bool isBackdrive() const = 0;
  virtual bool isRunning() const = 0;
  virtual bool isUpdating() const = 0;
  virtual bool isArmUpdating() const = 0;
  virtual bool isPoweringOff() const = 0;
  // 4 or 11, or isArmBootingOrIdleToRunning.
  virtual bool isPoweredOnOrArmActive() const = 0;
  // 5, 6 or 7.
  virtual bool isIdleToRunning() const = 0;
  // 10, or isIdleToRunning.
  virtual bool isArmBootingOrIdleToRunning() const = 0;
  virtual bool areAllJointsIdleOrRunning() const = 0;

  // Names other components use for the operations above.
  int32_t getReportedRobotMode() const { return getReportedMode(); }
  bool isArmPowered() const { return isPoweredOnOrArmActive(); }
};

}  // namespace dev
