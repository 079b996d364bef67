/*
 * Declares the device class for the real arm, the bundle of inputs it is built from, and a
 * template that fills that bundle from one configuration object. The usual path is to call the
 * template, set the inputs it leaves at their defaults, and pass the result to the constructor,
 * which keeps its own copy of the bundle. The class answers three interfaces: the robot device and
 * the arm status for outside callers, and a private one for the start-up position check. Small
 * values shared between threads are atomics in the device; larger state sits in the objects it
 * owns. The declaration order of those objects is part of the design, since it fixes both
 * construction and destruction.
 */
#pragma once
// dev::RealRobotDeviceH5: the device of the real arm. It owns every object
// that stands for a piece of the arm's electronics (the arm's board set,
// the safety control board, the IMMI board, the teach pendant), the safety
// state machines, the robot mode handler and the link to the electronics,
// and wires them together at construction. Most operations forward to one
// of these objects; the device itself decides the per-cycle receive with the
// check of the joint positions after start-up, the driver message queue,
// the reported board mode codes, the zeroing flags and the pacing of the
// firmware-update progress.
//
// Threads: receive, send and the joint commands run on the runtime's
// real-time thread; getMessage and the getters run on any thread (the
// objects they read publish their values or lock themselves). close,
// shutdown and the destructor run only once the runtime's thread has left
// receive (the link's blocking read); stopBlockingReceive wakes it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/dev/DeviceConventions.h"
#include "driverH5/dev/LLInterface.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/dev/RealRobotDeviceH5Support.h"
#include "driverH5/dev/IArmStatus.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace configuration {
// Declarations are enough for types used only through pointers or references, which keeps their
// headers away from users of this one. A type held by value, such as WristInertiaFloor in the
// inputs, needs its full definition from an include.
class IConfigConf;
class IDhConf;
class IGeometryConf;
class IJointConf;
class ILastConf;
class ILinkConf;
class ILogHack;
class IToolConf;
class IBaseFilterBoardConf;
class ICableExtenderConf;
class IFanControlConf;
class JointModel;
class RobotKinematicModel;
}  // namespace configuration
namespace safety {
class ISafetyCRC;
}
namespace kinematics {
class Dynamics;
}

namespace dev {

// Several of these types are held in std::unique_ptr while still incomplete here. That compiles
// only as long as the constructor and destructor of the device are defined where the types are
// complete, so neither may be made inline or defaulted in this header.
class RobotArm;
class SCB;
class ForceTorqueCompensationFileHandler;
class TP;
class TPSerialNumberReceiver;
class IMMI;
class Safety;
class RobotModeHandler;
class OperationalModeHandler;
class IMotionFilter;
namespace toolcontactdetection {
class ToolContactDetection;
}
namespace safetymode {
class SafetyModeHandler;
class ISafetyModeAccessor;
class ISafetyStopModifier;
class ISafetyLimitAccessor;
}  // namespace safetymode

// What the real device is built from. Nothing is owned; every object
// outlives the device. compliance and motionFilter may be null (no force
// limitation, setpoints unfiltered).
struct RealRobotDeviceH5Inputs {
  // Each pointer starts as null, so an input that was not filled in can be told from one that was.
  // The constructor relies on this to reject a missing required input instead of building a device
  // on an indeterminate pointer.
  configuration::IConfigConf* config = nullptr;
  configuration::IDhConf* dh = nullptr;
  configuration::IGeometryConf* geometry = nullptr;
  configuration::IJointConf* joints = nullptr;
  configuration::ILastConf* lastConf = nullptr;
  configuration::ILinkConf* link = nullptr;
  // Pointer to const, as is fanControl: the device can read these two through the bundle but not
  // change them. The other configuration pointers give write access.
  const configuration::ILogHack* logHack = nullptr;
  configuration::IToolConf* tool = nullptr;
  configuration::IBaseFilterBoardConf* baseFilterBoard = nullptr;
  configuration::ICableExtenderConf* cableExtender = nullptr;
  const configuration::IFanControlConf* fanControl = nullptr;
  configuration::RobotKinematicModel* kinematicModel = nullptr;
  configuration::JointModel* jointModel = nullptr;
  safety::ISafetyCRC* safetySetup = nullptr;
  // Only this pointer and motionFilter are optional. Any pointer added to this struct needs a
  // decision whether null is allowed, and the constructor's check has to match it.
  controldatabridge::IForceLimitation* compliance = nullptr;
  IMotionFilter* motionFilter = nullptr;
  // Held by value, unlike the interfaces above, so a later change in the configuration does not
  // reach a bundle that is already filled. The same holds for the robot type byte, the impact
  // detection block, the folder and the link options.
  configuration::WristInertiaFloor wristInertiaFloor;
  // The low byte of the configured robot type.
  uint8_t robotTypeByte = 0;
  // The impact detection's block: six offsets, then six gains.
  std::array<double, 12> impactDetection{};
  // The bus device folder; empty: the link's default (VKCONTROL_BUS_DIR or
  // "/dev/vkbus/").
  std::string busFolder;
  // The braces give a bundle that sets nothing here the link's own default options.
  LLInterfaceOptions linkOptions{};
};

// The inputs from one object that is all the configuration interfaces (the
// controller's Configuration).
template <class Conf>
RealRobotDeviceH5Inputs realRobotDeviceH5InputsFrom(Conf& conf, configuration::RobotKinematicModel& model,
                                                    configuration::JointModel& jointModel,
                                                    safety::ISafetyCRC& setup) {
  // Starts from the defaults, and five inputs keep them: compliance and motionFilter stay null,
  // impactDetection stays twelve zeros, busFolder stays empty and linkOptions stays default. A
  // caller that needs other values must set them on the returned bundle before it constructs the
  // device.
  RealRobotDeviceH5Inputs in;
  // The same object is assigned to one pointer per interface, and the compiler converts the
  // address to the matching base each time. Conf must therefore derive publicly and unambiguously
  // from every interface used here, otherwise this template does not compile. With several bases
  // the stored addresses may differ although they belong to one object.
  in.config = &conf;
  in.dh = &conf;
  in.geometry = &conf;
  in.joints = &conf;
  in.lastConf = &conf;
  in.link = &conf;
  in.logHack = &conf;
  in.tool = &conf;
  in.baseFilterBoard = &conf;
  in.cableExtender = &conf;
  in.fanControl = &conf;
  // The two models and the safety setup come as separate arguments because they are objects of
  // their own, not bases of Conf. They are borrowed in the same way, so they have to live as long
  // as conf does.
  in.kinematicModel = &model;
  in.jointModel = &jointModel;
  in.safetySetup = &setup;
  // Copies the floor as it is at this moment. Parameters loaded into conf after this call are not
  // seen, so the configuration has to be complete first.
  in.wristInertiaFloor = conf.getParametersConfig().wristInertiaFloor;
  // The mask keeps the lowest eight bits and drops the rest. A type of 258 (0x102) gives 2, the
  // same byte as type 2, so the byte alone cannot tell such types apart.
  in.robotTypeByte = static_cast<uint8_t>(conf.getRobotType() & 0xFF);
  return in;
}

// IPositionCheckStops is a private base: the device can pass itself as that interface from its own
// members, while outside code cannot convert a device to it. The unique_ptr and atomic members
// make the class non-copyable, so references and pointers to a device keep meaning the same
// object.
class RealRobotDeviceH5 : public RealRobotDevice, public IArmStatus, private IPositionCheckStops {
 public:
  // Taken from the table itself, so that a bound checked against this constant cannot drift from
  // the real number of entries.
  static constexpr int kFlagCount = conventions::FlagTable::kSize;

  // Builds the members in their order; an exception leaves no device (the
  // members built so far are destroyed in reverse order). Throws
  // std::invalid_argument when a required input is missing.
  explicit RealRobotDeviceH5(const RealRobotDeviceH5Inputs& inputs);
  // After the destructor body, members are destroyed from the last declared to the first. The link
  // therefore goes before the teach pendant, the safety objects, the boards and the arm.
  ~RealRobotDeviceH5() override;

  // Wakes the runtime's thread from the link's blocking read, so that it
  // can leave receive before close or shutdown.
  void stopBlockingReceive();

  // The tool's status value (stored just before its temperature).
  double getToolStatusValue();
  // The message's text by the error-report formatter: its source, code,
  // sub-code and level, no argument; the formatter's result.
  int formatDriverMessage(char* buffer, size_t size, const message::RobotDriverMessage& message);

  // This getter and the ones below hand out objects the device goes on owning. The references must
  // not be kept beyond the life of the device.
  LLInterface& getLink() { return *link_; }
  RobotArm& getArm() { return *arm_; }
  SCB& getScb() { return *scb_; }
  safetymode::SafetyModeHandler& getSafetyModeHandler() { return *safetyModeHandler_; }
  // Const access only: the check can be inspected from outside, but its state is changed by the
  // device alone.
  const StartupPositionCheck& getStartupPositionCheck() const { return positionCheck_; }

  int setStandardAnalogOutput(unsigned port, double value) override;
  int setStandardAnalogInputDomain(unsigned port, int domain) override;
  int setToolAnalogInputDomain(unsigned port, int domain) override;
  int getStandardAnalogInputDomain(unsigned port) override;
  int setStandardAnalogOutputDomain(unsigned port, int domain) override;
  int getAnalogOutputDomain(unsigned port) override;
  double getStandardAnalogInput(unsigned port) override;
  double getStandardAnalogOutput(unsigned port) override;
  int getToolAnalogInputDomain(unsigned port) override;
  double getToolAnalogInput(unsigned port) override;
  int setStandardDigitalOutput(unsigned port, bool level) override;
  int setToolDigitalOutput(unsigned port, bool level) override;
  int setConfigurableDigitalOutput(unsigned port, bool level) override;
  int getStandardDigitalOutput(unsigned port) override;
  int getToolDigitalOutput(unsigned port) override;
  int getConfigurableDigitalOutput(unsigned port) override;
  int setStandardDigitalInput(unsigned port, bool level) override;
  int setToolDigitalInput(unsigned port, bool level) override;
  int setConfigurableDigitalInput(unsigned port, bool level) override;
  int getStandardDigitalInput(unsigned port) override;
  int getToolDigitalInput(unsigned port) override;
  int getConfigurableDigitalInput(unsigned port) override;
  bool isOperationalModeInputActive() override;
  bool isThreePositionEnablingPressed() override;
  void setToolVoltage(int volts) override;
  int getToolVoltage() override;
  double getEnergyEaterPower() override;
  uint32_t getDigitalInputBits() override;
  uint32_t getDigitalOutputBits() override;
  void setDigitalOutputBits(uint32_t bits) override;
  int getEncoderCount(int index) override;
  int setEncoderCounterMode(uint32_t index, uint32_t mode, uint32_t inputA, uint32_t inputB) override;
  int setActualJointPositions(const math::Q& positions) override;
  void setTarget(const runtime::Setpoint& command) override;
  void setTargetWithAcceleration(const runtime::Setpoint& command) override;
  void setTargetWithAccelerationDirect(const runtime::Setpoint& command) override;
  void setTargetSpeeds(const runtime::Setpoint& command) override;
  void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques) override;
  // Both overloads are overridden on purpose. In C++ a declaration in a derived class hides all
  // base functions of the same name, so dropping one of them would make it uncallable through a
  // RealRobotDeviceH5, though still callable through the base. The same applies to protectiveStop
  // and getTcpWrench.
  void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques, bool bit7) override;
  // Returns by value, so the caller's setpoint does not change when a later command is stored.
  runtime::Setpoint getLastCommand() override;
  void send(int commandMode) override;
  void receive() override;
  void powerOn() override;
  void setBrakeFailurePowerOff() override;
  void gotoPowerOff() override;
  void zeroAllJoints() override;
  void zeroJoint(int joint) override;
  void protectiveStop(int code, int subCode) override;
  void protectiveStop(const errorcodes::ErrorBase& error) override;
  void resetProtectiveStop() override;
  void fault(uint8_t source, int code, int subCode) override;
  void resetFaultAndViolation() override;
  void gotoIdle() override;
  void gotoRunning() override;
  void gotoBackdrive() override;
  void gotoModeAfterEmergencyStop() override;
  bool getMessage(message::RobotDriverMessage& out) override;
  void setPayloadListener(IPayloadListener* listener) override;
  // There is one progress reporter per device, so callers that poll this from several places share
  // its pacing.
  bool getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) override;
  math::Q getTargetJointPositions(int targetType) override;
  math::Q getActualJointPositions() override;
  math::Vector6d getJointStatusWord18() override;
  math::Vector6d getTargetJointSpeeds(int targetType) override;
  math::Vector6d getJointStatusWord10() override;
  math::Vector6d getActualJointSpeeds() override;
  math::Vector6d getJointSpeedsFromPositions() override;
  math::Vector6d getTargetJointAccelerations(int targetType) override;
  math::Vector6d getActualJointAccelerations() override;
  math::Vector6d getTargetTcpPose(int targetType) override;
  math::Vector6d getActualTcpPose() override;
  math::Vector6d getActualTcpPoseUncalibrated() override;
  math::Vector6d getTargetTcpSpeed(int targetType) override;
  math::Vector6d getActualTcpSpeed() override;
  math::Vector6d getTargetTcpAcceleration(int targetType) override;
  math::Vector6d getActualTcpAcceleration() override;
  math::Vector6d getJointDynamicsTerm1() override;
  math::Vector6d getJointDynamicsTerm2() override;
  math::Vector6d getJointDynamicsTerm3() override;
  math::Vector6d getJointDynamicsTerm4() override;
  math::Vector6d getJointDynamicsTerm5() override;
  math::Vector6d getTargetMoment() override;
  math::Vector6d getJointDynamicsTerm7() override;
  math::Vector6d getJointTorques() override;
  double getTcpForceScalar() override;
  math::Vector6d getTcpWrench() override;
  math::Vector6d getTcpWrench(bool payloadCompensation) override;
  math::Vector6d getEstimatedTcpWrench() override;
  math::Vector6d getForceTorqueSensorWrench() override;
  void zeroForceTorqueSensor() override;
  double getTcpPower() override;
  math::Vector6d getCurrentWindow() override;
  math::Vector6d getMinimumCurrents() override;
  math::Vector6d getMaximumCurrents() override;
  void setRevolutionOffsets(const RevolutionOffsets& offsets) override;
  RevolutionOffsets getRevolutionOffsets() override;
  void shiftRevolutionOffsets(const RevolutionOffsets& shift) override;
  void clearRevolutionOffsets() override;
  math::Vector6d getJointTemperatures() override;
  math::Vector6d getGearTorsions() override;
  double getToolOutputCurrent() override;
  math::Vector3d getToolAccelerometerReading() override;
  void setToolCommunicationEnabled(int enabled) override;
  int getToolCommunicationStatus() override;
  void setToolCommunicationSettings(const ToolCommunicationSettings& settings) override;
  ToolCommunicationSettings getToolCommunicationSettings() override;
  void setToolOutputMode(int mode) override;
  void setToolDigitalOutputMode(uint8_t output, int mode) override;
  int getToolOutputMode() override;
  int getToolDigitalOutputMode(uint8_t output) override;
  double getControllerTemperature() override;
  int isReducedModeInputActive() override;
  double getRobotPower() override;
  void setTcp(const math::Transform3d& tcp) override;
  math::Transform3d getTcp() override;
  void setIntegerTable(const IntegerTable& table) override;
  void setPayload(const configuration::PayloadData& payload) override;
  configuration::PayloadData getPayloadData() override;
  // Mass, centre of gravity and inertia read by separate calls can straddle a setPayload from
  // another thread, for example the mass of the old payload with the centre of gravity of the new
  // one. Use getPayloadData when the values have to belong together.
  double getPayloadMass() override;
  math::Vector3d getPayloadCog() override;
  math::Vector6d getPayloadInertia() override;
  void setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) override;
  math::Vector6d getAppliedTcpWrench() override;
  double getTime() override;
  uint64_t getTimestampUs() override;
  double getControllerTimer() override;
  int getTeachPendantInputType() override;
  int getTeachPendantButtonState() override;
  bool getTeachPendantSerialNumber(std::string& out) override;
  bool isPowerDownMessageQueueFull() override;
  bool isPowerDownCommandQueueFull() override;
  bool isLinkRunning() override;
  bool isPresent() override;
  IRobotMode& getRobotMode() override;
  int getSafetyMode() override;
  int getReportedSafetyMode() override;
  bool isReducedMode() override;
  int getModeAfterEmergencyStop() override;
  bool getEuromapInput(uint8_t bit) override;
  bool getEuromapOutput(uint8_t bit) override;
  void setEuromapOutput(uint8_t bit, bool level) override;
  uint32_t getEuromapInputBits() override;
  uint32_t getEuromapOutputBits() override;
  void setJointParameter(int joint, int parameterId, double value) override;
  // The index addresses the flag table, which has kFlagCount entries, so the valid range is 0 to
  // kFlagCount - 1.
  void setFlag(int index, int32_t value) override;
  int32_t getFlag(int index) override;
  void enableExternalFtSensor(bool enable, bool externalMode) override;
  void setExternalFtSensorParameters(double mass, const math::Vector3d& offset, const math::Vector3d& centerOfGravity) override;
  void setAccelerometerOverrideEnabled(bool enabled) override;
  // Both switch the link's six asymmetric torque windows on or off.
  void setTorqueWindowFlagA(bool flag) override;
  void setTorqueWindowFlagB(bool flag) override;
  void setBaseLightSelection(int selection) override;
  void setBaseLightSetting1(const BaseLightSetting& setting) override;
  bool isIdleRequired() override;
  impactdetection::ImpactDetectionHandler& getImpactDetectionHandler() override;
  // Returned as a reference although the device stores a pointer, so that pointer has to be set by
  // the time construction ends.
  safetymode::ISafetyStopAccessor& getSafetyStopAccessor() override;
  bool isPowerOnRequested() override;
  bool isPoweringOffAfterRejoin() override;
  bool isPowerDownRequested() override;
  bool isPowerDownCommanded() override;
  void handleDropFromRunning() override;
  bool canRestart() override;
  void beginRestart() override;
  bool expectsValidSafetySetup() override;
  bool isSafetyInputFunctionAssigned() override;
  int32_t getSafetyChecksum() override;
  bool isSimulatedInternally() override;
  bool isRealRobotConnected() override;
  bool isToolMissingOrIgnored() override;
  void setDirectTorqueCommand(const runtime::Setpoint& command, const math::Vector6d& torques, bool frictionCompensation) override;
  void setForceModeCommand(const runtime::Setpoint& command, const math::Vector6d& torques) override;
  void setForceModeCommandFollowing(const runtime::Setpoint& command, const math::Vector6d& torques) override;
  math::Vector6d getTargetTorques() override;
  void setHighHoldingTorque(bool enabled) override;
  void resetRevolutionCounters(const RevolutionOffsets& offsets) override;
  math::Vector6d getExternalJointTorques() override;
  math::Vector6d getSecondaryJointSpeeds() override;
  math::Vector6d getJointCorrection() override;
  double getToolSupplyVoltage() override;
  double getEuromapVoltage() override;
  double getEuromapCurrent() override;
  bool isFreedriveButtonPressed() override;
  uint8_t getTeachPendantState() override;
  void setStatusLight(const StatusLight& light) override;
  void setTcpName(const std::string& name) override;
  void setFtResetCallback(motion_control::IFTResetCallback* callback) override;
  bool open() override;
  int initialize() override;
  bool isSafetyConfirmationPending() override;
  void restart() override;
  // stopBlockingReceive only wakes the runtime's thread. The caller still has to wait until that
  // thread has left receive before it calls this or shutdown.
  void close() override;
  void shutdown() override;
  int getOperationalMode() override;
  int getMappedOperationalMode() override;
  int getSafetyVersionValue() override;
  bool isSafetyIOEntry17Or19Configured() override;
  bool isTeachPendantThreePositionEnablingType() override;
  int getScbSafetyState() override;
  void flushForShutdown() override;
  void setOperationalMode(int mode) override;
  math::Vector6d getTargetCurrents() override;
  math::Vector6d getActualCurrents() override;
  math::Vector6d getJointTorquesFromCurrents() override;
  int getJointMode(int joint) override;
  math::Vector6d getJointControlOutput() override;
  math::Vector6d getJointVoltages() override;
  bool isToolAccelerometerUnavailable() override;
  IForceTorqueSensor& getForceTorqueSensor() override;
  // The const overload lets code that holds a const device reach the sensor, but only through the
  // sensor's const methods.
  const IForceTorqueSensor& getForceTorqueSensor() const override;
  double getToolReservedValue() override;
  int getToolMode() override;
  double getToolTemperature() override;
  void runForceTorqueCompensationCommand(const std::string& command) override;
  double getIOCurrent() override;
  double getRobotCurrent() override;
  double getRobotVoltage() override;
  double getMainVoltage() override;
  bool isForcedRunning() override;
  void setTcpForceTorqueInput(const math::Vector6d& wrench) override;
  void setAccelerometerOverride(const math::Vector3d& acceleration) override;
  double getEuromap24VVoltage() override;
  double getEuromap24VCurrent() override;
  // The reading comes out through the reference and the int is a separate result, so no value from
  // -32768 to 32767 has to be reserved as an error mark.
  int getJointExtraValue(int joint, int index, int16_t& value) override;
  uint8_t getActiveCommandMode() override;
  int getScbPendingCommand() override;
  int resetTpUsb() override;
  bool useDedicatedCore() override;
  int getDedicatedCore() override;
  void requestPowerOffToFlashJointIds() override;
  bool getSafetyModeMessage(message::SafetyModeMessage& message) override;
  int getSafetyConfigurationValue11() override;
  void setBaseLightSetting2(const BaseLightSetting& setting) override;
  double getRobotEnergy() override;
  double getEnergyEaterEnergy() override;
  void integrateRobotEnergy() override;
  void integrateEnergyEaterEnergy() override;
  int detectToolContact(const math::Vector3d& direction, double forceThreshold, bool useThreshold) override;
  // Gives non-const access to the device's own dynamics object, so a change made through the
  // reference also affects what the device computes with it.
  kinematics::Dynamics& getDynamics() override;
  void reportCommunicationFailures() override;
  void setFirmwareFolder(const std::string& folder) override;
  int setRobotSerialNumber(const std::string& serialNumber) override;
  int setConfigCertificate(uint8_t networkAddress, const std::string& file) override;
  int deleteBootloaderCertificate(uint8_t networkAddress) override;
  int clearFailedBrake(int joint) override;

 private:
  // IPositionCheckStops.
  bool isProtectiveStopped() override;
  // Private in this class, yet the position check can call it through an IPositionCheckStops
  // reference, because access is checked against the type of the reference and not that of the
  // object.
  bool isWrist3PositionLimitInfinite() override;

  // These two nested types are only declared here. Their definitions belong to the implementation,
  // and no code outside the class can name them.
  class PassThroughMotionFilter;
  class NoForceLimitation;

  // Members in the order of construction.
  RealRobotDeviceH5Inputs in_;
  // Among the owned objects this one is built first and destroyed last, so those declared below
  // may refer to it for their whole life.
  std::unique_ptr<RobotModeHandler> robotModeHandler_;
  std::unique_ptr<conventions::FlagTable> flags_;
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  // A plain value without a lock. It is written safely only because the joint commands share the
  // runtime's real-time thread.
  runtime::Setpoint lastCommand_;
  // Owned by the device, in contrast to the borrowed filter in the inputs. It is declared before
  // the arm so that it is still alive while the arm is destroyed.
  std::unique_ptr<IMotionFilter> ownMotionFilter_;
  std::unique_ptr<RobotArm> arm_;
  std::unique_ptr<SCB> scb_;
  // The force/torque compensation stored on the wrist joint.
  std::unique_ptr<ForceTorqueCompensationFileHandler> compensationFileHandler_;
  std::unique_ptr<OperationalModeHandler> operationalModeHandler_;
  std::unique_ptr<IMMI> immi_;
  std::unique_ptr<impactdetection::ImpactDetectionHandler> impactDetection_;
  std::unique_ptr<safetymode::SafetyModeHandler> safetyModeHandler_;
  // These four raw pointers are borrowed and never deleted by the device. They start as null, so
  // they must be set before any member built later in the constructor is given one of them.
  safetymode::ISafetyModeAccessor* safetyModeAccessor_ = nullptr;
  safetymode::ISafetyStopAccessor* stopAccessor_ = nullptr;
  safetymode::ISafetyStopModifier* stopModifier_ = nullptr;
  safetymode::ISafetyLimitAccessor* limitAccessor_ = nullptr;
  std::unique_ptr<Safety> safety_;
  std::unique_ptr<TP> teachPendant_;
  // Built after the arm, the boards and the teach pendant, so it can be given references to them,
  // and destroyed before them. Moving it further up would let the link outlive objects it may
  // still refer to.
  std::unique_ptr<LLInterface> link_;
  // Held by value, so its full type must come from an include, and it lives exactly as long as the
  // device whose private interface answers its questions.
  StartupPositionCheck positionCheck_;
  std::unique_ptr<toolcontactdetection::ToolContactDetection> toolContact_;
  std::atomic<bool> accelerometerOverride_{false};
  FirmwareProgressReporter firmwareProgress_;
  // Atomic, so a getter on another thread reads a whole double. That covers single loads and
  // stores only; a sum made of a load, an add and a store needs a single writer. With 10.0 stored,
  // two threads adding 1.0 and 2.0 that way could leave 11.0 or 12.0 instead of 13.0.
  std::atomic<double> robotEnergy_{0.0};
  std::atomic<double> energyEaterEnergy_{0.0};
  std::atomic<bool> highHoldingTorque_{false};
  // Starts at 5, so a reader that comes before the first store gets a defined mode.
  std::atomic<int32_t> modeAfterEmergencyStop_{5};
};

}  // namespace dev
