#pragma once
// runtime::RunStateDependentIO: outputs that follow the program's run state
// or the drive power without the program setting them (a lamp, a PLC
// input). Every output the controller drives has a mode, applied once per
// control cycle on the "RuntimeMachine" thread:
//
//   mode  running    not running   not running after a program exception,
//                                  or in a protective stop, violation, fault
//   0     -          -             -
//   1     -          low           low
//   2     -          high          high
//   3     high       low           low
//   4     -          -             low
//   5     high       high          low
//   6     high while the drives are powered, low otherwise (always)
//   7     low while the drives are powered, high otherwise (always)
//
// "-" leaves the output untouched. The tool digital outputs cannot take
// modes 6 and 7. Builtins set the modes, from the same thread.
//
// Modbus output signals carry a run-state choice of their own (kept in the
// signal); the environment keeps the list of their names. After update()
// the runtime machine hands that list to the Modbus controller through
// updateModbusSignals, with the same situation: running, stopped, or
// aborted (a program exception, or a protective stop, violation or fault of
// the device).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "utility/NonCopyable.h"

namespace dev {
class IRobotDevice;
}

namespace runtime {

// The general purpose output registers the modes drive (the register set
// of the real-time data exchange implements it).
class IRunStateOutputRegisters {
 public:
  virtual ~IRunStateOutputRegisters() = default;
  virtual void setBitRegister(std::uint32_t index, bool value) = 0;
  virtual void setIntegerRegister(std::uint32_t index, std::int32_t value) = 0;
  virtual void setDoubleRegister(std::uint32_t index, double value) = 0;
};

class RunStateDependentIO : public utility::NonCopyable {
 public:
  static constexpr std::int32_t BOOLEAN_REGISTERS = 128;
  static constexpr std::int32_t INTEGER_REGISTERS = 48;
  static constexpr std::int32_t DOUBLE_REGISTERS = 48;
  static constexpr std::int32_t STANDARD_DIGITAL_OUTPUTS = 8;
  static constexpr std::int32_t TOOL_DIGITAL_OUTPUTS = 2;
  static constexpr std::int32_t CONFIGURABLE_DIGITAL_OUTPUTS = 8;
  static constexpr std::int32_t ANALOG_OUTPUTS = 2;
  static constexpr std::int32_t EUROMAP_OUTPUTS = 16;
  static constexpr std::int32_t MAX_MODE = 7;

  // Every mode 0.
  RunStateDependentIO();
  ~RunStateDependentIO() override;

  virtual void applyStaticToRegisters(IRunStateOutputRegisters& registers);
  virtual void applyNotRunningToRegisters(IRunStateOutputRegisters& registers);
  virtual void applyRunningToRegisters(IRunStateOutputRegisters& registers);
  virtual void applyPowerToRegisters(IRunStateOutputRegisters& registers, bool powered);
  // Once per cycle; the register steps are skipped without registers.
  virtual void update(dev::IRobotDevice& device, IRunStateOutputRegisters* registers, bool notRunning,
                      bool programFailed, bool powered);
  virtual void applyRunningToDevice(dev::IRobotDevice& device);
  virtual void applyStaticToDevice(dev::IRobotDevice& device);
  virtual void applyNotRunningToDevice(dev::IRobotDevice& device);
  virtual void applyPowerToDevice(dev::IRobotDevice& device, bool powered);

  // Mode 1 for every listed index; an index out of range is skipped and
  // makes the result false.
  virtual bool setStandardDigitalOutputsLowWhenStopped(const std::vector<std::int32_t>& indexes);
  virtual bool setBooleanRegistersLowWhenStopped(const std::vector<std::int32_t>& indexes);
  virtual bool setToolDigitalOutputsLowWhenStopped(const std::vector<std::int32_t>& indexes);
  virtual bool setConfigurableDigitalOutputsLowWhenStopped(const std::vector<std::int32_t>& indexes);
  virtual bool setAnalogOutputsLowWhenStopped(const std::vector<std::int32_t>& indexes);

  // -1 for an index out of range (nothing changes), else 0; a mode above 7
  // (or below 0) is logged and stored as 0.
  virtual std::int32_t setBooleanRegisterMode(std::int32_t index, std::int32_t mode);
  virtual std::int32_t setIntegerRegisterMode(std::int32_t index, std::int32_t mode);
  virtual std::int32_t setDoubleRegisterMode(std::int32_t index, std::int32_t mode);
  virtual std::int32_t setStandardDigitalOutputMode(std::int32_t index, std::int32_t mode);
  // Modes 6 and 7 are logged and stored as 0.
  virtual std::int32_t setToolDigitalOutputMode(std::int32_t index, std::int32_t mode);
  virtual std::int32_t setConfigurableDigitalOutputMode(std::int32_t index, std::int32_t mode);
  virtual std::int32_t setAnalogOutputMode(std::int32_t index, std::int32_t mode);
  virtual std::int32_t setEuromapOutputMode(std::int32_t index, std::int32_t mode);

  // The Modbus step of the cycle: the controller applies the run-state
  // choice of every listed output signal, and drops from the list the names
  // that no longer denote an output signal. The controller takes its flags
  // in the order (names, notRunning, abortA, abortB), and aborts when either
  // abort flag is set: abortA is the device's protective stop, violation or
  // fault, abortB the program exception. Nothing happens without a
  // controller or a list. A template, so that this library does not link
  // the Modbus client: the caller, which owns the controller, does.
  template <class ModbusController>
  static void updateModbusSignals(ModbusController* controller, std::vector<std::string>* names,
                                  dev::IRobotDevice& device, bool notRunning, bool programFailed) {
    if (controller == nullptr || names == nullptr) return;
    controller->applyRunStateOutputs(*names, notRunning, isSafetyStopped(device), programFailed);
  }
  // A protective stop, a violation or a fault holds the device.
  static bool isSafetyStopped(dev::IRobotDevice& device);

  // Modes 1 to 5.
  virtual bool isStaticMode(std::int32_t mode) const { return mode >= 1 && mode <= 5; }

  // Names other components use for the same operations.
  std::int32_t setStandardDigitalOutputChoice(std::int32_t i, std::int32_t m) {
    return setStandardDigitalOutputMode(i, m);
  }
  std::int32_t setConfigurableDigitalOutputChoice(std::int32_t i, std::int32_t m) {
    return setConfigurableDigitalOutputMode(i, m);
  }
  std::int32_t setToolDigitalOutputChoice(std::int32_t i, std::int32_t m) { return setToolDigitalOutputMode(i, m); }
  std::int32_t setStandardAnalogOutputChoice(std::int32_t i, std::int32_t m) { return setAnalogOutputMode(i, m); }
  std::int32_t setEuromapOutputChoice(std::int32_t i, std::int32_t m) { return setEuromapOutputMode(i, m); }
  std::int32_t setGpBooleanOutputChoice(std::int32_t i, std::int32_t m) { return setBooleanRegisterMode(i, m); }
  std::int32_t setGpIntegerOutputChoice(std::int32_t i, std::int32_t m) { return setIntegerRegisterMode(i, m); }
  std::int32_t setGpFloatOutputChoice(std::int32_t i, std::int32_t m) { return setDoubleRegisterMode(i, m); }
  bool setStandardDigitalOutputList(const std::vector<std::int32_t>& l) {
    return setStandardDigitalOutputsLowWhenStopped(l);
  }
  bool setConfigurableDigitalOutputList(const std::vector<std::int32_t>& l) {
    return setConfigurableDigitalOutputsLowWhenStopped(l);
  }
  bool setToolDigitalOutputList(const std::vector<std::int32_t>& l) { return setToolDigitalOutputsLowWhenStopped(l); }
  bool setStandardAnalogOutputList(const std::vector<std::int32_t>& l) { return setAnalogOutputsLowWhenStopped(l); }
  void applyRunStateOutputs(dev::IRobotDevice& device, IRunStateOutputRegisters* registers, bool notRunning,
                            bool programFailed, bool powered) {
    update(device, registers, notRunning, programFailed, powered);
  }

  // The stored modes, for the clients' state and tests; -1 out of range.
  std::int32_t booleanRegisterMode(std::int32_t i) const { return at(booleanRegisters_, i); }
  std::int32_t integerRegisterMode(std::int32_t i) const { return at(integerRegisters_, i); }
  std::int32_t doubleRegisterMode(std::int32_t i) const { return at(doubleRegisters_, i); }
  std::int32_t standardDigitalOutputMode(std::int32_t i) const { return at(standardDigital_, i); }
  std::int32_t toolDigitalOutputMode(std::int32_t i) const { return at(toolDigital_, i); }
  std::int32_t configurableDigitalOutputMode(std::int32_t i) const { return at(configurableDigital_, i); }
  std::int32_t analogOutputMode(std::int32_t i) const { return at(analog_, i); }
  std::int32_t euromapOutputMode(std::int32_t i) const { return at(euromap_, i); }

 private:
  template <std::size_t N>
  static std::int32_t at(const std::array<std::int32_t, N>& modes, std::int32_t i) {
    return i < 0 || static_cast<std::size_t>(i) >= N ? -1 : modes[static_cast<std::size_t>(i)];
  }
  template <std::size_t N>
  static std::int32_t store(std::array<std::int32_t, N>& modes, std::int32_t index, std::int32_t mode);

  std::array<std::int32_t, BOOLEAN_REGISTERS> booleanRegisters_{};
  std::array<std::int32_t, INTEGER_REGISTERS> integerRegisters_{};
  std::array<std::int32_t, DOUBLE_REGISTERS> doubleRegisters_{};
  std::array<std::int32_t, STANDARD_DIGITAL_OUTPUTS> standardDigital_{};
  std::array<std::int32_t, TOOL_DIGITAL_OUTPUTS> toolDigital_{};
  std::array<std::int32_t, CONFIGURABLE_DIGITAL_OUTPUTS> configurableDigital_{};
  std::array<std::int32_t, ANALOG_OUTPUTS> analog_{};
  std::array<std::int32_t, EUROMAP_OUTPUTS> euromap_{};
};

}  // namespace runtime
