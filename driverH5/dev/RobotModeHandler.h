#pragma once
// dev::RobotModeHandler: one robot mode from the states the arm's boards
// report every control cycle (boot loader, tool, base filter board, six
// joints, safety control board, arm voltage). The link's per-cycle read
// calls updateRobotMode; every other thread asks through dev::IRobotMode.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/dev/IRobotMode.h"

namespace configuration {
class IJointConf;
class IToolConf;
class IBaseFilterBoardConf;
}  // namespace configuration

namespace dev {

// The name of a board mode code ("RUNNING", "IDLE", ...); any other code
// "Undefined_DeviceMode".
const char* deviceModeToString(int32_t mode);
// The name of a robot mode code -1..11 ("ROBOT_MODE_RUNNING", ...); any
// other code "Undefined_RobotMode".
const char* robotModeToString(int32_t mode);

class RobotModeHandler : public IRobotMode {
 public:
  using JointModes = std::array<int32_t, 6>;

  RobotModeHandler(const configuration::IJointConf& joints, const configuration::IToolConf& tool,
                   const configuration::IBaseFilterBoardConf& baseFilterBoard);
  ~RobotModeHandler() override = default;
  RobotModeHandler(const RobotModeHandler&) = delete;
  RobotModeHandler& operator=(const RobotModeHandler&) = delete;

  int32_t getReportedMode() const override;
  int32_t getInternalMode() const override { return robotMode_.load(); }
  bool isNoController() const override { return is(-1); }
  bool isDisconnected() const override { return is(0); }
  bool isConfirmSafety() const override { return is(1); }
  bool isPowerOff() const override { return is(3); }
  bool isBooting() const override { return is(2); }
  bool isArmBooting() const override { return is(10); }
  bool isPowerOn() const override { return is(4); }
  bool isIdle() const override { return is(5); }
  bool isBackdrive() const override { return is(6); }
  bool isRunning() const override { return is(7); }
  bool isUpdating() const override { return is(8); }
  bool isArmUpdating() const override { return is(11); }
  bool isPoweringOff() const override { return is(9); }
  bool isPoweredOnOrArmActive() const override;
  bool isIdleToRunning() const override;
  bool isArmBootingOrIdleToRunning() const override;
  bool areAllJointsIdleOrRunning() const override { return allJointsIdleOrRunning_.load(); }

  // Once per control cycle: bootloaderStatus 1 while the boards boot, 6
  // while a firmware update runs; scbMode the safety board's combined mode
  // (0 disconnected, 1 initialising, 2 running, 9-11 brake failures);
  // scbRobotState processor B's robot state.
  void updateRobotMode(int32_t bootloaderStatus, int32_t toolMode, int32_t bfbMode,
                       const JointModes& jointModes, int32_t scbMode, int32_t scbRobotState,
                       float robotVoltage, bool confirmationPending);

  // 0 UNDEFINED, 1 NOT_RESPONDING, 239 POWER_OFF, 245 SELF_DIAGNOSTIC.
  static bool isDeviceOff(int32_t mode);
  // 8 or 11.
  bool isUpdatingAny() const;

  // Test only: the mode that the previous update of any handler computed
  // goes back to 0.
  static void resetSharedPreviousModeForTest();

 private:
  bool is(int32_t mode) const { return robotMode_.load() == mode; }

  std::atomic<bool> allDevicesInIdleOrRunningModePrev_{false};
  std::atomic<bool> allDevicesInRunningModePrev_{false};
  std::atomic<bool> allJointsIdleOrRunning_{false};
  std::atomic<int32_t> robotMode_{0};
  const configuration::IJointConf& joints_;
  const configuration::IToolConf& tool_;
  const configuration::IBaseFilterBoardConf& baseFilterBoard_;
};

}  // namespace dev
