#pragma once
// The controller services that builtins reach through the runtime
// environment, beyond what the script machine itself calls (those are in
// vkcontrol/runtime/vm/RuntimeEnvironment.h, whose interface derives from
// these). The runtime machine's environment implements all of them.
//
// Every operation has a body, so that environments that serve only part of
// the controller (the script machine's test doubles, the sandbox of the hmc
// commands, benchmarks) need not implement the rest: components give null,
// counters and flags their initial values, setters are ignored. A caller of
// a component getter checks for null where an environment may lack it.
// Header-only; the component types are only declared here.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/IControlMode.h"

class SocketController;
namespace common_filters::motion {
template <class T>
class CircularHistory;
}
namespace configuration {
class IConfigConf;
}
namespace dev {
class IRobotDevice;
}
namespace message {
class ReplyQueue;
}
namespace modbuscomm {
class ModbusController;
class IModbusPortMap;
}
namespace motion_control {
template <unsigned N>
class BasicEncoderManager;
class ComplianceControllerForce;
class ComplianceControllerTorque;
class ForceModeParameters;
class IFrameTrackingDevice;
class IOffsetProvider;
class ITrajectoryOffsetterControl;
class ITrajectoryOffsetterStatus;
class LockAxesParameters;
class OffsetHandler;
class ScrewDriverControl;
}  // namespace motion_control
namespace safety {
class ComplianceH5;
class ComplianceResult;
class IComplianceTimeScale;
}  // namespace safety
namespace vada {
class GeneralPurposeRegisters;
class IRTDataExchange;
}  // namespace vada

namespace runtime {

class CombinedGravityHandler;
class ErrorCodeMessageHandler;
class IEIPWatchdogBuilder;
class IProtectiveStop;
class IRuntimeState;
class ISkipBlendNextWaypointData;
class IWatchdog;
class PayloadTransition;
class RunStateDependentIO;
class ScriptTimerStatistics;
class Thread;

// The continue-motion state of an unlock: 0 end the motion (the pending
// continuation and the blend builder's motion-active flag are cleared),
// 1 keep the blend (only the pending continuation is cleared), 2 keep the
// pending continuation (only the motion-active flag is cleared).
namespace continue_motion {
constexpr std::int32_t END_MOTION = 0;
constexpr std::int32_t KEEP_BLEND = 1;
constexpr std::int32_t KEEP_CONTINUATION = 2;
}  // namespace continue_motion

// The frame in which the last Cartesian motion's target pose was expressed;
// a continuing move refuses to continue when it is not valid.
struct MoveContinuationFrame {
  math::Transform3d frame;
  bool valid = false;
};

// What the servo moves leave for the next one: the last joint target.
struct AuxiliaryRecord {
  math::Q target;
};

// Receives the speed scaling of force mode (two results per cycle).
class ISpeedScalingReport {
 public:
  virtual ~ISpeedScalingReport() = default;
  virtual void report(const safety::ComplianceResult& result) = 0;
};

// Exclusive control of the arm by one script thread.
class IRobotLock {
 public:
  virtual ~IRobotLock() = default;
  // Locks for the current script thread.
  virtual void lockRobot() = 0;
  // Locks for the thread; the holder may lock again. While another thread
  // holds the lock, throws runtime_exception::lockRobotException and the
  // lock stays with its holder.
  virtual void lockRobot(Thread* thread) {
    Thread* holder = getRobotLockHolder();
    if (holder != nullptr && holder != thread) throw runtime_exception::lockRobotException();
  }
  // Always releases the lock, then acts on the motion as the continue-motion
  // state says; an undefined state is logged.
  virtual void unlockRobot(std::int32_t continueMotionState) = 0;
  virtual bool isRobotLocked() { return getRobotLockHolder() != nullptr; }
  virtual Thread* getRobotLockHolder() = 0;

  // Names other components use for the same operations.
  void unlockRobotAfterMotion(std::int32_t continueMotionState) { unlockRobot(continueMotionState); }
};

// The two freedrive flags: A, the freedrive skips the incorrect-payload
// check; B, the payload changed (the freedrive logic takes and clears it;
// the payload transition sets it).
class IFreeDriveStateAccess {
 public:
  virtual ~IFreeDriveStateAccess() = default;
  virtual void setFreedriveFlagA(bool value) = 0;
  virtual bool getFreedriveFlagA() = 0;
  virtual void setFreedriveFlagB(bool value) = 0;
  virtual bool getFreedriveFlagB() = 0;

  // Names other components use for the same operations.
  void setSkipIncorrectPayloadCheck(bool value) { setFreedriveFlagA(value); }
  bool isSkipIncorrectPayloadCheck() { return getFreedriveFlagA(); }
};

class IRuntimeEnvironmentServices : public IRobotLock, public IFreeDriveStateAccess {
 public:
  using InputActions128 = std::bitset<128>;
  using InputActions8 = std::bitset<8>;
  using InputActions2 = std::bitset<2>;
  using JointPositionHistory = common_filters::motion::CircularHistory<math::Q>;
  using EncoderManager = motion_control::BasicEncoderManager<2u>;

  ~IRuntimeEnvironmentServices() override = default;

  // Declared again here for the bodies below; the script machine's
  // interface names them too.
  virtual Thread* getCurrentThread() = 0;
  virtual dev::IRobotDevice* getRobotDevice() { return nullptr; }

  // ---- robot lock -----------------------------------------------------------
  void lockRobot() override { lockRobot(getCurrentThread()); }
  using IRobotLock::lockRobot;

  // ---- freedrive flags --------------------------------------------------------
  void setFreedriveFlagA(bool) override {}
  bool getFreedriveFlagA() override { return false; }
  void setFreedriveFlagB(bool) override {}
  bool getFreedriveFlagB() override { return false; }

  // ---- components and per-cycle operations --------------------------------------
  virtual IProtectiveStop* getProtectiveStop() { return nullptr; }
  // Releases the robot lock, resets the motion state, the computed target
  // (to the device's target), the reply queue, the control mode (0), the
  // trajectory offsetter and the interpreter-mode counters.
  virtual void resetForNewProgram() {}
  // Step 1 of every control cycle.
  virtual void beginCycle(double /*speedFraction*/) {}
  virtual std::uint64_t getCycleCount() { return 0; }
  virtual EncoderManager* getEncoderManager() { return nullptr; }
  virtual const EncoderManager* getEncoderManager() const { return nullptr; }
  virtual motion_control::ITrajectoryOffsetterControl* getTrajectoryOffsetterControl() { return nullptr; }
  virtual const motion_control::ITrajectoryOffsetterControl* getTrajectoryOffsetterControl() const {
    return nullptr;
  }
  virtual motion_control::ITrajectoryOffsetterStatus* getTrajectoryOffsetterStatus() { return nullptr; }
  virtual motion_control::OffsetHandler* getOffsetHandler() { return nullptr; }
  // The trajectory offsetter's provider at a fixed place (0 to 3: circular
  // and linear conveyor, path offset, frame tracker), or null.
  virtual motion_control::IOffsetProvider* getOffsetProvider(int /*index*/) { return nullptr; }
  // The robot device as frame tracking reads it (world model, device time),
  // or null.
  virtual motion_control::IFrameTrackingDevice* findFrameTrackingDevice() { return nullptr; }
  // The environment's own instance clears the override; any other becomes it.
  virtual void setScrewDriverControl(motion_control::ScrewDriverControl*) {}
  virtual motion_control::ScrewDriverControl* getScrewDriverControl() { return nullptr; }
  virtual const motion_control::ScrewDriverControl* getScrewDriverControl() const { return nullptr; }
  // Joint torque mode: A torque limits, B speed limits, C position gains,
  // D speed gains (joint_torque_mode sets C, D, A, B).
  virtual math::Vector6d getJointTorqueVectorA() { return {}; }
  virtual math::Vector6d getJointTorqueVectorB() { return {}; }
  virtual math::Vector6d getJointTorqueVectorC() { return {}; }
  virtual math::Vector6d getJointTorqueVectorD() { return {}; }
  virtual void setJointTorqueVectorA(const math::Vector6d&) {}
  virtual void setJointTorqueVectorB(const math::Vector6d&) {}
  virtual void setJointTorqueVectorC(const math::Vector6d&) {}
  virtual void setJointTorqueVectorD(const math::Vector6d&) {}
  virtual modbuscomm::ModbusController* getModbusController() { return nullptr; }
  virtual modbuscomm::IModbusPortMap* getModbusPortMap() { return nullptr; }
  // A bit is set when that input's action is "freedrive".
  virtual InputActions128* getGpBooleanInputFreedriveActions() { return nullptr; }
  virtual InputActions8* getStandardInputFreedriveActions() { return nullptr; }
  virtual InputActions2* getToolInputFreedriveActions() { return nullptr; }
  virtual InputActions8* getConfigurableInputFreedriveActions() { return nullptr; }
  virtual std::vector<std::string>* getModbusFreedriveSignals() { return nullptr; }
  virtual std::vector<std::string>* getModbusRunStateChoiceSignals() { return nullptr; }
  virtual message::ReplyQueue* getReplyQueue() { return nullptr; }
  virtual SocketController* getSocketController() { return nullptr; }
  virtual ScriptTimerStatistics* namedTimers() { return nullptr; }
  virtual motion_control::ForceModeParameters* getForceModeParameters() { return nullptr; }
  virtual const motion_control::ForceModeParameters* getForceModeParameters() const { return nullptr; }
  virtual motion_control::LockAxesParameters* getLockAxesParameters() { return nullptr; }
  virtual const motion_control::LockAxesParameters* getLockAxesParameters() const { return nullptr; }
  virtual bool isLockAxesActive() { return false; }
  virtual bool isLockAxesBlocking() { return false; }
  // Direct torque: whether it is on; its torques and friction flag; its
  // per-cycle update; its end.
  virtual bool getDirectTorqueParametersValue() { return false; }
  virtual void setDirectTorqueParametersValue(const math::Vector6d&, bool /*frictionCompensation*/) {}
  virtual void updateDirectTorqueParameters() {}
  virtual void stopDirectTorque() {}
  virtual void setPositionDeviationWarningEnabled(bool) {}
  virtual void setPositionDeviationWarningThreshold(double) {}
  virtual double getPositionDeviationValue() { return 0.0; }
  virtual double getPositionDeviationLimit() { return 0.0; }
  virtual IControlMode* getControlMode() { return nullptr; }
  virtual void setControlMode(std::int32_t mode) {
    if (IControlMode* m = getControlMode()) m->setMode(mode);
  }
  // 1 in freedrive, and in force mode while lock axes is active; otherwise
  // the control mode itself (nonzero for every mode but position control).
  virtual std::int32_t isInSpecialControlMode() {
    IControlMode* m = getControlMode();
    if (m == nullptr) return control_mode::POSITION;
    const std::int32_t mode = m->getMode();
    if (mode == control_mode::FREEDRIVE) return 1;
    if (mode == control_mode::FORCE && isLockAxesActive()) return 1;
    return mode;
  }
  // 2 means steady.
  virtual std::int32_t getSteadyState() { return 0; }
  virtual void setSteadyState(std::int32_t) {}
  // The active device's TCP offset.
  virtual math::Transform3d getTcpOffset() { return {}; }
  // The continuation was recorded in this cycle (device time within 1 ms).
  virtual bool isMoveContinuationCurrent() { return false; }
  virtual math::Vector6d getMoveContinuationPose() { return {}; }
  virtual void setMoveContinuationPose(const math::Vector6d&) {}
  // Seconds of robot device time; -1.0 until a move stores one.
  virtual double getMoveContinuationTime() { return -1.0; }
  virtual void setMoveContinuationTime(double) {}
  virtual MoveContinuationFrame getMoveContinuationFrame() { return {}; }
  virtual void setMoveContinuationFrame(const MoveContinuationFrame&) {}
  virtual bool hasTrackedFrameName() { return !getTrackedFrameName().empty(); }
  virtual const std::string& getTrackedFrameName() {
    static const std::string none;
    return none;
  }
  virtual void setTrackedFrameName(const std::string&) {}
  virtual AuxiliaryRecord getAuxiliaryRecord() { return {}; }
  virtual void setAuxiliaryRecord(const AuxiliaryRecord&) {}
  virtual bool isMotionContinuationPending() { return false; }
  virtual void setMotionContinuationPending(bool) {}
  // The current script thread has passed a label with a break-after action.
  virtual bool currentThreadFlag() { return false; }
  // The device the runtime machine was built with, and the simulated device
  // beside it (getRobotDevice is the active one).
  virtual dev::IRobotDevice* getRealDevice() { return nullptr; }
  virtual dev::IRobotDevice* getShadowDevice() { return nullptr; }
  virtual motion_control::ComplianceControllerTorque* getTorqueController() { return nullptr; }
  virtual motion_control::ComplianceControllerForce* getForceController() { return nullptr; }
  virtual safety::ComplianceH5* getComplianceChecker() { return nullptr; }
  virtual const safety::ComplianceH5* getComplianceChecker() const { return nullptr; }
  virtual safety::IComplianceTimeScale* getComplianceTimeScale() { return nullptr; }
  virtual const safety::IComplianceTimeScale* getComplianceTimeScale() const { return nullptr; }
  virtual ErrorCodeMessageHandler* getErrorCodeMessageHandler() { return nullptr; }
  // One record per cycle, one second long.
  virtual JointPositionHistory* getJointPositionHistory() { return nullptr; }
  // The target along the path, refreshed at the start of every cycle.
  virtual math::Q getPathTargetPositions() { return {}; }
  virtual math::Vector6d getPathTargetSpeeds() { return {}; }
  virtual double getPathTimeScale() { return 0.0; }
  virtual math::Transform3d getPathTcpOffset() { return {}; }
  virtual vada::IRTDataExchange* getRtDataExchange() { return nullptr; }

  // ---- interpreter mode ---------------------------------------------------------
  // 0 off, 1 entering, 2 active, 3 leaving, 4 left.
  virtual std::int32_t getInterpreterState() { return 0; }
  virtual void setInterpreterState(std::int32_t) {}
  virtual void incrementCompiledStatementCount() {}
  virtual std::int32_t getReleasedStatementCount() { return 0; }
  virtual void setReleasedStatementCount(std::int32_t) {}
  virtual std::int32_t getCompiledStatementCount() { return 0; }
  virtual void setCompiledStatementCount(std::int32_t) {}
  virtual void resetInterpreterMode() {}
  virtual void setClearOnEnd(bool) {}
  virtual bool getClearOnEnd() { return true; }
  virtual std::int32_t getSkipRequestCount() { return 0; }
  virtual void incrementSkipRequestCount() {}
  virtual std::int32_t getSkipDoneCount() { return 0; }
  virtual void incrementSkipDoneCount() {}

  // ---- configuration, payload, I/O and settings ----------------------------------
  virtual configuration::IConfigConf* getConfiguration() { return nullptr; }
  // A copy of the active device's payload.
  virtual configuration::PayloadData getPayload() { return {}; }
  virtual vada::GeneralPurposeRegisters* getGeneralPurposeRegisters() { return nullptr; }
  virtual RunStateDependentIO* getRunStateDependentIO() { return nullptr; }
  // Where the current run-state object is kept (null without one).
  virtual IRuntimeState* const* getRunStateSlot() { return nullptr; }
  virtual PayloadTransition* getPayloadTransition() { return nullptr; }
  virtual CombinedGravityHandler* getGravityHandler() { return nullptr; }
  virtual IWatchdog* getWatchdogService() { return nullptr; }
  virtual IEIPWatchdogBuilder* getEIPWatchdogBuilder() { return nullptr; }
  virtual bool isPayloadChanged() { return false; }
  virtual void setPayloadChanged(bool) {}
  // Set by the world-model builtins when the payload comes from attached
  // frames (false at start; the payload builtins clear it).
  virtual bool isPayloadFromAttachedFrames() { return false; }
  virtual void setPayloadFromAttachedFrames(bool) {}
  // A refused version is reported to the clients and changes nothing.
  virtual void setMotionVersion(std::uint32_t) {}
  virtual std::uint32_t getMotionVersion() { return 2; }
  virtual double getJerkGainScaling() { return 1.0; }
  virtual void setJerkGainScaling(double) {}
  // The active device is the simulated device.
  virtual bool isSimulated() { return false; }
  virtual bool isPositionDeviationWarningEnabled() { return false; }
  virtual double getPositionDeviationWarningThreshold() { return 1.0; }
  virtual void setPositionDeviationValue(double) {}
  virtual void setPositionDeviationLimit(double) {}
  // Replaces the active device (the real/simulated switch).
  virtual void setRobotDevice(dev::IRobotDevice*) {}
  // Takes the run-state object; the runtime machine sets it once.
  virtual void setRunState(std::unique_ptr<IRuntimeState>) {}
  // Where the skip-blend data of the next waypoint is kept.
  virtual ISkipBlendNextWaypointData* getSkipBlendNextWaypointData() { return nullptr; }
  virtual ISpeedScalingReport* getSpeedScalingReport() { return nullptr; }
  // The active device's target TCP pose (target type 0).
  virtual math::Vector6d getTcpPose() { return {}; }
  virtual double getJointPositionDeviationRatio() { return 0.0; }
  virtual double getCollisionDetectionRatio() { return 0.0; }
  virtual bool isProgramLoaded() { return false; }
  virtual std::int32_t getCurrentLine() { return -1; }

  // ---- names other components use for the same operations -------------------------
  safety::ComplianceH5* getSafetyCompliance() { return getComplianceChecker(); }
  safety::ComplianceH5* getCompliance() { return getComplianceChecker(); }
  motion_control::ITrajectoryOffsetterControl* getOffsetProviders() { return getTrajectoryOffsetterControl(); }
  motion_control::ITrajectoryOffsetterControl* getOffsetterControl() { return getTrajectoryOffsetterControl(); }
  void setDirectTorque(const math::Vector6d& torques, bool friction) {
    setDirectTorqueParametersValue(torques, friction);
  }
  void startDirectTorque(const math::Vector6d& torques, bool friction) {
    setDirectTorqueParametersValue(torques, friction);
  }
  bool isDirectTorqueEnabled() { return getDirectTorqueParametersValue(); }
  math::Vector6d getStoredMoveTargetPose() { return getMoveContinuationPose(); }
  void setStoredMoveTargetPose(const math::Vector6d& pose) { setMoveContinuationPose(pose); }
  double getStoredMoveEndTime() { return getMoveContinuationTime(); }
  void setStoredMoveEndTime(double t) { setMoveContinuationTime(t); }
  MoveContinuationFrame getStoredTrackedFrame() { return getMoveContinuationFrame(); }
  void setStoredTrackedFrame(const MoveContinuationFrame& f) { setMoveContinuationFrame(f); }
  bool isStoredMoveEndNow() { return isMoveContinuationCurrent(); }
  bool isServoContinuing() { return isMotionContinuationPending(); }
  void setServoContinuing(bool v) { setMotionContinuationPending(v); }
  math::Q getLastServoTarget() { return getAuxiliaryRecord().target; }
  void setLastServoTarget(const math::Q& q) { setAuxiliaryRecord(AuxiliaryRecord{q}); }
  bool isSingleStepMode() { return currentThreadFlag(); }
  IRuntimeState* const* getRunState() { return getRunStateSlot(); }
  math::Transform3d getTcp() { return getTcpOffset(); }
  CombinedGravityHandler* getCombinedGravityHandler() { return getGravityHandler(); }
  motion_control::ComplianceControllerForce* getForceModeController() { return getForceController(); }
  motion_control::ComplianceControllerForce* getComplianceControllerForce() { return getForceController(); }
  std::uint64_t getCycleNumber() { return getCycleCount(); }
  std::int32_t getStateCode() { return getSteadyState(); }
  void setStateCode(std::int32_t v) { setSteadyState(v); }
  std::int32_t getEffectiveControlMode() { return isInSpecialControlMode(); }
  std::int32_t getControlState() { return isInSpecialControlMode(); }
  math::Transform3d getPathTcp() { return getPathTcpOffset(); }
  math::Vector6d getJointTorqueLimits() { return getJointTorqueVectorA(); }
  math::Vector6d getJointTorqueSpeedThresholds() { return getJointTorqueVectorB(); }
  math::Vector6d getJointTorqueStiffness() { return getJointTorqueVectorC(); }
  math::Vector6d getJointTorqueDamping() { return getJointTorqueVectorD(); }
  void setJointTorqueLimits(const math::Vector6d& v) { setJointTorqueVectorA(v); }
  void setJointTorqueSpeedThresholds(const math::Vector6d& v) { setJointTorqueVectorB(v); }
  void setJointTorqueStiffness(const math::Vector6d& v) { setJointTorqueVectorC(v); }
  void setJointTorqueDamping(const math::Vector6d& v) { setJointTorqueVectorD(v); }
  bool isLockAxesEngaged() { return isLockAxesBlocking(); }
  bool isAxisLockingActive() { return isLockAxesActive(); }
  configuration::PayloadData getActivePayload() { return getPayload(); }
  InputActions128* getGpBooleanInputActions() { return getGpBooleanInputFreedriveActions(); }
  InputActions8* getStandardDigitalInputActions() { return getStandardInputFreedriveActions(); }
  InputActions2* getToolDigitalInputActions() { return getToolInputFreedriveActions(); }
  InputActions8* getConfigurableDigitalInputActions() { return getConfigurableInputFreedriveActions(); }
  std::vector<std::string>* getModbusFreedriveInputSignals() { return getModbusFreedriveSignals(); }
  std::vector<std::string>* getModbusRunStateOutputSignals() { return getModbusRunStateChoiceSignals(); }
  std::vector<std::string>* getModbusRunStateSignals() { return getModbusRunStateChoiceSignals(); }
  vada::IRTDataExchange* getRTDataExchange() { return getRtDataExchange(); }
  dev::IRobotDevice* getDevice() { return getRealDevice(); }
  dev::IRobotDevice* getShadowSimulationDevice() { return getShadowDevice(); }
  dev::IRobotDevice* getCommandedDevice() { return getRobotDevice(); }
  dev::IRobotDevice* getActiveDevice() { return getRobotDevice(); }
  bool isSimulationMode() { return isSimulated(); }
  bool hasTrackedFrame() { return hasTrackedFrameName(); }
  IWatchdog* getWatchdog() { return getWatchdogService(); }
  IEIPWatchdogBuilder* getEtherNetIpComponent() { return getEIPWatchdogBuilder(); }
  vada::GeneralPurposeRegisters* getRegisters() { return getGeneralPurposeRegisters(); }
};

}  // namespace runtime
