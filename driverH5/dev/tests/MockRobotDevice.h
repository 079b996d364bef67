/*
 * Turns the virtual operations of the robot devices into gmock methods through five macros,
 * grouped by which base already has bodies for them. A mock class expands the groups it wants to
 * replace and inherits the rest, so a changed signature is edited in one place. The override in
 * the macros makes a signature that no longer matches its base a compile error. A test sets
 * expectations on the object, passes it on as its base type, and gmock checks the expectations
 * when the object is destroyed. Users of these classes must link dev_mocks, which holds the bodies
 * declared here.
 */
#pragma once
// gmock doubles of the robot device interfaces, for the tests of every
// component that calls a device:
//   MockRobotDevice          dev::IRobotDevice and its extension, every
//                            operation mocked;
//   MockAbstractRobotDevice  a dev::AbstractRobotDevice (a real world model,
//                            the base's default bodies) with the rest mocked;
//   MockRealRobotDevice      the same for dev::RealRobotDevice.
// Operations that return a reference have no default value: a test that
// calls one gives it an action (ReturnRef).
// The constructors, destructors, vtables and the Nice/Strict wrappers are
// compiled once, in tests/mocks/MockRobotDevice.cpp (library dev_mocks): with
// some 250 mocked operations, instantiating them in every test file that
// includes this header made each such file take most of a minute to compile.

#include <gmock/gmock.h>

#include "driverH5/dev/AbstractRobotDevice.h"
#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "errorcodes/ErrorBase.h"
#include "message/FirmwareUpdateMessage.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"

// Operations of dev::IRobotDevice without a body in dev::AbstractRobotDevice.
#define VK_MOCK_ROBOT_DEVICE_OPERATIONS \
  MOCK_METHOD(int, setStandardAnalogOutput, (unsigned port, double value), (override)); \
  MOCK_METHOD(int, setStandardAnalogInputDomain, (unsigned port, int domain), (override)); \
  MOCK_METHOD(int, setToolAnalogInputDomain, (unsigned port, int domain), (override)); \
  MOCK_METHOD(int, getStandardAnalogInputDomain, (unsigned port), (override)); \
  MOCK_METHOD(int, setStandardAnalogOutputDomain, (unsigned port, int domain), (override)); \
  MOCK_METHOD(int, getAnalogOutputDomain, (unsigned port), (override)); \
  MOCK_METHOD(double, getStandardAnalogInput, (unsigned port), (override)); \
  MOCK_METHOD(double, getStandardAnalogOutput, (unsigned port), (override)); \
  MOCK_METHOD(int, getToolAnalogInputDomain, (unsigned port), (override)); \
  MOCK_METHOD(double, getToolAnalogInput, (unsigned port), (override)); \
  MOCK_METHOD(int, setStandardDigitalOutput, (unsigned port, bool level), (override)); \
  MOCK_METHOD(int, setToolDigitalOutput, (unsigned port, bool level), (override)); \
  MOCK_METHOD(int, setConfigurableDigitalOutput, (unsigned port, bool level), (override)); \
  MOCK_METHOD(int, getStandardDigitalOutput, (unsigned port), (override)); \
  MOCK_METHOD(int, getToolDigitalOutput, (unsigned port), (override)); \
  MOCK_METHOD(int, getConfigurableDigitalOutput, (unsigned port), (override)); \
  MOCK_METHOD(int, setStandardDigitalInput, (unsigned port, bool level), (override)); \
  MOCK_METHOD(int, setToolDigitalInput, (unsigned port, bool level), (override)); \
  MOCK_METHOD(int, setConfigurableDigitalInput, (unsigned port, bool level), (override)); \
  MOCK_METHOD(int, getStandardDigitalInput, (unsigned port), (override)); \
  MOCK_METHOD(int, getToolDigitalInput, (unsigned port), (override)); \
  MOCK_METHOD(int, getConfigurableDigitalInput, (unsigned port), (override)); \
  MOCK_METHOD(bool, isOperationalModeInputActive, (), (override)); \
  MOCK_METHOD(bool, isThreePositionEnablingPressed, (), (override)); \
  MOCK_METHOD(void, setToolVoltage, (int volts), (override)); \
  MOCK_METHOD(int, getToolVoltage, (), (override)); \
  MOCK_METHOD(double, getEnergyEaterPower, (), (override)); \
  MOCK_METHOD(uint32_t, getDigitalInputBits, (), (override)); \
  MOCK_METHOD(uint32_t, getDigitalOutputBits, (), (override)); \
  MOCK_METHOD(void, setDigitalOutputBits, (uint32_t bits), (override)); \
  MOCK_METHOD(int, getEncoderCount, (int index), (override)); \
  MOCK_METHOD(int, setEncoderCounterMode, (uint32_t index, uint32_t mode, uint32_t inputA, uint32_t inputB), (override)); \
  MOCK_METHOD(int, setActualJointPositions, (const math::Q& positions), (override)); \
  MOCK_METHOD(void, setTarget, (const runtime::Setpoint& command), (override)); \
  MOCK_METHOD(void, setTargetWithAcceleration, (const runtime::Setpoint& command), (override)); \
  MOCK_METHOD(void, setTargetWithAccelerationDirect, (const runtime::Setpoint& command), (override)); \
  MOCK_METHOD(void, setTargetSpeeds, (const runtime::Setpoint& command), (override)); \
  MOCK_METHOD(void, setTargetWithTorques, (const runtime::Setpoint& command, const math::Vector6d& torques), (override)); \
  MOCK_METHOD(void, setTargetWithTorques, (const runtime::Setpoint& command, const math::Vector6d& torques, bool bit7), (override)); \
  MOCK_METHOD(runtime::Setpoint, getLastCommand, (), (override)); \
  MOCK_METHOD(void, send, (int commandMode), (override)); \
  MOCK_METHOD(void, receive, (), (override)); \
  MOCK_METHOD(void, powerOn, (), (override)); \
  MOCK_METHOD(void, setBrakeFailurePowerOff, (), (override)); \
  MOCK_METHOD(void, gotoPowerOff, (), (override)); \
  MOCK_METHOD(void, protectiveStop, (int code, int subCode), (override)); \
  MOCK_METHOD(void, protectiveStop, (const errorcodes::ErrorBase& error), (override)); \
  MOCK_METHOD(void, resetProtectiveStop, (), (override)); \
  MOCK_METHOD(void, fault, (uint8_t source, int code, int subCode), (override)); \
  MOCK_METHOD(void, resetFaultAndViolation, (), (override)); \
  MOCK_METHOD(void, gotoIdle, (), (override)); \
  MOCK_METHOD(void, gotoRunning, (), (override)); \
  MOCK_METHOD(void, gotoBackdrive, (), (override)); \
  MOCK_METHOD(void, gotoModeAfterEmergencyStop, (), (override)); \
  MOCK_METHOD(bool, getMessage, (message::RobotDriverMessage& out), (override)); \
  MOCK_METHOD(void, setPayloadListener, (dev::IPayloadListener* listener), (override)); \
  MOCK_METHOD(bool, getFirmwareUpdateProgress, (message::FirmwareUpdateMessage& out), (override)); \
  MOCK_METHOD(math::Q, getTargetJointPositions, (int targetType), (override)); \
  MOCK_METHOD(math::Q, getActualJointPositions, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointStatusWord18, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetJointSpeeds, (int targetType), (override)); \
  MOCK_METHOD(math::Vector6d, getJointStatusWord10, (), (override)); \
  MOCK_METHOD(math::Vector6d, getActualJointSpeeds, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointSpeedsFromPositions, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetJointAccelerations, (int targetType), (override)); \
  MOCK_METHOD(math::Vector6d, getActualJointAccelerations, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetTcpPose, (int targetType), (override)); \
  MOCK_METHOD(math::Vector6d, getActualTcpPose, (), (override)); \
  MOCK_METHOD(math::Vector6d, getActualTcpPoseUncalibrated, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetTcpSpeed, (int targetType), (override)); \
  MOCK_METHOD(math::Vector6d, getActualTcpSpeed, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetTcpAcceleration, (int targetType), (override)); \
  MOCK_METHOD(math::Vector6d, getActualTcpAcceleration, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointDynamicsTerm1, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointDynamicsTerm2, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointDynamicsTerm3, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointDynamicsTerm4, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointDynamicsTerm5, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetMoment, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointDynamicsTerm7, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointTorques, (), (override)); \
  MOCK_METHOD(double, getTcpForceScalar, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTcpWrench, (), (override)); \
  MOCK_METHOD(math::Vector6d, getTcpWrench, (bool payloadCompensation), (override)); \
  MOCK_METHOD(math::Vector6d, getEstimatedTcpWrench, (), (override)); \
  MOCK_METHOD(math::Vector6d, getForceTorqueSensorWrench, (), (override)); \
  MOCK_METHOD(void, zeroForceTorqueSensor, (), (override)); \
  MOCK_METHOD(double, getTcpPower, (), (override)); \
  MOCK_METHOD(math::Vector6d, getCurrentWindow, (), (override)); \
  MOCK_METHOD(math::Vector6d, getMinimumCurrents, (), (override)); \
  MOCK_METHOD(math::Vector6d, getMaximumCurrents, (), (override)); \
  MOCK_METHOD(void, setRevolutionOffsets, (const dev::RevolutionOffsets& offsets), (override)); \
  MOCK_METHOD(dev::RevolutionOffsets, getRevolutionOffsets, (), (override)); \
  MOCK_METHOD(void, shiftRevolutionOffsets, (const dev::RevolutionOffsets& shift), (override)); \
  MOCK_METHOD(void, clearRevolutionOffsets, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointTemperatures, (), (override)); \
  MOCK_METHOD(math::Vector6d, getGearTorsions, (), (override)); \
  MOCK_METHOD(double, getToolOutputCurrent, (), (override)); \
  MOCK_METHOD(math::Vector3d, getToolAccelerometerReading, (), (override)); \
  MOCK_METHOD(void, setToolCommunicationEnabled, (int enabled), (override)); \
  MOCK_METHOD(int, getToolCommunicationStatus, (), (override)); \
  MOCK_METHOD(void, setToolCommunicationSettings, (const dev::ToolCommunicationSettings& settings), (override)); \
  MOCK_METHOD(dev::ToolCommunicationSettings, getToolCommunicationSettings, (), (override)); \
  MOCK_METHOD(void, setToolOutputMode, (int mode), (override)); \
  MOCK_METHOD(void, setToolDigitalOutputMode, (uint8_t output, int mode), (override)); \
  MOCK_METHOD(int, getToolOutputMode, (), (override)); \
  MOCK_METHOD(int, getToolDigitalOutputMode, (uint8_t output), (override)); \
  MOCK_METHOD(double, getControllerTemperature, (), (override)); \
  MOCK_METHOD(int, isReducedModeInputActive, (), (override)); \
  MOCK_METHOD(double, getRobotPower, (), (override)); \
  MOCK_METHOD(void, setTcp, (const math::Transform3d& tcp), (override)); \
  MOCK_METHOD(math::Transform3d, getTcp, (), (override)); \
  MOCK_METHOD(void, setIntegerTable, (const dev::IntegerTable& table), (override)); \
  MOCK_METHOD(void, setPayload, (const configuration::PayloadData& payload), (override)); \
  MOCK_METHOD(configuration::PayloadData, getPayloadData, (), (override)); \
  MOCK_METHOD(double, getPayloadMass, (), (override)); \
  MOCK_METHOD(math::Vector3d, getPayloadCog, (), (override)); \
  MOCK_METHOD(math::Vector6d, getPayloadInertia, (), (override)); \
  MOCK_METHOD(void, setTcpWrench, (const math::Vector6d& wrench, bool inBaseFrame), (override)); \
  MOCK_METHOD(math::Vector6d, getAppliedTcpWrench, (), (override)); \
  MOCK_METHOD(double, getTime, (), (override)); \
  MOCK_METHOD(uint64_t, getTimestampUs, (), (override)); \
  MOCK_METHOD(double, getControllerTimer, (), (override)); \
  MOCK_METHOD(int, getTeachPendantInputType, (), (override)); \
  MOCK_METHOD(int, getTeachPendantButtonState, (), (override)); \
  MOCK_METHOD(bool, getTeachPendantSerialNumber, (std::string& out), (override)); \
  MOCK_METHOD(bool, isPowerDownMessageQueueFull, (), (override)); \
  MOCK_METHOD(bool, isPowerDownCommandQueueFull, (), (override)); \
  MOCK_METHOD(bool, isLinkRunning, (), (override)); \
  MOCK_METHOD(bool, isPresent, (), (override)); \
  MOCK_METHOD(dev::IRobotMode&, getRobotMode, (), (override)); \
  MOCK_METHOD(int, getSafetyMode, (), (override)); \
  MOCK_METHOD(int, getReportedSafetyMode, (), (override)); \
  MOCK_METHOD(bool, isReducedMode, (), (override)); \
  MOCK_METHOD(int, getModeAfterEmergencyStop, (), (override)); \
  MOCK_METHOD(bool, getEuromapInput, (uint8_t bit), (override)); \
  MOCK_METHOD(bool, getEuromapOutput, (uint8_t bit), (override)); \
  MOCK_METHOD(void, setEuromapOutput, (uint8_t bit, bool level), (override)); \
  MOCK_METHOD(uint32_t, getEuromapInputBits, (), (override)); \
  MOCK_METHOD(uint32_t, getEuromapOutputBits, (), (override)); \
  MOCK_METHOD(void, setJointParameter, (int joint, int parameterId, double value), (override)); \
  MOCK_METHOD(void, setFlag, (int index, int32_t value), (override)); \
  MOCK_METHOD(int32_t, getFlag, (int index), (override)); \
  MOCK_METHOD(void, enableExternalFtSensor, (bool enable, bool externalMode), (override)); \
  MOCK_METHOD(void, setExternalFtSensorParameters, (double mass, const math::Vector3d& offset, const math::Vector3d& centerOfGravity), (override)); \
  MOCK_METHOD(void, setAccelerometerOverrideEnabled, (bool enabled), (override)); \
  MOCK_METHOD(void, setBaseLightSelection, (int selection), (override)); \
  MOCK_METHOD(void, setBaseLightSetting1, (const dev::BaseLightSetting& setting), (override)); \
  MOCK_METHOD(bool, isIdleRequired, (), (override)); \
  MOCK_METHOD(dev::impactdetection::ImpactDetectionHandler&, getImpactDetectionHandler, (), (override)); \
  MOCK_METHOD(dev::safetymode::ISafetyStopAccessor&, getSafetyStopAccessor, (), (override));

// Operations dev::AbstractRobotDevice gives a body without effect.
#define VK_MOCK_ROBOT_DEVICE_DEFAULTED_OPERATIONS \
  MOCK_METHOD(void, zeroAllJoints, (), (override)); \
  MOCK_METHOD(void, zeroJoint, (int joint), (override)); \
  MOCK_METHOD(void, setTorqueWindowFlagA, (bool flag), (override)); \
  MOCK_METHOD(void, setTorqueWindowFlagB, (bool flag), (override));

// The world-model operations.
#define VK_MOCK_ROBOT_DEVICE_WORLD_MODEL_OPERATIONS \
  MOCK_METHOD(void, copyWorldModelTo, (dev::AbstractRobotDevice& other), (override)); \
  MOCK_METHOD(actin::interfaces::IActinSetup&, getActinSetup, (), (override)); \
  MOCK_METHOD(const actin::interfaces::IActinSetup&, getActinSetup, (), (override, const)); \
  MOCK_METHOD(actin::interfaces::IActinState&, getActinState, (), (override)); \
  MOCK_METHOD(const actin::interfaces::IActinState&, getActinState, (), (override, const)); \
  MOCK_METHOD(actin::ExternalAxesBus&, getExternalAxesBus, (), (override)); \
  MOCK_METHOD(const actin::ExternalAxesBus&, getExternalAxesBus, (), (override, const)); \
  MOCK_METHOD(actin::interfaces::IAxisGroup&, getAxisGroup, (), (override)); \
  MOCK_METHOD(const actin::interfaces::IAxisGroup&, getAxisGroup, (), (override, const)); \
  MOCK_METHOD(actin::interfaces::IWorldModelFrames&, getWorldModelFrames, (), (override)); \
  MOCK_METHOD(const actin::interfaces::IWorldModelFrames&, getWorldModelFrames, (), (override, const)); \
  MOCK_METHOD(actin::interfaces::IWorldModelMassProperties&, getWorldModelMassProperties, (), (override)); \
  MOCK_METHOD(const actin::interfaces::IWorldModelMassProperties&, getWorldModelMassProperties, (), (override, const));

// dev::IRobotDeviceExtension.
#define VK_MOCK_ROBOT_DEVICE_EXTENSION_OPERATIONS \
  MOCK_METHOD(bool, isPowerOnRequested, (), (override)); \
  MOCK_METHOD(bool, isPowerDownRequested, (), (override)); \
  MOCK_METHOD(bool, isPowerDownCommanded, (), (override)); \
  MOCK_METHOD(void, handleDropFromRunning, (), (override)); \
  MOCK_METHOD(bool, canRestart, (), (override)); \
  MOCK_METHOD(void, beginRestart, (), (override)); \
  MOCK_METHOD(bool, expectsValidSafetySetup, (), (override)); \
  MOCK_METHOD(bool, isSafetyInputFunctionAssigned, (), (override)); \
  MOCK_METHOD(int32_t, getSafetyChecksum, (), (override)); \
  MOCK_METHOD(bool, isSimulatedInternally, (), (override)); \
  MOCK_METHOD(bool, isRealRobotConnected, (), (override)); \
  MOCK_METHOD(bool, isToolMissingOrIgnored, (), (override)); \
  MOCK_METHOD(bool, mountingCheckUnavailable, (), (override)); \
  MOCK_METHOD(void, setDirectTorqueCommand, (const runtime::Setpoint& command, const math::Vector6d& torques, bool frictionCompensation), (override)); \
  MOCK_METHOD(void, setForceModeCommand, (const runtime::Setpoint& command, const math::Vector6d& torques), (override)); \
  MOCK_METHOD(void, setForceModeCommandFollowing, (const runtime::Setpoint& command, const math::Vector6d& torques), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetTorques, (), (override)); \
  MOCK_METHOD(void, setHighHoldingTorque, (bool enabled), (override)); \
  MOCK_METHOD(void, resetRevolutionCounters, (const dev::RevolutionOffsets& offsets), (override)); \
  MOCK_METHOD(math::Vector6d, getExternalJointTorques, (), (override)); \
  MOCK_METHOD(math::Vector6d, getSecondaryJointSpeeds, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointCorrection, (), (override)); \
  MOCK_METHOD(double, getToolSupplyVoltage, (), (override)); \
  MOCK_METHOD(double, getEuromapVoltage, (), (override)); \
  MOCK_METHOD(double, getEuromapCurrent, (), (override)); \
  MOCK_METHOD(bool, isFreedriveButtonPressed, (), (override)); \
  MOCK_METHOD(uint8_t, getTeachPendantState, (), (override)); \
  MOCK_METHOD(void, setStatusLight, (const dev::StatusLight& light), (override)); \
  MOCK_METHOD(void, setTcpName, (const std::string& name), (override)); \
  MOCK_METHOD(void, setExternalToolAccelerationOffset, (const math::Vector3d& offset), (override)); \
  MOCK_METHOD(void, setFtResetCallback, (motion_control::IFTResetCallback* callback), (override));

// The operations dev::RealRobotDevice adds.
#define VK_MOCK_REAL_ROBOT_DEVICE_OPERATIONS \
  MOCK_METHOD(bool, open, (), (override)); \
  MOCK_METHOD(int, initialize, (), (override)); \
  MOCK_METHOD(bool, isSafetyConfirmationPending, (), (override)); \
  MOCK_METHOD(void, restart, (), (override)); \
  MOCK_METHOD(void, close, (), (override)); \
  MOCK_METHOD(void, shutdown, (), (override)); \
  MOCK_METHOD(int, getOperationalMode, (), (override)); \
  MOCK_METHOD(int, getMappedOperationalMode, (), (override)); \
  MOCK_METHOD(int, getSafetyVersionValue, (), (override)); \
  MOCK_METHOD(bool, isSafetyIOEntry17Or19Configured, (), (override)); \
  MOCK_METHOD(bool, isTeachPendantThreePositionEnablingType, (), (override)); \
  MOCK_METHOD(int, getScbSafetyState, (), (override)); \
  MOCK_METHOD(void, flushForShutdown, (), (override)); \
  MOCK_METHOD(void, setOperationalMode, (int mode), (override)); \
  MOCK_METHOD(math::Vector6d, getTargetCurrents, (), (override)); \
  MOCK_METHOD(math::Vector6d, getActualCurrents, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointTorquesFromCurrents, (), (override)); \
  MOCK_METHOD(int, getJointMode, (int joint), (override)); \
  MOCK_METHOD(math::Vector6d, getJointControlOutput, (), (override)); \
  MOCK_METHOD(math::Vector6d, getJointVoltages, (), (override)); \
  MOCK_METHOD(bool, isToolAccelerometerUnavailable, (), (override)); \
  MOCK_METHOD(dev::IForceTorqueSensor&, getForceTorqueSensor, (), (override)); \
  MOCK_METHOD(const dev::IForceTorqueSensor&, getForceTorqueSensor, (), (override, const)); \
  MOCK_METHOD(double, getToolReservedValue, (), (override)); \
  MOCK_METHOD(int, getToolMode, (), (override)); \
  MOCK_METHOD(double, getToolTemperature, (), (override)); \
  MOCK_METHOD(void, runForceTorqueCompensationCommand, (const std::string& command), (override)); \
  MOCK_METHOD(double, getIOCurrent, (), (override)); \
  MOCK_METHOD(double, getRobotCurrent, (), (override)); \
  MOCK_METHOD(double, getRobotVoltage, (), (override)); \
  MOCK_METHOD(double, getMainVoltage, (), (override)); \
  MOCK_METHOD(bool, isForcedRunning, (), (override)); \
  MOCK_METHOD(void, setTcpForceTorqueInput, (const math::Vector6d& wrench), (override)); \
  MOCK_METHOD(void, setAccelerometerOverride, (const math::Vector3d& acceleration), (override)); \
  MOCK_METHOD(double, getEuromap24VVoltage, (), (override)); \
  MOCK_METHOD(double, getEuromap24VCurrent, (), (override)); \
  MOCK_METHOD(int, getJointExtraValue, (int joint, int index, int16_t& value), (override)); \
  MOCK_METHOD(uint8_t, getActiveCommandMode, (), (override)); \
  MOCK_METHOD(int, getScbPendingCommand, (), (override)); \
  MOCK_METHOD(int, resetTpUsb, (), (override)); \
  MOCK_METHOD(bool, useDedicatedCore, (), (override)); \
  MOCK_METHOD(int, getDedicatedCore, (), (override)); \
  MOCK_METHOD(void, requestPowerOffToFlashJointIds, (), (override)); \
  MOCK_METHOD(bool, getSafetyModeMessage, (message::SafetyModeMessage& message), (override)); \
  MOCK_METHOD(int, getSafetyConfigurationValue11, (), (override)); \
  MOCK_METHOD(void, setBaseLightSetting2, (const dev::BaseLightSetting& setting), (override)); \
  MOCK_METHOD(double, getRobotEnergy, (), (override)); \
  MOCK_METHOD(double, getEnergyEaterEnergy, (), (override)); \
  MOCK_METHOD(void, integrateRobotEnergy, (), (override)); \
  MOCK_METHOD(void, integrateEnergyEaterEnergy, (), (override)); \
  MOCK_METHOD(int, detectToolContact, (const math::Vector3d& direction, double forceThreshold, bool useThreshold), (override)); \
  MOCK_METHOD(kinematics::Dynamics&, getDynamics, (), (override)); \
  MOCK_METHOD(void, reportCommunicationFailures, (), (override)); \
  MOCK_METHOD(void, setFirmwareFolder, (const std::string& folder), (override)); \
  MOCK_METHOD(int, setRobotSerialNumber, (const std::string& serialNumber), (override)); \
  MOCK_METHOD(int, setConfigCertificate, (uint8_t networkAddress, const std::string& file), (override)); \
  MOCK_METHOD(int, deleteBootloaderCertificate, (uint8_t networkAddress), (override)); \
  MOCK_METHOD(int, clearFailedBrake, (int joint), (override));

namespace dev {

// Stands in for a device with no base code behind it: the world-model and defaulted operations are
// mocked here too. One object serves both interfaces, so code that holds an IRobotDevice pointer
// and casts it to IRobotDeviceExtension reaches the same expectations. A setter does not feed its
// getter: after setStandardDigitalOutput(3, true), getStandardDigitalOutput(3) still needs an
// action to return 1, as gmock's built-in value for an int is 0.
class MockRobotDevice : public IRobotDevice, public IRobotDeviceExtension {
 public:
  // Declared here without a body, because constructing the object also constructs a gmock member
  // for each mocked operation, and that code is large. It takes no arguments, so a test writes a
  // NiceMock or StrictMock of this class without any either.
  MockRobotDevice();
  // The mocked operations get inline bodies inside the class, which leaves the destructor as the
  // first virtual function that is not inline. Under the C++ ABI used on Linux, the vtable is
  // emitted where that function is defined. Giving it a body here, or defaulting it here, would
  // bring the vtable and the mocked bodies back into the files that include this header.
  ~MockRobotDevice() override;
  // The macros stand under public because EXPECT_CALL and ON_CALL must reach the members they
  // generate, whatever the access in the base. Each macro ends with its own semicolon. Since a
  // macro expands on a single line and gmock builds member names from method name, argument count,
  // constness and line, two overloads in one macro must differ in argument count or constness:
  // protectiveStop has two arguments or one, getTcpWrench none or one. For the const version of a
  // pair such as getActinSetup, a test sets the expectation through testing::Const(device).
  VK_MOCK_ROBOT_DEVICE_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_DEFAULTED_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_WORLD_MODEL_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_EXTENSION_OPERATIONS
};

// For code that needs an AbstractRobotDevice, for example as the argument of copyWorldModelTo, or
// that works on a world model. The accessors getActinSetup, getAxisGroup and their like run the
// base's code, so they need no ReturnRef. Of the mocked operations, getRobotMode,
// getImpactDetectionHandler and getSafetyStopAccessor return references and still need one before
// they are called.
class MockAbstractRobotDevice : public AbstractRobotDevice {
 public:
  // The base's constructor runs first, before the gmock members exist. A virtual call made there
  // resolves to the base's own version, so no expectation can see it.
  MockAbstractRobotDevice();
  // Expectations are verified in destruction. A test that gives the mock away, for example in a
  // unique_ptr to the base, gets the result when the new owner deletes it, which may be before the
  // test body ends. A mock that is never deleted is not verified at that point, and gmock reports
  // it as leaked at program exit.
  ~MockAbstractRobotDevice() override;
  // The defaulted and world-model groups are left out on purpose of this class: zeroAllJoints,
  // zeroJoint, the two torque window flags and the world-model accessors keep the base's bodies.
  // EXPECT_CALL on one of them does not compile here, because no gmock member exists for it.
  // Adding the world-model group would hide the real model and make its reference accessors need
  // actions.
  VK_MOCK_ROBOT_DEVICE_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_EXTENSION_OPERATIONS
};

// For code that takes a RealRobotDevice. Operations such as open, initialize, restart, close and
// shutdown are mocked, so calling them on this object does not run the real bodies. The two using
// lines make queueDriverMessage and takeDriverMessage callable from tests with the base's code
// behind them. getMessage is mocked, however, so it does not touch that code by itself: a test
// that wants both to work together gives getMessage an action that calls the base function.
class MockRealRobotDevice : public RealRobotDevice {
 public:
  // The real device's constructor runs in full, so a test that creates this mock must provide
  // whatever that constructor needs. What it does cannot be steered by expectations, which can be
  // set only once the object exists.
  MockRealRobotDevice();
  // The mock's part is destroyed first and the real device's destructor runs after it. A call to
  // close or shutdown from that destructor would therefore reach the base's body and would not
  // satisfy an EXPECT_CALL.
  ~MockRealRobotDevice() override;
  // Base code that calls one of these operations through the object gets the mock's answer, so a
  // test of inherited behaviour has to give actions to the values that code reads. Besides the
  // three reference getters of the first group, getDynamics and both versions of
  // getForceTorqueSensor need ReturnRef. Operations with an output argument, such as
  // getSafetyModeMessage, return false by default and leave the argument as it was; to deliver a
  // message, an action must set the argument and return true.
  VK_MOCK_ROBOT_DEVICE_OPERATIONS
  VK_MOCK_ROBOT_DEVICE_EXTENSION_OPERATIONS
  VK_MOCK_REAL_ROBOT_DEVICE_OPERATIONS

  using RealRobotDevice::queueDriverMessage;
  using RealRobotDevice::takeDriverMessage;
};

}  // namespace dev

// Tells the compiler that this wrapper is instantiated elsewhere, so an including file refers to
// it and the linker finds it in dev_mocks. These lines stand outside namespace dev because an
// explicit instantiation must appear in a namespace that encloses the template, and dev does not
// enclose testing.
extern template class testing::NiceMock<dev::MockRobotDevice>;
// Strict and nice differ for calls to a mocked operation that has no EXPECT_CALL: strict fails the
// test, nice stays silent. A call that has expectations but matches none fails with both: after
// EXPECT_CALL(device, send(1)), a send(2) is an error under NiceMock too.
extern template class testing::StrictMock<dev::MockRobotDevice>;
// A declaration here needs a matching instantiation definition in the library's source file. With
// the declaration alone, tests that use the wrapper compile but end with undefined references at
// link time.
extern template class testing::NiceMock<dev::MockAbstractRobotDevice>;
// Strictness covers the mocked operations and not the inherited bodies. zeroJoint(2) without an
// expectation passes unnoticed on this wrapper, while the same call on the strict MockRobotDevice
// fails the test.
extern template class testing::StrictMock<dev::MockAbstractRobotDevice>;
// The wrapper has to be applied directly to the mock class; gmock does not support nesting one
// wrapper in another. A test that derives its own class from this mock and wraps that class
// instantiates a new wrapper in its own file.
extern template class testing::NiceMock<dev::MockRealRobotDevice>;
// The unwrapped mock classes need no line here, since they are not templates and their
// constructors and destructors already live in the library. Used bare, they print a warning for a
// call without an expectation and let the test go on.
extern template class testing::StrictMock<dev::MockRealRobotDevice>;
