#pragma once
// dev::Tool: the controller's model of the tool board at the arm's wrist
// (bus node 7).
//
// The board takes part in the cyclic robot-control exchange (one tool status
// entry in every status record, one tool command entry in every command
// record) and also sends a one-byte priority status message. Once per control
// cycle the link
//   - receiveInputs: takes the tool status entry into dev::ToolStatus and
//     counts cycles without one;
//   - update: takes the newest priority status, derives the device mode and
//     the boot (73) and run (4) commands;
//   - fillToolCommand: builds the tool command entry from dev::ToolCommand;
//   - sendCommand: sends the pending special command, at most once per 5 ms.
//
// The device reads and writes the two records through the accessors below
// from script and client threads; every field is a single atomic value.

#include <array>
#include <atomic>
#include <cstdint>

#include "driverH5/dev/IDeviceModeAccessor.h"
#include "driverH5/dev/ISpecialCommandDevice.h"
#include "driverH5/dev/RobotDeviceTypes.h"
#include "driverH5/dev/toolcommunication/IToolSerialState.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace configuration {
struct RobotModelParameters;
}

namespace lowlevelinterface {
class DataSender;
class RobotDataData;
struct RobotControlDataRx;
struct ToolCommandEntry;
}  // namespace lowlevelinterface

namespace dev {

namespace safetymode {
class ISafetyStopModifier;
}
namespace controldatabridge {
struct RobotCommand;
}

// What the tool takes of the robot-type parameters: the byte sent with the
// boot command 73 and the mounting rotation of the accelerometer (row by
// row).
struct ToolParameters {
  uint8_t bootArgument = 0;
  std::array<double, 9> accelerometerRotation{1, 0, 0, 0, 1, 0, 0, 0, 1};

  // The robot type's own number is the boot argument; its rotation the
  // accelerometer rotation.
  static ToolParameters fromRobotModel(const configuration::RobotModelParameters& model);
};

// What the tool board reports, from the tool status entry of the control
// frame. All fields are 0 at construction.
class ToolStatus : public utility::NonCopyable {
 public:
  struct AnalogInput {
    std::atomic<double> value{0.0};
    std::atomic<int32_t> domain{0};
  };

  ToolStatus() = default;
  ~ToolStatus() override = default;

  // Entry word 1 and the fields below.
  void fill(const lowlevelinterface::RobotControlDataRx& record);

  std::atomic<int32_t> mode{0};
  std::atomic<uint8_t> toolPowerOn{0};
  std::atomic<double> outputVoltage{0.0};
  std::atomic<double> outputCurrent{0.0};
  std::atomic<uint8_t> statusFlag9{0};
  std::atomic<int32_t> communicationStatus{0};
  std::atomic<int32_t> digitalInputs{0};
  std::atomic<int32_t> digitalOutputs{0};
  std::array<std::atomic<int32_t>, 2> digitalOutputModes{};
  std::array<AnalogInput, 2> analogInputs{};
  std::array<std::atomic<double>, 3> accelerometer{};
  std::atomic<double> statusValue{0.0};
  std::atomic<double> temperature{0.0};
};

// What the controller asks of the tool board; fillToolCommand puts it into
// the tool command entry.
class ToolCommand : public utility::NonCopyable {
 public:
  struct DigitalOutput {
    std::atomic<uint8_t> value{0};
    std::atomic<int32_t> mode{1};
  };

  ToolCommand() = default;
  ~ToolCommand() override = default;

  std::atomic<int32_t> voltageCode{0};  // 0 off, 2 12 V, 3 24 V
  std::atomic<uint32_t> baudRate{115200};
  std::atomic<int32_t> parity{0};
  std::atomic<int32_t> stopBits{1};
  std::atomic<float> rxIdleChars{1.5f};
  std::atomic<float> txIdleChars{3.5f};
  std::atomic<int32_t> outputMode{0};
  std::atomic<int32_t> communicationEnabled{0};
  std::array<DigitalOutput, 2> digitalOutputs{};
  std::array<std::atomic<int32_t>, 2> analogInputDomains{};
};

// The device-facing operations of the tool board. The device checks ports
// (and logs a bad one) before it calls; here a port other than 0 or 1 is
// only refused: setters change nothing, getters answer 0 (false, and -1 for
// the digital output mode).
class ITool {
 public:
  virtual ~ITool() = default;
  virtual void setToolOutputMode(int32_t mode) = 0;
  virtual int32_t getToolOutputMode() const = 0;
  virtual void setToolCommunicationEnabled(int32_t value) = 0;
  virtual int32_t getToolCommunicationStatus() const = 0;
  virtual void setToolCommunicationSettings(const ToolCommunicationSettings& settings) = 0;
  // The settings last stored, not a report of the tool.
  virtual ToolCommunicationSettings getToolCommunicationSettings() const = 0;
  virtual bool isToolCommunicationActive() const = 0;
  virtual uint8_t getToolStatusFlag9() const = 0;
  virtual void setToolVoltageCode(int32_t code) = 0;
  virtual int32_t getToolVoltageCode() const = 0;
  // Stores the code for the volts (0 up to 6 V, 2 up to 18 V, else 3) and
  // returns it.
  virtual int32_t setToolVoltage(double volts) = 0;
  // 0, 12 or 24 by the measured output voltage; 0 while the tool supply is
  // off.
  virtual double getToolVoltage() const = 0;
  virtual double getToolOutputVoltage() const = 0;
  virtual double getToolOutputCurrent() const = 0;
  virtual double getToolReservedValue() const = 0;
  virtual bool isToolCommunicationInactive() const = 0;
  virtual double getToolAnalogInput(int port) const = 0;
  virtual void setToolAnalogInputDomain(int port, int32_t domain) = 0;
  virtual int32_t getToolAnalogInputDomain(int port) const = 0;
  virtual bool getToolDigitalInput(int port) const = 0;
  virtual bool isDefaultToolOutputMode() const = 0;
  virtual void setToolDigitalOutput(int port, bool value) = 0;
  virtual bool getToolDigitalOutput(int port) const = 0;
  virtual void setToolDigitalOutputMode(int port, int32_t mode) = 0;
  virtual int32_t getToolDigitalOutputMode(int port) const = 0;
  // R x a: the accelerometer reading in the tool's mounting frame.
  virtual std::array<double, 3> getToolAccelerometerReading() const = 0;
  virtual double getToolStatusValue() const = 0;
  virtual double getToolTemperature() const = 0;
};

class Tool : public ITool,
             public IDeviceModeAccessor,
             public ISpecialCommandDevice,
             public toolcommunication::IToolSerialState,
             public utility::NonCopyable {
 public:
  static constexpr uint8_t kNode = 7;
  static constexpr uint32_t kPriorityStatusType = 7;
  // The priority status message carries the mode in its first byte.
  static constexpr uint32_t kPriorityStatusMinimum = 1;
  static constexpr double kCommandSpacingSeconds = 0.005;
  static constexpr double kPriorityStatusTimeoutSeconds = 0.005;
  // The same in whole microseconds of the controller clock, which the
  // comparisons use so that exactly 5 ms counts as passed.
  static constexpr uint64_t kCommandSpacingUs = 5000;
  static constexpr uint64_t kPriorityStatusTimeoutUs = 5000;
  static constexpr int32_t kDefaultLostPackageTolerance = 400;
  static constexpr int32_t kShortLostPackageTolerance = 10;
  static constexpr int32_t kDefaultModeSelector = 35;
  static constexpr int32_t kBootCommand = 73;
  static constexpr int32_t kRunCommand = 4;
  static constexpr int32_t kPowerOffCommand = 27;

  // The fault report may be set later (setFaultReport).
  Tool(const ToolParameters& parameters, safetymode::ISafetyStopModifier* faultReport,
       int32_t lostPackageTolerance = kDefaultLostPackageTolerance);
  ~Tool() override;

  void setFaultReport(safetymode::ISafetyStopModifier* faultReport) { faultReport_.store(faultReport); }

  // --- ITool -----------------------------------------------------------------
  void setToolOutputMode(int32_t mode) override { command_.outputMode.store(mode); }
  int32_t getToolOutputMode() const override { return command_.outputMode.load(); }
  void setToolCommunicationEnabled(int32_t value) override { command_.communicationEnabled.store(value); }
  int32_t getToolCommunicationStatus() const override { return status_.communicationStatus.load(); }
  void setToolCommunicationSettings(const ToolCommunicationSettings& settings) override;
  ToolCommunicationSettings getToolCommunicationSettings() const override;
  bool isToolCommunicationActive() const override { return status_.communicationStatus.load() == 1; }
  uint8_t getToolStatusFlag9() const override { return status_.statusFlag9.load(); }
  void setToolVoltageCode(int32_t code) override { command_.voltageCode.store(code); }
  int32_t getToolVoltageCode() const override;
  int32_t setToolVoltage(double volts) override;
  double getToolVoltage() const override;
  double getToolOutputVoltage() const override { return status_.outputVoltage.load(); }
  double getToolOutputCurrent() const override { return status_.outputCurrent.load(); }
  double getToolReservedValue() const override { return 0.0; }
  bool isToolCommunicationInactive() const override { return status_.communicationStatus.load() == 0; }
  double getToolAnalogInput(int port) const override;
  void setToolAnalogInputDomain(int port, int32_t domain) override;
  int32_t getToolAnalogInputDomain(int port) const override;
  bool getToolDigitalInput(int port) const override;
  bool isDefaultToolOutputMode() const override { return command_.outputMode.load() == 0; }
  void setToolDigitalOutput(int port, bool value) override;
  bool getToolDigitalOutput(int port) const override;
  void setToolDigitalOutputMode(int port, int32_t mode) override;
  int32_t getToolDigitalOutputMode(int port) const override;
  std::array<double, 3> getToolAccelerometerReading() const override;
  double getToolStatusValue() const override { return status_.statusValue.load(); }
  double getToolTemperature() const override { return status_.temperature.load(); }

  // --- per cycle -------------------------------------------------------------
  // run allowed: every joint is idle or running (the robot mode handler).
  void update(bool runAllowed);
  void receiveInputs(const lowlevelinterface::RobotControlDataRx& record);
  // Puts the tool command entry into the robot command.
  void fillToolCommand(controldatabridge::RobotCommand& command, bool emergencyStopped) const;
  // The same entry on its own.
  void fillToolCommand(lowlevelinterface::ToolCommandEntry& entry, bool emergencyStopped) const;
  void updateDeviceMode();

  // --- priority status (priority data reader's thread) -----------------------
  // Message type 7 from node 7: the mode in payload byte 0. A message without
  // that byte is logged and dropped.
  void parsePriorityStatus(const lowlevelinterface::RobotDataData& message);
  void parsePriorityStatus(const lowlevelinterface::RobotDataData* message) {
    if (message != nullptr) parsePriorityStatus(*message);
  }

  // --- board state -----------------------------------------------------------
  int32_t getDeviceMode() const override { return deviceMode_.load(); }
  // Modes UNDEFINED, NOT_RESPONDING, POWER_OFF, JOINT_READY_FOR_POWER_OFF,
  // SELF_DIAGNOSTIC.
  bool isPoweredDown() const;
  void powerOff() { setCommand(kPowerOffCommand); }
  // The link's restart: every mode NOT_RESPONDING, mode selector 35.
  void resetMode();
  void setModeSelector(int32_t selector) { modeSelector_.store(selector); }
  // TOOL_COMMUNICATION_FAILED to the fault report while NOT_RESPONDING.
  void reportCommunicationFailure();
  void useConfiguredLostPackageTolerance() { useConfiguredTolerance_.store(true); }
  void useShortLostPackageTolerance() { useConfiguredTolerance_.store(false); }

  // --- special command -------------------------------------------------------
  bool sendCommand(lowlevelinterface::DataSender& sender) override;
  void setCommand(int32_t command) override { pendingCommand_.store(command); }
  int32_t getPendingCommand() const { return pendingCommand_.load(); }

  // --- records and counters --------------------------------------------------
  const ToolStatus& getStatus() const { return status_; }
  const ToolCommand& getCommand() const { return command_; }
  // Mode code A: the priority status; mode code B: the cyclic status.
  int32_t getPriorityMode() const { return priorityMode_.load(); }
  int32_t getStatusMode() const { return status_.mode.load(); }
  int32_t getDeviceModeA() const { return getPriorityMode(); }
  int32_t getDeviceModeB() const { return getStatusMode(); }
  int32_t getLostPackageCount() const { return lostPackages_.load(); }
  int32_t getLostPackageTolerance() const { return lostPackageTolerance_; }
  uint8_t getBootArgument() const { return bootArgument_; }

  // --- other names the device and the console use ------------------------------
  void setOutputMode(int mode) { setToolOutputMode(mode); }
  int getOutputMode() const { return getToolOutputMode(); }
  void setCommunicationEnabled(int value) { setToolCommunicationEnabled(value); }
  int getCommunicationStatus() const { return getToolCommunicationStatus(); }
  void setCommunicationSettings(const ToolCommunicationSettings& s) { setToolCommunicationSettings(s); }
  ToolCommunicationSettings getCommunicationSettings() const { return getToolCommunicationSettings(); }
  void setSerialSettings(const ToolCommunicationSettings& s) { setToolCommunicationSettings(s); }
  ToolCommunicationSettings getSerialSettings() const override { return getToolCommunicationSettings(); }
  double getOutputCurrent() const { return getToolOutputCurrent(); }
  double getToolCurrent() const { return getToolOutputCurrent(); }
  double getReservedValue() const { return getToolReservedValue(); }
  double getAnalogInput(int port) const { return getToolAnalogInput(port); }
  void setAnalogInputMode(int port, int mode) { setToolAnalogInputDomain(port, mode); }
  int getAnalogInputMode(int port) const { return getToolAnalogInputDomain(port); }
  void setAnalogInputDomain(int port, int domain) { setToolAnalogInputDomain(port, domain); }
  int getAnalogInputDomain(int port) const { return getToolAnalogInputDomain(port); }
  bool getDigitalInput(int port) const { return getToolDigitalInput(port); }
  void setDigitalOutput(int port, bool value) { setToolDigitalOutput(port, value); }
  bool getDigitalOutput(int port) const { return getToolDigitalOutput(port); }
  void setDigitalOutputMode(int port, int mode) { setToolDigitalOutputMode(port, mode); }
  int getDigitalOutputMode(int port) const { return getToolDigitalOutputMode(port); }
  double getStatusValue() const { return getToolStatusValue(); }
  double getTemperature() const { return getToolTemperature(); }
  std::array<double, 3> getAccelerometer() const { return getToolAccelerometerReading(); }
  int32_t isCommunicationInterfaceEnabled() const { return getToolCommunicationStatus(); }
  // The reported state of the tool's serial interface (1 on) that the tool
  // serial line waits for.
  int32_t getCommunicationMode() const override { return getToolCommunicationStatus(); }
  // The tool's status carries no transmitter-busy bit: the serial line paces
  // itself by the serial settings alone.
  bool isTransmitBusy() const override { return false; }
  void setCommunicationInterfaceEnabled(int32_t value) { setToolCommunicationEnabled(value); }

 private:
  struct PriorityRecord {
    int32_t mode;
    uint64_t receiveTimeUs;
    uint32_t sequence;
  };

  std::atomic<int32_t> priorityMode_{0};
  uint64_t priorityReceiveTimeUs_ = 0;
  std::atomic<safetymode::ISafetyStopModifier*> faultReport_;
  ToolStatus status_;
  ToolCommand command_;
  uint8_t bootArgument_;
  std::array<double, 9> accelerometerRotation_;
  std::atomic<int32_t> pendingCommand_{0};
  uint64_t lastSendTimeUs_ = 0;
  std::atomic<int32_t> lostPackages_{0};
  int32_t lostPackageTolerance_;
  std::atomic<bool> useConfiguredTolerance_{true};
  std::atomic<int32_t> deviceMode_{0};
  int32_t previousStatusMode_ = 0;
  std::atomic<int32_t> modeSelector_{kDefaultModeSelector};
  utility::LockFreeOneToAny priorityExchange_;
  uint32_t priorityParsed_ = 0;  // the reader's thread only
  uint32_t priorityTaken_ = 0;   // the cycle's thread only
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace dev
