#pragma once
// runtime::RuntimeEnvironment: the one object through which compiled script
// code and every builtin reach the controller: the robot devices, the
// computed target of the cycle, the control mode, the program player, the
// message queues to the clients, Modbus, VADA and the registers, force
// control and path offsets, the encoders, screw driving, the interpreter-mode
// counters and the small settings that builtins leave for one another.
//
// It owns the computed target, the control mode, the dynamics of the blend
// builder, the encoder manager, the screw-driving default, the script
// timers, the payload transition, the combined gravity and the run-state
// object; the runtime machine's components and the force-control objects
// are given at construction (any of them may be missing: a getter then
// answers null and the operations that need it do nothing). It implements
// the robot lock, the motion-version setting and the per-cycle bookkeeping.
//
// The motion code reaches it through three more faces, each served by a
// member object because their names clash with the script machine's
// (getComputedTarget, getForceModeParameters): the frame tracking and path
// offset environment with the frame-tracking view of the active device,
// and the screw-driving environment.
//
// Threads: everything runs on the "RuntimeMachine" thread, except that the
// client and interpreter threads read and write the interpreter-mode
// counters (atomics) and the control commands read components through it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/motion_control/CircularHistory.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/EncoderManager.h"
#include "vkcontrol/runtime/ISkipBlendNextWaypointData.h"
#include "vkcontrol/runtime/PayloadTransition.h"
#include "vkcontrol/runtime/ScriptTimerStatistics.h"
#include "vkcontrol/runtime/SocketController.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace configuration {
class IConfigConf;
class IJointConf;
class ILinkConf;
class IToolConf;
class RobotKinematicModel;
}  // namespace configuration
namespace kinematics {
class Dynamics;
}
namespace motion_control {
class ITrajectoryOffsetterControl;
class ITrajectoryOffsetterStatus;
}  // namespace motion_control

namespace runtime {

class BreakPointHandler;
class IBrakeReleaseListener;
class IForceControlAccess;
class ProgramPlayer;

// What the environment is built with. Nothing here is owned; every pointer
// may be null where the controller (the hmc commands' sandbox, a test) has
// no such part.
struct RuntimeEnvironmentParts {
  // The device the runtime machine was built with, which is also the first
  // active device, and the simulated device beside it.
  dev::IRobotDevice* realDevice = nullptr;
  dev::IRobotDevice* shadowDevice = nullptr;

  // Configuration views; the dynamics of the blend builder are built from
  // the joint and link configurations, the kinematic model, the wrist
  // inertia floor and the joints' acceleration limits when all of them are
  // given.
  configuration::IConfigConf* configuration = nullptr;
  const configuration::IJointConf* jointConf = nullptr;
  configuration::ILinkConf* linkConf = nullptr;
  const configuration::IToolConf* toolConf = nullptr;
  const configuration::RobotKinematicModel* kinematicModel = nullptr;
  configuration::WristInertiaFloor wristInertiaFloor;
  // A flag of the robot type, read once: motion version 1 is refused.
  bool motionVersion1Unsupported = false;

  // The safety compliance checker and its time-scale face.
  safety::ComplianceH5* compliance = nullptr;
  safety::IComplianceTimeScale* complianceTimeScale = nullptr;

  // Components of the runtime machine.
  BreakPointHandler* breakPointHandler = nullptr;
  // The component the running branch of the runtime robot mode calls after
  // the brakes were released.
  IBrakeReleaseListener* runtimeComponent = nullptr;
  ProgramPlayer* programPlayer = nullptr;
  IProtectiveStop* protectiveStop = nullptr;
  RunStateDependentIO* runStateDependentIO = nullptr;
  ISharedVariables* sharedVariables = nullptr;
  ErrorCodeMessageHandler* errorCodeMessageHandler = nullptr;
  IWatchdog* watchdogService = nullptr;
  IEIPWatchdogBuilder* eipWatchdogBuilder = nullptr;
  ISpeedScalingReport* speedScalingReport = nullptr;

  // Queues and services of the other subsystems.
  IRuntimeMessageQueue* messageQueue = nullptr;
  message::ReplyQueue* replyQueue = nullptr;
  // Empties the reply queue (the per-program reset); the queue's owner
  // provides it.
  void (*resetReplyQueue)(message::ReplyQueue&) = nullptr;
  SocketController* socketController = nullptr;
  modbuscomm::ModbusController* modbusController = nullptr;
  modbuscomm::IModbusPortMap* modbusPortMap = nullptr;
  vada::GeneralPurposeRegisters* registers = nullptr;
  vada::IRTDataExchange* rtDataExchange = nullptr;

  // Force control and path offsets.
  IForceControlAccess* forceControl = nullptr;
  motion_control::ITrajectoryOffsetterControl* offsetterControl = nullptr;
  motion_control::ITrajectoryOffsetterStatus* offsetterStatus = nullptr;
  motion_control::OffsetHandler* offsetHandler = nullptr;
};

class RuntimeEnvironment final : public IRuntimeEnvironment,
                                 public ISkipBlendNextWaypointData,
                                 public utility::NonCopyable {
 public:
  static constexpr std::uint32_t JOINT_POSITION_HISTORY_LENGTH = 500;
  static constexpr std::uint32_t DEFAULT_MOTION_VERSION = 2;
  // Within this of the device time a stored continuation is this cycle's.
  static constexpr double CONTINUATION_TIME_TOLERANCE = 0.001;

  explicit RuntimeEnvironment(const RuntimeEnvironmentParts& parts);
  ~RuntimeEnvironment() override;

  // ---- robot lock -------------------------------------------------------------
  using IRuntimeEnvironmentServices::lockRobot;
  void lockRobot(Thread* thread) override;
  void unlockRobot(std::int32_t continueMotionState) override;
  bool isRobotLocked() override { return robotLocked_; }
  Thread* getRobotLockHolder() override { return robotLockHolder_; }

  // ---- freedrive flags ----------------------------------------------------------
  void setFreedriveFlagA(bool value) override { freedriveFlagA_ = value; }
  bool getFreedriveFlagA() override { return freedriveFlagA_; }
  void setFreedriveFlagB(bool value) override { freedriveFlagB_ = value; }
  bool getFreedriveFlagB() override { return freedriveFlagB_; }

  // ---- skip-blend data of the next waypoint ---------------------------------------
  void setSkipBlendSegment(const TargetMotionSegment& segment) override { skipBlendSegment_ = segment; }
  TargetMotionSegment getSkipBlendSegment() const override { return skipBlendSegment_; }
  ISkipBlendNextWaypointData* getSkipBlendNextWaypointData() override { return this; }

  // ---- components and per-cycle operations -------------------------------------------
  IPauseCallback* getProgramPlayer() override;
  ProgramPlayer* getPlayer() const { return parts_.programPlayer; }
  IProtectiveStop* getProtectiveStop() override { return parts_.protectiveStop; }
  void resetForNewProgram() override { resetPerProgramState(); }
  void beginCycle(double speedFraction) override;
  std::uint64_t getCycleCount() override { return cycleCount_.load(std::memory_order_relaxed); }
  IComputedTarget* getComputedTarget() override { return &computedTarget_; }
  ComputedTarget& computedTarget() { return computedTarget_; }
  EncoderManager* getEncoderManager() override { return &encoderManager_; }
  const EncoderManager* getEncoderManager() const override { return &encoderManager_; }
  motion_control::ITrajectoryOffsetterControl* getTrajectoryOffsetterControl() override {
    return parts_.offsetterControl;
  }
  const motion_control::ITrajectoryOffsetterControl* getTrajectoryOffsetterControl() const override {
    return parts_.offsetterControl;
  }
  motion_control::ITrajectoryOffsetterStatus* getTrajectoryOffsetterStatus() override {
    return parts_.offsetterStatus;
  }
  motion_control::OffsetHandler* getOffsetHandler() override { return parts_.offsetHandler; }
  motion_control::IOffsetProvider* getOffsetProvider(int index) override;
  motion_control::IFrameTrackingDevice* findFrameTrackingDevice() override;
  // The environment the frame tracker and the path offset tracker are given.
  motion_control::IFrameTrackingEnvironment& getFrameTrackingEnvironment() { return frameTracking_; }
  motion_control::IScrewDriverEnvironment& getScrewDriverEnvironment() { return screwDriving_; }
  void setScrewDriverControl(motion_control::ScrewDriverControl* control) override;
  motion_control::ScrewDriverControl* getScrewDriverControl() override;
  const motion_control::ScrewDriverControl* getScrewDriverControl() const override;
  void setCurrentThread(Thread* thread) override { currentThread_ = thread; }
  Thread* getCurrentThread() override { return currentThread_; }
  math::Vector6d getJointTorqueVectorA() override { return jointTorqueVectors_[0]; }
  math::Vector6d getJointTorqueVectorB() override { return jointTorqueVectors_[1]; }
  math::Vector6d getJointTorqueVectorC() override { return jointTorqueVectors_[2]; }
  math::Vector6d getJointTorqueVectorD() override { return jointTorqueVectors_[3]; }
  void setJointTorqueVectorA(const math::Vector6d& v) override { jointTorqueVectors_[0] = v; }
  void setJointTorqueVectorB(const math::Vector6d& v) override { jointTorqueVectors_[1] = v; }
  void setJointTorqueVectorC(const math::Vector6d& v) override { jointTorqueVectors_[2] = v; }
  void setJointTorqueVectorD(const math::Vector6d& v) override { jointTorqueVectors_[3] = v; }
  modbuscomm::ModbusController* getModbusController() override { return parts_.modbusController; }
  modbuscomm::IModbusPortMap* getModbusPortMap() override { return parts_.modbusPortMap; }
  InputActions128* getGpBooleanInputFreedriveActions() override { return &gpBooleanInputActions_; }
  InputActions8* getStandardInputFreedriveActions() override { return &standardInputActions_; }
  InputActions2* getToolInputFreedriveActions() override { return &toolInputActions_; }
  InputActions8* getConfigurableInputFreedriveActions() override { return &configurableInputActions_; }
  std::vector<std::string>* getModbusFreedriveSignals() override { return &modbusFreedriveSignals_; }
  std::vector<std::string>* getModbusRunStateChoiceSignals() override { return &modbusRunStateChoiceSignals_; }
  IRuntimeMessageQueue* getMessageQueue() override { return parts_.messageQueue; }
  message::ReplyQueue* getReplyQueue() override { return parts_.replyQueue; }
  // The script sockets' registry: the one the parts name, else the
  // process-wide one, so that the socket builtins and the release of a
  // program's owners at its end meet in the same registry.
  SocketController* getSocketController() override {
    return parts_.socketController != nullptr ? parts_.socketController : &SocketController::getInstance();
  }
  ScriptTimerStatistics* namedTimers() override { return &namedTimers_; }
  motion_control::ForceModeParameters* getForceModeParameters() override;
  const motion_control::ForceModeParameters* getForceModeParameters() const override;
  motion_control::LockAxesParameters* getLockAxesParameters() override;
  const motion_control::LockAxesParameters* getLockAxesParameters() const override;
  bool isLockAxesActive() override;
  bool isLockAxesBlocking() override;
  bool getDirectTorqueParametersValue() override;
  void setDirectTorqueParametersValue(const math::Vector6d& torques, bool frictionCompensation) override;
  void updateDirectTorqueParameters() override;
  void stopDirectTorque() override;
  void setPositionDeviationWarningEnabled(bool enabled) override { positionDeviationWarningEnabled_ = enabled; }
  void setPositionDeviationWarningThreshold(double t) override { positionDeviationWarningThreshold_ = t; }
  double getPositionDeviationValue() override { return positionDeviationValue_; }
  double getPositionDeviationLimit() override { return positionDeviationLimit_; }
  IControlMode* getControlMode() override { return &controlMode_; }
  IControlModeChangeRegistry& getControlModeChangeRegistry() { return controlMode_; }
  // The mode the runtime machine acknowledges after it sent the cycle's
  // command.
  void commitControlMode() { controlMode_.commitMode(); }
  std::int32_t getSteadyState() override { return steadyState_; }
  std::int32_t& steadyState() { return steadyState_; }
  void setSteadyState(std::int32_t state) override { steadyState_ = state; }
  math::Transform3d getTcpOffset() override;
  bool isMoveContinuationCurrent() override;
  math::Vector6d getMoveContinuationPose() override { return moveContinuationPose_; }
  void setMoveContinuationPose(const math::Vector6d& pose) override { moveContinuationPose_ = pose; }
  double getMoveContinuationTime() override { return moveContinuationTime_; }
  void setMoveContinuationTime(double t) override { moveContinuationTime_ = t; }
  MoveContinuationFrame getMoveContinuationFrame() override { return moveContinuationFrame_; }
  void setMoveContinuationFrame(const MoveContinuationFrame& frame) override { moveContinuationFrame_ = frame; }
  bool hasTrackedFrameName() override { return !trackedFrameName_.empty(); }
  const std::string& getTrackedFrameName() override { return trackedFrameName_; }
  void setTrackedFrameName(const std::string& name) override { trackedFrameName_ = name; }
  AuxiliaryRecord getAuxiliaryRecord() override { return auxiliaryRecord_; }
  void setAuxiliaryRecord(const AuxiliaryRecord& record) override { auxiliaryRecord_ = record; }
  bool isMotionContinuationPending() override { return motionContinuationPending_; }
  void setMotionContinuationPending(bool pending) override { motionContinuationPending_ = pending; }
  const configuration::RobotKinematicModel* getKinematicModel() override { return parts_.kinematicModel; }
  IBreakPointHandler* getBreakPointHandler() override;
  BreakPointHandler* getBreakPoints() const { return parts_.breakPointHandler; }
  IBrakeReleaseListener* getRuntimeComponent() { return parts_.runtimeComponent; }
  bool currentThreadFlag() override;
  dev::IRobotDevice* getRealDevice() override { return parts_.realDevice; }
  dev::IRobotDevice* getShadowDevice() override { return parts_.shadowDevice; }
  dev::IRobotDevice* getRobotDevice() override { return robotDevice_; }
  motion_control::ComplianceControllerTorque* getTorqueController() override;
  motion_control::ComplianceControllerForce* getForceController() override;
  IForceControlAccess* getForceControlAccess() { return parts_.forceControl; }
  // The force control and the path offsets, built after the environment
  // because their controllers read it: the force-control face, the
  // trajectory offsetter's two faces and the offset handler (each may be
  // null: none). Replaces what the parts named; the offset providers get the
  // environment's frame-tracking face. Before the cycle runs.
  void setForceControl(IForceControlAccess* forceControl, motion_control::ITrajectoryOffsetterControl* offsetterControl,
                       motion_control::ITrajectoryOffsetterStatus* offsetterStatus,
                       motion_control::OffsetHandler* offsetHandler);
  safety::ComplianceH5* getComplianceChecker() override { return parts_.compliance; }
  const safety::ComplianceH5* getComplianceChecker() const override { return parts_.compliance; }
  safety::IComplianceTimeScale* getComplianceTimeScale() override { return parts_.complianceTimeScale; }
  const safety::IComplianceTimeScale* getComplianceTimeScale() const override { return parts_.complianceTimeScale; }
  ErrorCodeMessageHandler* getErrorCodeMessageHandler() override;
  JointPositionHistory* getJointPositionHistory() override { return &jointPositionHistory_; }
  math::Q getPathTargetPositions() override { return pathTargetPositions_; }
  math::Vector6d getPathTargetSpeeds() override { return pathTargetSpeeds_; }
  double getPathTimeScale() override { return pathTimeScale_; }
  math::Transform3d getPathTcpOffset() override { return pathTcpOffset_; }
  vada::IRTDataExchange* getRtDataExchange() override { return parts_.rtDataExchange; }

  // ---- interpreter mode ---------------------------------------------------------
  std::int32_t getInterpreterState() override { return interpreterState_.load(); }
  void setInterpreterState(std::int32_t state) override { interpreterState_.store(state); }
  void incrementCompiledStatementCount() override { compiledStatementCount_.fetch_add(1); }
  std::int32_t getReleasedStatementCount() override { return releasedStatementCount_.load(); }
  void setReleasedStatementCount(std::int32_t n) override { releasedStatementCount_.store(n); }
  std::int32_t getCompiledStatementCount() override { return compiledStatementCount_.load(); }
  void setCompiledStatementCount(std::int32_t n) override { compiledStatementCount_.store(n); }
  // The interpreter jump's next statement value: the compiled statements.
  std::int32_t getInterpreterNextValue() override { return compiledStatementCount_.load(); }
  // The last executed statement id keeps the interpreter's whole unsigned
  // range (0 until a statement was executed). The signed pair is its view
  // for the readers of that form: -1 for none, else the id's bits.
  std::uint32_t getLastExecutedStatementId() override { return lastExecutedStatementId_.load(); }
  void setLastExecutedStatementId(std::uint32_t id) override { lastExecutedStatementId_.store(id); }
  std::int32_t getLastInterpreterStatementId() override {
    const std::uint32_t id = lastExecutedStatementId_.load();
    return id == 0 ? -1 : static_cast<std::int32_t>(id);
  }
  void setLastInterpreterStatementId(std::int32_t id) override {
    lastExecutedStatementId_.store(static_cast<std::uint32_t>(id));
  }
  void resetInterpreterMode() override;
  void setClearOnEnd(bool clear) override { clearOnEnd_.store(clear); }
  bool getClearOnEnd() override { return clearOnEnd_.load(); }
  std::int32_t getSkipRequestCount() override { return skipRequestCount_.load(); }
  void incrementSkipRequestCount() override { skipRequestCount_.fetch_add(1); }
  std::int32_t getSkipDoneCount() override { return skipDoneCount_.load(); }
  void incrementSkipDoneCount() override { skipDoneCount_.fetch_add(1); }

  // ---- configuration, payload, I/O and settings ------------------------------------
  configuration::IConfigConf* getConfiguration() override { return parts_.configuration; }
  configuration::PayloadData getPayload() override;
  vada::GeneralPurposeRegisters* getGeneralPurposeRegisters() override { return parts_.registers; }
  RunStateDependentIO* getRunStateDependentIO() override { return parts_.runStateDependentIO; }
  IRuntimeState* const* getRunStateSlot() override { return &runStateSlot_; }
  PayloadTransition* getPayloadTransition() override { return &payloadTransition_; }
  CombinedGravityHandler* getGravityHandler() override { return &gravityHandler_; }
  IWatchdog* getWatchdogService() override { return parts_.watchdogService; }
  IEIPWatchdogBuilder* getEIPWatchdogBuilder() override { return parts_.eipWatchdogBuilder; }
  IWatchdog* getRuntimeComponentB() { return getWatchdogService(); }
  bool isPayloadChanged() override { return payloadChanged_; }
  void setPayloadChanged(bool changed) override { payloadChanged_ = changed; }
  bool isPayloadFromAttachedFrames() override { return payloadFromAttachedFrames_; }
  void setPayloadFromAttachedFrames(bool value) override { payloadFromAttachedFrames_ = value; }
  void setMotionVersion(std::uint32_t version) override;
  std::uint32_t getMotionVersion() override { return motionVersion_; }
  double getJerkGainScaling() override { return jerkGainScaling_; }
  void setJerkGainScaling(double scaling) override { jerkGainScaling_ = scaling; }
  bool isSimulated() override;
  ISharedVariables* getSharedVariables() override { return parts_.sharedVariables; }
  bool isPositionDeviationWarningEnabled() override { return positionDeviationWarningEnabled_; }
  double getPositionDeviationWarningThreshold() override { return positionDeviationWarningThreshold_; }
  void setPositionDeviationValue(double value) override { positionDeviationValue_ = value; }
  void setPositionDeviationLimit(double limit) override { positionDeviationLimit_ = limit; }
  void setRobotDevice(dev::IRobotDevice* device) override;
  // The run-state object is handed over once; a second hand-over is refused
  // (std::logic_error) so that the object the program player holds stays
  // alive.
  void setRunState(std::unique_ptr<IRuntimeState> state) override;
  IRuntimeState* getRunStateObject() const { return runState_.get(); }
  ISpeedScalingReport* getSpeedScalingReport() override { return parts_.speedScalingReport; }
  math::Vector6d getTcpPose() override;

 private:
  // The frame tracking and path offset environment, with the frame-tracking
  // view of the active device.
  class FrameTrackingEnvironment final : public motion_control::IFrameTrackingEnvironment,
                                         public motion_control::IFrameTrackingDevice {
   public:
    explicit FrameTrackingEnvironment(RuntimeEnvironment& env) : env_(env) {}
    motion_control::IOffsetProvider* getOffsetProvider(int index) override { return env_.getOffsetProvider(index); }
    std::string getMotionFrameName() const override { return env_.trackedFrameName_; }
    void getTrackedFrameMotion(math::Transform3d& pose, math::Vector6d& twist) override;
    double getSafetyTimeScale() const override { return env_.pathTimeScale_; }
    actin::interfaces::IWorldModelFrames& getWorldModelFrames() override;
    actin::interfaces::IActinState& getActinState() override;
    math::Vector6d getJointPositions() const override;
    math::Transform3d getTcpOffset() const override;
    kinematics::Links getCalibratedLinks() const override;
    motion_control::IFrameTrackingDevice& getFrameTrackingDevice() override { return *this; }
    const IComputedTarget& getComputedTarget() override { return env_.computedTarget_; }
    actin::interfaces::IAxisGroup& getAxisGroup() override;
    double getDeviceTime() const override;

   private:
    dev::IRobotDevice& device() const;
    RuntimeEnvironment& env_;
  };

  class ScrewDrivingEnvironment final : public motion_control::IScrewDriverEnvironment {
   public:
    explicit ScrewDrivingEnvironment(RuntimeEnvironment& env) : env_(env) {}
    void setForceControlMode(std::int32_t mode) override { env_.setControlMode(mode); }
    math::Vector6d getTcpPose() const override { return env_.getTcpPose(); }
    motion_control::ForceModeParameters& getForceModeParameters() override { return *env_.getForceModeParameters(); }
    void holdCurrentPosition(std::int32_t origin) override { env_.computedTarget_.setFromDeviceActual(origin); }

   private:
    RuntimeEnvironment& env_;
  };

  void resetPerProgramState();
  void connectOffsetProviders();

  RuntimeEnvironmentParts parts_;

  // Members in the order of the design.
  ControlMode controlMode_;
  bool robotLocked_ = false;
  std::atomic<std::uint64_t> cycleCount_{0};
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  ComputedTarget computedTarget_;
  std::int32_t steadyState_ = 0;
  std::unique_ptr<IRuntimeState> runState_;
  IRuntimeState* runStateSlot_ = nullptr;
  EncoderManager encoderManager_;
  FrameTrackingEnvironment frameTracking_;
  ScrewDrivingEnvironment screwDriving_;
  motion_control::ScrewDriverControl screwDriverControl_;
  motion_control::ScrewDriverControl* screwDriverOverride_ = nullptr;
  std::atomic<std::int32_t> compiledStatementCount_{0};
  std::atomic<std::int32_t> releasedStatementCount_{0};
  std::atomic<std::int32_t> skipRequestCount_{0};
  std::atomic<std::int32_t> skipDoneCount_{0};
  std::atomic<std::int32_t> interpreterState_{0};
  std::atomic<bool> clearOnEnd_{true};
  std::atomic<std::uint32_t> lastExecutedStatementId_{0};
  Thread* robotLockHolder_ = nullptr;
  math::Vector6d moveContinuationPose_;
  double moveContinuationTime_ = -1.0;
  MoveContinuationFrame moveContinuationFrame_;
  std::string trackedFrameName_;
  dev::IRobotDevice* robotDevice_;
  ScriptTimerStatistics namedTimers_;
  AuxiliaryRecord auxiliaryRecord_;
  bool motionContinuationPending_ = false;
  Thread* currentThread_ = nullptr;
  std::array<math::Vector6d, 4> jointTorqueVectors_{};
  InputActions128 gpBooleanInputActions_;
  InputActions8 standardInputActions_;
  InputActions2 toolInputActions_;
  InputActions8 configurableInputActions_;
  std::vector<std::string> modbusFreedriveSignals_;
  std::vector<std::string> modbusRunStateChoiceSignals_;
  bool positionDeviationWarningEnabled_ = false;
  double positionDeviationWarningThreshold_ = 1.0;
  double positionDeviationValue_ = 0.0;
  double positionDeviationLimit_ = 0.0;
  // Used by screw driving and the force-mode builtins while no force
  // controller is given.
  motion_control::ForceModeParameters fallbackForceModeParameters_;
  JointPositionHistory jointPositionHistory_;
  math::Q pathTargetPositions_;
  math::Vector6d pathTargetSpeeds_;
  math::Transform3d pathTcpOffset_;
  double pathTimeScale_ = 0.0;
  bool freedriveFlagA_ = false;
  bool freedriveFlagB_ = false;
  PayloadTransition payloadTransition_;
  CombinedGravityHandler gravityHandler_;
  bool payloadChanged_ = false;
  bool payloadFromAttachedFrames_ = false;
  std::uint32_t motionVersion_ = DEFAULT_MOTION_VERSION;
  double jerkGainScaling_ = 1.0;
  bool motionVersion1Unsupported_;
  TargetMotionSegment skipBlendSegment_;
};

}  // namespace runtime
