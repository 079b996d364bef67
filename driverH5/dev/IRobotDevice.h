/*
 * Declares the contract between the controller and an arm: mostly pure virtual operations,
 * followed by non-virtual names that forward to them. The class has no data of its own, so the
 * state, the outputs and the last command live in the implementing device. Values flow in with
 * receive, are read through the getters, and leave with send after a joint command has been handed
 * over. From the same object, extensionOf reaches the IRobotDeviceExtension part by a dynamic_cast
 * and throws std::logic_error when the device has none.
 */
#pragma once
// dev::IRobotDevice: the one interface through which the controller sees the
// arm. The runtime's control cycle, the script functions, the client
// interfaces and the safety checks all call it; the real arm, the simulated
// hardware and the plain simulation device implement it.
//
// The order of the operations is fixed (the numbers in the comments); new
// operations never go here but on dev::IRobotDeviceExtension.
//
// Shared conventions (the helpers in DeviceConventions.h carry them out):
// - joint vectors are six doubles, base first; joint positions are math::Q;
//   poses are [x, y, z, rx, ry, rz] (m, rotation vector in rad); wrenches are
//   [fx, fy, fz, tx, ty, tz] (N, Nm);
// - a target type is 0 or 1 (the two target sets of the joint command);
//   any other value throws std::invalid_argument "Invalid target type";
// - I/O ports are unsigned: standard and configurable digital 0-7, tool
//   digital 0-1, standard analog 0-1, tool analog 0-1. Setters return 0, or
//   -1 without a log for a port or domain out of range. Getters of one port
//   log an invalid port and return -1 (digital), 0.0 (analog), 0 (input
//   domain) or 2 (output domain);
// - digital values are 0 or 1; the bit words hold standard ports in bits
//   0-7, configurable ports in bits 8-15 and tool ports in bits 16-17;
// - analog domain 0 is current, 1 voltage.
//
// Calling order: once initialize (or open, then restart); every 2 ms cycle
// receive, the cycle's getters and setters, one joint command (35-40) and
// send; at the end close, or shutdown when the process stops.

#include <cstdint>
#include <string>

#include "driverH5/dev/RobotDeviceTypes.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace errorcodes {
// Declared by name only, because the operations here take or return these types by reference. Code
// that builds such an object or calls a method on it has to include the type's own header.
class ErrorBase;
}
namespace message {
// Filled in by the device through a reference, so the caller creates the object first. Operation
// 58 hands out one message a call; a caller that wants to empty the queue repeats it until it
// returns false.
class RobotDriverMessage;
class FirmwareUpdateMessage;
class SafetyModeMessage;
}  // namespace message
namespace kinematics {
class Dynamics;
}
namespace actin {
class ExternalAxesBus;
namespace interfaces {
// The world-model operations return references to these, so a name is enough here. Including this
// header does not let a caller use the result; that takes the interface's own header as well.
class IActinSetup;
class IActinState;
class IAxisGroup;
class IWorldModelFrames;
class IWorldModelMassProperties;
}  // namespace interfaces
}  // namespace actin

namespace dev {

// Needed by operation 159 alone. Code that holds just an IRobotDevice reference cannot pass it
// there without a cast, since a base reference does not convert to this type by itself.
class AbstractRobotDevice;
class IRobotMode;
class IForceTorqueSensor;
namespace safetymode {
class ISafetyStopAccessor;
}
namespace impactdetection {
class ImpactDetectionHandler;
}

// A class that leaves one of the pure operations unimplemented stays abstract and cannot be
// created. The virtual functions also make the type polymorphic, which extensionOf relies on: its
// typeid must give the dynamic type, and its dynamic_cast must find a sibling base.
class IRobotDevice {
 public:
  // 0, 1
  virtual ~IRobotDevice() = default;

  // ---- I/O (2-33) ---------------------------------------------------------
  virtual int setStandardAnalogOutput(unsigned port, double value) = 0;                  // 2
  // A bad port or domain shows only in the result, as nothing is logged: port 2 or domain 2 gives
  // -1. A caller that ignores the result does not notice that the setting was not made.
  virtual int setStandardAnalogInputDomain(unsigned port, int domain) = 0;               // 3
  virtual int setToolAnalogInputDomain(unsigned port, int domain) = 0;                   // 4
  // The answer 0 is ambiguous: it means current for a valid port, and it is also the answer for an
  // invalid one. Port 5, for example, gives 0, so check the port before relying on the domain.
  virtual int getStandardAnalogInputDomain(unsigned port) = 0;                           // 5
  // Writes the output value 0 first when the domain changes.
  virtual int setStandardAnalogOutputDomain(unsigned port, int domain) = 0;              // 6
  // Unlike the input domain getters, this one has a distinct answer for an invalid port: 2 is
  // neither current (0) nor voltage (1).
  virtual int getAnalogOutputDomain(unsigned port) = 0;                                  // 7
  // The number means a current or a voltage depending on the port's domain, so read it together
  // with operation 5. A result of 0.0 can be a true reading or an invalid port.
  virtual double getStandardAnalogInput(unsigned port) = 0;                              // 8
  virtual double getStandardAnalogOutput(unsigned port) = 0;                             // 9
  virtual int getToolAnalogInputDomain(unsigned port) = 0;                               // 10
  virtual double getToolAnalogInput(unsigned port) = 0;                                  // 11
  virtual int setStandardDigitalOutput(unsigned port, bool level) = 0;                   // 12
  virtual int setToolDigitalOutput(unsigned port, bool level) = 0;                       // 13
  virtual int setConfigurableDigitalOutput(unsigned port, bool level) = 0;               // 14
  // The result is an int so that it can carry -1 for an invalid port. Compare it with 1 rather
  // than using it as a condition, because -1 counts as true in C++.
  virtual int getStandardDigitalOutput(unsigned port) = 0;                               // 15
  virtual int getToolDigitalOutput(unsigned port) = 0;                                   // 16
  virtual int getConfigurableDigitalOutput(unsigned port) = 0;                           // 17
  // Simulation only; the real arm answers -1.
  virtual int setStandardDigitalInput(unsigned port, bool level) = 0;                    // 18
  virtual int setToolDigitalInput(unsigned port, bool level) = 0;                        // 19
  virtual int setConfigurableDigitalInput(unsigned port, bool level) = 0;                // 20
  virtual int getStandardDigitalInput(unsigned port) = 0;                                // 21
  virtual int getToolDigitalInput(unsigned port) = 0;                                    // 22
  virtual int getConfigurableDigitalInput(unsigned port) = 0;                            // 23
  virtual bool isOperationalModeInputActive() = 0;                                       // 24
  virtual bool isThreePositionEnablingPressed() = 0;                                     // 25
  virtual void setToolVoltage(int volts) = 0;                                            // 26
  virtual int getToolVoltage() = 0;                                                      // 27
  virtual double getEnergyEaterPower() = 0;                                              // 28
  // Example of the layout: standard port 0 and configurable port 1 high give bits 0 and 9, which
  // is 0x201. Tool port 1 is bit 17, which is 0x20000.
  virtual uint32_t getDigitalInputBits() = 0;                                            // 29
  // Same layout as the input word. Operation 31 takes a whole word, so to change one output and
  // keep the others, start from this value, alter the one bit and write the result back.
  virtual uint32_t getDigitalOutputBits() = 0;                                           // 30
  // Through operations 12, 14 and 13, bit by bit.
  virtual void setDigitalOutputBits(uint32_t bits) = 0;                                  // 31
  virtual int getEncoderCount(int index) = 0;                                            // 32
  virtual int setEncoderCounterMode(uint32_t index, uint32_t mode, uint32_t inputA,
                                    uint32_t inputB) = 0;                                // 33

  // ---- Joint commands and the control cycle (34-60) -----------------------
  // Simulation only; the real arm does nothing and answers 0.
  virtual int setActualJointPositions(const math::Q& positions) = 0;                     // 34
  // 35-40 keep the whole record as the last command.
  virtual void setTarget(const runtime::Setpoint& command) = 0;                          // 35
  // One command of the group 35-40 belongs in a cycle. As each keeps its record as the last
  // command, a second one in the same cycle replaces what operation 41 returns.
  virtual void setTargetWithAcceleration(const runtime::Setpoint& command) = 0;          // 36
  virtual void setTargetWithAccelerationDirect(const runtime::Setpoint& command) = 0;    // 37
  virtual void setTargetSpeeds(const runtime::Setpoint& command) = 0;                    // 38
  // The torques travel beside the record as a separate argument, one for each joint with the base
  // first.
  virtual void setTargetWithTorques(const runtime::Setpoint& command,
                                    const math::Vector6d& torques) = 0;                  // 39
  // An overload, not a default argument, so a device has to implement both forms. The caller
  // selects this one just by passing the third argument.
  virtual void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques,
                                    bool bit7) = 0;                                      // 40
  // Returns a copy, so changing the result does not change the device's command. To alter a
  // command, edit the copy and pass it to one of the operations 35-40.
  virtual runtime::Setpoint getLastCommand() = 0;                                        // 41
  // Closes the cycle, so the joint command and the output changes meant for this cycle have to
  // come before it.
  virtual void send(int commandMode) = 0;                                                // 42
  // Opens the cycle that send closes. At 2 ms a cycle the pair runs 500 times a second, which
  // leaves the getters, setters and the joint command between them less than 2 ms in total.
  virtual void receive() = 0;                                                            // 43
  // Returns nothing, like the other mode requests here, so the call itself gives no result that
  // tells whether the arm reached the mode.
  virtual void powerOn() = 0;                                                            // 44
  virtual void setBrakeFailurePowerOff() = 0;                                            // 45
  virtual void gotoPowerOff() = 0;                                                       // 46
  virtual void zeroAllJoints() = 0;                                                      // 47
  virtual void zeroJoint(int joint) = 0;                                                 // 48
  // Builds the error value and calls operation 50.
  virtual void protectiveStop(int code, int subCode) = 0;                                // 49
  // Operation 49 ends here too, so a change to how a device stops affects both forms. The error
  // comes by const reference, which keeps a derived error whole where passing by value would cut
  // it down to its base.
  virtual void protectiveStop(const errorcodes::ErrorBase& error) = 0;                   // 50
  virtual void resetProtectiveStop() = 0;                                                // 51
  // Takes a source in front of the two codes that operation 49 has. The source is one byte, so a
  // larger int wraps on conversion: 256 arrives as 0.
  virtual void fault(uint8_t source, int code, int subCode) = 0;                         // 52
  virtual void resetFaultAndViolation() = 0;                                             // 53
  virtual void gotoIdle() = 0;                                                           // 54
  virtual void gotoRunning() = 0;                                                        // 55
  virtual void gotoBackdrive() = 0;                                                      // 56
  virtual void gotoModeAfterEmergencyStop() = 0;                                         // 57
  // The oldest queued driver message; false when none waits.
  virtual bool getMessage(message::RobotDriverMessage& out) = 0;                         // 58
  virtual void setPayloadListener(IPayloadListener* listener) = 0;                       // 59
  // False while a firmware update runs.
  virtual bool getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) = 0;       // 60

  // ---- Joint and Cartesian state (61-102) ---------------------------------
  virtual math::Q getTargetJointPositions(int targetType) = 0;                           // 61
  virtual math::Q getActualJointPositions() = 0;                                         // 62
  virtual math::Vector6d getJointStatusWord18() = 0;                                     // 63
  // Here a wrong argument throws instead of giving an error value as the I/O getters do. A target
  // type of 2 therefore leaves the caller's code by an exception unless it is caught.
  virtual math::Vector6d getTargetJointSpeeds(int targetType) = 0;                       // 64
  virtual math::Vector6d getJointStatusWord10() = 0;                                     // 65
  virtual math::Vector6d getActualJointSpeeds() = 0;                                     // 66
  virtual math::Vector6d getJointSpeedsFromPositions() = 0;                              // 67
  virtual math::Vector6d getTargetJointAccelerations(int targetType) = 0;                // 68
  virtual math::Vector6d getActualJointAccelerations() = 0;                              // 69
  // The last three numbers are one rotation vector, not three successive angles: its direction is
  // the axis and its length the angle. For example, (0, 0, 1.5708) is a quarter turn about z.
  virtual math::Vector6d getTargetTcpPose(int targetType) = 0;                           // 70
  virtual math::Vector6d getActualTcpPose() = 0;                                         // 71
  virtual math::Vector6d getActualTcpPoseUncalibrated() = 0;                             // 72
  virtual math::Vector6d getTargetTcpSpeed(int targetType) = 0;                          // 73
  virtual math::Vector6d getActualTcpSpeed() = 0;                                        // 74
  virtual math::Vector6d getTargetTcpAcceleration(int targetType) = 0;                   // 75
  virtual math::Vector6d getActualTcpAcceleration() = 0;                                 // 76
  virtual math::Vector6d getJointDynamicsTerm1() = 0;                                    // 77
  virtual math::Vector6d getJointDynamicsTerm2() = 0;                                    // 78
  virtual math::Vector6d getJointDynamicsTerm3() = 0;                                    // 79
  virtual math::Vector6d getJointDynamicsTerm4() = 0;                                    // 80
  virtual math::Vector6d getJointDynamicsTerm5() = 0;                                    // 81
  virtual math::Vector6d getTargetMoment() = 0;                                          // 82
  virtual math::Vector6d getJointDynamicsTerm7() = 0;                                    // 83
  // Operation 91 weighs joint torque with actual speed. A torque of 10 at a speed of 0.5 adds 5 to
  // the sum, while a joint that moves against its torque has a negative product and lowers it.
  virtual math::Vector6d getJointTorques() = 0;                                          // 84
  // Length of the force part of getTcpWrench().
  virtual double getTcpForceScalar() = 0;                                                // 85
  // With payload compensation.
  virtual math::Vector6d getTcpWrench() = 0;                                             // 86
  // Passing true asks for the compensated wrench that operation 86 gives. Pass false to get the
  // value without that compensation.
  virtual math::Vector6d getTcpWrench(bool payloadCompensation) = 0;                     // 87
  virtual math::Vector6d getEstimatedTcpWrench() = 0;                                    // 88
  virtual math::Vector6d getForceTorqueSensorWrench() = 0;                               // 89
  virtual void zeroForceTorqueSensor() = 0;                                              // 90
  // Sum over the joints of joint torque times actual joint speed.
  virtual double getTcpPower() = 0;                                                      // 91
  virtual math::Vector6d getCurrentWindow() = 0;                                         // 92
  virtual math::Vector6d getMinimumCurrents() = 0;                                       // 93
  virtual math::Vector6d getMaximumCurrents() = 0;                                       // 94
  virtual void setRevolutionOffsets(const RevolutionOffsets& offsets) = 0;               // 95
  virtual RevolutionOffsets getRevolutionOffsets() = 0;                                  // 96
  virtual void shiftRevolutionOffsets(const RevolutionOffsets& shift) = 0;               // 97
  virtual void clearRevolutionOffsets() = 0;                                             // 98
  virtual math::Vector6d getJointTemperatures() = 0;                                     // 99
  virtual math::Vector6d getGearTorsions() = 0;                                          // 100
  virtual double getToolOutputCurrent() = 0;                                             // 101
  virtual math::Vector3d getToolAccelerometerReading() = 0;                              // 102

  // ---- Tool settings, board values, payload, time, teach pendant (103-133)
  virtual void setToolCommunicationEnabled(int enabled) = 0;                             // 103
  virtual int getToolCommunicationStatus() = 0;                                          // 104
  virtual void setToolCommunicationSettings(const ToolCommunicationSettings& settings) = 0;  // 105
  virtual ToolCommunicationSettings getToolCommunicationSettings() = 0;                  // 106
  virtual void setToolOutputMode(int mode) = 0;                                          // 107
  virtual void setToolDigitalOutputMode(uint8_t output, int mode) = 0;                   // 108
  virtual int getToolOutputMode() = 0;                                                   // 109
  virtual int getToolDigitalOutputMode(uint8_t output) = 0;                              // 110
  virtual double getControllerTemperature() = 0;                                         // 111
  // Not the same question as operation 137: this one is about the input, that one about the mode.
  // The result type also differs, int here and bool there.
  virtual int isReducedModeInputActive() = 0;                                            // 112
  virtual double getRobotPower() = 0;                                                    // 113
  virtual void setTcp(const math::Transform3d& tcp) = 0;                                 // 114
  virtual math::Transform3d getTcp() = 0;                                                // 115
  virtual void setIntegerTable(const IntegerTable& table) = 0;                           // 116
  virtual void setPayload(const configuration::PayloadData& payload) = 0;                // 117
  // Returns the payload as one record. A caller that needs mass, centre of gravity and inertia
  // from the same payload should take this, since separate calls to 119, 120 and 121 could
  // straddle a change.
  virtual configuration::PayloadData getPayloadData() = 0;                               // 118
  virtual double getPayloadMass() = 0;                                                   // 119
  virtual math::Vector3d getPayloadCog() = 0;                                            // 120
  // Six numbers are enough because an inertia matrix is symmetric: of its nine elements, three
  // repeat.
  virtual math::Vector6d getPayloadInertia() = 0;                                        // 121
  // The flag tells in which frame the six numbers are meant, and the same push has different
  // numbers in each. With the tool's z axis pointing straight down, 10 N along tool z is -10 N
  // along base z.
  virtual void setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) = 0;         // 122
  virtual math::Vector6d getAppliedTcpWrench() = 0;                                      // 123
  // The controller clock, in seconds and in microseconds.
  virtual double getTime() = 0;                                                          // 124
  // One 2 ms cycle is 2000 here and 0.002 in operation 124. The type is unsigned, so subtract the
  // earlier stamp from the later one; the other way round wraps to a huge number.
  virtual uint64_t getTimestampUs() = 0;                                                 // 125
  // The controller's own processing time of a cycle, ms.
  virtual double getControllerTimer() = 0;                                               // 126
  virtual int getTeachPendantInputType() = 0;                                            // 127
  virtual int getTeachPendantButtonState() = 0;                                          // 128
  virtual bool getTeachPendantSerialNumber(std::string& out) = 0;                        // 129
  virtual bool isPowerDownMessageQueueFull() = 0;                                        // 130
  virtual bool isPowerDownCommandQueueFull() = 0;                                        // 131
  virtual bool isLinkRunning() = 0;                                                      // 132
  virtual bool isPresent() = 0;                                                          // 133

  // ---- Modes, safety and settings (134-158) -------------------------------
  virtual IRobotMode& getRobotMode() = 0;                                                // 134
  // Gives the mode unfolded. With mode 13 this returns 13 and operation 136 returns 5, so code
  // that must tell those eight modes from each other or from 5 has to use this one.
  virtual int getSafetyMode() = 0;                                                       // 135
  // The safety mode with 12, 13, 14, 16, 18, 19, 22 and 23 reported as 5.
  virtual int getReportedSafetyMode() = 0;                                               // 136
  virtual bool isReducedMode() = 0;                                                      // 137
  virtual int getModeAfterEmergencyStop() = 0;                                           // 138
  virtual bool getEuromapInput(uint8_t bit) = 0;                                         // 139
  virtual bool getEuromapOutput(uint8_t bit) = 0;                                        // 140
  virtual void setEuromapOutput(uint8_t bit, bool level) = 0;                            // 141
  virtual uint32_t getEuromapInputBits() = 0;                                            // 142
  virtual uint32_t getEuromapOutputBits() = 0;                                           // 143
  // No effect in any device; kept so that the order of the operations holds.
  virtual void reservedOperation144() {}                                                 // 144
  virtual void setJointParameter(int joint, int parameterId, double value) = 0;          // 145
  virtual void setFlag(int index, int32_t value) = 0;                                    // 146
  virtual int32_t getFlag(int index) = 0;                                                // 147
  // Two adjacent bools: the compiler accepts them in the wrong order, so check at each call that
  // enable comes first.
  virtual void enableExternalFtSensor(bool enable, bool externalMode) = 0;               // 148
  // Offset and centre of gravity have the same type, so swapping them compiles without a warning.
  // The order is mass, offset, centre of gravity.
  virtual void setExternalFtSensorParameters(double mass, const math::Vector3d& offset,
                                             const math::Vector3d& centerOfGravity) = 0;  // 149
  virtual void setAccelerometerOverrideEnabled(bool enabled) = 0;                        // 150
  // No effect in any device.
  virtual void reservedOperation151() {}                                                 // 151
  virtual void setBaseLightSelection(int selection) = 0;                                 // 152
  virtual void setBaseLightSetting1(const BaseLightSetting& setting) = 0;                // 153
  virtual bool isIdleRequired() = 0;                                                     // 154
  // A reference cannot be null, so a device must have its handler ready before the first call and
  // keep it alive for as long as callers hold the reference. The same goes for the other
  // operations that return references.
  virtual impactdetection::ImpactDetectionHandler& getImpactDetectionHandler() = 0;      // 155
  virtual safetymode::ISafetyStopAccessor& getSafetyStopAccessor() = 0;                  // 156
  virtual void setTorqueWindowFlagA(bool flag) = 0;                                      // 157
  virtual void setTorqueWindowFlagB(bool flag) = 0;                                      // 158

  // ---- World model (159-171) ----------------------------------------------
  // The other device's world model becomes a deep copy of this one's.
  virtual void copyWorldModelTo(AbstractRobotDevice& other) = 0;                         // 159
  virtual actin::interfaces::IActinSetup& getActinSetup() = 0;                           // 160
  // The world-model getters come in pairs, and the compiler picks this form when the device is
  // const. These const forms are the only operations callable on a const IRobotDevice: even plain
  // readers such as getTime are not const.
  virtual const actin::interfaces::IActinSetup& getActinSetup() const = 0;               // 161
  virtual actin::interfaces::IActinState& getActinState() = 0;                           // 162
  virtual const actin::interfaces::IActinState& getActinState() const = 0;               // 163
  virtual actin::ExternalAxesBus& getExternalAxesBus() = 0;                              // 164
  virtual const actin::ExternalAxesBus& getExternalAxesBus() const = 0;                  // 165
  virtual actin::interfaces::IAxisGroup& getAxisGroup() = 0;                             // 166
  virtual const actin::interfaces::IAxisGroup& getAxisGroup() const = 0;                 // 167
  virtual actin::interfaces::IWorldModelFrames& getWorldModelFrames() = 0;               // 168
  virtual const actin::interfaces::IWorldModelFrames& getWorldModelFrames() const = 0;   // 169
  virtual actin::interfaces::IWorldModelMassProperties& getWorldModelMassProperties() = 0;  // 170
  virtual const actin::interfaces::IWorldModelMassProperties& getWorldModelMassProperties()
      const = 0;                                                                         // 171

  // ---- Names other components use for the operations above ----------------
  math::Transform3d getTcpOffset() { return getTcp(); }
  // These names are not virtual. Each forwards to an operation, so a device changes their
  // behaviour by overriding that operation; redeclaring the name in a derived class would only
  // hide it from callers that use the derived type.
  void setTcpOffset(const math::Transform3d& tcp) { setTcp(tcp); }
  runtime::Setpoint getSetpointRecord() { return getLastCommand(); }
  // Returns the same record as the name above it. It takes no target type: the whole last command
  // comes back, not one target set.
  runtime::Setpoint getTargetJointRecord() { return getLastCommand(); }
  // Reaches operation 39 only. A caller that needs to give bit7 has to call the three-argument
  // setTargetWithTorques directly.
  void setCommandWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques) {
    setTargetWithTorques(command, torques);
  }
  void raiseFault(uint8_t source, int code, int subCode) { fault(source, code, subCode); }
  void unlockProtectiveStop() { resetProtectiveStop(); }
  double getRobotTime() { return getTime(); }
  // Seconds as a double, the same value as getRobotTime. Do not mix it with getTimestampUs, which
  // counts microseconds: 1.5 here corresponds to 1500000 there.
  double getTimestamp() { return getTime(); }
  int getRobotModeAfterEmergencyStop() { return getModeAfterEmergencyStop(); }
  // This one acts, while the name above it only reads the mode.
  void applyRobotModeAfterEmergencyStop() { gotoModeAfterEmergencyStop(); }
  RevolutionOffsets getJointOffsets() { return getRevolutionOffsets(); }
  void setJointOffsets(const RevolutionOffsets& offsets) { setRevolutionOffsets(offsets); }
  // The result says whether the call succeeded in the sense of operation 60, so false does not
  // mean that no update is running.
  bool fillFirmwareUpdateMessage(message::FirmwareUpdateMessage& out) { return getFirmwareUpdateProgress(out); }
  // Set the domain before the value. A change of domain first writes the output to 0, so a value
  // of 0.5 set earlier is lost and has to be written again with operation 2.
  int setStandardAnalogOutputMode(unsigned port, int domain) { return setStandardAnalogOutputDomain(port, domain); }
  int setAnalogOutputMode(unsigned port, int domain) { return setStandardAnalogOutputDomain(port, domain); }
  int setStandardAnalogInputMode(unsigned port, int domain) { return setStandardAnalogInputDomain(port, domain); }
  // The argument is the domain, 0 for current and 1 for voltage, and a port above 1 gives -1.
  int setToolAnalogInputMode(unsigned port, int domain) { return setToolAnalogInputDomain(port, domain); }
  void setToolOutputVoltage(int volts) { setToolVoltage(volts); }
  int getToolOutputVoltage() { return getToolVoltage(); }
  double getToolCurrent() { return getToolOutputCurrent(); }
  // This name and the two below it give the same reading, so comparing them with each other checks
  // nothing.
  math::Vector3d getToolAcceleration() { return getToolAccelerometerReading(); }
  math::Vector3d getAccelerometerReading() { return getToolAccelerometerReading(); }
  math::Vector3d getToolAccelerometer() { return getToolAccelerometerReading(); }
  void enableExternalToolAcceleration(bool enabled) { setAccelerometerOverrideEnabled(enabled); }
  void zeroFtSensor() { zeroForceTorqueSensor(); }
  void setBaseLightMode(int selection) { setBaseLightSelection(selection); }
  void setBaseLightColor(const BaseLightSetting& setting) { setBaseLightSetting1(setting); }
  double getControlBoardTemperature() { return getControllerTemperature(); }
  int getToolCommunicationState() { return getToolCommunicationStatus(); }
  // Asks for the mode (137), not for the input (112).
  bool getReducedModeState() { return isReducedMode(); }
  bool getEnablingDeviceState() { return isThreePositionEnablingPressed(); }
  // Only the force part counts: forces of 3, 4 and 0 N give 5, whatever the torques are.
  double getTcpForceNorm() { return getTcpForceScalar(); }
  // Reads operation 89, not the TCP wrench of 86, and so offers no choice of payload compensation.
  math::Vector6d getToolSensorWrench() { return getForceTorqueSensorWrench(); }
  configuration::PayloadData getPayload() { return getPayloadData(); }
  // The argument is a target type, not the type of getJointPositions. With 0 this gives target set
  // 0, while getJointPositions(0) gives the actual positions; with 1 both give target set 1.
  math::Q getTargetQ(int targetType) { return getTargetJointPositions(targetType); }
  math::Vector6d getTargetQd(int targetType) { return getTargetJointSpeeds(targetType); }
  math::Vector6d getTargetQdd(int targetType) { return getTargetJointAccelerations(targetType); }
  math::Q getActualQ() { return getActualJointPositions(); }
  math::Vector6d getActualQd() { return getActualJointSpeeds(); }
  math::Q getActualPositions() { return getActualJointPositions(); }
  math::Vector6d getActualSpeeds() { return getActualJointSpeeds(); }
  actin::interfaces::IAxisGroup& getAxisGroupInterface() { return getAxisGroup(); }
  actin::interfaces::IAxisGroup& getAxisGroups() { return getAxisGroup(); }
  actin::interfaces::IActinState& getWorldModelState() { return getActinState(); }
  // Type 0 the actual values, type 1 the target set 1; anything else throws
  // std::invalid_argument "Invalid target type".
  math::Q getJointPositions(int type);
  // The type is checked before the device is asked, so a bad one throws without a read. Target set
  // 0 cannot be reached this way, as type 0 stands for the actual speeds.
  math::Vector6d getJointSpeeds(int type);
  // Defined in the source file with its two siblings, because the check comes from
  // DeviceConventions.h, which this header does not include. Code that calls them has to link that
  // source file.
  math::Vector6d getJointAccelerations(int type);
};

}  // namespace dev
