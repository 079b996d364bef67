#pragma once
// The arm seam over the real device layer: one adapter per interface of
// ArmInterfaces.h, each holding a reference to the device object it wraps,
// and RealArm, which builds all of them from the objects the daemon owns.
// The differences between the console's names and the device layer's are
// absorbed here.

#include <memory>

#include "armconsole/arm/ArmInterfaces.h"

namespace dev {
class LLInterface;
class Joints;
class TP;
class SCB;
class Tool;
class IMMI;
class BaseFilterBoard;
class CableExtenders;
class IRobotMode;
class RobotArm;
namespace safetymode {
class SafetyModeHandler;
}
}  // namespace dev

namespace logger {
namespace arm {

class LinkAdapter : public ILink {
 public:
  explicit LinkAdapter(dev::LLInterface& link) : link_(link) {}
  bool open() override;
  void read() override;
  void send(int32_t commandCycle) override;
  void close() override;
  void stopBlockAndFlush() override;
  void restart() override;
  bool isBusPresent() override;
  bool isBusLost() override;
  void setFolder(const std::string& folder) override;
  void resetStates() override;
  void gotoPowerOff() override;
  void zeroAllJoints() override;
  void setBrakeFailurePowerOff(bool value) override;
  void resetTpUsb() override;
  void requestAppInfo() override;
  void rebootBoards() override;
  void sendSpecialCommand81() override;
  void sendSpecialCommand88() override;
  bool sendSpecialCommand83(int8_t node, uint8_t argument) override;
  std::shared_ptr<bootloader::IBootNodeData> getBootEntry(uint8_t index) override;
  bootloader::IBootloaderStatusProvider& getBootStatusProvider() override;

 private:
  dev::LLInterface& link_;
};

class JointsAdapter : public IJoints {
 public:
  explicit JointsAdapter(dev::Joints& joints) : joints_(joints) {}
  Modes getJointModes() const override;
  math::Q getTargetPositions(int type) const override;
  Array6 getTargetVelocities(int type) const override;
  math::Q getActualPositions() const override;
  Array6 getActualSpeeds() const override;
  Array6 getActualCurrents() const override;
  Array6 getTargetCurrents() const override;
  // The joint boards report no motor temperature; the joint temperature
  // (status word 9) stands in for it.
  Array6 getMotorTemperatures() const override;
  void setTargetSpeeds(const Array6& speeds, bool newTarget) override;
  void setZeroCommand(int joint, int32_t code) override;
  void gotoRunning(int joint) override;
  void gotoBackdrive(int joint) override;
  void gotoIdle(int joint) override;

 private:
  dev::Joints& joints_;
};

// Emergency stop, freedrive and enabling device are the pendant's status
// flags 0, 1 and 2; the temperature is its status value.
class TeachPendantAdapter : public ITeachPendant {
 public:
  explicit TeachPendantAdapter(dev::TP& tp) : tp_(tp) {}
  int32_t getMode() const override;
  int32_t getKind() const override;
  bool isEmergencyStopPressed() const override;
  bool isFreedrivePressed() const override;
  bool isEnablingDeviceActive() const override;
  float getTemperature() const override;
  void toggleResetTest() override;

 private:
  dev::TP& tp_;
};

// The input voltage is the board's main voltage, the temperature its
// control-box temperature.
class SafetyBoardAdapter : public ISafetyBoard {
 public:
  explicit SafetyBoardAdapter(dev::SCB& scb) : scb_(scb) {}
  int32_t getStatusValue() const override;
  int32_t getSCBModeA() const override;
  int32_t getSCBModeB() const override;
  float getInputVoltage() const override;
  float getTemperature() const override;
  float getRobotVoltage() const override;
  float getRobotCurrent() const override;
  void setStandardDigitalOutput(unsigned port, bool level) override;
  void setConfigurableDigitalOutput(unsigned port, bool level) override;

 private:
  dev::SCB& scb_;
};

class ToolAdapter : public ITool {
 public:
  explicit ToolAdapter(dev::Tool& tool) : tool_(tool) {}
  int32_t getDeviceMode() const override;
  int32_t getDeviceModeA() const override;
  int32_t getDeviceModeB() const override;
  double getToolVoltage() const override;
  double getToolCurrent() const override;
  double getTemperature() const override;
  // The tool board's status parses no processor core temperature: 0.
  double getCoreTemperature() const override;
  void setToolVoltage(double volts) override;
  bool getDigitalInput(int index) const override;
  bool getDigitalOutput(int index) const override;
  void setDigitalOutput(int index, bool level) override;
  int32_t getDigitalOutputMode(int index) const override;
  void setDigitalOutputMode(int index, int32_t mode) override;
  double getAnalogInput(int index) const override;
  int32_t getAnalogInputDomain(int index) const override;
  void setAnalogInputDomain(int index, int32_t domain) override;
  int32_t isCommunicationInterfaceEnabled() const override;
  void setCommunicationInterfaceEnabled(int32_t enabled) override;
  SerialSettings getSerialSettings() const override;
  void setSerialSettings(const SerialSettings& settings) override;
  std::array<double, 3> getAccelerometer() const override;

 private:
  dev::Tool& tool_;
};

class ImmiAdapter : public IImmi {
 public:
  explicit ImmiAdapter(dev::IMMI& immi) : immi_(immi) {}
  int32_t getDeviceModeA() const override;
  int32_t getDeviceModeB() const override;
  uint32_t getInputA() const override;
  uint32_t getInputB() const override;
  bool isEmergencyStopActive() const override;
  bool isSafeguardStopActive() const override;

 private:
  dev::IMMI& immi_;
};

// Status fields from the board's last status: the light-ring length is its
// status byte, the temperature its first and the light-ring current its
// second value; the light mode is the light selection.
class BaseFilterBoardAdapter : public IBaseFilterBoard {
 public:
  explicit BaseFilterBoardAdapter(dev::BaseFilterBoard& board) : board_(board) {}
  int32_t getDeviceMode() const override;
  LightColor getLightColor() const override;
  BaseFilterBoardStatus getStatus() const override;

 private:
  dev::BaseFilterBoard& board_;
};

class CableExtendersAdapter : public ICableExtenders {
 public:
  explicit CableExtendersAdapter(dev::CableExtenders& extenders) : extenders_(extenders) {}
  CableModuleStatus getNearStatus() const override;
  CableModuleStatus getFarStatus() const override;

 private:
  dev::CableExtenders& extenders_;
};

// The internal robot mode (10 and 11 as they are), never the reported one.
class RobotModeAdapter : public IRobotModeSource {
 public:
  explicit RobotModeAdapter(const dev::IRobotMode& mode) : mode_(mode) {}
  int32_t getMode() const override;
  bool isPowered() const override;

 private:
  const dev::IRobotMode& mode_;
};

class SafetyModeAdapter : public ISafetyModeSource {
 public:
  explicit SafetyModeAdapter(dev::safetymode::SafetyModeHandler& handler) : handler_(handler) {}
  int32_t getSafetyMode() const override;
  void resetProtectiveStop() override;
  void resetFaultAndViolation() override;

 private:
  dev::safetymode::SafetyModeHandler& handler_;
};

// Every adapter over the daemon's device objects (none owned).
class RealArm {
 public:
  RealArm(dev::LLInterface& link, dev::RobotArm& arm, dev::SCB& scb, dev::TP& teachPendant, dev::IMMI& immi,
          const dev::IRobotMode& robotMode, dev::safetymode::SafetyModeHandler& safetyMode);
  RealArm(const RealArm&) = delete;
  RealArm& operator=(const RealArm&) = delete;

  ArmDevices devices();

 private:
  LinkAdapter link_;
  JointsAdapter joints_;
  TeachPendantAdapter teachPendant_;
  SafetyBoardAdapter safetyBoard_;
  ToolAdapter tool_;
  ImmiAdapter immi_;
  BaseFilterBoardAdapter baseFilterBoard_;
  CableExtendersAdapter cableExtenders_;
  RobotModeAdapter robotMode_;
  SafetyModeAdapter safetyMode_;
};

}  // namespace arm
}  // namespace logger
