// The stages of the control cycle that serve the controller's surroundings:
// the external-axes bus with the axis groups, the watchdog service and the
// fieldbus watchdogs, the run-state dependent outputs with the Modbus
// signals and units, the path sanity check and the torque level check.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>

#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/Log.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"
#include "vkcontrol/runtime/IForceControlAccess.h"
#include "vkcontrol/runtime/RuntimeMachine.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/RTDataExchange.h"

namespace runtime {

namespace {

constexpr int kTargetType0 = 0;
constexpr int kTargetType1 = 1;

// Error codes of the stages.
constexpr std::uint32_t kExternalAxesBus = errorcodes::EXTERNAL_AXES_BUS::ERROR_CODE;
constexpr std::uint32_t kExternalAxes = 743u;
constexpr std::uint32_t kFieldbusInput = 207u;
constexpr std::uint32_t kFieldbusEtherNetIpInput = 223u;
constexpr std::uint32_t kPathSanity = 204u;

// Sub-codes of the external-axes errors.
constexpr std::uint32_t kBusReceiveError = 1u;
constexpr std::uint32_t kBusSendError = 2u;
constexpr std::uint32_t kBusCommandError = 3u;
constexpr std::uint32_t kBusLivelinessError = 4u;
constexpr std::uint32_t kAxisServoFault = 1u;
constexpr std::uint32_t kIncompatibleWithFreedrive = 2u;
constexpr std::uint32_t kAxisUnexpectedlyDisabled = 3u;
constexpr std::uint32_t kHomingDuringOtherMotion = 4u;
constexpr std::uint32_t kMultipleAxesHoming = 5u;
constexpr std::uint32_t kAxisNotEnabled = 10u;

// A joint speed above this moves the arm for the external-axes supervision.
constexpr double kJointMotionThreshold = 1e-6;

// Target codes of the path sanity check's records.
constexpr std::int32_t kSanityNudgeCode = 38;
constexpr std::int32_t kSanityBrakingCode = 39;
constexpr std::int32_t kSanityBrakingDetail = 1725;
constexpr std::int32_t kLatchedBrakingDetail = 1738;
// A sudden stop brakes along the joints' speeds above this speed norm.
constexpr double kNudgeSpeedNorm = 1.1920928955078125e-7;

// Joint modes of a joint without power.
bool isUnpoweredJointMode(int mode) {
  return mode == 235 || mode == 238 || mode == 239 || mode == 240 || mode == 245 || mode == 247 || mode == 255;
}

std::uint32_t axisArgument(std::int32_t axis) { return static_cast<std::uint32_t>(axis); }

}  // namespace

// ---- external axes ------------------------------------------------------------------------------

void RuntimeMachine::exchangeExternalAxesBus() {
  dev::IRobotDevice& active = getActiveDevice();
  // While the simulation runs, the real arm's bus is served beside the
  // shadow's, and neither updates the axis groups.
  const bool both = !isRealRobotActive();
  auto disableBuses = [&] {
    active.getExternalAxesBus().disable();
    if (both) robotDevice_.getExternalAxesBus().disable();
  };
  try {
    active.getExternalAxesBus().activeImpl().send();
    if (both) robotDevice_.getExternalAxesBus().activeImpl().send();
  } catch (const std::exception&) {
    disableBuses();
    utility::log(utility::LOG_ERROR, "RuntimeMachine::step(): Disabled External Axes Bus due to send error.");
    protectiveStop(errorcodes::ErrorBase(kExternalAxesBus, kBusSendError), false);
  }
  try {
    active.getExternalAxesBus().activeImpl().receive();
    if (both) robotDevice_.getExternalAxesBus().activeImpl().receive();
    if (!both && active.getActinSetup().isSetUp()) {
      active.getAxisGroup().updateFromBus(environment_->computedTarget());
    }
  } catch (const std::exception&) {
    disableBuses();
    utility::log(utility::LOG_ERROR, "RuntimeMachine::step(): Disabled External Axes Bus due to receive error.");
    protectiveStop(errorcodes::ErrorBase(kExternalAxesBus, kBusReceiveError), false);
  }
  // A world model that is not set up (never, or no longer after an internal
  // error) has no axis groups to serve.
  if (!active.getActinSetup().isSetUp()) {
    active.getExternalAxesBus().disable();
    shadowDevice_.getExternalAxesBus().disable();
  }
}

void RuntimeMachine::commandExternalAxes() {
  dev::IRobotDevice& active = getActiveDevice();
  if (!active.getActinSetup().isSetUp()) return;
  actin::interfaces::IAxisGroup& axes = active.getAxisGroup();
  ComputedTarget& target = environment_->computedTarget();
  IForceControlAccess* forceControl = environment_->getForceControlAccess();
  const bool force = forceControl != nullptr && forceControl->isForceModeFlagSet();
  try {
    if (axes.getAxisCount() == 0) {
      // No axis defined: the bus carries zero targets; nothing to supervise
      // or commit.
      const double zeros[6] = {};
      active.getExternalAxesBus().activeImpl().setTargetPositions(zeros);
      return;
    }
    const std::int32_t s = programPlayer_.currentStateId();
    const bool moving = axes.hasCommandedAxisMotion(target);
    // Whether the external axes are commanded to move switches the arm's
    // asymmetric torque windows (the real arm's link; no effect on the
    // simulated one).
    active.setTorqueWindowFlagB(moving);
    bool armMoves = false;
    const math::Vector6d qd = active.getTargetJointSpeeds(kTargetType0);
    for (int j = 0; j < 6; ++j) armMoves = armMoves || std::fabs(qd[j]) > kJointMotionThreshold;
    // The drives are supervised only while a program runs and something
    // moves; the first fault found stops the program.
    if (s > run_state::STOPPED && s != run_state::PAUSED && (moving || (!force && armMoves))) {
      if (const auto a = axes.findEnabledAxisNotLive(target)) {
        protectiveStop(errorcodes::ErrorBase(kExternalAxesBus, kBusLivelinessError, axisArgument(*a)), true);
      } else if (const auto b = axes.findFaultedMovingAxis(target)) {
        protectiveStop(errorcodes::ErrorBase(kExternalAxes, kAxisServoFault, axisArgument(*b)), true);
      } else if (const auto c = axes.findUnexpectedlyDisabledAxis(target)) {
        protectiveStop(errorcodes::ErrorBase(kExternalAxes, kAxisUnexpectedlyDisabled, axisArgument(*c)), true);
      } else if (const auto d = axes.findHomingAxis()) {
        protectiveStop(errorcodes::ErrorBase(kExternalAxes, kHomingDuringOtherMotion, axisArgument(*d)), true);
      } else if (const auto e = axes.findNotEnabledMovingAxis(target)) {
        protectiveStop(errorcodes::ErrorBase(kExternalAxes, kAxisNotEnabled, axisArgument(*e)), true);
      }
    }
    const std::uint32_t homing = axes.countHomingAxes();
    if ((homing > 0 || moving) && force) {
      protectiveStop(errorcodes::ErrorBase(kExternalAxes, kIncompatibleWithFreedrive), true);
    } else if (homing >= 2) {
      protectiveStop(errorcodes::ErrorBase(kExternalAxes, kMultipleAxesHoming), true);
    }
    // The commanded positions to the bus; abandoned groups ramp to rest.
    axes.commitCycle(getRunState(), target, compliance_.getComplianceResult().getScale());
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "RuntimeMachine: external axes command failed: %s", e.what());
    protectiveStop(errorcodes::ErrorBase(kExternalAxesBus, kBusCommandError), false);
  }
}

// ---- watchdogs --------------------------------------------------------------------------------------

std::int32_t RuntimeMachine::tickWatchdogService() {
  std::int32_t action = 0;
  if (cycleCount_.load(std::memory_order_relaxed) % (CONTROL_FREQUENCY / 10) == 0) watchdogService_->tick(action);
  return action;
}

void RuntimeMachine::exchangeRtData() {
  rtDataExchange_->collectOutputs();
  rtDataExchange_->processInputs();
}

void RuntimeMachine::resetInputWatchdogsWhenStopped() {
  const std::int32_t s = getRunState();
  if (s == run_state::STOPPING || s == run_state::STOPPED) rtDataExchange_->getVariableManager().resetWatchdogs();
}

void RuntimeMachine::checkFieldbusWatchdogs(std::int32_t watchdogAction) {
  // A result that arrives while the arm does not run or the program is
  // halted is consumed without a stop.
  if (robotDevice_.getRobotMode().getInternalMode() != robot_mode::RUNNING || isProgramHalted()) return;
  const std::int32_t inputs = rtDataExchange_->getVariableManager().checkWatchdogs();
  if (inputs == 2) {
    protectiveStop(errorcodes::ErrorBase(kFieldbusInput, 0u), true);
  } else if (inputs == 1) {
    protectiveStop(errorcodes::ErrorBase(kFieldbusInput, 0u), false);
  }
  if (watchdogAction == 2) {
    protectiveStop(errorcodes::ErrorBase(kFieldbusEtherNetIpInput, 0u), true);
  } else if (watchdogAction == 1) {
    protectiveStop(errorcodes::ErrorBase(kFieldbusEtherNetIpInput, 0u), false);
  }
}

// ---- run-state dependent outputs and Modbus ------------------------------------------------------------

void RuntimeMachine::updateRunStateOutputs() {
  const bool halted = isProgramHalted() || (currentProgram_ != nullptr && currentProgram_->isHidden());
  bool powered = false;
  for (int j = 0; j < 6; ++j) powered = powered || !isUnpoweredJointMode(robotDevice_.getJointMode(j));
  const bool failed = programErrorFlag_.load(std::memory_order_relaxed);
  runStateIO_.update(robotDevice_, &registerOutputs_, halted, failed, powered);
  runStateIO_.update(shadowDevice_, nullptr, halted, failed, powered);
  RunStateDependentIO::updateModbusSignals(modbusController_.get(), environment_->getModbusRunStateChoiceSignals(),
                                           robotDevice_, halted, failed);
}

void RuntimeMachine::serviceModbusUnits() {
  modbusController_->cycle();
  if (!modbusController_->collectErrors()) return;
  modbusController_->popErrorText(modbusMessage_);
  if (!messageQueue_->pushWithoutListener(modbusMessage_)) {
    utility::log(utility::LOG_ERROR, "Failed to push modbus notification as queue was full.");
  }
}

// ---- path sanity and torque level -------------------------------------------------------------------

void RuntimeMachine::checkPathSanity(Setpoint& record) {
  if (!isRealRobotActive() || robotDevice_.getRobotMode().getInternalMode() != robot_mode::RUNNING) return;
  auto& stops = robotDevice_.getSafetyStopAccessor();
  auto brakingRecord = [&](std::int32_t detail) {
    Setpoint current;
    current.positions = robotDevice_.getTargetJointPositions(kTargetType1);
    current.speeds = robotDevice_.getTargetJointSpeeds(kTargetType1);
    Setpoint braking = sanityJointStop_ ? brakingHandler_.jointSpeedStop(current)
                                        : brakingHandler_.nextBrakingSetpoint(current, false);
    braking.modified = true;
    braking.index = -1;
    braking.targetCode = kSanityBrakingCode;
    for (std::int32_t& d : braking.originDetail) d = detail;
    return braking;
  };
  if (!stops.isProtectiveStopped()) {
    const std::int32_t s = getRunState();
    const bool stopping = s == run_state::STOPPING || s == run_state::STOPPED;
    const std::int32_t controlMode = environment_->getControlMode()->getMode();
    const math::Q lastQ = robotDevice_.getTargetJointPositions(kTargetType0);
    const math::Vector6d lastQd = robotDevice_.getTargetJointSpeeds(kTargetType0);
    // An invalid number decides the error before the checker's other checks
    // see the record: their codes would overwrite it, and their arithmetic
    // on a saturated joint means nothing.
    std::int32_t a = SanityChecker::kInvalidValue;
    if (!sanityChecker_.hasInvalidValue(record)) {
      if (sanityChecker_.checkSetpoint(record, stopping, lastQ, lastQd, isProgramActive(false), compliance_,
                                       controlMode, robotDevice_.getActualJointPositions())) {
        return;
      }
      a = sanityChecker_.getSanityError();
    }
    protectiveStop(errorcodes::ErrorBase(kPathSanity, static_cast<std::uint32_t>(a)), true);
    sanityStopLatched_ = true;
    double norm = 0.0;
    for (int j = 0; j < 6; ++j) norm += lastQd[j] * lastQd[j];
    norm = std::sqrt(norm);
    // A record that drops the speeds of a moving arm (a path the time scale
    // can no longer follow) is not followed: the joints come to rest from
    // the speeds they were commanded, within their acceleration limits,
    // rather than stopping dead in this cycle.
    sanityJointStop_ = a == SanityChecker::kSuddenStop && norm > kNudgeSpeedNorm;
    record = brakingRecord(kSanityBrakingDetail);
    if (sanityJointStop_) record.targetCode = kSanityNudgeCode;
    environment_->getControlMode()->setMode(control_mode::POSITION);
    return;
  }
  if (sanityStopLatched_) {
    record = brakingRecord(kLatchedBrakingDetail);
    if (!brakingHandler_.isBraking() && isProgramHalted()) sanityStopLatched_ = sanityJointStop_ = false;
  }
}

bool RuntimeMachine::checkPositionDeviation(std::int32_t controlMode) {
  deviationHandler_->updateFilters(false);
  IForceControlAccess* forceControl = environment_->getForceControlAccess();
  const bool forceFlag = forceControl != nullptr && forceControl->isForceModeFlagSet();
  const bool checked = controlMode == control_mode::POSITION || (controlMode == control_mode::FORCE && forceFlag);
  if (!checked || getRunState() == run_state::RETRACTING) return false;
  double ratio = 0.0;
  // Without an active program the remembered motion is cleared.
  const std::int32_t code = deviationHandler_->check(0, !isProgramActive(false), ratio, controlMode);
  environment_->setPositionDeviationValue(ratio);
  warnOfPositionDeviation(ratio);
  if (code == 0 || suppressDeviationStop_.load()) return false;
  positionDeviationSeen_.store(true);
  protectiveStop(errorcodes::ErrorBase(static_cast<std::uint32_t>(code),
                                       static_cast<std::uint32_t>(deviationHandler_->getWorstJoint())),
                 false);
  return true;
}

void RuntimeMachine::warnOfPositionDeviation(double ratio) {
  // One warning each time the deviation rises to the threshold; a ratio
  // that is not a number counts as above it.
  const bool above = !(ratio < environment_->getPositionDeviationWarningThreshold());
  const bool rose = above && !deviationAboveWarning_;
  deviationAboveWarning_ = above;
  if (!rose || !environment_->isPositionDeviationWarningEnabled()) return;
  ++deviationWarningCount_;
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu32 " (%g)", deviationWarningCount_,
                environment_->getPositionDeviationValue());
  keyMessage_.set("POSITION_DEVIATION_WARNING", text, 0, 0);
  if (!messageQueue_->pushWithoutListener(keyMessage_)) {
    utility::log(utility::LOG_ERROR, "Failed to push position deviation message as queue was full.");
  }
}

void RuntimeMachine::reportNotice(const char* title, const char* text) {
  keyMessage_.set(title, text, 0, 0);
  if (!messageQueue_->pushWithoutListener(keyMessage_)) {
    utility::log(utility::LOG_ERROR, "Failed to push the notice %s as queue was full.", title);
  }
}

void RuntimeMachine::checkTorqueLevel() {
  Thread* holder = environment_->getRobotLockHolder();
  if (holder == nullptr || !environment_->isRobotLocked()) return;
  if (currentProgram_ == nullptr || currentProgram_->isHidden() || getRunState() != run_state::RUNNING) return;
  dev::IRobotDevice& active = getActiveDevice();
  if (active.getSafetyStopAccessor().isStopped()) return;
  torqueLevelChecker_.check(robotDevice_.getTimestampUs(), dev::extensionOf(active).getTargetTorques(),
                            currentProgram_, holder);
}

}  // namespace runtime
