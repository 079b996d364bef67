#include "vkcontrol/runtime/RuntimeRobotMode.h"
#include "vkcontrol/runtime/SubscriberList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "errorcodes/ErrorBase.h"
#include "errorcodes/ErrorCodes.h"
#include "message/RobotDriverMessage.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConf.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

namespace {

constexpr std::uint8_t kPauseKind = 0;
// Below it the arm's boards are powered down.
constexpr double kPoweredVoltage = 40.0;
constexpr std::int8_t kRuntimeMachineSource = static_cast<std::int8_t>(253);
constexpr std::int32_t kWarningLevel = 2;
// The request a dropped target stands for: the brake release names its own
// (7), a power on any other (5).
std::int32_t droppedRequestOf(std::int32_t mode) {
  return mode == robot_mode::RUNNING ? robot_mode::RUNNING : robot_mode::IDLE;
}
constexpr const char* kRegisterFunction =
    "virtual void runtime::robotmode::RobotModeChangePublisher::registerSubscriber("
    "runtime::robotmode::IRobotModeChangeSubscriber*)";

}  // namespace

const char* robotModeName(std::int32_t mode) {
  switch (mode) {
    case robot_mode::NO_CONTROLLER: return "ROBOT_MODE_NO_CONTROLLER";
    case robot_mode::DISCONNECTED: return "ROBOT_MODE_DISCONNECTED";
    case robot_mode::CONFIRM_SAFETY: return "ROBOT_MODE_CONFIRM_SAFETY";
    case robot_mode::BOOTING: return "ROBOT_MODE_BOOTING";
    case robot_mode::POWER_OFF: return "ROBOT_MODE_POWER_OFF";
    case robot_mode::POWER_ON: return "ROBOT_MODE_POWER_ON";
    case robot_mode::IDLE: return "ROBOT_MODE_IDLE";
    case robot_mode::BACKDRIVE: return "ROBOT_MODE_BACKDRIVE";
    case robot_mode::RUNNING: return "ROBOT_MODE_RUNNING";
    case robot_mode::UPDATING_FIRMWARE: return "ROBOT_MODE_UPDATING_FIRMWARE";
    case robot_mode::POWERING_OFF: return "ROBOT_MODE_POWERING_OFF";
    case robot_mode::ARM_BOOTING: return "ROBOT_MODE_ARM_BOOTING";
    case robot_mode::ARM_UPDATING: return "ROBOT_MODE_ARM_UPDATING";
    default: return "Undefined_RobotMode";
  }
}

RuntimeRobotMode::RuntimeRobotMode(const RuntimeRobotModeParts& parts) : parts_(parts) {
  if (parts_.device == nullptr) throw std::invalid_argument("runtime::RuntimeRobotMode: a robot device is required");
}

RuntimeRobotMode::~RuntimeRobotMode() = default;

void RuntimeRobotMode::pauseProgram() {
  if (parts_.programPlayer != nullptr) parts_.programPlayer->pause(kPauseKind);
}

void RuntimeRobotMode::update(configuration::RobotKinematicModel& model) {
  dev::RealRobotDevice& device = *parts_.device;
  const dev::IRobotMode& mode = device.getRobotMode();
  const std::int32_t rawMode = mode.getInternalMode();
  const std::int32_t publicMode = mode.getReportedMode();

  // A program cannot go on while the brakes are not released.
  if (rawMode == robot_mode::RUNNING) {
    offsetsSent_ = false;
  } else {
    pauseProgram();
  }
  if (rawMode == robot_mode::IDLE && parts_.computedTarget != nullptr) {
    parts_.computedTarget->setFromDeviceActual(IDLE_HOLD_CODE);
  }
  // A bus lost under a powered arm: the arm it joins again is powered off,
  // or is taken there, and runs again only once asked to power on. (The
  // lost bus's fault does the same once the program has halted and the arm
  // stands still, which a bus that is back within a few cycles may never
  // show.) From the loss until the arm joined again reports itself powered
  // down, a power on or brake release is dropped and the clients are told:
  // it would run on board states not yet heard again. So is one still under
  // way at the loss (the arm not yet where it was asked to go): the arm
  // joined again is powered off instead.
  dev::IRobotDeviceExtension& extension = dev::extensionOf(device);
  if (publicMode == robot_mode::DISCONNECTED && lastArmMode_ != robot_mode::DISCONNECTED) {
    busReturning_ = true;
    if (isPoweredMode(targetMode_)) {
      if (lastArmMode_ < targetMode_) droppedRequest_ = droppedRequestOf(targetMode_);
      targetMode_ = robot_mode::POWER_OFF;
    }
  }
  if (busReturning_ && publicMode >= robot_mode::CONFIRM_SAFETY && publicMode <= robot_mode::POWER_OFF &&
      device.getRobotVoltage() < kPoweredVoltage && !extension.isPoweringOffAfterRejoin()) {
    busReturning_ = false;
  }
  reportDroppedRequest();
  if (targetMode_ != loggedTargetMode_) {
    utility::log(utility::LOG_INFO, "RTM: Target RobotMode changed from %s to %s", robotModeName(loggedTargetMode_),
                 robotModeName(targetMode_));
  }
  if (publicMode != targetMode_) act(rawMode, publicMode);

  if (extension.isSimulatedInternally()) {
    // No arm behind the device: nothing to check.
  } else if (extension.hasSimulatedJoints()) {
    // The simulated arm's joints report their checksums as the arm's do;
    // they are recorded, so that a calibration made for them reads as one.
    if (parts_.observer != nullptr && parts_.calibration != nullptr) {
      parts_.observer->trackReportedChecksums(publicMode, *parts_.calibration);
    }
  } else if (parts_.observer != nullptr && parts_.calibration != nullptr && parts_.dh != nullptr &&
             parts_.joints != nullptr) {
    parts_.observer->update(publicMode, *parts_.calibration, *parts_.dh, *parts_.joints, model,
                            device.getDriverMessageQueue());
  }
  if (extension.isPowerOnRequested()) setTargetMode(robot_mode::IDLE);
  loggedTargetMode_ = targetMode_;
  lastArmMode_ = publicMode;
}

bool RuntimeRobotMode::isPoweredMode(std::int32_t mode) {
  return mode == robot_mode::POWER_ON || mode == robot_mode::IDLE || mode == robot_mode::BACKDRIVE ||
         mode == robot_mode::RUNNING;
}

void RuntimeRobotMode::setTargetMode(const std::int32_t& mode) {
  if (busReturning_ && isPoweredMode(mode)) {
    droppedRequest_ = droppedRequestOf(mode);
    return;
  }
  targetMode_ = mode;
}

void RuntimeRobotMode::reportDroppedRequest() {
  const std::int32_t dropped = droppedRequest_;
  if (dropped == 0) return;
  droppedRequest_ = 0;
  const bool release = dropped == robot_mode::RUNNING;
  utility::log(utility::LOG_WARNING, "RTM: %s dropped: the arm's bus was lost; the arm is powered off",
               release ? "Brake release" : "Power on");
  using CBC = errorcodes::CONTROL_BRIDGE_CONTROLLER;
  const errorcodes::ErrorBase error = release ? errorcodes::ErrorBase(CBC::BRAKE_RELEASE_DROPPED_LOST_BUS())
                                              : errorcodes::ErrorBase(CBC::POWER_ON_DROPPED_LOST_BUS());
  auto& queue = parts_.device->getDriverMessageQueue();
  if (message::RobotDriverMessage* slot = queue.getEmpty()) {
    *slot = message::RobotDriverMessage(error, utility::getControllerTimeUs(), kRuntimeMachineSource, kWarningLevel);
    queue.pushFilled(slot);
  } else {
    utility::log(utility::LOG_ERROR, "RTM: the driver message queue is full: the dropped request is not sent");
  }
}

void RuntimeRobotMode::act(std::int32_t rawMode, std::int32_t publicMode) {
  dev::RealRobotDevice& device = *parts_.device;
  if (parts_.facilitator != nullptr && !parts_.facilitator->isProgramHalted()) {
    pauseProgram();
    return;
  }
  if (targetMode_ == robot_mode::POWER_OFF) {
    device.gotoPowerOff();
    return;
  }
  if (rawMode == robot_mode::UPDATING_FIRMWARE || firmwareUpdatePending_) {
    firmwareUpdatePending_ = !device.fillFirmwareUpdateMessage(firmwareMessage_);
    if (firmwareUpdatePending_ && parts_.messageQueue != nullptr &&
        !parts_.messageQueue->pushWithoutListener(firmwareMessage_)) {
      utility::log(utility::LOG_ERROR, "Cannot send firmware update message as queue is full.");
    }
    return;
  }
  switch (targetMode_) {
    case robot_mode::CONFIRM_SAFETY:
      if (publicMode > robot_mode::CONFIRM_SAFETY) {
        utility::log(utility::LOG_ERROR, "Cannot revert robot mode from %s to %s", robotModeName(targetMode_),
                     robotModeName(rawMode));
        targetMode_ = publicMode;
      }
      break;
    case robot_mode::BOOTING:
    case robot_mode::POWERING_OFF:
      if (rawMode == robot_mode::POWER_OFF) targetMode_ = robot_mode::POWER_OFF;
      break;
    case robot_mode::IDLE: towardsIdle(rawMode, publicMode); break;
    case robot_mode::RUNNING: towardsRunning(rawMode, publicMode); break;
    default: break;
  }
}

void RuntimeRobotMode::towardsIdle(std::int32_t rawMode, std::int32_t publicMode) {
  dev::RealRobotDevice& device = *parts_.device;
  if (publicMode <= robot_mode::POWER_OFF) {
    // Powers the arm up from its states.
    device.powerOn();
  } else if (rawMode == robot_mode::POWER_ON) {
    if (parts_.jointOffsets != nullptr && parts_.jointOffsets->getPendingState() != 0 &&
        parts_.protectiveStop != nullptr) {
      parts_.protectiveStop->protectiveStop(errorcodes::ErrorBase(PENDING_OFFSETS_ERROR, 0u), false);
    }
    device.gotoIdle();
  } else if (rawMode == robot_mode::RUNNING) {
    device.gotoIdle();
  }
}

void RuntimeRobotMode::towardsRunning(std::int32_t rawMode, std::int32_t publicMode) {
  dev::RealRobotDevice& device = *parts_.device;
  if (publicMode <= robot_mode::POWER_OFF) {
    device.powerOn();
  } else if (rawMode == robot_mode::POWER_ON) {
    if (lastArmMode_ == robot_mode::RUNNING) {
      // The arm fell from running to power on.
      targetMode_ = robot_mode::POWER_OFF;
      dev::extensionOf(device).handleDropFromRunning();
    } else {
      device.gotoIdle();
    }
  } else if (rawMode == robot_mode::IDLE) {
    if (!offsetsSent_) {
      if (parts_.jointOffsets != nullptr) device.setJointOffsets(parts_.jointOffsets->getJointOffsets());
      offsetsSent_ = true;
    }
    if (parts_.preReleaseComponent != nullptr) parts_.preReleaseComponent->onBrakeRelease(0);
    device.gotoRunning();
    if (parts_.torqueController != nullptr) parts_.torqueController->onBrakeRelease(1);
    if (parts_.runtimeComponent != nullptr) parts_.runtimeComponent->onBrakeRelease(1);
    if (parts_.jointOffsets != nullptr && parts_.jointOffsets->getPendingState() == 1) {
      parts_.jointOffsets->reset(0);
      parts_.jointOffsets->confirm(1);
      device.unlockProtectiveStop();
    }
  }
}

namespace robotmode {

RobotModeChangePublisher::RobotModeChangePublisher(int initialMode) : lastMode_(initialMode) {
  subscribers_.reserve(RESERVED_SUBSCRIBERS);
}

RobotModeChangePublisher::~RobotModeChangePublisher() = default;

void RobotModeChangePublisher::publish(const int& mode) {
  if (mode == lastMode_) return;
  const int previous = lastMode_;
  for (IRobotModeChangeSubscriber* s : subscribers_) {
    if (mode == robot_mode::IDLE) {
      s->robotModeChangedToIdle(previous);
    } else if (mode == robot_mode::RUNNING) {
      s->robotModeChangedToRunning(previous);
    }
  }
  lastMode_ = mode;
}

void RobotModeChangePublisher::registerSubscriber(IRobotModeChangeSubscriber* subscriber) {
  registerSubscriberIn(subscribers_, subscriber, kRegisterFunction, "IRobotModeChangeSubscriber");
}

}  // namespace robotmode

}  // namespace runtime
