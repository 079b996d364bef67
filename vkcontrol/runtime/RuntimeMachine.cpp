#include "vkcontrol/runtime/RuntimeMachine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "driverH5/dev/AbstractRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyModeAccessor.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "exceptions/RuntimeException.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "message/GlobalVariablesSetupMessage.h"
#include "message/GlobalVariablesUpdateMessage.h"
#include "vkcontrol/runtime/GlobalVariableValues.h"
#include "message/SafetyVersionMessage.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/ModbusPortMap.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/motion_control/force_control/ForceControlCompliance.h"
#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"
#include "vkcontrol/runtime/DHParameterHandler.h"
#include "vkcontrol/runtime/DelegatingJointMove.h"
#include "vkcontrol/runtime/ForceControlComponents.h"
#include "vkcontrol/runtime/SocketController.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace runtime {

namespace {

constexpr int kTargetType0 = 0;
constexpr int kTargetType1 = 1;

// Hands the motion builtins a motion-time scale for one program step, also
// when the step throws.
class MotionStepScaleHold {
 public:
  MotionStepScaleHold(safety::ComplianceH5& compliance, double scale) : compliance_(compliance) {
    compliance_.setMotionStepScale(scale);
  }
  ~MotionStepScaleHold() { compliance_.setMotionStepScale(-1.0); }
  MotionStepScaleHold(const MotionStepScaleHold&) = delete;
  MotionStepScaleHold& operator=(const MotionStepScaleHold&) = delete;

 private:
  safety::ComplianceH5& compliance_;
};

bool isPoweredMode(std::int32_t mode) {
  return mode == robot_mode::POWER_ON || mode == robot_mode::IDLE || mode == robot_mode::BACKDRIVE ||
         mode == robot_mode::RUNNING || mode == robot_mode::ARM_BOOTING || mode == robot_mode::ARM_UPDATING;
}

bool isControlSafetyMode(std::int32_t mode) { return mode == 1 || mode == 2 || mode == 4 || mode == 10; }

std::string vectorText(const math::Vector6d& v) {
  char text[256];
  std::snprintf(text, sizeof text, "[%g, %g, %g, %g, %g, %g]", v[0], v[1], v[2], v[3], v[4], v[5]);
  return text;
}

RuntimeEnvironmentParts environmentParts(dev::RealRobotDevice& robot, dev::AbstractRobotDevice& shadow,
                                         Configuration& configuration, safety::ComplianceH5& compliance,
                                         configuration::RobotKinematicModel& model, BreakPointHandler& breakPoints,
                                         ProgramPlayer& player, IProtectiveStop& protectiveStop,
                                         SharedVariables& sharedVariables, ErrorCodeMessageHandler& errorCodes,
                                         IRuntimeMessageQueue& queue, motion_control::IOffsetHandler*) {
  RuntimeEnvironmentParts p;
  p.realDevice = &robot;
  p.shadowDevice = &shadow;
  p.configuration = &configuration;
  p.jointConf = &configuration;
  p.linkConf = &configuration;
  p.toolConf = &configuration;
  p.kinematicModel = &model;
  p.wristInertiaFloor = configuration.getParametersConfig().wristInertiaFloor;
  p.compliance = &compliance;
  p.complianceTimeScale = &compliance;
  p.breakPointHandler = &breakPoints;
  p.programPlayer = &player;
  p.protectiveStop = &protectiveStop;
  p.sharedVariables = &sharedVariables;
  p.errorCodeMessageHandler = &errorCodes;
  p.messageQueue = &queue;
  return p;
}

}  // namespace

const char* safetyModeName(std::int32_t mode) { return dev::safetymode::safetyModeToString(mode); }

const char* operationalModeName(std::int32_t mode) {
  switch (mode) {
    case 0: return "DISABLED";
    case 1: return "AUTOMATIC";
    case 2: return "MANUAL";
    default: return "Undefined_OperationalMode";
  }
}

RuntimeMachine::RuntimeMachine(dev::RealRobotDevice& robot, dev::AbstractRobotDevice& shadow,
                               Configuration& configuration, safety::ComplianceH5& compliance,
                               configuration::RobotKinematicModel& kinematicModel,
                               configuration::ReadWriteCalibrationConfH5& calibrationSource, safety::Setup& setup,
                               motion_control::avd::MotionFilterBlock* filter, bool reduced,
                               IRuntimeMessageQueue* messageQueue)
    : robotDevice_(robot),
      shadowDevice_(shadow),
      configuration_(configuration),
      compliance_(compliance),
      kinematicModel_(kinematicModel),
      calibrationSource_(calibrationSource),
      safetySetup_(setup),
      motionFilter_(filter),
      activeDevice_(&robot),
      messageQueue_(messageQueue != nullptr ? messageQueue : &discardingQueue_),
      sanityChecker_(&configuration, nullptr, &setup, CONTROL_PERIOD),
      modbusController_(std::make_unique<modbuscomm::ModbusController>()),
      modbusPortMap_(std::make_unique<modbuscomm::ModbusPortMap>(*this)),
      programPlayer_(&breakPointHandler_, messageQueue_, this),
      errorCodeHandler_(&programPlayer_),
      rtDataMessageQueue_(RT_DATA_QUEUE_BYTES, &robot),
      brakingHandler_(*this, *this, configuration),
      torqueLevelChecker_(messageQueue_, configuration, CONTROL_FREQUENCY),
      robotModePublisher_(robot.getRobotMode().getReportedMode()),
      complianceStage_(*this, compliance, *this),
      statusLight_(CONTROL_FREQUENCY),
      // The reduced variant's watchdog service has no thread of its own.
      watchdogService_(reduced ? std::make_unique<WatchdogService>(WatchdogService::ForTesting{})
                               : std::make_unique<WatchdogService>()),
      lifetimeManager_(reduced) {
  // The runtime's own dynamics: the payload load check and the real-time
  // data exchange's outputs.
  dynamics_ = std::make_unique<kinematics::Dynamics>(configuration, configuration, kinematicModel,
                                                     configuration.getParametersConfig().wristInertiaFloor,
                                                     configuration.getJointAccelerationLimits());
  rtDataExchange_ = std::make_unique<vada::RTDataExchange>(*this, *dynamics_, rtDataMessageQueue_);
  RuntimeEnvironmentParts parts =
      environmentParts(robot, shadow, configuration, compliance, kinematicModel, breakPointHandler_, programPlayer_,
                       *this, sharedVariables_, errorCodeHandler_, *messageQueue_, this);
  parts.watchdogService = watchdogService_.get();
  parts.eipWatchdogBuilder = watchdogService_.get();
  parts.runStateDependentIO = &runStateIO_;
  parts.modbusController = modbusController_.get();
  parts.modbusPortMap = modbusPortMap_.get();
  parts.registers = &registers_;
  parts.rtDataExchange = rtDataExchange_.get();
  parts.replyQueue = &replyQueue_;
  parts.resetReplyQueue = [](message::ReplyQueue& replies) { replies.clear(); };
  environment_ = std::make_unique<RuntimeEnvironment>(parts);
  forceControlCompliance_ = std::make_unique<motion_control::ComplianceH5ForceControl>(compliance);
  deviationHandler_ = std::make_unique<motion_control::JointPositionDeviationHandler>(
      *environment_, robot, *forceControlCompliance_, configuration, configuration, kinematicModel,
      configuration.getParametersConfig().wristInertiaFloor);
  // The force control and the path offsets read the environment every
  // cycle: built now and handed to it. The arm zeroes the freedrive wrench
  // filters through the torque controller's callback.
  ForceControlInputs force;
  force.environment = environment_.get();
  force.compliance = forceControlCompliance_.get();
  force.joints = &configuration;
  force.links = &configuration;
  force.model = &kinematicModel;
  force.wristInertiaFloor = configuration.getParametersConfig().wristInertiaFloor;
  force.tuning = forceControlTuningFor(configuration.getParametersConfig());
  force.programStates = &programStatePublisher_;
  force.deviationNotifier = this;
  forceControl_ = std::make_unique<ForceControlComponents>(force);
  environment_->setForceControl(forceControl_.get(), &forceControl_->getTrajectoryOffsetter(),
                                &forceControl_->getTrajectoryOffsetter(), &forceControl_->getOffsetHandler());
  dev::extensionOf(robot).setFtResetCallback(&forceControl_->getTorqueController()->getResetCallback());
  // The run states on their data; the environment owns them, the player
  // drives them.
  // The return and retraction moves: the joint moves handed in with
  // setJointMoves, finished at once until then.
  auto returnMove = std::make_unique<DelegatingJointMove>();
  auto retractionMove = std::make_unique<DelegatingJointMove>();
  returnMove_ = returnMove.get();
  retractionMove_ = retractionMove.get();
  auto data = std::make_unique<RuntimeStateData>(*this, *environment_, std::move(returnMove),
                                                 std::move(retractionMove));
  auto state = std::make_unique<RuntimeState>(std::move(data), &programStatePublisher_);
  runStateObject_ = state.get();
  programStatePublisher_.registerSubscriber(&startFromStopped_);
  programPlayer_.setState(runStateObject_);
  environment_->setRunState(std::move(state));
  utility::log(utility::LOG_INFO, "Runtime state initialized to %s", run_state::name(programPlayer_.currentStateId()));

  RuntimeRobotModeParts modeParts;
  modeParts.device = &robot;
  modeParts.computedTarget = &environment_->computedTarget();
  modeParts.messageQueue = messageQueue_;
  modeParts.protectiveStop = this;
  modeParts.facilitator = this;
  modeParts.observer = &calibrationSource;
  modeParts.programPlayer = &programPlayer_;
  modeParts.calibration = &configuration;
  modeParts.dh = &configuration;
  modeParts.joints = &configuration;
  runtimeRobotMode_ = std::make_unique<RuntimeRobotMode>(modeParts);
  // An enabled external-axes bus without an axis group: no axis can be
  // enabled.
  if (robot.getExternalAxesBus().isEnabled() && robot.getActinSetup().isSetUp() &&
      robot.getAxisGroup().getAxisGroupCount() == 0) {
    protectiveStop(errorcodes::ErrorBase(743u, 10u), false);
  }
  // The state stream may start before the first cycle.
  publishClientCycleState();
}

void RuntimeMachine::setJointMoves(IJointMove* returnMove, IJointMove* retractionMove) {
  returnMove_->setTarget(returnMove);
  retractionMove_->setTarget(retractionMove);
}

RuntimeMachine::~RuntimeMachine() {
  programStatePublisher_.unregisterSubscriber(&startFromStopped_);
  // The arm and the environment let go of the force control before it goes.
  dev::extensionOf(robotDevice_).setFtResetCallback(nullptr);
  environment_->setForceControl(nullptr, nullptr, nullptr, nullptr);
  forceControl_.reset();
}

// ---- start-up and shutdown ---------------------------------------------------------------

void RuntimeMachine::prepareKinematics() { kinematicModel_.updateCalibratedLinks(); }

void* RuntimeMachine::run() {
  robotDevice_.closeLowLevelInterface();
  safetySetup_.reload();
  restartRequested_.exchange(true);
  if (!robotDevice_.openLowLevelInterface()) requestShutdown(0);
  bool firstCycle = true;
  while (!isShutdownRequested()) {
    bool restartEnds = false;
    try {
      restartEnds = handleRestartRequest();
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "RuntimeMachine::run: %s", e.what());
      forceStopAfterError_.store(true);
      continue;
    }
    if (restartEnds) break;
    stepReportingErrors();
    if (firstCycle && cycleCount_.load(std::memory_order_relaxed) > 0) {
      firstCycle = false;
      utility::log(utility::LOG_INFO, "RuntimeMachine: first control cycle done");
    }
  }
  // A secondary program left unfinished by the last cycle ends with the
  // cycle.
  if (Program* program = resumedSecondary_.exchange(nullptr)) {
    endSecondaryProgram(*program);
    program->markEnded();
    lifetimeManager_.wakeUp();
  }
  try {
    stopRobotAtShutdown();
    powerOffAndDrain();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "RuntimeMachine::run: stopping the arm failed: %s", e.what());
  }
  shutdownWorkers();
  return nullptr;
}

void RuntimeMachine::stepReportingErrors() {
  try {
    step();
    cycleErrorReported_ = false;
  } catch (const std::exception& e) {
    // Nothing leaves the cycle, and nothing ends a program without a word;
    // an error that recurs cycle after cycle is logged and reported once.
    if (!cycleErrorReported_) {
      utility::log(utility::LOG_ERROR, "RuntimeMachine::run: %s", e.what());
      reportProgramError(e, true);
    }
    cycleErrorReported_ = true;
  }
}

void RuntimeMachine::shutdownWorkers() {
  if (workersStopped_.exchange(true)) return;
  rtDataExchange_->stop();
  requestLowLevelShutdown();
  ::usleep(10000);
  requestShutdown(0);
  watchdogService_->shutdown("WatchdogServiceThread", 50);
  lifetimeManager_.shutdown("ProgramLifetimeManager", 50);
}

// ---- re-initialisation ----------------------------------------------------------------------

bool RuntimeMachine::handleRestartRequest() {
  if (!restartRequested_.load()) return false;
  const bool dedicated = thread_ != nullptr && robotDevice_.useDedicatedCore();
  const int core = dedicated ? robotDevice_.getDedicatedCore() : -1;
  if (dedicated) thread_->excludeCore(core);

  freezeMotion();
  powerOffAndDrain();
  if (isRealRobotActive()) {
    if (robotDevice_.getRobotVoltage() > RESTART_VOLTAGE_LIMIT) {
      if (voltageRetryCount_.load() < VOLTAGE_RETRIES) {
        voltageRetryCount_.fetch_add(1);
        if (dedicated) thread_->dedicateCore(core);
        return isShutdownRequested();
      }
      utility::log(utility::LOG_WARNING, "Robot voltage was too high during restart SCB / reinitialize");
    }
    voltageRetryCount_.exchange(0);
  }
  restartRequested_.exchange(false);
  if (!isRealRobotActive()) {
    setRealRobotRequested(true);
    performDeviceSwitch();
    safetySetup_.reload();
  }
  robotDevice_.restart();
  runtimeRobotMode_->setTargetMode(robot_mode::CONFIRM_SAFETY);
  if (isLowLevelShutdownRequested()) {
    requestShutdown(1);
    if (dedicated) thread_->dedicateCore(core);
    return true;
  }
  dev::IRobotDeviceExtension& extension = dev::extensionOf(robotDevice_);
  if (safetySetup_.isValid() != extension.expectsValidSafetySetup()) {
    // Nothing can run on a safety set-up the arm does not accept: wait for
    // a new restart request or the process stop.
    while (!restartRequested_.load() && !isShutdownRequested()) ::usleep(100000);
  } else {
    // The safety version, the compliance tolerances and the safety set-up
    // for the clients; the first refusal ends the pushing.
    const message::SafetyVersionMessage version(static_cast<std::uint8_t>(robotDevice_.getSafetyVersionValue()));
    bool pushed = messageQueue_->pushWithoutListener(version);
    if (const TolerancesPackageWriter tolerances = tolerancesWriter_.load(std::memory_order_acquire);
        pushed && tolerances != nullptr) {
      safetyPackage_.setLength(tolerances(safetyPackage_.buffer(), safetySetup_));
      pushed = messageQueue_->pushWithoutListener(safetyPackage_);
    }
    if (const SetupPackageWriter setup = setupWriter_.load(std::memory_order_acquire); pushed && setup != nullptr) {
      safetyPackage_.setLength(setup(safetyPackage_.buffer(), safetySetup_));
      pushed = messageQueue_->pushWithoutListener(safetyPackage_);
    }
    if (!pushed) utility::log(utility::LOG_ERROR, "Failed to send safety messages due to full runtime queue");
    std::int32_t target;
    if (robotDevice_.isForcedRunning()) {
      target = robot_mode::RUNNING;
    } else {
      dev::IRobotMode& mode = getActiveDevice().getRobotMode();
      target = mode.getInternalMode() == robot_mode::CONFIRM_SAFETY ? robot_mode::BOOTING : mode.getReportedMode();
    }
    runtimeRobotMode_->setTargetMode(target);
  }
  if (dedicated) thread_->dedicateCore(core);
  return false;
}

void RuntimeMachine::freezeMotion() {
  compliance_.setTimeScale(safety::ComplianceResult(0.0, FREEZE_REASON), safety::ComplianceResult(0.0, FREEZE_REASON));
}

bool RuntimeMachine::withinShutdownTime(std::chrono::steady_clock::time_point start, double seconds) {
  return std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds);
}

void RuntimeMachine::powerOffAndDrain() {
  if (!dev::extensionOf(robotDevice_).isRealRobotConnected()) return;
  // A link that no longer answers ends the drain by its bounds.
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < SHUTDOWN_CYCLE_LIMIT && !isLowLevelShutdownRequested() &&
                            withinShutdownTime(start, DRAIN_SECONDS);
       ++i) {
    if (!isPoweredMode(robotDevice_.getRobotMode().getInternalMode())) return;
    robotDevice_.gotoPowerOff();
    robotDevice_.receive();
    robotDevice_.send(getRunState());
  }
}

// ---- the cycle -------------------------------------------------------------------------------

void RuntimeMachine::step() {
  environment_->beginCycle(getSpeedFraction());
  if (clearLastScriptException_.exchange(false)) lastScriptException_ = nullptr;
  if (forceStopForSwitch_ || forceStopAfterError_.load()) {
    programPlayer_.forceStop();
    forceStopForSwitch_ = false;
    forceStopAfterError_.exchange(false);
  }
  const std::int32_t live = programPlayer_.currentStateId();
  if (live != getRunState()) runState_.store(live, std::memory_order_relaxed);

  receiveArmState();
  environment_->getJointPositionHistory()->push(robotDevice_.getActualJointPositions());
  exchangeExternalAxesBus();
  robotDevice_.integrateRobotEnergy();
  robotDevice_.integrateEnergyEaterEnergy();
  const std::int32_t publicMode = robotDevice_.getRobotMode().getReportedMode();
  if (publicMode != robotModePublisher_.lastMode()) {
    utility::log(utility::LOG_INFO, "RuntimeMachine: robot mode changed from %s to %s",
                 robotModeName(robotModePublisher_.lastMode()), robotModeName(publicMode));
  }
  robotModePublisher_.publish(publicMode);
  const std::int32_t watchdogAction = tickWatchdogService();
  exchangeRtData();
  checkFieldbusWatchdogs(watchdogAction);
  resetInputWatchdogsWhenStopped();
  relayDriverMessages();
  checkFalling();
  checkPayloadLoad();
  applyPendingChanges();
  updateOperationalMode();
  updateSafetyMode();
  updateStatusLight();
  IFreedrive* freedrive = getFreedrive();
  if (freedrive != nullptr) freedrive->update();
  updateSpeedFraction();
  if (isRealRobotActive()) shadowDevice_.setTcpOffset(robotDevice_.getTcpOffset());
  // The set-up's manual high-speed permission lets the speed-limit handler
  // serve requests; freedrive lifts the manual high-speed limit.
  compliance_.updateManualHighSpeed(robotDevice_, getActiveDevice().getActualJointSpeeds(),
                                    safetySetup_.getAllowManualHighSpeed(), isFreedriveActive());
  breakPointHandler_.applyBreakPoints();
  // The axis groups scale their motion with this cycle's time scale, in
  // every cycle, so that the commit at the end of it uses this cycle's
  // value also while no program steps.
  dev::IRobotDevice& active = getActiveDevice();
  if (active.getActinSetup().isSetUp()) {
    active.getAxisGroup().setTimeScale(compliance_.getComplianceResult().getScale());
  }
  programPlayer_.step();
  resolveProgramStart();
  // The drift check runs every cycle (it keeps its window); a drift found
  // while a device switch is pending raises no stop.
  if (freedrive != nullptr && freedrive->checkEntryDrift() && !deviceSwitchPending_.load()) {
    protectiveStop(errorcodes::ErrorBase(WRONG_PAYLOAD_ENTERING_FREEDRIVE, 0u), false);
  }
  computeAndSendCommand();
  if (getRunState() == run_state::STOPPED && currentProgram_ != nullptr) releaseProgramServices(*currentProgram_);
  handlePowerDownRequests();
  updateRunStateOutputs();
  runSecondaryPrograms();
  serviceModbusUnits();
  // The Modbus server's multi-register reads see this cycle's registers.
  modbusPortMap_->publishSnapshot();
  updateGlobalVariables(currentProgram_, getRunState(), getPreviousRunState(), false);
  previousRunState_.store(getRunState(), std::memory_order_relaxed);
  publishClientCycleState();
  runtimeThreadRequests_.serve();
  cycleCount_.fetch_add(1, std::memory_order_relaxed);
}

void RuntimeMachine::receiveArmState() {
  // The arm paces the cycle: its receive waits for the next arm state (in
  // slices, until the low-level stop). A slice that brought no new state
  // leaves the last one in place, and the cycle runs on it.
  if (!isRealRobotActive()) shadowDevice_.receive();
  robotDevice_.receive();
}

void RuntimeMachine::relayDriverMessages() {
  // The arm's driver messages, then those of the shadow simulated device
  // (its protective stops and faults while the user simulates).
  for (dev::IRobotDevice* device : {static_cast<dev::IRobotDevice*>(&robotDevice_),
                                    static_cast<dev::IRobotDevice*>(&shadowDevice_)}) {
    while (device->getMessage(relayedMessage_)) {
      if (!messageQueue_->push(relayedMessage_)) {
        utility::log(utility::LOG_ERROR, "Failed to push driver message to queue as it was full.");
      }
      // A queue given at construction tells its listener (this handler) of
      // the push itself; only the built-in discarding queue has none.
      if (messageQueue_ == &discardingQueue_) errorCodeHandler_.pauseIfRequested(relayedMessage_);
    }
  }
}

void RuntimeMachine::checkFalling() {
  const std::int32_t safety = robotDevice_.getSafetyMode();
  if (robotDevice_.getRobotMode().getInternalMode() != robot_mode::RUNNING || safety == 5 || safety == 12 ||
      safety == 13 || safety == 14 || safety == 16) {
    fallingSpeedEstimate_ = 0.0;
    return;
  }
  if (isRealRobotActive()) {
    const bool check = (isProgramHalted() && environment_->getControlMode()->getMode() != 1) ||
                       getRunState() == run_state::RETRACTING;
    if (!check) {
      fallingSpeedEstimate_ = 0.0;
      return;
    }
  }
  math::Vector3d g = configuration_.getGravity();
  const double norm = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  if (norm > 0.0) {
    for (int i = 0; i < 3; ++i) g[i] /= norm;
  }
  const math::Vector6d target = robotDevice_.getTargetTcpSpeed(kTargetType1);
  const math::Vector6d actual = robotDevice_.getActualTcpSpeed();
  double v = 0.0;
  for (int i = 0; i < 3; ++i) v += (actual[i] - target[i]) * g[i];
  const double e = fallingSpeedEstimate_;
  fallingSpeedEstimate_ = e - (CONTROL_PERIOD / FALLING_TIME_CONSTANT) * (e - v);
  if (std::fabs(fallingSpeedEstimate_) > FALLING_SPEED_LIMIT) {
    if (!isRealRobotActive()) {
      activeDevice_.store(&robotDevice_, std::memory_order_release);
      environment_->setRobotDevice(&robotDevice_);
    }
    robotDevice_.raiseFault(253, 155, 0);
    utility::log(utility::LOG_WARNING, "Fault due to falling check, speed = %f", v);
    runtimeRobotMode_->setTargetMode(robot_mode::POWER_OFF);
  }
}

bool RuntimeMachine::isFreedriveActive() {
  IFreedrive* freedrive = getFreedrive();
  return freedrive != nullptr && freedrive->isFreedriveActive();
}

bool RuntimeMachine::freedriveFollowsSpeedFraction() {
  IFreedrive* freedrive = getFreedrive();
  return freedrive != nullptr && freedrive->followsSpeedFraction();
}

void RuntimeMachine::checkPayloadLoad() {
  const bool freedriveActive = isFreedriveActive();
  if (robotDevice_.getRobotMode().getInternalMode() != robot_mode::RUNNING ||
      !(isProgramActive(false) || freedriveActive)) {
    return;
  }
  dev::IRobotDevice& active = getActiveDevice();
  const math::Vector6d torques =
      dynamics_->gravityTorques(active.getTargetJointPositions(kTargetType0), active.getPayloadData());
  const math::Vector6d limits = configuration_.getJointTorqueLimits();
  double r = 0.0;
  int j = 0;
  for (int i = 0; i < 6; ++i) {
    const double ratio = std::fabs(torques[i] / (limits[i] * LOAD_LIMIT_SHARE));
    // A ratio that is not a number fails the limit.
    if (!(ratio <= r)) {
      r = ratio;
      j = i;
    }
  }
  const double threshold = freedriveActive ? LOAD_LIMIT_SHARE : 1.0;
  if (!(r <= threshold) && !(r <= previousLoadRatio_)) {
    protectiveStop(errorcodes::ErrorBase(TOO_HIGH_LOAD_ON_JOINT, j > 1 ? 1u : 0u, static_cast<std::uint32_t>(j)),
                   false);
  }
  previousLoadRatio_ = r;
}

void RuntimeMachine::applyPendingChanges() {
  takeAndInstallPrimary();
  if (deviceSwitchPending_.load()) performDeviceSwitch();
  applyRobotModeRequest();
  runtimeRobotMode_->update(kinematicModel_);
  if (DHParameterHandler* dh = getDhHandler(); dh != nullptr && dh->hasPendingChanges() && dh->apply()) {
    dh->updateWorldModel(getActiveDevice().getActinSetup());
  }
}

// ---- programs --------------------------------------------------------------------------------

void RuntimeMachine::setPrimaryProgram(std::unique_ptr<Program> program, bool quitWhenDone) {
  if (!program) return;
  // The runtime thread owns the stored exception; it clears it at the start
  // of its next cycle.
  clearLastScriptException_.store(true);
  lifetimeManager_.setPrimary(std::move(program));
  quitWhenProgramDone_.store(quitWhenDone);
}

void RuntimeMachine::addSecondaryProgram(std::unique_ptr<Program> program) {
  if (!program) return;
  program->setStartTime(utility::getControllerTimeUs());
  program->resetForRun();
  lifetimeManager_.addSecondary(std::move(program));
}

void RuntimeMachine::takeAndInstallPrimary() {
  Program* p = lifetimeManager_.takeNextPrimary();
  if (p != nullptr) {
    if (pendingPrimary_ != nullptr) {
      if (ProgramStartNotice* notice = pendingPrimary_->getStartNotice()) notice->resolve(ProgramStartNotice::DROPPED);
      pendingPrimary_->markEnded();
      lifetimeManager_.wakeUp();
    }
    pendingPrimary_ = p;
    installPendingProgram();
  } else if (pendingPrimary_ != nullptr) {
    installPendingProgram();
  }
}

void RuntimeMachine::installPendingProgram() {
  const std::int32_t state = getRunState();
  if (state != run_state::STOPPED && state != run_state::RUNNING) {
    programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
    return;
  }
  if (currentProgram_ != nullptr && currentProgram_->getGlobalVariablesStage() == 0) {
    if (!updateGlobalVariables(currentProgram_, state, getPreviousRunState(), true)) {
      utility::log(utility::LOG_WARNING, "Final update of global variables failed, throttling the number of primary programs");
      currentProgram_->setFinished(true);
      programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
      return;
    }
    currentProgram_->setGlobalVariablesStage(1);
  }
  if (currentProgram_ == nullptr || currentProgram_->getGlobalVariablesStage() == 1) {
    if (!setupGlobalVariables(pendingPrimary_)) {
      utility::log(utility::LOG_WARNING, "Global variable setup failed, throttling the number of primary programs");
      if (currentProgram_ != nullptr) {
        currentProgram_->setFinished(true);
        programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
      }
      return;
    }
    if (currentProgram_ != nullptr) currentProgram_->setGlobalVariablesStage(2);
  }
  environment_->setCurrentThread(pendingPrimary_->mainThread());
  installProgram(pendingPrimary_);
  pendingPrimary_ = nullptr;
}

void RuntimeMachine::installProgram(Program* program) {
  publishedProgram_.store(program);
  // A rest left by a move of the old program belongs to its builtins, which
  // the lifetime manager deletes once the program is marked ended.
  environment_->computedTarget().setMotionRest(nullptr);
  if (currentProgram_ != nullptr) {
    currentProgram_->abortAsyncWork();
    currentProgram_->markEnded();
    lifetimeManager_.wakeUp();
  }
  currentProgram_ = program;
  if (!program->isHidden()) utility::log(utility::LOG_INFO, "Starting program: %s", program->getName().c_str());
  programPlayer_.raiseRequest(ProgramPlayerBase::START);
  programPlayer_.clearBreakPointHit();
  programJustStarted_ = true;
  startPending_ = program;
}

void RuntimeMachine::resolveProgramStart() {
  Program* program = startPending_;
  if (program == nullptr) return;
  startPending_ = nullptr;
  // The start request was applied unless a stronger request (a pause, a
  // stop) took its place in the same cycle: the program is then installed
  // and Stopped, and stays so until a start request ("run program").
  ProgramStartNotice* notice = program->getStartNotice();
  if (programPlayer_.currentStateId() == run_state::RUNNING) {
    if (notice != nullptr) notice->resolve(ProgramStartNotice::STARTED);
    return;
  }
  char reason[ProgramStartNotice::REASON_SIZE];
  describeHold(reason, sizeof reason);
  if (!program->isHidden()) {
    utility::log(utility::LOG_INFO, "Program '%s' loaded but not started: %s", program->getName().c_str(), reason);
  }
  if (notice != nullptr) notice->resolve(ProgramStartNotice::HELD, "%s", reason);
}

void RuntimeMachine::describeHold(char* text, std::size_t size) {
  if (!describeProgramHold(text, size)) std::snprintf(text, size, "a stop or pause was requested");
}

bool RuntimeMachine::describeProgramHold(char* text, std::size_t size) {
  // The safety modes in which the arm may run a program (as robot control
  // allows); any other pauses or stops every program.
  auto holds = [](std::int32_t mode) { return mode != 1 && mode != 2 && mode != 4 && mode != 10; };
  std::int32_t safety = robotDevice_.getSafetyMode();
  if (!holds(safety) && !isRealRobotActive() && shadowDevice_.getSafetyMode() == 3) safety = 3;
  if (holds(safety)) {
    std::snprintf(text, size, "the safety mode is %s", safetyModeName(safety));
    return true;
  }
  if (robotDevice_.getRobotMode().getInternalMode() != robot_mode::RUNNING) {
    // Programs wait on the arm itself, also while the user simulates.
    std::snprintf(text, size, "the arm is not running");
    return true;
  }
  return false;
}

bool RuntimeMachine::setupGlobalVariables(Program* program) {
  if (program == nullptr) return true;
  program->setStartTime(utility::getControllerTimeUs());
  // The names, in as many packages as they need, each into the low-priority
  // queue; a refusal leaves the packages already queued.
  const std::vector<std::string>& names = program->getDeclaredGlobalNames();
  const message::GlobalVariablesSetupMessage setup(&names, program->getStartTime());
  std::size_t index = 0;
  do {
    const std::pair<std::size_t, std::size_t> chunk = setup.serializeFrom(index, globalsPackage_.buffer());
    globalsPackage_.setLength(chunk.second);
    if (!messageQueue_->pushLowPriority(globalsPackage_)) return false;
    index = chunk.first;
  } while (index < names.size());
  messageQueue_->setGlobalsInFlight(true);
  return true;
}

bool RuntimeMachine::updateGlobalVariables(Program* program, std::int32_t runState, std::int32_t previousRunState,
                                           bool force) {
  if (program == nullptr || !program->hasGlobalVariablesToPublish()) return true;
  const bool final = runState == run_state::STOPPED && previousRunState != run_state::STOPPED;
  if (!final) {
    const bool paused = runState == run_state::PAUSED && previousRunState != run_state::PAUSED;
    if (!force && !paused && (program->getStepCount() % 50 != 20 || messageQueue_->areGlobalsInFlight())) {
      return false;
    }
  }
  // The values, in as many packages as they need, each into the
  // low-priority queue; a refusal leaves the packages already queued.
  GlobalVariableValues values(program->heapStorage(), messageQueue_);
  message::GlobalVariablesUpdateMessage update(&program->getDeclaredGlobalEntries(), &values,
                                               &program->globalUpdateSet(), program->getStartTime());
  std::size_t position = 0;
  std::uint16_t count = 0;
  do {
    const message::GlobalVariablesUpdateMessage::Chunk chunk =
        update.serializeFrom(position, count, globalsPackage_.buffer());
    globalsPackage_.setLength(chunk.length);
    if (!messageQueue_->pushLowPriority(globalsPackage_)) return false;
    if (chunk.next == position) break;
    position = chunk.next;
    count = chunk.count;
  } while (position < update.entryCount());
  if (final || force) program->setGlobalVariablesStage(1);
  messageQueue_->setGlobalsInFlight(true);
  return true;
}

std::int32_t RuntimeMachine::stepPrimaryProgram() {
  Program* program = currentProgram_;
  if (program == nullptr) return 0;
  if (programJustStarted_) {
    environment_->resetForNewProgram();
    program->resetForRun();
    complianceStage_.resetMotionTimeLead();
    programJustStarted_ = false;
  }
  if (environment_->getCompiledStatementCount() > environment_->getReleasedStatementCount()) {
    environment_->setReleasedStatementCount(environment_->getCompiledStatementCount());
  }
  try {
    // The motions step in motion time at the stage's motion-time scale (the
    // last cycle's scale, corrected by what they ran ahead of the commanded
    // path); the builtins read it from the checker while the program steps.
    // A departure from stepping the program with the last cycle's scale
    // alone: this cycle's scale, which scales the speeds, is known only
    // after the step, so the compliance stage re-times the positions to it
    // and the lead left over steers this scale; the positions and speeds
    // of a cycle then come from the same scale.
    // A power limit of no power holds only the motions at a scale of 0 (they
    // step by no motion time); the rest of the program runs on.
    const double scale = complianceStage_.motionStepScale(compliance_.getComplianceResult().getScale());
    if (scale > 0.0 || compliance_.stepsProgramAtZeroScale()) {
      const MotionStepScaleHold hold(compliance_, scale);
      complianceStage_.noteProgramStep(scale);
      program->step(CONTROL_PERIOD, environment_.get());
    }
  } catch (const std::exception& e) {
    programStepFailed_ = true;
    reportProgramError(e, true);
  }
  return 0;
}

void RuntimeMachine::reportProgramError(const std::exception& error, bool primary) {
  programErrorFlag_.store(true, std::memory_order_relaxed);
  if (const auto* script = dynamic_cast<const RuntimeException*>(&error)) {
    if (primary && currentProgram_ != nullptr) currentProgram_->setFinished(true);
    if (primary) programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
    runtimeExceptionMessage_.setText(script->what());
    runtimeExceptionMessage_.setPosition(script->getLine(), script->getColumn());
    if (!messageQueue_->pushWithoutListener(runtimeExceptionMessage_)) {
      utility::log(utility::LOG_ERROR, "Failed to push runtime exception message as queue was full.");
    }
    // The position of an error outside the code is -1, -1.
    utility::log(utility::LOG_ERROR, "Runtime error (%d:%d): %s", script->getLine(), script->getColumn(),
                 script->what());
  } else if (dynamic_cast<const std::runtime_error*>(&error) != nullptr) {
    forceStopAfterError_.store(true);
    keyMessage_.set("RUNTIME_ERROR_XXX", error.what(), 0, 0);
    if (!messageQueue_->pushWithoutListener(keyMessage_)) {
      utility::log(utility::LOG_ERROR, "Failed to push runtime error message as queue was full.");
    }
    utility::log(utility::LOG_ERROR, "%s - %s", "RUNTIME_ERROR_XXX", error.what());
  } else {
    forceStopAfterError_.store(true);
    keyMessage_.set("EXCEPTION_XXX", error.what(), 0, 0);
    if (!messageQueue_->pushWithoutListener(keyMessage_)) {
      utility::log(utility::LOG_ERROR, "Failed to push exception message as queue was full.");
    }
    utility::log(utility::LOG_ERROR, "%s - %s", "EXCEPTION_XXX", error.what());
  }
  if (primary) lastScriptException_ = std::current_exception();
}

void RuntimeMachine::releaseProgramServices(Program& program) {
  // A stopped program keeps no script socket and no XML-RPC instance.
  if (SocketController* sockets = environment_->getSocketController()) {
    sockets->clearFromReferencesIfKnown(SocketController::ownerOf(&program));
  }
  if (program.xmlrpcInstances().size() > 0) program.xmlrpcInstances().clear();
}

void RuntimeMachine::runSecondaryPrograms() {
  std::uint32_t budget = SECONDARY_STEP_BUDGET;
  // The instructions of all secondary programs in one cycle are bounded
  // too: a step may run a critical section far past the step limit, and
  // eight such steps would overrun the cycle. A section within its own
  // bound still completes in the step that started it.
  constexpr std::uint64_t instructionBudget = Thread::MAX_CRITICAL_STEPS_PER_CYCLE;
  std::uint64_t instructions = 0;
  for (;;) {
    Program* program = resumedSecondary_.exchange(nullptr);
    const bool resumed = program != nullptr;
    if (!resumed) program = lifetimeManager_.takeNextSecondary();
    if (program == nullptr) return;
    const std::uint64_t now = cycleCount_.load(std::memory_order_relaxed);
    if (!resumed) secondaryStartCycle_ = now;
    Thread* current = environment_->getCurrentThread();
    // A resumed program was warned about in the cycle it was taken in.
    bool warned = resumed;
    bool outOfBudget = false;
    try {
      if (resumed && now - secondaryStartCycle_ >= SECONDARY_CYCLE_LIMIT) {
        endOverlongSecondaryProgram(*program);
      } else if (!resumed) {
        program->step(SECONDARY_DT, environment_.get());
        instructions += program->lastStepInstructions();
      }
      // A secondary program runs until it finishes, throttled to the cycle's
      // step budget (no sleep in the cycle); one still running after the
      // time limit is ended, and a process stop ends one that never
      // finishes.
      while (!program->isFinished() && !isShutdownRequested()) {
        if (budget == 0 || instructions >= instructionBudget) {
          outOfBudget = true;
          break;
        }
        if (!warned) {
          warned = true;
          utility::log(utility::LOG_WARNING,
                       "Secondary program '%s' taking an excessive amount of time, it will be throttled",
                       program->getName().c_str());
        }
        --budget;
        program->step(SECONDARY_DT, environment_.get());
        instructions += program->lastStepInstructions();
      }
    } catch (const std::exception& e) {
      // An error of a secondary program ends that program only.
      reportProgramError(e, false);
      program->setFinished(true);
      outOfBudget = false;
    }
    if (outOfBudget) {
      environment_->setCurrentThread(current);
      resumedSecondary_.store(program);
      return;
    }
    endSecondaryProgram(*program);
    environment_->setCurrentThread(current);
    program->markEnded();
    lifetimeManager_.wakeUp();
  }
}

void RuntimeMachine::endOverlongSecondaryProgram(Program& program) {
  char text[256];
  std::snprintf(text, sizeof text, "Secondary program '%s' still running after %.0f s, it was ended",
                program.getName().c_str(), static_cast<double>(SECONDARY_CYCLE_LIMIT) * CONTROL_PERIOD);
  runtimeExceptionMessage_.setText(text);
  runtimeExceptionMessage_.setPosition(-1, -1);
  if (!messageQueue_->pushWithoutListener(runtimeExceptionMessage_)) {
    utility::log(utility::LOG_ERROR, "Failed to push runtime exception message as queue was full.");
  }
  utility::log(utility::LOG_ERROR, "%s", text);
  program.setFinished(true);
}

void RuntimeMachine::endSecondaryProgram(Program& program) {
  program.abortAsyncWork();
  if (SocketController* sockets = environment_->getSocketController()) {
    sockets->clearFromReferencesIfKnown(SocketController::ownerOf(&program));
  }
}

// ---- modes ------------------------------------------------------------------------------------

void RuntimeMachine::updateOperationalMode() {
  const std::int32_t m = robotDevice_.getOperationalMode();
  if (m == operationalMode_) return;
  driverMessage_.setError(static_cast<std::uint64_t>(-1), -3, 1, 211u, static_cast<std::uint32_t>(m));
  if (!messageQueue_->push(driverMessage_)) {
    utility::log(utility::LOG_ERROR, "Failed to push operational mode change message to queue as it was full.");
  }
  utility::log(utility::LOG_INFO, "Operational mode changed from %s to %s", operationalModeName(operationalMode_),
               operationalModeName(m));
  operationalMode_ = m;
  programPlayer_.cancelRequest(ProgramPlayerBase::RESUME);
  programPlayer_.pause(0);
}

void RuntimeMachine::updateSafetyMode() {
  const std::int32_t s = robotDevice_.getSafetyMode();
  if (s != lastSafetyMode_) utility::log(utility::LOG_INFO, "New safety mode: %s", safetyModeName(s));
  lastSafetyMode_ = s;
  bool armCheck = false;
  bool emergencyCheck = false;
  switch (s) {
    case 3:
      if (stopOnProtectiveStop_.load()) {
        programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
      } else {
        programPlayer_.pause(0);
      }
      break;
    case 5: case 12: case 16: case 18: case 19: case 23: programPlayer_.pause(1); break;
    case 13: case 14: programPlayer_.pause(0); break;
    case 8:
      programPlayer_.pause(0);
      armCheck = true;
      break;
    case 9:
      programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
      armCheck = true;
      break;
    case 6: case 7: case 15: case 17: case 20:
      programPlayer_.pause(0);
      emergencyCheck = true;
      break;
    default: break;
  }
  if ((armCheck || emergencyCheck) && isProgramHalted() && isArmStill(robotDevice_, kTargetType0, STANDSTILL_SPEED)) {
    if (armCheck) {
      runtimeRobotMode_->setTargetMode(robot_mode::POWER_OFF);
    } else {
      const std::int32_t b = robotDevice_.getRobotMode().getReportedMode();
      const std::int32_t r = robotDevice_.getRobotModeAfterEmergencyStop();
      if (b > r || runtimeRobotMode_->getTargetMode() > r) {
        runtimeRobotMode_->setTargetMode(r);
        robotDevice_.applyRobotModeAfterEmergencyStop();
      }
    }
  }
  if (robotDevice_.fillSafetyModeMessage(safetyModeMessage_) &&
      !messageQueue_->pushWithoutListener(safetyModeMessage_)) {
    utility::log(utility::LOG_ERROR, "Failed to push safety mode message to queue as it was full.");
  }
  if (!isRealRobotActive() && shadowDevice_.getSafetyMode() == 3) {
    if (stopOnProtectiveStop_.load()) {
      programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
    } else {
      programPlayer_.pause(0);
    }
  }
}

void RuntimeMachine::updateStatusLight() {
  const dev::StatusLight& light =
      statusLight_.update(robotDevice_.getSafetyMode(), robotDevice_.getOperationalMode(),
                          environment_->getControlMode()->getMode(), robotDevice_.getRobotMode().getReportedMode());
  dev::extensionOf(robotDevice_).setStatusLight(light);
}

void RuntimeMachine::updateSpeedFraction() {
  const std::int32_t state = getRunState();
  if (state != run_state::RUNNING && state != run_state::RESUMING && !freedriveFollowsSpeedFraction()) return;
  const double r = compliance_.getSpeedFraction();
  double s = getSpeedFraction();
  if (r - s > 2.5 * CONTROL_PERIOD) {
    s += 2.5 * CONTROL_PERIOD;
  } else if (r - s < -6.25 * CONTROL_PERIOD) {
    s -= 6.25 * CONTROL_PERIOD;
  } else {
    s = r;
  }
  setSpeedFraction(s);
}

void RuntimeMachine::handlePowerDownRequests() {
  dev::IRobotDeviceExtension& extension = dev::extensionOf(robotDevice_);
  const bool p = extension.isPowerDownRequested();
  if (p != lastPowerDownRequest_) {
    lastPowerDownRequest_ = p;
    if (p) {
      powerDownMessage_.set("POWERDOWN_REQUEST", "", 100, 0);
      if (!messageQueue_->pushWithoutListener(powerDownMessage_)) {
        utility::log(utility::LOG_ERROR, "Failed to push power down message to queue as it was full.");
      }
    }
  }
  const bool c = extension.isPowerDownCommanded();
  if (c != lastPowerDownCommand_) {
    lastPowerDownCommand_ = c;
    if (c) {
      powerDownMessage_.set("POWERDOWN_REQUEST", "", 20, 0);
      if (!messageQueue_->pushWithoutListener(powerDownMessage_)) {
        utility::log(utility::LOG_ERROR, "Failed to push power down command message to queue as it was full.");
      }
    }
  }
}

bool RuntimeMachine::isRobotControlAllowed() {
  const bool real = isRealRobotActive();
  if (real && runtimeRobotMode_->getTargetMode() != robotDevice_.getRobotMode().getReportedMode()) return false;
  dev::IRobotDevice& active = getActiveDevice();
  const std::int32_t mode = active.getRobotMode().getInternalMode();
  if (mode == robot_mode::RUNNING) return isControlSafetyMode(active.getSafetyMode());
  utility::log(utility::LOG_INFO,
               real ? "Real Robot not in running mode, robot control NOT allowed, robot mode: %d"
                    : "Simulated Robot not in running mode, robot control NOT allowed, robot mode: %d",
               mode);
  return false;
}

// ---- power, restart and speed requests ----------------------------------------------------------

namespace {
// The power requests as robotModeRequest_ holds them.
constexpr std::int32_t kRequestPowerOn = 1;
constexpr std::int32_t kRequestBrakeRelease = 2;
constexpr std::int32_t kRequestPowerOff = 3;
constexpr std::int32_t kRequestPoweringOff = 4;
}  // namespace

void RuntimeMachine::requestPowerOn() { robotModeRequest_.store(kRequestPowerOn); }

void RuntimeMachine::requestBrakeRelease() { robotModeRequest_.store(kRequestBrakeRelease); }

void RuntimeMachine::requestPowerOff() { robotModeRequest_.store(kRequestPowerOff); }

void RuntimeMachine::requestPoweringOff() { robotModeRequest_.store(kRequestPoweringOff); }

void RuntimeMachine::applyRobotModeRequest() {
  switch (robotModeRequest_.exchange(0)) {
    case kRequestPowerOn:
      if (runtimeRobotMode_->getTargetMode() <= robot_mode::POWER_ON) runtimeRobotMode_->setTargetMode(robot_mode::IDLE);
      break;
    case kRequestBrakeRelease: runtimeRobotMode_->setTargetMode(robot_mode::RUNNING); break;
    case kRequestPowerOff: runtimeRobotMode_->setTargetMode(robot_mode::POWER_OFF); break;
    case kRequestPoweringOff: runtimeRobotMode_->setTargetMode(robot_mode::POWERING_OFF); break;
    default: break;
  }
}

void RuntimeMachine::requestRestart() {
  voltageRetryCount_.exchange(0);
  restartRequested_.exchange(true);
}

void RuntimeMachine::setTargetSpeedFraction(double fraction) {
  // The checker keeps its fraction for a value outside its range, and says
  // so in the log.
  compliance_.setSpeedFraction(fraction);
}

void RuntimeMachine::setSpeedSliderFraction(double fraction) {
  if (!(fraction >= 1e-10)) fraction = 1e-10;
  if (fraction > 1.0) fraction = 1.0;
  compliance_.setSpeedFraction(fraction);
}

// ---- the real and the simulated arm -----------------------------------------------------------------

bool RuntimeMachine::isRealRobotActive() {
  return activeDevice_.load(std::memory_order_acquire) == static_cast<dev::IRobotDevice*>(&robotDevice_);
}

void RuntimeMachine::setRealRobotRequested(bool real) {
  realRobotRequested_.store(real);
  deviceSwitchPending_.store(real != isRealRobotActive());
  switchRequestSequence_.fetch_add(1);
}

void RuntimeMachine::performDeviceSwitch() {
  // A request that arrives while the switch runs bumps the sequence; the
  // pending flag is then left for the next cycle to look at again.
  const std::uint32_t sequence = switchRequestSequence_.load();
  const bool real = realRobotRequested_.load();
  auto clearPending = [&] {
    if (switchRequestSequence_.load() == sequence) {
      deviceSwitchPending_.store(false);
    } else {
      deviceSwitchPending_.store(realRobotRequested_.load() != isRealRobotActive());
    }
  };
  if (real) {
    if (currentProgram_ != nullptr && getRunState() != run_state::STOPPED) {
      forceStopForSwitch_ = true;
      return;
    }
    programPlayer_.cancelRequest(ProgramPlayerBase::START);
    activeDevice_.store(&robotDevice_, std::memory_order_release);
    environment_->setRobotDevice(&robotDevice_);
    clearPending();
    const std::int32_t s = robotDevice_.getSafetyMode();
    if (isControlSafetyMode(s)) safetySetup_.updateActiveLimits(s);
    return;
  }
  const std::int32_t state = getRunState();
  if (currentProgram_ != nullptr && state != run_state::PAUSED && state != run_state::STOPPED) return;
  if (!isArmStill(robotDevice_, kTargetType0, SWITCH_STANDSTILL_SPEED)) return;
  if (environment_->getControlMode()->getMode() == 1) {
    clearPending();
    return;
  }
  if (robotDevice_.getActinSetup().isSetUp()) robotDevice_.copyWorldModelTo(shadowDevice_);
  activeDevice_.store(&shadowDevice_, std::memory_order_release);
  environment_->setRobotDevice(&shadowDevice_);
  clearPending();
  safetySetup_.applySimulationLimits(configuration_);
}

// ---- the arm command ----------------------------------------------------------------------------

void RuntimeMachine::computeAndSendCommand() {
  dev::IRobotDevice& active = getActiveDevice();
  const bool real = isRealRobotActive();
  // Not in control: the arm does not run, or freedrive meets a stop that
  // forbids it (a protective or a safeguard stop).
  const dev::safetymode::ISafetyStopAccessor& activeStops = active.getSafetyStopAccessor();
  const bool freedriveStopped =
      isFreedriveActive() && (activeStops.isProtectiveStopped() || activeStops.isAnySafeguardStopped());
  if (active.getRobotMode().getInternalMode() != robot_mode::RUNNING || freedriveStopped) {
    Setpoint record;
    record.positions = active.getTargetJointPositions(kTargetType1);
    record.speeds = active.getTargetJointSpeeds(kTargetType1);
    Setpoint braking = brakingHandler_.nextBrakingSetpoint(record, false);
    braking.modified = true;
    braking.targetCode = NOT_IN_CONTROL_CODE;
    braking.index = -1;
    updateLimits(braking, active);
    active.setTarget(braking);
    freezeMotion();
    if (real) {
      robotDevice_.send(getRunState());
    } else {
      sendWhileSimulating(false);
    }
    commandExternalAxes();
    environment_->commitControlMode();
    return;
  }

  const std::int32_t live = programPlayer_.currentStateId();
  const bool followsSpeedFraction = freedriveFollowsSpeedFraction();
  const bool notRunning = live != run_state::RUNNING && live != run_state::RESUMING &&
                          live != run_state::RETRACTING && !followsSpeedFraction;
  if (notRunning) setSpeedFraction(std::max(0.0, getSpeedFraction() - 6.25 * CONTROL_PERIOD));
  Setpoint record = environment_->computedTarget().getSetpoint();
  std::int32_t controlMode = environment_->getControlMode()->getMode();
  const bool halted = isProgramHalted();
  // The program's motion wrote this cycle's record (before a rest it hands
  // over may finish the cycle).
  const bool written = environment_->computedTarget().isUpdated() &&
                       record.targetCode != RuntimeStateData::HOLD_LAST_TARGET_CODE;
  const bool motionEnd = commandMotionEnd(active, controlMode, live, record);
  // A program step that threw wrote no setpoint of its own (a builtin's
  // start hold may be left in the computed target): the arm goes on from the
  // device's target, as when the compliance stage fails, and the program's
  // stop brakes from there.
  const bool stepFailed = programStepFailed_;
  programStepFailed_ = false;
  if (!motionEnd && getRunState() != run_state::RETRACTING && (halted || stepFailed) && controlMode != 1 &&
      !followsSpeedFraction) {
    // On from where the last command went out (re-timed to its scale).
    const math::Vector6d qd = active.getTargetJointSpeeds(kTargetType0);
    const math::Q from = stepFailed ? active.getTargetJointPositions(kTargetType0)
                                    : complianceStage_.commandedPositions(record.positions);
    record.positions = from + qd * CONTROL_PERIOD;
    // The record's speeds go out at this cycle's time scale, as a motion's
    // do: they are the device's speeds at the scale they went out with (a
    // stop's own speeds were not scaled), so that the scale, which the
    // joints' deceleration keeps from falling too fast, takes them down from
    // the speeds the arm has, not from those times the scale once more.
    const double scale = compliance_.getComplianceResult().getScale();
    const bool scaledLast = !ApplyTimeScale::isUnscaledCommandKind(active.getLastCommand().targetCode);
    record.speeds = scaledLast && scale > 0.0 && std::isfinite(scale) ? qd / scale : qd;
    record.targetCode = CONTINUE_MOTION_CODE;
    record.modified = true;
    record.index = -1;
    // What the failed step left is replaced: the braking that follows starts
    // from the command that goes out.
    if (stepFailed) environment_->computedTarget().update(record);
  }
  environment_->getEncoderManager()->update(environment_->getCycleCount());
  commandExternalAxes();
  // The force controller and the path offsets act on the record.
  math::Vector6d torques;
  applyForceControl(record, torques, controlMode);
  math::Vector6d motionSpeeds;
  const math::Vector6d offsetSpeeds = applyPathOffsets(record, controlMode, notRunning, motionSpeeds);
  const bool controlAllowed = isRobotControlAllowed();
  if (!halted) {
    double fastest = 0.0;
    for (int j = 0; j < 6; ++j) fastest = std::max(fastest, std::fabs(record.speeds[j] + offsetSpeeds[j]));
    if (fastest > SINGULARITY_SPEED_LIMIT) protectiveStop(errorcodes::ErrorBase(154u, 0u), false);
  }
  const bool deviationFound = checkPositionDeviation(controlMode);

  updateLimits(record, active);
  motion_control::OffsetHandler* offsets = environment_->getOffsetHandler();
  SetpointComplianceInput input;
  input.target = record;
  // The position-limit checks look at the motion of the record's own
  // positions; mixing them with the offset pose's speeds would tilt the tool
  // where the motion does not.
  input.motion.positions = record.positions;
  input.motion.speeds = motionSpeeds;
  input.motion.accelerations = record.accelerations;
  input.offset = offsetSpeeds;
  input.axes = environment_->computedTarget().getCycleBlock();
  input.hold = !isProgramActive(false);
  // A move that ended inside the cycle and handed the rest of it to its
  // rest was stepped at the motion-time scale too: the cycle's command is
  // re-timed as the move's own would be.
  input.programMotion = (!motionEnd || written) && record.targetCode != CONTINUE_MOTION_CODE &&
                        environment_->computedTarget().isUpdated();
  input.controlMode = controlMode;
  input.tracking = (offsets != nullptr && offsets->hasOffset()) || environment_->hasTrackedFrameName();
  // A motion under way holds the arm's lock; a limit that keeps the arm
  // still tells the program so only then.
  compliance_.setProgramMotionActive(environment_->isRobotLocked());
  if (motion_control::ITrajectoryOffsetterControl* offsetter = environment_->getTrajectoryOffsetterControl()) {
    input.offsetProvider = offsetter->getSelectedProvider();
  }
  input.activeDevice = &active;
  input.realRobotActive = real;
  input.robotDevice = &robotDevice_;
  input.robotControlAllowed = controlAllowed;
  input.runState = live;
  // The checker's full check every cycle, its increases smoothed.
  input.forced = true;
  input.smooth = true;
  input.state.stateCode = live;
  motion_control::IOffsetHandler& offsetHandler =
      offsets != nullptr ? static_cast<motion_control::IOffsetHandler&>(*offsets) : *this;
  ApplyTimeScale timeScale(controlMode, offsetHandler, isProgramMovingRunState(getRunState()));
  // A cycle that sends the arm no command leaves its positions where they
  // were under the speeds of the last one: a stage that fails still sends
  // the arm a command, braking from where the last one went along its
  // speeds within the joints' acceleration limits (positions stepping with
  // the mean of the two speeds). The error stops the program, which brakes
  // from there; a stage that fails again in every cycle of that stop still
  // brings the arm to rest, never on at its speed. The error leaves the
  // cycle once the command is sent.
  std::exception_ptr failure;
  Setpoint command;
  try {
    command = complianceStage_.finaliseSetpoint(input, timeScale);
  } catch (...) {
    failure = std::current_exception();
    Setpoint last;
    last.positions = active.getTargetJointPositions(kTargetType0);
    last.speeds = active.getTargetJointSpeeds(kTargetType0);
    command = brakingHandler_.jointSpeedStop(last);
    command.targetCode = CONTINUE_MOTION_CODE;
    command.index = -1;
  }
  command.modified = true;
  checkPathSanity(command);

  // The sanity check may have returned to position control.
  controlMode = environment_->getControlMode()->getMode();
  dev::IRobotDeviceExtension& extension = dev::extensionOf(active);
  switch (controlMode) {
    case control_mode::POSITION: active.setTarget(command); break;
    case control_mode::FREEDRIVE: active.setCommandWithTorques(command, torques); break;
    case control_mode::FORCE: {
      motion_control::ComplianceControllerTorque* torque = environment_->getTorqueController();
      const bool following = followsSpeedFraction || (torque != nullptr && torque->followsSetpoint());
      if (following) {
        extension.setForceModeCommandFollowing(command, torques);
      } else {
        extension.setForceModeCommand(command, torques);
      }
      break;
    }
    case control_mode::JOINT_TORQUE: {
      motion_control::ComplianceControllerTorque* torque = environment_->getTorqueController();
      if (torque != nullptr && torque->getDirectTorqueParameters().isEnabled() &&
          torque->getDirectTorqueParameters().isFrictionCompensation()) {
        extension.setDirectTorqueCommand(command, torques, true);
      } else {
        active.setCommandWithTorques(command, torques);
      }
      break;
    }
    default: break;
  }
  if (real) {
    robotDevice_.send(getRunState());
  } else {
    sendWhileSimulating(deviationFound);
  }
  checkTorqueLevel();
  environment_->commitControlMode();
  if (failure) std::rethrow_exception(failure);
}

void RuntimeMachine::applyForceControl(Setpoint& record, math::Vector6d& torques, std::int32_t& controlMode) {
  motion_control::ComplianceControllerTorque* torque = environment_->getTorqueController();
  if (torque == nullptr) return;
  // force_mode switches to force control before it checks the type, so a
  // refused type leaves force control without one: position control holds
  // the arm, and the refusal stays the program's only error.
  const motion_control::ForceModeParameters* force = environment_->getForceModeParameters();
  if (controlMode == control_mode::FORCE && !environment_->isLockAxesActive() && force != nullptr &&
      (force->getType() < 1 || force->getType() > 3)) {
    torques = math::Vector6d();
    environment_->getControlMode()->setMode(control_mode::POSITION);
    controlMode = control_mode::POSITION;
    return;
  }
  // The requested fraction, limited by the applied one while the program
  // neither pauses nor stands stopped.
  double fraction = getTargetSpeedFraction();
  const std::int32_t state = programPlayer_.currentStateId();
  if (state != run_state::PAUSED && state != run_state::STOPPED) fraction = std::min(getSpeedFraction(), fraction);
  try {
    torque->computeTorques(controlMode, environment_->isLockAxesActive(), getActiveDevice(), record, torques,
                           fraction);
  } catch (const RuntimeException& e) {
    runtimeExceptionMessage_.setText(e.what());
    runtimeExceptionMessage_.setPosition(e.getLine(), e.getColumn());
    if (!messageQueue_->pushWithoutListener(runtimeExceptionMessage_)) {
      utility::log(utility::LOG_ERROR, "Failed to push runtime exception message as queue was full.");
    }
    if (currentProgram_ != nullptr) {
      currentProgram_->setFinished(true);
      programPlayer_.raiseRequest(ProgramPlayerBase::STOP);
    }
    environment_->computedTarget().setFromDeviceTarget(44);
    record = environment_->computedTarget().getSetpoint();
    torques = math::Vector6d();
    environment_->getControlMode()->setMode(control_mode::POSITION);
    controlMode = control_mode::POSITION;
    utility::log(utility::LOG_ERROR, "%s", e.what());
  }
}

math::Vector6d RuntimeMachine::applyPathOffsets(Setpoint& record, std::int32_t controlMode, bool notRunning,
                                                math::Vector6d& motionSpeeds) {
  motionSpeeds = record.speeds;
  motion_control::OffsetHandler* handler = environment_->getOffsetHandler();
  if (handler == nullptr) return math::Vector6d();
  dev::IRobotDevice& active = getActiveDevice();
  try {
    const bool offsetSelected = handler->hasOffset();
    handler->update(record, active, controlMode == control_mode::FORCE, programPlayer_.currentStateId(),
                    safetySetup_.getActiveLimits().getMaxForce(), getSpeedFraction(),
                    compliance_.getCurrentResult().getScale(), notRunning);
    motionSpeeds = offsetSelected ? handler->getMotionJointSpeed() : record.speeds;
    return handler->getOffsetJointSpeed();
  } catch (const runtime_exception::lafPositionDeviationException&) {
    protectiveStop(errorcodes::ErrorBase(334u, 0u), false);
    motionSpeeds = record.speeds;
  } catch (const RuntimeException& e) {
    runtimeExceptionMessage_.setText(e.what());
    runtimeExceptionMessage_.setPosition(e.getLine(), e.getColumn());
    if (!messageQueue_->pushWithoutListener(runtimeExceptionMessage_)) {
      utility::log(utility::LOG_ERROR, "Failed to push runtime exception as queue was full.");
    }
    programPlayer_.forceStop();
    if (suppressDeviationStop_.load()) {
      // Each angle within one turn, with its revolutions kept apart.
      Setpoint current;
      current.positions = math::Q(active.getTargetJointPositions(kTargetType1).toVector());
      current.speeds = active.getTargetJointSpeeds(kTargetType1);
      record = brakingHandler_.nextBrakingSetpoint(current, false);
      record.modified = true;
      record.index = -1;
    }
    motionSpeeds = record.speeds;
  }
  return math::Vector6d();
}

void RuntimeMachine::updateLimits(const Setpoint& record, dev::IRobotDevice& active) {
  // The active limits follow the device's safety mode (and the reduced-mode
  // trigger planes) before the checker looks at this cycle's target.
  safety::TrajectoryTarget target;
  target.positions = record.positions;
  target.scalableSpeeds = record.speeds;
  target.accelerations = record.accelerations;
  target.motionKind = record.targetCode;
  compliance_.updatePlaneState(true, target, record.speeds, record.accelerations, active);
}

void RuntimeMachine::sendWhileSimulating(bool deviationFound) {
  shadowDevice_.send(getRunState());
  if (robotDevice_.getRobotMode().getInternalMode() == robot_mode::RUNNING) {
    if (!isArmStill(robotDevice_, kTargetType0, SWITCH_STANDSTILL_SPEED)) {
      utility::log(utility::LOG_ERROR, "Real robot not at standstill when simulating!");
      protectiveStop(errorcodes::ErrorBase(172u, 0u), false);
    }
    if (!deviationFound) {
      Setpoint hold;
      hold.positions = robotDevice_.getTargetJointPositions(kTargetType0);
      hold.modified = true;
      hold.targetCode = SIMULATION_HOLD_CODE;
      robotDevice_.setTarget(hold);
    }
  }
  robotDevice_.send(run_state::STOPPED);
}

void RuntimeMachine::protectiveStop(const errorcodes::ErrorBase& error, bool stopProgram) {
  errorcodes::ErrorBase filtered = error;
  if (robotDevice_.getSafetyMode() == 1) {
    protectiveStopFilter_.filter(filtered, static_cast<std::uint32_t>(cycleCount_.load(std::memory_order_relaxed)));
  }
  dev::IRobotDevice& active = getActiveDevice();
  const Setpoint last = active.getLastCommand();
  if (last.targetCode == 27) environment_->computedTarget().setFromDeviceActualMotion(5);
  // A protective stop ends the freedrive request of the control commands.
  if (IFreedrive* freedrive = getFreedrive()) freedrive->setCommandRequest(0);
  if (!isProgramActive(false)) environment_->getControlMode()->setMode(0);
  if (!active.getSafetyStopAccessor().isProtectiveStopped()) active.protectiveStop(filtered);
  if (stopProgram) stopOnProtectiveStop_.store(true);
}

void RuntimeMachine::unlockProtectiveStop() {
  stopOnProtectiveStop_.store(false);
  positionDeviationSeen_.store(false);
  robotDevice_.unlockProtectiveStop();
  if (!isRealRobotActive()) shadowDevice_.unlockProtectiveStop();
}

// ---- shutdown ---------------------------------------------------------------------------------------

void RuntimeMachine::stopRobotAtShutdown() {
  if (!dev::extensionOf(robotDevice_).isRealRobotConnected()) return;
  activeDevice_.store(&robotDevice_, std::memory_order_release);
  environment_->setRobotDevice(&robotDevice_);
  robotDevice_.receive();
  robotDevice_.send(getRunState());
  if (isArmStill(robotDevice_, -1, SWITCH_STANDSTILL_SPEED)) return;
  if (robotDevice_.getRobotMode().getInternalMode() != robot_mode::RUNNING) return;
  requestShutdown(1);
  utility::log(utility::LOG_WARNING, "Warning: Robot not at standstill!");
  utility::log(utility::LOG_WARNING, "t = %" PRIu64, robotDevice_.getTimestampUs());
  utility::log(utility::LOG_WARNING, "qd = %s",
               vectorText(robotDevice_.getTargetJointSpeeds(kTargetType0)).c_str());
  utility::log(utility::LOG_WARNING, "Stopping Robot...");
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < SHUTDOWN_CYCLE_LIMIT && !isLowLevelShutdownRequested() &&
                            withinShutdownTime(start, BRAKING_SECONDS);
       ++i) {
    robotDevice_.receive();
    Setpoint record;
    record.positions = robotDevice_.getTargetJointPositions(kTargetType1);
    record.speeds = robotDevice_.getTargetJointSpeeds(kTargetType1);
    Setpoint braking = brakingHandler_.nextBrakingSetpoint(record, false);
    braking.modified = true;
    robotDevice_.setTarget(braking);
    robotDevice_.send(getRunState());
    std::int32_t action = 0;
    if (i % (CONTROL_FREQUENCY / 10) == 0) watchdogService_->tick(action);
    exchangeRtData();
    checkFieldbusWatchdogs(action);
    resetInputWatchdogsWhenStopped();
    utility::log(utility::LOG_WARNING, "braking qd: %s", vectorText(robotDevice_.getActualJointSpeeds()).c_str());
    if (!brakingHandler_.isBraking()) break;
  }
}

// ---- predicates and accessors -----------------------------------------------------------------------

bool RuntimeMachine::isArmStill(dev::IRobotDevice& device, int targetType, double limit) {
  const math::Vector6d qd = targetType < 0 ? device.getActualJointSpeeds() : device.getTargetJointSpeeds(targetType);
  for (int j = 0; j < 6; ++j) {
    if (!(std::fabs(qd[j]) <= limit)) return false;
  }
  return true;
}

bool RuntimeMachine::runStateIsActive(std::int32_t state, bool ignoreHidden) const {
  if (!isProgramMovingRunState(state)) return false;
  if (ignoreHidden && currentProgram_ != nullptr && currentProgram_->isHidden()) return false;
  return true;
}

bool RuntimeMachine::isProgramActive(bool ignoreHidden) { return runStateIsActive(getRunState(), ignoreHidden); }

bool RuntimeMachine::isProgramRunning(bool strict) { return runStateIsActive(getRunState(), strict); }

bool RuntimeMachine::isProgramActiveNow(bool ignoreHidden) {
  return runStateIsActive(programPlayer_.currentStateId(), ignoreHidden);
}

bool RuntimeMachine::isProgramHalted() {
  const std::int32_t s = getRunState();
  if (s == run_state::STOPPED || s == run_state::PAUSED) return true;
  const bool zero = !(std::fabs(compliance_.getComplianceResult().getScale()) > 0.0);
  // A path offset still moves the arm while the program's time stands.
  motion_control::OffsetHandler* offsets = environment_->getOffsetHandler();
  return zero && (offsets == nullptr || !offsets->hasOffset());
}

dev::IRobotDevice* RuntimeMachine::getRobotDevice() { return &robotDevice_; }

bool RuntimeMachine::isProgramFinished() const {
  if (currentProgram_ == nullptr) throw std::logic_error("RuntimeMachine::isProgramFinished: no current program");
  return currentProgram_->isFinished();
}

bool RuntimeMachine::isAtStandstill() { return isArmStill(robotDevice_, kTargetType1, STANDSTILL_SPEED); }

void RuntimeMachine::clearProgramErrorFlag() {
  if (currentProgram_ != nullptr && !currentProgram_->isHidden()) programErrorFlag_.store(false);
}

double RuntimeMachine::getTargetSpeedFraction() { return compliance_.getSpeedFraction(); }

void RuntimeMachine::setSpeedFractionLimited(double x) { setSpeedFraction(std::min(x, getTargetSpeedFraction())); }

double RuntimeMachine::getSpeedScaling() {
  const double t = compliance_.getComplianceResult().getScale();
  const double r = getTargetSpeedFraction();
  const double a = getSpeedFraction();
  switch (getRunState()) {
    case run_state::STOPPED:
    case run_state::PAUSED: return 0.0;
    // A stop's own speeds are not slowed by the slider: the time scale may
    // then stand above the requested fraction, but no client reads a scale
    // above 1.
    case run_state::STOPPING:
    case run_state::PAUSING: return std::min(1.0, r == 0.0 ? t : t / r);
    case run_state::RUNNING:
    case run_state::RESUMING: return a == 0.0 ? 0.0 : std::min(1.0, t / a);
    default: return t;
  }
}

std::int32_t RuntimeMachine::getSpeedLimitState() { return compliance_.getManualHighSpeedState(); }

double RuntimeMachine::getSpeedLimit() { return compliance_.getManualHighSpeedLimit(); }

motion_control::IJointPositionDeviationHandler* RuntimeMachine::getDeviationHandler() {
  return deviationHandler_.get();
}

configuration::IReadWriteCalibrationConf* RuntimeMachine::getCalibrationReadWriter() { return &calibrationSource_; }

void RuntimeMachine::markDhParametersChanged() {
  if (DHParameterHandler* dh = getDhHandler()) {
    dh->markChanged();
    return;
  }
  kinematicModel_.updateCalibratedLinks();
}

// ---- the braking seams ---------------------------------------------------------------------------------

trajectory::JointSetpoint RuntimeMachine::decelerateStopStep(const trajectory::JointSetpoint& setpoint,
                                                             double deceleration, double factor, bool& standstill) {
  if (motion_control::IStopSteps* steps = stopSteps_.load(std::memory_order_acquire)) {
    return steps->decelerateStopStep(setpoint, deceleration, factor, standstill);
  }
  return motion_control::decelerateStopStepStandIn(setpoint, deceleration, factor, standstill);
}

trajectory::JointSetpoint RuntimeMachine::torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint,
                                                                double firstLimit, double secondLimit,
                                                                double factor,
                                                                const motion_control::TorqueStopInputs* inputs,
                                                                bool& standstill) {
  if (motion_control::IStopSteps* steps = stopSteps_.load(std::memory_order_acquire)) {
    return steps->torqueLimitedStopStep(setpoint, firstLimit, secondLimit, factor, inputs, standstill);
  }
  return motion_control::decelerateStopStepStandIn(setpoint, firstLimit, factor, standstill);
}

double RuntimeMachine::getScale() const { return compliance_.getComplianceResult().getScale(); }

Setpoint RuntimeMachine::extrapolate(dev::IRobotDevice& device, std::int32_t code, std::int32_t value, double) {
  Setpoint s = device.getLastCommand();
  s.targetCode = code;
  s.index = value;
  s.originDetail[1] = 37;
  s.modified = true;
  return s;
}

}  // namespace runtime
