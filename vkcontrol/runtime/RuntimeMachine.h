#pragma once
// runtime::RuntimeMachine: the controller's 500 Hz control cycle on the
// "RuntimeMachine" thread. It owns the runtime's components (the program
// player and its run states, the runtime environment with the computed
// target, the program lifetime manager, the break points, the shared
// variables, the robot mode, the checkers and the compliance stage) and,
// each cycle, waits for the arm's state, reacts to the robot, safety and
// operational modes, steps the primary program, turns the computed target
// into the arm command and hands it to the device, then runs the queued
// secondary programs within a step budget (one still running after 1 s is
// ended). In cycles in which no builtin drives a moving arm it plays a
// blended move's handed-over rest or brakes the arm to rest
// (MotionEndHandler). Around that it serves the external-axes
// bus and the axis groups, the watchdog service, the real-time data
// exchange, the run-state dependent outputs and the Modbus client
// (RuntimeMachineStages.cpp).
//
// It holds two devices: the arm the controller was built with (the real arm
// or the simulated hardware, always a dev::RealRobotDevice) and a shadow
// simulated arm on which programs run in simulation while the arm stands
// still. Clients ask for one or the other; the switch happens inside the
// cycle once it is safe.
//
// Threads: run, step and everything they call run on the "RuntimeMachine"
// thread. Client threads hand programs over (lifetime manager), raise
// program-player requests and set the atomic request words below
// (restart, power, device choice, speed fraction); nothing else.
//
// Tests drive the machine without its thread: handleRestartRequest and step
// are public, and a machine built with `reduced` runs its lifetime manager
// without a thread (processLifetimeManager hands the programs over).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "driverH5/dev/StatusLightPattern.h"
#include "driverH5/safety/checks/Compliance.h"
#include "driverH5/safety/checks/SanityChecker.h"
#include "message/KeyMessage.h"
#include "message/RobotDriverMessage.h"
#include "message/ReplyQueue.h"
#include "message/RuntimeExceptionMessage.h"
#include "message/SafetyModeMessage.h"
#include "message/SerializedMessage.h"
#include "message/TextMessage.h"
#include "utility/NonCopyable.h"
#include "utility/PThread.h"
#include "vkcontrol/configuration/ICalibrationRuntime.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/IOffsetHandler.h"
#include "vkcontrol/motion_control/StopSteps.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/ClientCycleState.h"
#include "vkcontrol/configuration/SeqLock.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/IFreedrive.h"
#include "vkcontrol/runtime/MotionEndHandler.h"
#include "vkcontrol/runtime/ProgramLifetimeManager.h"
#include "vkcontrol/runtime/ProgramPlayer.h"
#include "vkcontrol/runtime/ProgramStateChangePublisher.h"
#include "vkcontrol/runtime/ProtectiveStopFilter.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"
#include "message/MessageQueue.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/runtime/RunStateDependentIO.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/RuntimeRobotMode.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/RuntimeStateData.h"
#include "vkcontrol/runtime/SetpointComplianceStage.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/TorqueLevelChecker.h"
#include "vkcontrol/runtime/WrongPayloadCheckers.h"
#include "vkcontrol/runtime/RuntimeThreadRequests.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/WatchdogService.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

class Configuration;
namespace configuration {
class ReadWriteCalibrationConfH5;
class RobotKinematicModel;
}  // namespace configuration
namespace dev {
class AbstractRobotDevice;
class RealRobotDevice;
}  // namespace dev
namespace kinematics {
class Dynamics;
}
namespace modbuscomm {
class ModbusController;
class ModbusPortMap;
}
namespace vada {
class RTDataExchange;
}
namespace motion_control {
class ComplianceH5ForceControl;
class JointPositionDeviationHandler;
namespace avd {
class MotionFilterBlock;
}
}  // namespace motion_control
namespace safety {
class ComplianceH5;
class Setup;
}  // namespace safety

namespace runtime {

class DHParameterHandler;
class DelegatingJointMove;
class ForceControlComponents;
class IJointMove;

// The messages the machine queues for the clients while no client interface
// takes them: every push is accepted and counted, nothing is kept. The
// controller passes its own queue once the client interfaces exist.
class DiscardingMessageQueue final : public IRuntimeMessageQueue {
 public:
  bool push(const message::RobotDriverMessage&) override {
    driverMessages_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool pushWithoutListener(const message::Message&) override {
    otherMessages_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool pushLowPriority(const message::Message&) override {
    otherMessages_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::uint64_t driverMessageCount() const { return driverMessages_.load(std::memory_order_relaxed); }
  std::uint64_t otherMessageCount() const { return otherMessages_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> driverMessages_{0};
  std::atomic<std::uint64_t> otherMessages_{0};
};

// The run-state dependent outputs' view of the general-purpose registers.
class RegisterRunStateOutputs final : public IRunStateOutputRegisters {
 public:
  explicit RegisterRunStateOutputs(vada::GeneralPurposeRegisters& registers) : registers_(registers) {}
  void setBitRegister(std::uint32_t index, bool value) override { registers_.setOutputBit(index, value); }
  void setIntegerRegister(std::uint32_t index, std::int32_t value) override { registers_.setOutputInt(index, value); }
  void setDoubleRegister(std::uint32_t index, double value) override { registers_.setOutputDouble(index, value); }

 private:
  vada::GeneralPurposeRegisters& registers_;
};

// Names of the safety and operational modes as the cycle logs them.
const char* safetyModeName(std::int32_t mode);
const char* operationalModeName(std::int32_t mode);

class RuntimeMachine final : public utility::Runnable,
                             public IFreedriveFacilitator,
                             public IRobotControlAllowed,
                             public IForceModePositionOrOrientationException,
                             public IProtectiveStop,
                             public IRobotModeFacilitator,
                             public ISpeedFraction,
                             public IProgramActive,
                             public IProgramHandler,
                             public IGUIVariablesHandler,
                             public IRunStateFacilitator,
                             public safety::IComplianceErrorSink,
                             public configuration::ICalibrationRuntime,
                             public IRTDataFacilitator,
                             private motion_control::IStopSteps,
                             private motion_control::ISpeedScaleSource,
                             private motion_control::IOffsetHandler,
                             public utility::NonCopyable {
 public:
  // The cycle's thread.
  static constexpr std::int32_t THREAD_PRIORITY = 70;
  static constexpr std::int32_t THREAD_STACK_BYTES = 0x204000;
  static constexpr double CONTROL_PERIOD = 0.002;
  static constexpr std::uint32_t CONTROL_FREQUENCY = 500;
  // Re-initialisation: a robot voltage above this is waited for, once per
  // cycle, at most VOLTAGE_RETRIES times.
  static constexpr double RESTART_VOLTAGE_LIMIT = 2.0;
  static constexpr std::uint32_t VOLTAGE_RETRIES = 1500;
  // The smallest normal double: secondary programs run without motion time.
  static constexpr double SECONDARY_DT = 2.2250738585072014e-308;
  // A secondary program that has not finished is stepped again, with no
  // sleep in the cycle, at most this many times in one cycle (all
  // secondary programs together); then the cycle goes on and the program is
  // resumed in the next cycle, so that none can hold the cycle.
  static constexpr std::uint32_t SECONDARY_STEP_BUDGET = 8;
  // A secondary program still running this many cycles (1 s) after it was
  // taken is ended with a runtime exception message to the clients, so that
  // the programs queued behind it run.
  static constexpr std::uint64_t SECONDARY_CYCLE_LIMIT = 500;
  // Joint speeds within this (rad/s) of zero: the arm stands still for the
  // device switch and the shutdown; within STANDSTILL_SPEED for the rest.
  static constexpr double SWITCH_STANDSTILL_SPEED = 0.05;
  static constexpr double STANDSTILL_SPEED = 1e-6;
  static constexpr double SINGULARITY_SPEED_LIMIT = 314.1592653589793;
  // Falling check: time constant (s) and limit (m/s).
  static constexpr double FALLING_TIME_CONSTANT = 0.2;
  static constexpr double FALLING_SPEED_LIMIT = 0.25;
  // Payload load check: the share of each joint's torque limit that counts.
  static constexpr double LOAD_LIMIT_SHARE = 0.98;
  static constexpr std::uint32_t TOO_HIGH_LOAD_ON_JOINT = 357;
  // The arm drifted while freedrive was entered.
  static constexpr std::uint32_t WRONG_PAYLOAD_ENTERING_FREEDRIVE = 156;
  // The time-scale reason of a frozen motion.
  static constexpr std::int32_t FREEZE_REASON = 62;
  // Target codes of the command records.
  static constexpr std::int32_t CONTINUE_MOTION_CODE = 35;
  static constexpr std::int32_t SIMULATION_HOLD_CODE = 58;
  static constexpr std::int32_t NOT_IN_CONTROL_CODE = 70;
  // Power off and drain, and the braking at shutdown, end after this many
  // arm states even when the arm does not follow.
  static constexpr std::uint32_t SHUTDOWN_CYCLE_LIMIT = 2500;
  static constexpr double DRAIN_SECONDS = 1.0;
  static constexpr double BRAKING_SECONDS = 5.0;
  // The message ring of the real-time data exchange.
  static constexpr std::int32_t RT_DATA_QUEUE_BYTES = 0x10000;

  // Nothing is owned. `filter` may be null. With `reduced` the lifetime
  // manager runs without its thread. `messageQueue` is where the machine's
  // robot messages go; null selects a queue that discards them.
  RuntimeMachine(dev::RealRobotDevice& robot, dev::AbstractRobotDevice& shadow, Configuration& configuration,
                 safety::ComplianceH5& compliance, configuration::RobotKinematicModel& kinematicModel,
                 configuration::ReadWriteCalibrationConfH5& calibrationSource, safety::Setup& setup,
                 motion_control::avd::MotionFilterBlock* filter, bool reduced = false,
                 IRuntimeMessageQueue* messageQueue = nullptr);
  ~RuntimeMachine() override;

  // ---- start-up and shutdown -------------------------------------------------------
  // Reads the calibration into the kinematic model and recomputes it.
  void prepareKinematics();
  void setThread(utility::PThread* thread) { thread_ = thread; }
  // The thread body: re-opens the link, runs the cycle until the process
  // stop, then brakes, powers off and stops the workers. Returns null.
  void* run() override;
  // Sets the low-level stop flag, requests the process stop and stops the
  // lifetime manager's thread. Harmless the second time.
  void shutdownWorkers();

  // ---- the cycle (runtime thread; public for the tests) ----------------------------
  // The re-initialisation check before each cycle; true ends the loop.
  bool handleRestartRequest();
  // One control cycle.
  void step();
  // One control cycle of the run loop: an error escaping it is reported as
  // one escaping the program's step (a script error: its message and a
  // decelerated stop; any other: its key message and Stopped), once while it
  // recurs cycle after cycle; the loop goes on.
  void stepReportingErrors();
  // One step of the primary program, with its error handling; 0.
  std::int32_t stepPrimaryProgram() override;
  // Parts of the cycle that step calls, in its order (public for the
  // tests): the falling check, the switch between the real and the
  // simulated arm, the mode reactions, and the arm command.
  void checkFalling();
  void checkPayloadLoad();
  void performDeviceSwitch();
  void updateOperationalMode();
  void updateSafetyMode();
  void updateStatusLight();
  void computeAndSendCommand();
  // The external axes: the bus exchange with the update of the axis groups
  // (cycle step 6) and the axis command with the drive supervision (part of
  // the arm command). Both do nothing while the world model is not set up.
  void exchangeExternalAxesBus();
  void commandExternalAxes();
  // The watchdog service's pending result, taken every 50th cycle (0 in the
  // others), and the fieldbus watchdogs' protective stops.
  std::int32_t tickWatchdogService();
  void checkFieldbusWatchdogs(std::int32_t watchdogAction);
  // The real-time data exchange: this cycle's outputs, then the input
  // packages received since the last cycle; its input watchdogs are reset
  // while the program is stopping or stopped.
  void exchangeRtData();
  void resetInputWatchdogsWhenStopped();
  // The run-state dependent outputs of both devices and the Modbus signals
  // that follow the run state; the Modbus client units with their
  // notification.
  void updateRunStateOutputs();
  void serviceModbusUnits();
  // The path sanity check of the final command record; may replace it by a
  // nudge or a braking record.
  void checkPathSanity(Setpoint& record);
  // The motion-end stage of the arm command: true when it wrote this
  // cycle's record (see MotionEndHandler).
  bool commandMotionEnd(dev::IRobotDevice& active, std::int32_t controlMode, std::int32_t live, Setpoint& record);
  // The motion-end stage plays rests in this control mode and run state.
  bool motionEndPlaysRests(std::int32_t controlMode, std::int32_t live);
  // The torque level check of a running program that holds the robot.
  void checkTorqueLevel();
  // The position-deviation check of the arm command; true when it raised a
  // deviation stop in this cycle.
  bool checkPositionDeviation(std::int32_t controlMode);
  // The position-deviation warning to the clients, when enabled, each time
  // the deviation ratio rises to the environment's warning threshold.
  void warnOfPositionDeviation(double ratio);
  // The force stage of the arm command: the torque-mode controller acts on
  // the record and fills the joint torques. A script error of the controller
  // stops the program and leaves the record at the device's target.
  void applyForceControl(Setpoint& record, math::Vector6d& torques, std::int32_t& controlMode);
  // The path-offset stage: the offset handler runs force mode and the
  // selected offset on the record; returns this cycle's offset joint speeds.
  // motionSpeeds gets the joint speeds that belong to the record's positions:
  // the selected offset replaces the record's speeds by speeds of the offset
  // pose but leaves its positions, so while it acts they are the speeds of
  // the record before the offset.
  math::Vector6d applyPathOffsets(Setpoint& record, std::int32_t controlMode, bool notRunning,
                                  math::Vector6d& motionSpeeds);
  // Tests of a reduced machine: one pass of the lifetime manager.
  void processLifetimeManager() { lifetimeManager_.processOnce(); }

  // ---- primary interface ------------------------------------------------------------
  bool setupGlobalVariables(Program* program) override;
  bool updateGlobalVariables(Program* program, std::int32_t runState, std::int32_t previousRunState,
                             bool force) override;
  bool isProgramHalted() override;
  void setSuppressDeviationStop(bool suppress) override { suppressDeviationStop_.store(suppress); }
  dev::IRobotDevice* getRobotDevice() override;
  bool isProgramActive() override { return isProgramActive(false); }
  bool isProgramActive(bool ignoreHidden) override;
  bool isProgramActiveNow(bool ignoreHidden) override;
  std::int32_t getRunState() override { return runState_.load(std::memory_order_relaxed); }
  std::int32_t getPreviousRunState() override { return previousRunState_.load(std::memory_order_relaxed); }
  double getSpeedFraction() override { return speedFraction_.load(std::memory_order_relaxed); }
  void setSpeedFraction(double fraction) override { speedFraction_.store(fraction, std::memory_order_relaxed); }
  void setPrimaryProgram(std::unique_ptr<Program> program, bool quitWhenDone) override;
  void addSecondaryProgram(std::unique_ptr<Program> program) override;
  bool hasRoomForSecondary() override { return lifetimeManager_.hasRoomForSecondary(); }
  SharedVariables& getSharedVariables() override { return sharedVariables_; }
  ProgramPlayer& getProgramPlayer() override { return programPlayer_; }
  bool isRealRobotActive() override;
  void setRealRobotRequested(bool real) override;
  Program* getCurrentProgram() override { return currentProgram_; }
  // The current program for other threads: published before the program it
  // replaces is marked ended (see ProgramLifetimeManager::getDestroyMutex).
  Program* getPublishedProgram() const { return publishedProgram_.load(); }
  void protectiveStop(const errorcodes::ErrorBase& error, bool stopProgram) override;
  void unlockProtectiveStop() override;
  bool isRobotControlAllowed() override;
  std::mutex& getProgramHandOverMutex() override { return programHandOverMutex_; }
  bool areSecondaryProgramsBusy() override {
    return resumedSecondary_.load() != nullptr || !lifetimeManager_.isIdle();
  }
  // The general-purpose registers of the real-time data exchange.
  vada::GeneralPurposeRegisters& getRegisters() override { return registers_; }

  // ---- power, restart and speed requests (any thread) ------------------------------
  // Power on: target robot mode idle unless the mode asked for is beyond
  // power on already. Brake release: target robot mode running. The cycle
  // applies the last request before it drives the robot mode.
  void requestPowerOn();
  void requestBrakeRelease();
  void requestPowerOff();
  // Powering off for the controller's shutdown: the target robot mode 9,
  // which becomes power off once the arm reports it.
  void requestPoweringOff();
  // The restart of the safety control board: the cycle re-initialises.
  void requestRestart();
  // True when a program's start would be held now (the safety mode holds
  // programs, or the arm does not run), with why into text. Any thread.
  bool describeProgramHold(char* text, std::size_t size);
  // The speed fraction the user asks for: the checker takes it within
  // [1e-10, 1] and otherwise logs and keeps its fraction.
  void setTargetSpeedFraction(double fraction);

  // ---- accessors ----------------------------------------------------------------------
  RuntimeEnvironment& getEnvironment() override { return *environment_; }
  dev::IRobotDevice& getActiveDevice() { return *activeDevice_.load(std::memory_order_acquire); }
  dev::AbstractRobotDevice& getShadowDevice() { return shadowDevice_; }
  dev::RealRobotDevice& getRealDevice() { return robotDevice_; }
  configuration::RobotKinematicModel& getKinematicModel() override { return kinematicModel_; }
  configuration::ReadWriteCalibrationConfH5& getCalibrationSource() { return calibrationSource_; }
  motion_control::IJointPositionDeviationHandler* getDeviationHandler() override;
  // A rest is being played, or one has been left to play: a blend handed
  // over that no move took, or a move's own rest.
  bool isMotionEndPlaying() override;
  bool hasProgram() const { return currentProgram_ != nullptr; }
  bool isProgramFinished() const;
  bool isQuitWhenProgramDone() override { return quitWhenProgramDone_.load(); }
  bool isAtStandstill();
  void clearProgramErrorFlag() override;
  bool getProgramErrorFlag() const { return programErrorFlag_.load(std::memory_order_relaxed); }
  bool getPositionDeviationSeen() const { return positionDeviationSeen_.load(); }
  bool isProgramJustStarted() const { return programJustStarted_; }
  bool isPaused() { return getRunState() == run_state::PAUSED; }
  void incrementSkipRequestCount() { environment_->incrementSkipRequestCount(); }
  double getTargetSpeedFraction() override;
  void setSpeedFractionLimited(double x);
  double getSpeedScaling() override;
  std::int32_t getSpeedLimitState();
  double getSpeedLimit();
  bool isPayloadCheckEnabled() override { return true; }
  std::int32_t getTargetRobotMode() const { return runtimeRobotMode_->getTargetMode(); }
  std::uint64_t getCycleCount() const { return cycleCount_.load(std::memory_order_relaxed); }
  bool isRestartRequested() const { return restartRequested_.load(); }
  std::uint32_t getVoltageRetryCount() const { return voltageRetryCount_.load(); }
  // The last exception that escaped the primary program (null: none).
  std::exception_ptr getLastScriptException() const { return lastScriptException_; }
  bool isDeviceSwitchPending() const { return deviceSwitchPending_.load(); }
  IRuntimeMessageQueue& getMessageQueue() { return *messageQueue_; }
  ErrorCodeMessageHandler& getErrorCodeHandler() { return errorCodeHandler_; }
  ProgramLifetimeManager& getLifetimeManager() { return lifetimeManager_; }
  WatchdogService& getWatchdogService() { return *watchdogService_; }
  RunStateDependentIO& getRunStateDependentIO() { return runStateIO_; }
  modbuscomm::ModbusController& getModbusController() { return *modbusController_; }
  // Work other threads need done on this thread (served once per cycle).
  RuntimeThreadRequests& getRuntimeThreadRequests() { return runtimeThreadRequests_; }
  // The Modbus server's register map (the environment hands it out too).
  modbuscomm::ModbusPortMap& getModbusPortMap() { return *modbusPortMap_; }
  SanityChecker& getSanityChecker() { return sanityChecker_; }
  // The force controllers, the trajectory offsetter and the offset handler
  // (the environment serves them to the builtins).
  ForceControlComponents& getForceControl() { return *forceControl_; }
  // Position-deviation warnings sent so far.
  std::uint32_t getDeviationWarningCount() const { return deviationWarningCount_; }
  bool isSanityStopLatched() const { return sanityStopLatched_; }
  // The state-stream values of the last completed cycle (any thread).
  ClientCycleState getClientCycleState() const { return clientCycleState_.load(); }

  // ---- the real-time data exchange ----------------------------------------------------
  vada::RTDataExchange& getRtDataExchange() { return *rtDataExchange_; }
  // The hub's message ring, which the client sender drains.
  message::MessageQueue& getRtDataMessageQueue() { return rtDataMessageQueue_; }
  bool isProgramRunning(bool strict) override;
  bool isProgramStartPending() override { return programJustStarted_; }
  // The speed slider of a real-time data client sets the target speed
  // fraction.
  // The slider's fraction, held within the checker's range.
  void setSpeedSliderFraction(double fraction) override;

  // ---- configuration::ICalibrationRuntime ---------------------------------------------
  configuration::IReadWriteCalibrationConf* getCalibrationReadWriter() override;
  void markDhParametersChanged() override;
  // The DH parameter handler the cycle applies and markDhParametersChanged
  // marks; null (the start): the calibrated links are recomputed at once.
  void setDhHandler(DHParameterHandler* handler) { dhHandler_.store(handler, std::memory_order_release); }
  DHParameterHandler* getDhHandler() const { return dhHandler_.load(std::memory_order_acquire); }

  // ---- braking ------------------------------------------------------------------------
  // The joint- and tool-space stop steps of the motion builtins, bound to
  // this machine's environment, for the braking handler (the runtime cannot
  // link the builtins: the start-up hands them in before the thread starts).
  // Without them the braking is a plain deceleration along the speeds.
  void setStopSteps(motion_control::IStopSteps& steps) { stopSteps_.store(&steps, std::memory_order_release); }

  // ---- the return and retraction moves -------------------------------------------------
  // The joint moves of the move back to the pause point and of the
  // retraction (the joint-move builtin, which the runtime cannot link: the
  // start-up hands them in before the thread starts and takes them back
  // with null before they go). Not owned; null: the move finishes at once.
  void setJointMoves(IJointMove* returnMove, IJointMove* retractionMove);

  // ---- the safety packages of the re-initialisation ------------------------------------
  // The writers of the compliance-tolerances package and the safety set-up
  // package (the client interfaces' formats, into a buffer of 1416 bytes;
  // they return the package length). The re-initialisation sends them after
  // the safety version. The runtime cannot link the client interfaces: the
  // start-up hands them in before the thread starts; without them only the
  // safety version is sent.
  using TolerancesPackageWriter = std::size_t (*)(std::uint8_t* buffer, const safety::Setup& setup);
  using SetupPackageWriter = std::size_t (*)(std::uint8_t* buffer, safety::Setup& setup);
  void setSafetyPackageWriters(TolerancesPackageWriter tolerances, SetupPackageWriter setup) {
    tolerancesWriter_.store(tolerances, std::memory_order_release);
    setupWriter_.store(setup, std::memory_order_release);
  }

  // ---- freedrive ----------------------------------------------------------------------
  // The freedrive object the cycle updates (step 17) and whose entry drift
  // it checks (step 23); null: no freedrive. Set before the thread starts
  // and cleared before the object goes.
  void setFreedrive(IFreedrive* freedrive) { freedrive_.store(freedrive, std::memory_order_release); }
  IFreedrive* getFreedrive() const { return freedrive_.load(std::memory_order_acquire); }
  // False without a freedrive object.
  bool isFreedriveActive();
  bool freedriveFollowsSpeedFraction();
  // The drift check while freedrive is entered, for the freedrive object.
  WrongPayloadCheckerFreedrive& getFreedrivePayloadChecker() { return freedrivePayloadChecker_; }

  // ---- safety::IComplianceErrorSink -------------------------------------------------
  void reportError(const errorcodes::ErrorBase& error, bool flag) override { protectiveStop(error, flag); }
  // A key message for the clients.
  void reportNotice(const char* title, const char* text) override;

 private:
  // motion_control::IStopSteps, ISpeedScaleSource and IOffsetHandler: the
  // braking steps (those handed in by setStopSteps), the compliance
  // checker's scale, and no path offset.
  trajectory::JointSetpoint decelerateStopStep(const trajectory::JointSetpoint& setpoint, double deceleration,
                                               double factor, bool& standstill) override;
  trajectory::JointSetpoint torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint, double firstLimit,
                                                  double secondLimit, double factor,
                                                  const motion_control::TorqueStopInputs* inputs,
                                                  bool& standstill) override;
  double getScale() const override;
  bool hasOffset() const override { return false; }
  Setpoint extrapolate(dev::IRobotDevice& device, std::int32_t code, std::int32_t value, double factor) override;

  // The cycle's parts, in the order step calls them.
  void receiveArmState();
  void relayDriverMessages();
  // Publishes this cycle's state-stream values (RuntimeMachineClientState.cpp).
  void publishClientCycleState();
  void applyPendingChanges();
  void applyRobotModeRequest();
  void takeAndInstallPrimary();
  void installPendingProgram();
  void installProgram(Program* program);
  // After the program player's step that followed an install: tells the
  // installed program's notice whether its start was applied, and why not.
  void resolveProgramStart();
  // Why a program is not started now, into text (the arm, the safety mode).
  void describeHold(char* text, std::size_t size);
  void updateSpeedFraction();
  void sendWhileSimulating(bool deviationFound);
  void updateLimits(const Setpoint& record, dev::IRobotDevice& active);
  void handlePowerDownRequests();
  void runSecondaryPrograms();
  // Ends a secondary program that ran past the time limit, with a runtime
  // exception message to the clients.
  void endOverlongSecondaryProgram(Program& program);
  // Ends a secondary program: its asynchronous work and sockets go, and the
  // lifetime manager may destroy it.
  void endSecondaryProgram(Program& program);
  void releaseProgramServices(Program& program);

  void powerOffAndDrain();
  static bool withinShutdownTime(std::chrono::steady_clock::time_point start, double seconds);
  void stopRobotAtShutdown();
  void freezeMotion();
  bool isArmStill(dev::IRobotDevice& device, int targetType, double limit);
  void reportProgramError(const std::exception& error, bool primary);
  bool runStateIsActive(std::int32_t state, bool ignoreHidden) const;

  // Members, dependents after what they use.
  dev::RealRobotDevice& robotDevice_;
  dev::AbstractRobotDevice& shadowDevice_;
  Configuration& configuration_;
  safety::ComplianceH5& compliance_;
  configuration::RobotKinematicModel& kinematicModel_;
  configuration::ReadWriteCalibrationConfH5& calibrationSource_;
  safety::Setup& safetySetup_;
  motion_control::avd::MotionFilterBlock* motionFilter_;

  ProgramStateChangePublisher programStatePublisher_;
  std::atomic<std::int32_t> runState_{run_state::STOPPED};
  std::atomic<std::int32_t> previousRunState_{run_state::STOPPED};
  Program* currentProgram_ = nullptr;
  std::atomic<Program*> publishedProgram_{nullptr};
  // The secondary program whose cycle budget ran out, resumed in the next
  // cycle (set and taken on the cycle's thread; read by others for
  // areSecondaryProgramsBusy).
  std::atomic<Program*> resumedSecondary_{nullptr};
  // The cycle in which the resumed secondary program was taken.
  std::uint64_t secondaryStartCycle_ = 0;
  Program* pendingPrimary_ = nullptr;
  utility::PThread* thread_ = nullptr;
  std::atomic<bool> suppressDeviationStop_{false};
  std::int32_t operationalMode_ = 0;
  std::int32_t lastSafetyMode_ = 11;
  bool lastPowerDownRequest_ = true;
  bool lastPowerDownCommand_ = false;

  message::KeyMessage keyMessage_;
  message::KeyMessage powerDownMessage_{"POWERDOWN_REQUEST"};
  message::SafetyModeMessage safetyModeMessage_;
  message::RobotDriverMessage driverMessage_;
  message::RobotDriverMessage relayedMessage_;
  message::RuntimeExceptionMessage runtimeExceptionMessage_;
  message::TextMessage modbusMessage_;
  message::SerializedMessage globalsPackage_;
  message::SerializedMessage safetyPackage_;
  std::atomic<TolerancesPackageWriter> tolerancesWriter_{nullptr};
  std::atomic<SetupPackageWriter> setupWriter_{nullptr};
  configuration::SeqLock<ClientCycleState> clientCycleState_;

  std::exception_ptr lastScriptException_;
  std::atomic<bool> clearLastScriptException_{false};
  std::atomic<dev::IRobotDevice*> activeDevice_;

  DiscardingMessageQueue discardingQueue_;
  IRuntimeMessageQueue* messageQueue_;
  vada::GeneralPurposeRegisters registers_;
  RegisterRunStateOutputs registerOutputs_{registers_};
  RunStateDependentIO runStateIO_;
  SanityChecker sanityChecker_;
  std::unique_ptr<modbuscomm::ModbusController> modbusController_;
  std::unique_ptr<modbuscomm::ModbusPortMap> modbusPortMap_;
  RuntimeThreadRequests runtimeThreadRequests_;
  BreakPointHandler breakPointHandler_;
  ProgramPlayer programPlayer_;
  ErrorCodeMessageHandler errorCodeHandler_;
  SharedVariables sharedVariables_;
  // The clients' answers to pop-ups and value requests: the reply control
  // commands push, the waiting builtins take them through the environment.
  message::ReplyQueue replyQueue_;
  // The real-time data exchange and its message ring, bound to the arm.
  message::MessageQueue rtDataMessageQueue_;
  std::unique_ptr<vada::RTDataExchange> rtDataExchange_;
  std::unique_ptr<RuntimeEnvironment> environment_;
  std::unique_ptr<motion_control::ComplianceH5ForceControl> forceControlCompliance_;
  std::unique_ptr<motion_control::JointPositionDeviationHandler> deviationHandler_;
  // Built after the environment (its controllers read it), handed to it,
  // and taken back from it before it goes.
  std::unique_ptr<ForceControlComponents> forceControl_;
  // The position-deviation warnings: how many were sent, and whether the
  // deviation was above the warning threshold in the last cycle (a warning
  // goes out when it rises above it).
  std::uint32_t deviationWarningCount_ = 0;
  bool deviationAboveWarning_ = false;
  RuntimeState* runStateObject_ = nullptr;
  // Held by the run-state data, which the environment owns.
  DelegatingJointMove* returnMove_ = nullptr;
  DelegatingJointMove* retractionMove_ = nullptr;

  std::atomic<bool> quitWhenProgramDone_{false};
  std::atomic<bool> realRobotRequested_{false};
  std::atomic<std::uint32_t> switchRequestSequence_{0};
  std::atomic<double> speedFraction_{1.0};
  bool forceStopForSwitch_ = false;
  std::atomic<bool> forceStopAfterError_{false};
  // An error escaping the cycle was reported and has not yet been followed
  // by a cycle without one (runtime thread only).
  bool cycleErrorReported_ = false;
  std::unique_ptr<RuntimeRobotMode> runtimeRobotMode_;
  std::atomic<bool> deviceSwitchPending_{false};
  bool programJustStarted_ = false;
  // This cycle's program step threw (real-time thread only): what the step
  // left in the computed target is no motion of the program.
  bool programStepFailed_ = false;
  // Installed in this cycle; its start is resolved after the player's step.
  Program* startPending_ = nullptr;
  // Every start from Stopped runs the program from its beginning: the
  // entry into Running from Stopped marks the program just started, so
  // that its first step prepares it for a fresh run (also a program that
  // ran to its end and is started again).
  class StartFromStopped : public ProgramStateChangeSubscriberBase {
   public:
    explicit StartFromStopped(bool& justStarted) : justStarted_(justStarted) {}
    void programRunning(std::int32_t previousId) override {
      if (previousId == run_state::STOPPED) justStarted_ = true;
    }

   private:
    bool& justStarted_;
  };
  StartFromStopped startFromStopped_{programJustStarted_};
  std::atomic<bool> stopOnProtectiveStop_{false};
  std::atomic<bool> positionDeviationSeen_{false};
  bool sanityStopLatched_ = false;
  // The latched sanity stop brakes along the joints' speeds (a sudden stop).
  bool sanityJointStop_ = false;
  // Power requests of other threads, applied by the cycle: 0 none, else the
  // robot mode asked for (RobotModeRequest).
  std::atomic<std::int32_t> robotModeRequest_{0};
  double fallingSpeedEstimate_ = 0.0;
  // The runtime's own dynamics, for the payload load check.
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  double previousLoadRatio_ = 0.95;
  motion_control::BrakingHandler brakingHandler_;
  // Cycles in which no builtin drives a moving arm: the handed-over rest of
  // a blended move played to its end, or braking to rest.
  MotionEndHandler motionEnd_{brakingHandler_};
  // A move's rest held by a pause, played on once the program runs again.
  IMotionRest* suspendedRest_ = nullptr;
  TorqueLevelChecker torqueLevelChecker_;
  std::atomic<bool> programErrorFlag_{false};
  robotmode::RobotModeChangePublisher robotModePublisher_;
  SetpointComplianceStage complianceStage_;
  ProtectiveStopFilter protectiveStopFilter_;
  dev::StatusLightPattern statusLight_;
  std::unique_ptr<WatchdogService> watchdogService_;
  ProgramLifetimeManager lifetimeManager_;
  std::atomic<bool> restartRequested_{true};
  std::atomic<std::uint32_t> voltageRetryCount_{0};
  std::mutex programHandOverMutex_;
  std::atomic<std::uint64_t> cycleCount_{0};
  std::atomic<bool> workersStopped_{false};
  std::atomic<DHParameterHandler*> dhHandler_{nullptr};
  std::atomic<motion_control::IStopSteps*> stopSteps_{nullptr};
  WrongPayloadCheckerFreedrive freedrivePayloadChecker_;
  std::atomic<IFreedrive*> freedrive_{nullptr};
};

}  // namespace runtime
