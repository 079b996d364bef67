#include "vkcontrol/runtime/Freedrive.h"

#include <bitset>
#include <string>
#include <vector>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/checks/FreedriveParameters.h"
#include "math/Vector6d.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/ModbusSignal.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/WrongPayloadCheckers.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace runtime {

namespace {

constexpr std::int32_t ROBOT_MODE_IDLE = 5;
constexpr std::int32_t ROBOT_MODE_BACKDRIVE = 6;
constexpr std::int32_t ROBOT_MODE_RUNNING = 7;
constexpr std::int32_t OPERATIONAL_MODE_AUTOMATIC = 1;
constexpr int TEACH_PENDANT_PLAIN = 1;
constexpr int TEACH_PENDANT_THREE_POSITION = 2;
constexpr int BUTTON_PRESSED = 1;
constexpr int BUTTON_CLICKED_AND_HELD = 2;
constexpr int MODBUS_DIGITAL_INPUT = 0;

// Stopped, paused, resuming, retracting.
bool isQuietRunState(std::int32_t state) { return state == 1 || state == 4 || state == 5 || state == 6; }

template <std::size_t N>
bool anyInputRequests(const std::bitset<N>* actions, std::uint32_t bits) {
  if (actions == nullptr) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (actions->test(i) && ((bits >> i) & 1u) != 0) return true;
  }
  return false;
}

}  // namespace

Freedrive::Freedrive(IFreedriveFacilitator& facilitator, IRuntimeEnvironment& environment,
                     WrongPayloadCheckerFreedrive* payloadChecker)
    : facilitator_(facilitator), environment_(environment), payloadChecker_(payloadChecker) {}

dev::IRobotDevice* Freedrive::device() { return facilitator_.getRobotDevice(); }

std::int32_t Freedrive::robotMode() {
  dev::IRobotDevice* d = device();
  return d != nullptr ? d->getRobotMode().getInternalMode() : 0;
}

std::int32_t Freedrive::safetyBoardState() {
  auto* real = dynamic_cast<dev::RealRobotDevice*>(device());
  return real != nullptr ? real->getSafetyBoardState() : 0;
}

std::int32_t Freedrive::controlMode() {
  IControlMode* mode = environment_.getControlMode();
  return mode != nullptr ? mode->getMode() : control_mode::POSITION;
}

std::int32_t Freedrive::committedMode() {
  IControlMode* mode = environment_.getControlMode();
  return mode != nullptr ? mode->getCommittedMode() : control_mode::POSITION;
}

bool Freedrive::isSafetyModeAllowing() {
  dev::IRobotDevice* d = device();
  if (d == nullptr) return false;
  // Compared unsigned: a negative mode allows.
  switch (static_cast<std::uint32_t>(d->getSafetyMode())) {
    case 3:
    case 5:
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 16:
      return false;
    default:
      return true;
  }
}

bool Freedrive::isOperationalModeAllowing() {
  auto* real = dynamic_cast<dev::RealRobotDevice*>(device());
  if (real == nullptr || real->getOperationalMode() != OPERATIONAL_MODE_AUTOMATIC) return true;
  if (dev::extensionOf(*real).isSafetyInputFunctionAssigned()) return false;
  return real->getTeachPendantInputType() != TEACH_PENDANT_THREE_POSITION;
}

bool Freedrive::isTeachPendantButtonPressed() {
  dev::IRobotDevice* d = device();
  if (d == nullptr) return false;
  const int kind = d->getTeachPendantInputType();
  const int state = d->getTeachPendantButtonState();
  if (kind == TEACH_PENDANT_PLAIN) return state == BUTTON_PRESSED || state == BUTTON_CLICKED_AND_HELD;
  if (kind == TEACH_PENDANT_THREE_POSITION) return state == BUTTON_CLICKED_AND_HELD;
  return false;
}

bool Freedrive::modbusRequests() {
  std::vector<std::string>* names = environment_.getModbusFreedriveSignals();
  if (names == nullptr) return false;
  modbuscomm::ModbusController* controller = environment_.getModbusController();
  std::size_t i = 0;
  while (i < names->size()) {
    modbuscomm::ModbusSignal* signal = controller != nullptr ? controller->findSignal((*names)[i]) : nullptr;
    if (signal == nullptr || signal->getType() != MODBUS_DIGITAL_INPUT) {
      // No longer a digital input: dropped for good.
      names->erase(names->begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    for (std::int32_t value : signal->getValues()) {
      if (value != 0) return true;
    }
    ++i;
  }
  return false;
}

bool Freedrive::isFreedriveRequested() {
  const bool button = isTeachPendantButtonPressed();
  bool registers = false;
  if (const auto* actions = environment_.getGpBooleanInputFreedriveActions()) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      if (actions->test(i)) low |= std::uint64_t{1} << i;
      if (actions->test(i + 64)) high |= std::uint64_t{1} << i;
    }
    if (low != 0 || high != 0) {
      vada::GeneralPurposeRegisters& r = facilitator_.getRegisters();
      registers = (low & r.getInputBitsLow()) != 0 || (high & r.getInputBitsHigh()) != 0;
    }
  }
  dev::IRobotDevice* d = device();
  const std::uint32_t bits = d != nullptr ? d->getDigitalInputBits() : 0;
  const bool standard = anyInputRequests(environment_.getStandardInputFreedriveActions(), bits & 0xFFu);
  const bool configurable = anyInputRequests(environment_.getConfigurableInputFreedriveActions(), (bits >> 8) & 0xFFu);
  const bool tool = anyInputRequests(environment_.getToolInputFreedriveActions(), (bits >> 16) & 0x3u);
  const bool modbus = modbusRequests();
  bool wanted = button;
  if (!wanted) wanted = commandRequest_.load() != 0;
  if (!wanted) {
    wanted = (standard || registers) || (tool || configurable || modbus) || safetyBoardState() == SCB_FREEDRIVE_STATE;
  }
  const std::int32_t mode = robotMode();
  if (mode == ROBOT_MODE_IDLE || mode == ROBOT_MODE_BACKDRIVE) return wanted;
  return wanted && teachEnabled_.load();
}

bool Freedrive::isEnteringFreedrive() {
  return controlMode() == control_mode::FREEDRIVE && committedMode() != control_mode::FREEDRIVE;
}

bool Freedrive::isEnteringConstrainedFreedrive() {
  return controlMode() == control_mode::FORCE && environment_.isLockAxesActive() &&
         committedMode() != control_mode::FORCE;
}

bool Freedrive::isForceModeWithoutLockAxes() {
  return controlMode() == control_mode::FORCE && !environment_.isLockAxesActive();
}

bool Freedrive::isFreedriveActive() {
  const std::int32_t mode = controlMode();
  return mode == control_mode::FREEDRIVE || (mode == control_mode::FORCE && environment_.isLockAxesActive());
}

bool Freedrive::followsSpeedFraction() {
  return requested_.load() && environment_.isLockAxesActive() && isSafetyModeAllowing();
}

void Freedrive::update() {
  const bool programActive = facilitator_.isProgramActive();
  motion_control::LockAxesParameters* lockAxes = environment_.getLockAxesParameters();
  if (lockAxes != nullptr) lockAxes->applyPending();
  const bool blocking = environment_.isLockAxesBlocking();
  if (programActive && facilitator_.isRealRobotActive()) return;
  const bool requested = blocking || isFreedriveRequested();
  requested_.store(requested);
  if (!facilitator_.isRealRobotActive() && requested) {
    facilitator_.setRealRobotRequested(true);
    return;
  }
  const std::int32_t mode = robotMode();
  const bool wasRequested = previousRequested_;
  previousRequested_ = requested;
  const std::int32_t runState = facilitator_.getRunState();
  const std::int32_t previousRunState = facilitator_.getPreviousRunState();
  const std::int32_t previousMode = previousRobotMode_;
  previousRobotMode_ = mode;

  if (requested != wasRequested) {
    if (motion_control::ComplianceControllerForce* force = environment_.getForceController()) {
      force->resetSingularityRamps();
    }
    if (!requested) {
      if (IComputedTarget* target = environment_.getComputedTarget()) {
        const bool lockAxesActive = lockAxes != nullptr ? lockAxes->isActive() : environment_.isLockAxesActive();
        target->setFromDeviceActualMotion(lockAxesActive ? LOCK_AXES_RELEASE_CODE : RELEASE_CODE);
      }
      environment_.setControlMode(control_mode::POSITION);
      return;
    }
  }
  if (!requested || !isSafetyModeAllowing()) {
    environment_.setControlMode(control_mode::POSITION);
    return;
  }
  const bool changed = mode != previousMode || runState != previousRunState;
  dev::IRobotDevice* d = device();
  if (d == nullptr) return;
  switch (mode) {
    case ROBOT_MODE_BACKDRIVE:
      if (d->getSafetyStopAccessor().isAnyEmergencyStopped()) {
        d->gotoIdle();
        environment_.setControlMode(control_mode::POSITION);
      } else {
        d->gotoBackdrive();
      }
      break;
    case ROBOT_MODE_IDLE:
      if (changed) break;
      if (d->getSafetyStopAccessor().isAnyEmergencyStopped()) {
        environment_.setControlMode(control_mode::POSITION);
      } else {
        d->gotoBackdrive();
      }
      break;
    case ROBOT_MODE_RUNNING: {
      if (!isOperationalModeAllowing()) break;
      if (requested == wasRequested && (!changed || isQuietRunState(runState))) {
        if (controlMode() == control_mode::FREEDRIVE && environment_.isLockAxesActive()) {
          environment_.setControlMode(control_mode::FORCE);
        } else if (isForceModeWithoutLockAxes()) {
          environment_.setControlMode(control_mode::FREEDRIVE);
        }
      } else if (environment_.isLockAxesActive()) {
        environment_.setControlMode(control_mode::FORCE);
      } else if (controlMode() != control_mode::FREEDRIVE) {
        const std::int32_t board = safetyBoardState();
        environment_.setControlMode(board == 6 || board == 7 ? control_mode::POSITION : control_mode::FREEDRIVE);
      }
      break;
    }
    default:
      break;
  }
}

bool Freedrive::checkEntryDrift() {
  dev::IRobotDevice* d = device();
  if (d == nullptr) return false;
  const math::Vector6d q = d->getActualJointPositions().toVector();
  bool a = !environment_.getFreedriveFlagA();
  environment_.setFreedriveFlagA(false);
  const bool c = environment_.getFreedriveFlagB();
  environment_.setFreedriveFlagB(false);
  const bool entering = isEnteringFreedrive() || isEnteringConstrainedFreedrive();
  if (entering) {
    checkArmed_ = a;
  } else {
    a = false;
  }
  if (payloadChecker_ == nullptr) return false;
  if (isFreedriveActive() && c && checkArmed_) {
    payloadChecker_->start(q);
  } else if (a) {
    payloadChecker_->start(q);
  }
  payloadChecker_->tick();
  if (!checkArmed_ || !isFreedriveActive()) return false;
  return payloadChecker_->check(q);
}

}  // namespace runtime
