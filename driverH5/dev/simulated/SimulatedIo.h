#pragma once
// simulation_dev::SimulatedIo: the I/O of a simulated device as plain
// arrays, and simulation_dev::SimulatedIoDevice, which answers the I/O,
// flag, Euromap and tool-setting operations of a device from them.
//
// Digital entries: standard ports 0-7 at 0-7, configurable ports 0-7 at
// 8-15, tool ports 0-1 at 16-17. A commanded output becomes the actual
// output at the next receive (loopBackOutputs); inputs change only when a
// script sets them. Analog inputs always read 0. Analog outputs read in
// volts (value x 10) when their domain is non-zero and in amperes
// (value x 0.016 + 0.004, 4-20 mA) when it is 0, in single precision. A
// domain is stored as given (any number); changing an output's domain keeps
// its value.
//
// Indexes out of range: digital getters answer -1, analog getters 0.0,
// domain getters 0; the setters answer -1 (where they answer) and change
// nothing. Flags and tool digital output modes keep the device conventions:
// an index out of range is logged and refused, the flag getter answers 0 and
// the tool digital output mode getter -1. Euromap bits above 31 read false
// and are not written.
//
// Every value is an atomic word: the cycle's thread writes, the client
// interfaces read from their own threads.

#include <array>
#include <atomic>
#include <cstdint>

#include "driverH5/dev/DeviceConventions.h"
#include "driverH5/dev/RobotDeviceTypes.h"

namespace simulation_dev {

class SimulatedIo {
 public:
  static constexpr unsigned kDigitalEntries = 18;
  static constexpr unsigned kConfigurableBase = 8;
  static constexpr unsigned kToolBase = 16;
  static constexpr int kFlagCount = dev::conventions::FlagTable::kSize;

  SimulatedIo();

  // Digital I/O; `entry` is the entry of the port (see above).
  int setOutput(unsigned entry, bool level);
  int getActualOutput(unsigned entry) const;
  int setInput(unsigned entry, bool level);
  int getInput(unsigned entry) const;
  uint32_t getInputBits() const;
  uint32_t getActualOutputBits() const;
  void setOutputBits(uint32_t bits);
  // Actual outputs <- commanded outputs.
  void loopBackOutputs();

  // Analog I/O: standard ports 0-1, tool ports 0-1.
  int setAnalogOutput(unsigned port, double value);
  double getAnalogOutput(unsigned port) const;
  int setStandardInputDomain(unsigned port, int domain);
  int setToolInputDomain(unsigned port, int domain);
  int getStandardInputDomain(unsigned port) const;
  int getToolInputDomain(unsigned port) const;
  int setOutputDomain(unsigned port, int domain);
  int getOutputDomain(unsigned port) const;
  double getStandardAnalogInput(unsigned port) const;
  double getToolAnalogInput(unsigned port) const;

  void setToolVoltage(int volts) { toolVoltage_.store(volts, std::memory_order_relaxed); }
  int getToolVoltage() const { return toolVoltage_.load(std::memory_order_relaxed); }

  void setFlag(int index, int32_t value);
  int32_t getFlag(int index) const;

  bool getEuromapInput(uint8_t bit) const;
  bool getEuromapOutput(uint8_t bit) const;
  void setEuromapOutput(uint8_t bit, bool level);
  uint32_t getEuromapInputBits() const { return euromapInputs_.load(std::memory_order_relaxed); }
  uint32_t getEuromapOutputBits() const { return euromapOutputs_.load(std::memory_order_relaxed); }

  // Tool settings.
  void setToolCommunicationEnabled(int enabled) { toolCommEnabled_.store(enabled, std::memory_order_relaxed); }
  int getToolCommunicationEnabled() const { return toolCommEnabled_.load(std::memory_order_relaxed); }
  void setToolCommunicationSettings(const dev::ToolCommunicationSettings& settings);
  dev::ToolCommunicationSettings getToolCommunicationSettings() const;
  void setToolOutputMode(int mode) { toolOutputMode_.store(mode, std::memory_order_relaxed); }
  int getToolOutputMode() const { return toolOutputMode_.load(std::memory_order_relaxed); }
  void setToolDigitalOutputMode(uint8_t output, int mode);
  int getToolDigitalOutputMode(uint8_t output) const;

  void setIntegerTable(const dev::IntegerTable& table);
  int32_t getIntegerTableEntry(unsigned index) const;

  void setOperationalMode(int mode) { operationalMode_.store(mode, std::memory_order_relaxed); }
  int getOperationalMode() const { return operationalMode_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<int32_t>, kDigitalEntries> inputs_{};
  std::array<std::atomic<int32_t>, kDigitalEntries> commandedOutputs_{};
  std::array<std::atomic<int32_t>, kDigitalEntries> actualOutputs_{};
  // Standard inputs 0-1 at 0-1, tool inputs 0-1 at 2-3.
  std::array<std::atomic<int32_t>, 4> inputDomains_{};
  std::array<std::atomic<int32_t>, 2> outputDomains_{};
  std::array<std::atomic<float>, 4> analogInputs_{};
  std::array<std::atomic<float>, 2> analogOutputs_{};
  std::atomic<int32_t> toolVoltage_{0};
  dev::conventions::FlagTable flags_;
  std::atomic<uint32_t> euromapInputs_{0};
  std::atomic<uint32_t> euromapOutputs_{0};
  std::atomic<int32_t> toolCommEnabled_{0};
  std::atomic<int32_t> baudRate_{115200};
  std::atomic<int32_t> parity_{0};
  std::atomic<int32_t> stopBits_{1};
  std::atomic<float> rxIdleChars_{1.5f};
  std::atomic<float> txIdleChars_{3.5f};
  std::atomic<int32_t> toolOutputMode_{0};
  std::array<std::atomic<int32_t>, 2> toolDigitalOutputModes_{};
  std::array<std::atomic<int32_t>, 256> integerTable_{};
  std::atomic<int32_t> operationalMode_{0};
};

// The I/O part of a simulated device over `Base` (a device class). The
// device gives access to its SimulatedIo through io().
template <class Base>
class SimulatedIoDevice : public Base {
 public:
  using Port = dev::conventions::Port;

  int setStandardAnalogOutput(unsigned port, double value) override { return io_.setAnalogOutput(port, value); }
  int setStandardAnalogInputDomain(unsigned port, int domain) override {
    return io_.setStandardInputDomain(port, domain);
  }
  int setToolAnalogInputDomain(unsigned port, int domain) override { return io_.setToolInputDomain(port, domain); }
  int getStandardAnalogInputDomain(unsigned port) override { return io_.getStandardInputDomain(port); }
  // The stored output value is kept and reads in the new domain's unit.
  int setStandardAnalogOutputDomain(unsigned port, int domain) override { return io_.setOutputDomain(port, domain); }
  int getAnalogOutputDomain(unsigned port) override { return io_.getOutputDomain(port); }
  double getStandardAnalogInput(unsigned port) override { return io_.getStandardAnalogInput(port); }
  double getStandardAnalogOutput(unsigned port) override { return io_.getAnalogOutput(port); }
  int getToolAnalogInputDomain(unsigned port) override { return io_.getToolInputDomain(port); }
  double getToolAnalogInput(unsigned port) override { return io_.getToolAnalogInput(port); }
  int setStandardDigitalOutput(unsigned port, bool level) override {
    return valid(Port::StandardDigital, port) ? io_.setOutput(port, level) : -1;
  }
  int setToolDigitalOutput(unsigned port, bool level) override {
    return valid(Port::ToolDigital, port) ? io_.setOutput(SimulatedIo::kToolBase + port, level) : -1;
  }
  int setConfigurableDigitalOutput(unsigned port, bool level) override {
    return valid(Port::ConfigurableDigital, port) ? io_.setOutput(SimulatedIo::kConfigurableBase + port, level) : -1;
  }
  int getStandardDigitalOutput(unsigned port) override {
    return valid(Port::StandardDigital, port) ? io_.getActualOutput(port) : -1;
  }
  int getToolDigitalOutput(unsigned port) override {
    return valid(Port::ToolDigital, port) ? io_.getActualOutput(SimulatedIo::kToolBase + port) : -1;
  }
  int getConfigurableDigitalOutput(unsigned port) override {
    return valid(Port::ConfigurableDigital, port) ? io_.getActualOutput(SimulatedIo::kConfigurableBase + port) : -1;
  }
  int setStandardDigitalInput(unsigned port, bool level) override {
    return valid(Port::StandardDigital, port) ? io_.setInput(port, level) : -1;
  }
  int setToolDigitalInput(unsigned port, bool level) override {
    return valid(Port::ToolDigital, port) ? io_.setInput(SimulatedIo::kToolBase + port, level) : -1;
  }
  int setConfigurableDigitalInput(unsigned port, bool level) override {
    return valid(Port::ConfigurableDigital, port) ? io_.setInput(SimulatedIo::kConfigurableBase + port, level) : -1;
  }
  int getStandardDigitalInput(unsigned port) override {
    return valid(Port::StandardDigital, port) ? io_.getInput(port) : -1;
  }
  int getToolDigitalInput(unsigned port) override {
    return valid(Port::ToolDigital, port) ? io_.getInput(SimulatedIo::kToolBase + port) : -1;
  }
  int getConfigurableDigitalInput(unsigned port) override {
    return valid(Port::ConfigurableDigital, port) ? io_.getInput(SimulatedIo::kConfigurableBase + port) : -1;
  }
  void setToolVoltage(int volts) override { io_.setToolVoltage(volts); }
  int getToolVoltage() override { return io_.getToolVoltage(); }
  uint32_t getDigitalInputBits() override { return io_.getInputBits(); }
  uint32_t getDigitalOutputBits() override { return io_.getActualOutputBits(); }
  void setDigitalOutputBits(uint32_t bits) override { io_.setOutputBits(bits); }
  int getEncoderCount(int) override { return 0; }

  void setToolCommunicationEnabled(int enabled) override { io_.setToolCommunicationEnabled(enabled); }
  int getToolCommunicationStatus() override { return io_.getToolCommunicationEnabled(); }
  void setToolCommunicationSettings(const dev::ToolCommunicationSettings& settings) override {
    io_.setToolCommunicationSettings(settings);
  }
  dev::ToolCommunicationSettings getToolCommunicationSettings() override {
    return io_.getToolCommunicationSettings();
  }
  void setToolOutputMode(int mode) override { io_.setToolOutputMode(mode); }
  void setToolDigitalOutputMode(uint8_t output, int mode) override { io_.setToolDigitalOutputMode(output, mode); }
  int getToolOutputMode() override { return io_.getToolOutputMode(); }
  int getToolDigitalOutputMode(uint8_t output) override { return io_.getToolDigitalOutputMode(output); }
  void setIntegerTable(const dev::IntegerTable& table) override { io_.setIntegerTable(table); }

  bool getEuromapInput(uint8_t bit) override { return io_.getEuromapInput(bit); }
  bool getEuromapOutput(uint8_t bit) override { return io_.getEuromapOutput(bit); }
  void setEuromapOutput(uint8_t bit, bool level) override { io_.setEuromapOutput(bit, level); }
  uint32_t getEuromapInputBits() override { return io_.getEuromapInputBits(); }
  uint32_t getEuromapOutputBits() override { return io_.getEuromapOutputBits(); }
  void setFlag(int index, int32_t value) override { io_.setFlag(index, value); }
  int32_t getFlag(int index) override { return io_.getFlag(index); }

  SimulatedIo& io() { return io_; }
  const SimulatedIo& io() const { return io_; }

 private:
  static bool valid(Port kind, unsigned port) { return dev::conventions::isValidPort(kind, port); }
  SimulatedIo io_;
};

}  // namespace simulation_dev
