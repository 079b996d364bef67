#include "driverH5/dev/RobotModeHandler.h"

#include <sstream>

#include "utility/Log.h"
#include "vkcontrol/configuration/IBaseFilterBoardConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"

namespace dev {

namespace {

// The mode that the previous update of any handler computed; chooses the
// change logs only.
std::atomic<int32_t> sharedPreviousMode{0};

bool isOneOf(int32_t m, std::initializer_list<int32_t> set) {
  for (int32_t v : set)
    if (v == m) return true;
  return false;
}

}  // namespace

const char* deviceModeToString(int32_t mode) {
  switch (mode) {
    case 0: return "UNDEFINED";
    case 1: return "NOT_RESPONDING";
    case 232: return "CRITICAL_FAULT";
    case 233: return "JOINT_BRAKE_FAILURE_IDLE";
    case 234: return "JOINT_PARKING_IN_VIOLATION";
    case 235: return "RESET";
    case 236: return "JOINT_PARKING";
    case 237: return "JOINT_BRAKE_FAILURE";
    case 238: return "JOINT_BACKDRIVE";
    case 239: return "POWER_OFF";
    case 240: return "JOINT_READY_FOR_POWER_OFF";
    case 245: return "SELF_DIAGNOSTIC";
    case 246: return "JOINT_BRAKE_RELEASE";
    case 247: return "BOOTING";
    case 251: return "VIOLATION";
    case 252: return "FAULT";
    case 253: return "RUNNING";
    case 255: return "IDLE";
    default: return "Undefined_DeviceMode";
  }
}

const char* robotModeToString(int32_t mode) {
  switch (mode) {
    case -1: return "ROBOT_MODE_NO_CONTROLLER";
    case 0: return "ROBOT_MODE_DISCONNECTED";
    case 1: return "ROBOT_MODE_CONFIRM_SAFETY";
    case 2: return "ROBOT_MODE_BOOTING";
    case 3: return "ROBOT_MODE_POWER_OFF";
    case 4: return "ROBOT_MODE_POWER_ON";
    case 5: return "ROBOT_MODE_IDLE";
    case 6: return "ROBOT_MODE_BACKDRIVE";
    case 7: return "ROBOT_MODE_RUNNING";
    case 8: return "ROBOT_MODE_UPDATING";
    case 9: return "ROBOT_MODE_POWERING_OFF";
    case 10: return "ROBOT_MODE_ARM_BOOTING";
    case 11: return "ROBOT_MODE_ARM_UPDATING";
    default: return "Undefined_RobotMode";
  }
}

RobotModeHandler::RobotModeHandler(const configuration::IJointConf& joints,
                                   const configuration::IToolConf& tool,
                                   const configuration::IBaseFilterBoardConf& baseFilterBoard)
    : joints_(joints), tool_(tool), baseFilterBoard_(baseFilterBoard) {}

int32_t RobotModeHandler::getReportedMode() const {
  const int32_t mode = robotMode_.load();
  if (mode == 10) return 2;
  if (mode == 11) return 8;
  return mode;
}

bool RobotModeHandler::isPoweredOnOrArmActive() const {
  return isPowerOn() || isArmUpdating() || isArmBootingOrIdleToRunning();
}
bool RobotModeHandler::isIdleToRunning() const { return isIdle() || isBackdrive() || isRunning(); }
bool RobotModeHandler::isArmBootingOrIdleToRunning() const { return isArmBooting() || isIdleToRunning(); }

bool RobotModeHandler::isDeviceOff(int32_t mode) { return isOneOf(mode, {0, 1, 239, 245}); }
bool RobotModeHandler::isUpdatingAny() const { return isUpdating() || isArmUpdating(); }

void RobotModeHandler::resetSharedPreviousModeForTest() { sharedPreviousMode.store(0); }

void RobotModeHandler::updateRobotMode(int32_t bootloaderStatus, int32_t toolMode, int32_t bfbMode,
                                       const JointModes& jointModes, int32_t scbMode,
                                       int32_t scbRobotState, float robotVoltage,
                                       bool confirmationPending) {
  // 1. Joints.
  bool jointsIdleOrRunning = true;
  bool jointsRunning = true;
  bool noJoints = true;
  bool violation = false;
  bool backdrive = false;
  bool powered = false;
  for (int i = 0; i < 6; ++i) {
    const int32_t m = jointModes[static_cast<size_t>(i)];
    const bool absent = !joints_.isJointPresent(i);
    const bool offAbsent = isDeviceOff(m) && absent;
    noJoints = noJoints && offAbsent;
    if (!isOneOf(m, {246, 253, 255}) && !offAbsent) jointsIdleOrRunning = false;
    jointsRunning = jointsRunning && (m == 253 || offAbsent);
    violation = violation || m == 234 || m == 251;
    backdrive = backdrive || m == 238;
    powered = powered || (!absent && isOneOf(m, {234, 236, 237, 246, 251, 253, 255}));
  }

  // 2., 3. Tool and base filter board: an off-like board counts when the
  // configuration says it is not expected.
  auto board = [](int32_t mode, bool ignoreMissing, bool& idleOrRunning, bool& running) {
    if (mode == 253 || mode == 255) {
      idleOrRunning = true;
      running = mode == 253;
    } else if (isDeviceOff(mode)) {
      idleOrRunning = ignoreMissing;
      running = ignoreMissing;
    } else {
      idleOrRunning = false;
      running = false;
    }
  };
  bool toolIdleOrRunning = false, toolRunning = false;
  board(toolMode, tool_.getIgnoreMissingTool() != 0, toolIdleOrRunning, toolRunning);
  bool bfbIdleOrRunning = false, bfbRunning = false;
  board(bfbMode, baseFilterBoard_.ignoreMissingBaseFilterBoard(), bfbIdleOrRunning, bfbRunning);

  // 4. Safety control board.
  const bool scbIdleOrRunning = isOneOf(scbRobotState, {3, 4, 5}) || noJoints;
  const bool scbRunning = scbRobotState == 5;

  // 5.
  const bool air = jointsIdleOrRunning && toolIdleOrRunning && bfbIdleOrRunning && scbIdleOrRunning;
  const bool ar = jointsRunning && toolRunning && bfbRunning && scbRunning;
  const bool airPrev = allDevicesInIdleOrRunningModePrev_.load();
  const bool arPrev = allDevicesInRunningModePrev_.load();

  // 6., 7.
  bool fromPowerRules = false;  // rules 7.4 to 7.6 decided
  auto cascade = [&](bool brakeFailure) -> int32_t {
    if (violation && robotVoltage > 40.0f) return 7;
    if (backdrive) return 6;
    if (air || airPrev) return (!brakeFailure && (ar || arPrev)) ? 7 : 5;
    fromPowerRules = true;
    if (robotVoltage < 40.0f && !powered) return 3;
    if (brakeFailure) return 5;
    return 4;
  };
  int32_t mode;
  if (scbMode == 9 || scbMode == 10 || scbMode == 11) {
    if (bootloaderStatus == 6) mode = 11;
    else if (bootloaderStatus == 1) mode = 10;
    else mode = cascade(true);
  } else if (bootloaderStatus == 6) {
    mode = scbMode > 1 ? 11 : 8;
  } else if (bootloaderStatus == 1) {
    mode = scbMode > 1 ? 10 : 2;
  } else if (scbMode == 0) {
    mode = 0;
  } else if (scbMode == 1) {
    mode = confirmationPending ? 1 : 2;
  } else {
    mode = cascade(false);
  }

  // 8. Logs.
  if (air != airPrev && !fromPowerRules) {
    utility::log(utility::LOG_INFO,
                 "RobotModeHandler::%s detected change on -- allDevicesInIdleOrRunningMode: %d, "
                 "allDevicesInIdleOrRunningModePrev: %d",
                 "updateRobotMode", air ? 1 : 0, airPrev ? 1 : 0);
  }
  const int32_t previous = sharedPreviousMode.load();
  if ((mode == 4 && previous == 7) || (mode == 7 && previous == 4)) {
    std::ostringstream reason;
    reason << "bootloaderStatus: " << bootloaderStatus << " "
           << "toolMode: " << deviceModeToString(toolMode) << " "
           << "bfbMode: " << deviceModeToString(bfbMode) << " "
           << "jointModes: ";
    for (int32_t m : jointModes) reason << deviceModeToString(m) << ", ";
    reason << "scbMode: " << scbMode << " "
           << "scbRobotState: " << scbRobotState << " "
           << "robotVoltage: " << robotVoltage;
    if (mode == 4)
      utility::log(utility::LOG_INFO, "Robot mode changed ROBOT_MODE_RUNNING -> ROBOT_MODE_POWER_ON reason: %s",
                   reason.str().c_str());
    else
      utility::log(utility::LOG_INFO, "Robot mode changed ROBOT_MODE_POWER_ON -> ROBOT_MODE_RUNNING reason: %s",
                   reason.str().c_str());
  }

  // 9. Store.
  allJointsIdleOrRunning_.store(jointsIdleOrRunning);
  allDevicesInIdleOrRunningModePrev_.store(air);
  allDevicesInRunningModePrev_.store(ar);
  robotMode_.store(mode);
  sharedPreviousMode.store(mode);
}

}  // namespace dev
