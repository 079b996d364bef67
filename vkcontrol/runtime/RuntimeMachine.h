#pragma once
// runtime::RuntimeMachine: the controller's 500 Hz control cycle on the
// "RuntimeMachine" thread. It owns the runtime's components (the program
// player and its run states, the runtime environment with the computed
// target, the program lifetime manager, the break points, the shared
// variables, the robot mode, the checkers and the compliance stage) and,
// each cycle, waits for the arm's state, reacts to the robot, safety and
// operational modes, steps the primary program, turns the computed target
// into the arm command and hands it to the device, then runs the queued
// secondary programs to completion.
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
#include "message/KeyMessage.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "utility/NonCopyable.h"
#include "utility/PThread.h"
#include "vkcontrol/configuration/ICalibrationRuntime.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/IOffsetHandler.h"
#include "vkcontrol/motion_control/StopSteps.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/ProgramLifetimeManager.h"
#include "vkcontrol/runtime/ProgramPlayer.h"
#include "vkcontrol/runtime/ProgramStateChangePublisher.h"
#include "vkcontrol/runtime/ProtectiveStopFilter.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/RuntimeRobotMode.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/RuntimeStateData.h"
#include "vkcontrol/runtime/SetpointComplianceStage.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Program.h"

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
namespace motion_control {
namespace avd {
class MotionFilterBlock;
}
}  // namespace motion_control
namespace safety {
class ComplianceH5;
class Setup;
}  // namespace safety

namespace runtime {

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
  static constexpr std::uint32_t SECONDARY_SLEEP_US = 100;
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
  void protectiveStop(const errorcodes::ErrorBase& error, bool stopProgram) override;
  void unlockProtectiveStop() override;
  bool isRobotControlAllowed() override;
  std::mutex& getProgramHandOverMutex() override { return programHandOverMutex_; }
  bool areSecondaryProgramsBusy() override { return !lifetimeManager_.isIdle(); }
  // The general-purpose registers belong to the real-time data exchange,
  // which this machine does not hold yet (std::logic_error).
  vada::GeneralPurposeRegisters& getRegisters() override;

  // ---- power, restart and speed requests (any thread) ------------------------------
  // Power on: target robot mode idle unless the mode asked for is beyond
  // power on already. Brake release: target robot mode running. The cycle
  // applies the last request before it drives the robot mode.
  void requestPowerOn();
  void requestBrakeRelease();
  void requestPowerOff();
  // The restart of the safety control board: the cycle re-initialises.
  void requestRestart();
  // The speed fraction the user asks for, within [1e-10, 1].
  void setTargetSpeedFraction(double fraction);

  // ---- accessors ----------------------------------------------------------------------
  RuntimeEnvironment& getEnvironment() { return *environment_; }
  dev::IRobotDevice& getActiveDevice() { return *activeDevice_.load(std::memory_order_acquire); }
  dev::AbstractRobotDevice& getShadowDevice() { return shadowDevice_; }
  dev::RealRobotDevice& getRealDevice() { return robotDevice_; }
  configuration::RobotKinematicModel& getKinematicModel() { return kinematicModel_; }
  configuration::ReadWriteCalibrationConfH5& getCalibrationSource() { return calibrationSource_; }
  motion_control::IJointPositionDeviationHandler* getDeviationHandler() override { return nullptr; }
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
  double getSpeedScaling();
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

  // ---- configuration::ICalibrationRuntime ---------------------------------------------
  configuration::IReadWriteCalibrationConf* getCalibrationReadWriter() override;
  void markDhParametersChanged() override;

  // ---- safety::IComplianceErrorSink -------------------------------------------------
  void reportError(const errorcodes::ErrorBase& error, bool flag) override { protectiveStop(error, flag); }

 private:
  // motion_control::IStopSteps, ISpeedScaleSource and IOffsetHandler: the
  // braking steps, the compliance checker's scale, and no path offset.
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
  void applyPendingChanges();
  void applyRobotModeRequest();
  void takeAndInstallPrimary();
  void installPendingProgram();
  void installProgram(Program* program);
  void updateSpeedFraction();
  void sendWhileSimulating(bool deviationFound);
  void updateLimits(const Setpoint& record, dev::IRobotDevice& active);
  void handlePowerDownRequests();
  void runSecondaryPrograms();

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

  std::exception_ptr lastScriptException_;
  std::atomic<bool> clearLastScriptException_{false};
  std::atomic<dev::IRobotDevice*> activeDevice_;

  DiscardingMessageQueue discardingQueue_;
  IRuntimeMessageQueue* messageQueue_;
  BreakPointHandler breakPointHandler_;
  ProgramPlayer programPlayer_;
  ErrorCodeMessageHandler errorCodeHandler_;
  SharedVariables sharedVariables_;
  std::unique_ptr<RuntimeEnvironment> environment_;
  RuntimeState* runStateObject_ = nullptr;

  std::atomic<bool> quitWhenProgramDone_{false};
  std::atomic<bool> realRobotRequested_{false};
  std::atomic<std::uint32_t> switchRequestSequence_{0};
  std::atomic<double> speedFraction_{1.0};
  bool forceStopForSwitch_ = false;
  std::atomic<bool> forceStopAfterError_{false};
  std::unique_ptr<RuntimeRobotMode> runtimeRobotMode_;
  std::atomic<bool> deviceSwitchPending_{false};
  bool programJustStarted_ = false;
  std::atomic<bool> stopOnProtectiveStop_{false};
  std::atomic<bool> positionDeviationSeen_{false};
  // Power requests of other threads, applied by the cycle: 0 none, else the
  // robot mode asked for (RobotModeRequest).
  std::atomic<std::int32_t> robotModeRequest_{0};
  double fallingSpeedEstimate_ = 0.0;
  // The runtime's own dynamics, for the payload load check.
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  double previousLoadRatio_ = 0.95;
  motion_control::BrakingHandler brakingHandler_;
  std::atomic<bool> programErrorFlag_{false};
  robotmode::RobotModeChangePublisher robotModePublisher_;
  SetpointComplianceStage complianceStage_;
  ProtectiveStopFilter protectiveStopFilter_;
  dev::StatusLightPattern statusLight_;
  ProgramLifetimeManager lifetimeManager_;
  std::atomic<bool> restartRequested_{true};
  std::atomic<std::uint32_t> voltageRetryCount_{0};
  std::mutex programHandOverMutex_;
  std::atomic<std::uint64_t> cycleCount_{0};
  std::atomic<bool> workersStopped_{false};
};

}  // namespace runtime
