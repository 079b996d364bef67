#pragma once
// What the console daemon drives of the arm, one narrow interface per part:
// the link to the arm's electronics, the six joints, the teach pendant, the
// safety control board, the tool, the IMMI board, the base filter board, the
// cable extenders, the robot mode and the safety mode.
//
// Only the control thread calls these. Every other thread reads the state
// through the snapshot the control thread publishes after each read
// (ArmSnapshot.h) and asks for writes through the request mailbox
// (RequestMailbox.h), which the control thread drains at the start of each
// cycle. The real forms are adapters over the device layer
// (DeviceAdapters.h); tests use the recording fakes of tests/FakeArm.h.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"

namespace bootloader {
class IBootloaderStatusProvider;
class IBootNodeData;
}  // namespace bootloader

namespace logger {
namespace arm {

using Modes = std::array<uint32_t, 6>;
using Array6 = math::Vector6d;

// The link: the operations the daemon uses, named as the console names them.
class ILink {
 public:
  virtual ~ILink() = default;
  virtual bool open() = 0;
  virtual void read() = 0;
  virtual void send(int32_t commandCycle) = 0;
  virtual void close() = 0;
  virtual void stopBlockAndFlush() = 0;
  virtual void restart() = 0;
  virtual void setFolder(const std::string& folder) = 0;
  virtual void resetStates() = 0;
  virtual void gotoPowerOff() = 0;
  virtual void zeroAllJoints() = 0;
  virtual void setBrakeFailurePowerOff(bool value) = 0;
  virtual void resetTpUsb() = 0;
  virtual void requestAppInfo() = 0;
  virtual void rebootBoards() = 0;
  virtual void sendSpecialCommand81() = 0;
  virtual void sendSpecialCommand88() = 0;
  // Special command 83 to device 15 of the node; the argument is one byte.
  virtual bool sendSpecialCommand83(int8_t node, uint8_t argument) = 0;
  // The boot loader's entry of that index, in the order the boot system
  // lists its nodes; empty when out of range.
  virtual std::shared_ptr<bootloader::IBootNodeData> getBootEntry(uint8_t index) = 0;
  virtual bootloader::IBootloaderStatusProvider& getBootStatusProvider() = 0;
  // False when the bus's devices have gone from their folder (the bus
  // emulator stopped, the FPGA removed): nothing can reach the arm any more.
  virtual bool isBusPresent() { return true; }
  // True once the last read saw the link's own lost flag: the bus's control
  // channel ended (the bus emulator killed), its devices perhaps still in
  // their folder.
  virtual bool isBusLost() { return false; }
};

// The six joints. The read side is the state of the last read.
class IJoints {
 public:
  virtual ~IJoints() = default;
  virtual Modes getJointModes() const = 0;
  // Target type 0 or 1.
  virtual math::Q getTargetPositions(int type) const = 0;
  virtual Array6 getTargetVelocities(int type) const = 0;
  virtual math::Q getActualPositions() const = 0;
  virtual Array6 getActualSpeeds() const = 0;
  virtual Array6 getActualCurrents() const = 0;
  virtual Array6 getTargetCurrents() const = 0;
  virtual Array6 getMotorTemperatures() const = 0;
  // The six speeds for the next cycle; newTarget false is the console's
  // "target type 0".
  virtual void setTargetSpeeds(const Array6& speeds, bool newTarget) = 0;
  // Stores the code as the joint's pending command.
  virtual void setZeroCommand(int joint, int32_t code) = 0;
  virtual void gotoRunning(int joint) = 0;
  virtual void gotoBackdrive(int joint) = 0;
  virtual void gotoIdle(int joint) = 0;
};

class ITeachPendant {
 public:
  virtual ~ITeachPendant() = default;
  virtual int32_t getMode() const = 0;
  // 2: a pendant with a three-position enabling device.
  virtual int32_t getKind() const = 0;
  virtual bool isEmergencyStopPressed() const = 0;
  virtual bool isFreedrivePressed() const = 0;
  virtual bool isEnablingDeviceActive() const = 0;
  virtual float getTemperature() const = 0;
  virtual void toggleResetTest() = 0;
};

class ISafetyBoard {
 public:
  virtual ~ISafetyBoard() = default;
  virtual int32_t getStatusValue() const = 0;
  // Main-state codes of processors A and B (scbMainStateToString).
  virtual int32_t getSCBModeA() const = 0;
  virtual int32_t getSCBModeB() const = 0;
  virtual float getInputVoltage() const = 0;
  virtual float getTemperature() const = 0;
  virtual float getRobotVoltage() const = 0;
  virtual float getRobotCurrent() const = 0;
  virtual void setStandardDigitalOutput(unsigned port, bool level) = 0;
  virtual void setConfigurableDigitalOutput(unsigned port, bool level) = 0;
};

// The tool's five serial settings.
struct SerialSettings {
  uint32_t baudRate = 0;
  uint32_t parity = 0;
  uint32_t stopBits = 0;
  float rxIdleChars = 0.0f;
  float txIdleChars = 0.0f;
};

class ITool {
 public:
  virtual ~ITool() = default;
  virtual int32_t getDeviceMode() const = 0;
  virtual int32_t getDeviceModeA() const = 0;
  virtual int32_t getDeviceModeB() const = 0;
  virtual double getToolVoltage() const = 0;
  virtual double getToolCurrent() const = 0;
  virtual double getTemperature() const = 0;
  virtual double getCoreTemperature() const = 0;
  virtual void setToolVoltage(double volts) = 0;
  virtual bool getDigitalInput(int index) const = 0;
  virtual bool getDigitalOutput(int index) const = 0;
  virtual void setDigitalOutput(int index, bool level) = 0;
  virtual int32_t getDigitalOutputMode(int index) const = 0;
  virtual void setDigitalOutputMode(int index, int32_t mode) = 0;
  virtual double getAnalogInput(int index) const = 0;
  virtual int32_t getAnalogInputDomain(int index) const = 0;
  virtual void setAnalogInputDomain(int index, int32_t domain) = 0;
  virtual int32_t isCommunicationInterfaceEnabled() const = 0;
  virtual void setCommunicationInterfaceEnabled(int32_t enabled) = 0;
  virtual SerialSettings getSerialSettings() const = 0;
  virtual void setSerialSettings(const SerialSettings& settings) = 0;
  virtual std::array<double, 3> getAccelerometer() const = 0;
};

class IImmi {
 public:
  virtual ~IImmi() = default;
  virtual int32_t getDeviceModeA() const = 0;
  virtual int32_t getDeviceModeB() const = 0;
  virtual uint32_t getInputA() const = 0;
  virtual uint32_t getInputB() const = 0;
  virtual bool isEmergencyStopActive() const = 0;
  virtual bool isSafeguardStopActive() const = 0;
};

// The colour record of the light ring: red bits 0-7, green 8-15, blue 16-23.
struct LightColor {
  uint32_t colour = 0;
  uint32_t extra = 0;
};

struct BaseFilterBoardStatus {
  uint8_t lightRingLength = 0;
  float temperature = 0.0f;
  float lightRingCurrent = 0.0f;
  int32_t lightMode = 0;
};

class IBaseFilterBoard {
 public:
  virtual ~IBaseFilterBoard() = default;
  virtual int32_t getDeviceMode() const = 0;
  virtual LightColor getLightColor() const = 0;
  virtual BaseFilterBoardStatus getStatus() const = 0;
};

struct CableModuleStatus {
  uint32_t mode = 0;
  float energyEaterOnRatio = 0.0f;
  float supplyVoltage = 0.0f;
  float houseTemperature = 0.0f;
  float energyEaterTemperature = 0.0f;
};

class ICableExtenders {
 public:
  virtual ~ICableExtenders() = default;
  virtual CableModuleStatus getNearStatus() const = 0;
  virtual CableModuleStatus getFarStatus() const = 0;
};

class IRobotModeSource {
 public:
  virtual ~IRobotModeSource() = default;
  // The mode as kept: -1 .. 11, with 10 and 11 as they are.
  virtual int32_t getMode() const = 0;
  // Modes 4, 5, 6, 7, 10 and 11.
  virtual bool isPowered() const = 0;
};

class ISafetyModeSource {
 public:
  virtual ~ISafetyModeSource() = default;
  virtual int32_t getSafetyMode() const = 0;
  virtual void resetProtectiveStop() = 0;
  virtual void resetFaultAndViolation() = 0;
};

// One of each, not owned.
struct ArmDevices {
  ILink& link;
  IJoints& joints;
  ITeachPendant& teachPendant;
  ISafetyBoard& safetyBoard;
  ITool& tool;
  IImmi& immi;
  IBaseFilterBoard& baseFilterBoard;
  ICableExtenders& cableExtenders;
  IRobotModeSource& robotMode;
  ISafetyModeSource& safetyMode;
};

}  // namespace arm
}  // namespace logger
