#pragma once
// The I/O builtins' test bench: a script compiled with the real builtin
// factory and run cycle by cycle against a robot device (the simulated arm,
// or a recording double a test brings), with the components the I/O
// builtins reach: the run-state dependent outputs, the general-purpose
// registers, the Modbus server map and the input-action flags.
//
// One bench cycle is what the runtime machine does around the script: the
// cycle count advances, the program takes one step of 2 ms, the run-state
// table is applied to the device and the registers in the condition the
// test chose (running, not running, aborted; drives powered or not), and
// the device runs its own cycle (the simulated arm takes the requested
// outputs up into the reported ones). Simulated cycles only: no clock, no
// threads. Header-only; no gmock here (the tests that record device calls
// include the device double themselves).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/modbuscomm/IModbusPortMap.h"
#include "vkcontrol/runtime/RunStateDependentIO.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace iotest {

// The output bank of the register file as the run-state table drives it.
class RunStateRegisters : public runtime::IRunStateOutputRegisters {
 public:
  explicit RunStateRegisters(vada::GeneralPurposeRegisters& registers) : registers_(registers) {}
  void setBitRegister(std::uint32_t i, bool v) override { registers_.setOutputBit(i, v); }
  void setIntegerRegister(std::uint32_t i, std::int32_t v) override { registers_.setOutputInt(i, v); }
  void setDoubleRegister(std::uint32_t i, double v) override { registers_.setOutputDouble(i, v); }

 private:
  vada::GeneralPurposeRegisters& registers_;
};

// The server map as far as the map builtins' cases reach it: addresses
// modulo 10000; bits 0-7 the standard digital inputs and 16-23 the
// standard digital outputs of the device (16-23 writable), 300-427 the
// boolean input registers (writable) and 500-627 the boolean output
// registers of the register file; registers 128-255 the map's own 16-bit
// registers, all 0 at start. Every other address answers 2; a register
// address listed in `refusedWrites` answers 3 to a write. Records every
// call as "<op> <address> <value>".
class FakePortMap : public modbuscomm::IModbusPortMap {
 public:
  FakePortMap(dev::IRobotDevice*& device, vada::GeneralPurposeRegisters& registers)
      : device_(device), registers_(registers) {}

  int readBit(std::uint16_t address, bool& value) override {
    const std::uint16_t a = address % ADDRESS_MODULUS;
    calls.push_back("readBit " + std::to_string(a));
    if (a < 8) {
      value = device_->getStandardDigitalInput(a) > 0;
    } else if (a >= 16 && a < 24) {
      value = device_->getStandardDigitalOutput(a - 16u) != 0;
    } else if (a >= 300 && a < 428) {
      value = registers_.peekInputBit(a - 300u);
    } else if (a >= 500 && a < 628) {
      value = registers_.peekOutputBit(a - 500u);
    } else {
      return STATUS_ILLEGAL_ADDRESS;
    }
    return STATUS_DONE;
  }
  int readRegister(std::uint16_t address, std::int32_t& value) override {
    const std::uint16_t a = address % ADDRESS_MODULUS;
    calls.push_back("readRegister " + std::to_string(a));
    if (!isGeneralPurpose(a)) return STATUS_ILLEGAL_ADDRESS;
    value = gp[a - GENERAL_PURPOSE_REGISTER_BASE];
    return STATUS_DONE;
  }
  int writeBit(std::uint16_t address, std::uint8_t value) override {
    const std::uint16_t a = address % ADDRESS_MODULUS;
    calls.push_back("writeBit " + std::to_string(a) + " " + std::to_string(value));
    if (a >= 16 && a < 24) return device_->setStandardDigitalOutput(a - 16u, value != 0) == 0 ? 0 : 2;
    if (a >= 300 && a < 428) return registers_.trySetInputBit(a - 300u, value != 0) ? 0 : 2;
    return STATUS_ILLEGAL_ADDRESS;
  }
  int writeRegister(std::uint16_t address, std::int16_t value) override {
    const std::uint16_t a = address % ADDRESS_MODULUS;
    calls.push_back("writeRegister " + std::to_string(a) + " " + std::to_string(value));
    for (std::uint16_t refused : refusedWrites) {
      if (refused == a) return STATUS_ILLEGAL_VALUE;
    }
    if (!isGeneralPurpose(a)) return STATUS_ILLEGAL_ADDRESS;
    gp[a - GENERAL_PURPOSE_REGISTER_BASE] = static_cast<std::uint16_t>(value);
    return STATUS_DONE;
  }
  int readRegisters(std::uint16_t, std::uint16_t, std::uint16_t (&)[MAX_REGISTERS_PER_READ]) override {
    return STATUS_ILLEGAL_ADDRESS;
  }
  void publishSnapshot() override {}

  std::array<std::uint16_t, GENERAL_PURPOSE_REGISTER_COUNT> gp{};
  std::vector<std::uint16_t> refusedWrites;
  std::vector<std::string> calls;

 private:
  static bool isGeneralPurpose(std::uint16_t a) {
    return a >= GENERAL_PURPOSE_REGISTER_BASE && a < GENERAL_PURPOSE_REGISTER_BASE + GENERAL_PURPOSE_REGISTER_COUNT;
  }
  dev::IRobotDevice*& device_;
  vada::GeneralPurposeRegisters& registers_;
};

// The runtime environment as far as the I/O builtins reach it.
class IoEnvironment : public vmtest::FakeEnvironment {
 public:
  dev::IRobotDevice* getRobotDevice() override { return device; }
  runtime::RunStateDependentIO* getRunStateDependentIO() override { return &runStates; }
  vada::GeneralPurposeRegisters* getGeneralPurposeRegisters() override { return &registers; }
  modbuscomm::IModbusPortMap* getModbusPortMap() override {
    return portMapOverride != nullptr ? portMapOverride : &portMap;
  }
  InputActions128* getGpBooleanInputFreedriveActions() override { return &gpBooleanActions; }
  InputActions8* getStandardInputFreedriveActions() override { return &standardActions; }
  InputActions2* getToolInputFreedriveActions() override { return &toolActions; }
  InputActions8* getConfigurableInputFreedriveActions() override { return &configurableActions; }
  std::uint64_t getCycleCount() override { return cycles; }

  dev::IRobotDevice* device = nullptr;
  runtime::RunStateDependentIO runStates;
  vada::GeneralPurposeRegisters registers;
  FakePortMap portMap{device, registers};
  // The map the builtins reach instead of portMap (the controller's own).
  modbuscomm::IModbusPortMap* portMapOverride = nullptr;
  InputActions128 gpBooleanActions;
  InputActions8 standardActions;
  InputActions2 toolActions;
  InputActions8 configurableActions;
  std::uint64_t cycles = 0;
};

// The simulated arm of the test arm's model.
struct SimulatedArm {
  kintest::TestArm arm;
  dev::SimulationDevice device{arm.model.get(), &arm.joints, nullptr, std::array<double, 12>{}, nullptr, 0.002};
};

// How the runtime machine finds the program each cycle.
enum class RunCondition { Running, NotRunning, Aborted };

class Bench {
 public:
  static constexpr double kCycle = 0.002;

  // `deviceCycle`: the device's own cycle after the script's step (null:
  // nothing).
  explicit Bench(dev::IRobotDevice& device, std::function<void()> deviceCycle = nullptr)
      : deviceCycle_(std::move(deviceCycle)) {
    compiler::setCompilerBackend(&backend_);
    env.device = &device;
  }
  ~Bench() { compiler::setCompilerBackend(nullptr); }

  // The program of the body ("def p():" ... "end"); it becomes the bench's
  // current program.
  runtime::Program& load(const std::string& body) {
    program_ = compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared_, nullptr, 1);
    program_->prepareRun();
    return *program_;
  }
  runtime::Program& program() { return *program_; }
  bool finished() const { return program_ != nullptr && program_->isTerminated(); }

  // One control cycle; the program steps while it has not finished. A
  // script error propagates.
  void cycle() {
    ++env.cycles;
    if (program_ != nullptr && !program_->isTerminated()) program_->step(kCycle, &env);
    applyRunState();
    if (deviceCycle_) deviceCycle_();
  }
  // Cycles until the program ends; the number of cycles, or -1 when it did
  // not end within the bound.
  int runToEnd(int limit = 1000) {
    for (int i = 1; i <= limit; ++i) {
      cycle();
      if (finished()) return i;
    }
    return -1;
  }
  // Runs the body to its end; false when it did not end.
  bool run(const std::string& body) {
    load(body);
    return runToEnd() > 0;
  }
  // The global of the last program.
  builtintest::Value global(const std::string& name) { return builtintest::valueOf(*program_, name); }
  // The script error of the body (id "none" when it ran through).
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      load(body);
      runToEnd();
    });
  }

  void applyRunState() {
    RunStateRegisters registers(env.registers);
    env.runStates.update(*env.device, &registers, condition != RunCondition::Running,
                         condition == RunCondition::Aborted, powered);
  }

  builtin::BuiltinFactory factory;
  IoEnvironment env;
  RunCondition condition = RunCondition::Running;
  bool powered = true;

 private:
  compiler::SyntaxTreeBackend backend_;
  vmtest::FakeSharedVariables shared_;
  compiler::ProgramPtr program_;
  std::function<void()> deviceCycle_;
};

// A bench on the simulated arm, which takes requested outputs up at its
// receive.
struct SimulatedBench {
  SimulatedBench() : bench(sim.device, [this] { sim.device.receive(); }) {}
  SimulatedArm sim;
  Bench bench;
};

}  // namespace iotest
