// The run-state dependent outputs: modes 0-7 in every situation, on every
// output group of the device and the registers, and the setters' limits.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/runtime/RunStateDependentIO.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using runtime::RunStateDependentIO;

// Keeps the three register kinds in one map under kind and index, all as double, so one expected
// level can be compared with each of them.
class RecordingRegisters : public runtime::IRunStateOutputRegisters {
 public:
  void setBitRegister(std::uint32_t i, bool v) override { written[{"bit", i}] = v ? 1.0 : 0.0; }
  void setIntegerRegister(std::uint32_t i, std::int32_t v) override { written[{"int", i}] = v; }
  void setDoubleRegister(std::uint32_t i, double v) override { written[{"double", i}] = v; }
  std::map<std::pair<std::string, std::uint32_t>, double> written;
};

// The order is that of the columns in kPowered, and the tests loop from Running to Fault. A new
// situation needs a column there and a place inside this range.
enum Situation { Running, Stopped, AfterException, ProtectiveStop, Violation, Fault };
// Lies outside the levels 0 and 1, and is checked as the absence of a write, not as a value
// written.
constexpr double U = -1.0;  // untouched

// Expected level per mode (index) and situation, with the drives powered.
const double kPowered[8][6] = {
    {U, U, U, U, U, U},  // 0
    {U, 0, 0, 0, 0, 0},  // 1
    {U, 1, 1, 1, 1, 1},  // 2
    {1, 0, 0, 0, 0, 0},  // 3
    {U, U, 0, 0, 0, 0},  // 4
    {1, 1, 0, 0, 0, 0},  // 5
    {1, 1, 1, 1, 1, 1},  // 6: drives powered
    {0, 0, 0, 0, 0, 0},  // 7
};

void applySituation(RunStateDependentIO& io, runtimetest::FakeRobotDevice& device, RecordingRegisters& registers,
                    Situation s, bool powered) {
  // Clears the flags of an earlier call, so at most one stop reason is set at a time.
  device.stops.status = {};
  device.stops.status.protectiveStopped = s == ProtectiveStop;
  device.stops.status.violation = s == Violation;
  device.stops.status.fault = s == Fault;
  // Every situation but Running counts as not running. AfterException is passed as an argument,
  // while the three stops reach the update through the device's status.
  io.update(device, &registers, s != Running, s == AfterException, powered);
}

TEST(RunStateDependentIOTest, ModesInEverySituation) {
  for (int situation = Running; situation <= Fault; ++situation) {
    for (bool powered : {true, false}) {
      RunStateDependentIO io;
      for (int mode = 0; mode <= 7; ++mode) {
        // Output n gets mode n, so a single update exercises all eight modes in each group and the
        // mode can serve as the lookup key below.
        ASSERT_EQ(io.setStandardDigitalOutputMode(mode, mode), 0);
        io.setConfigurableDigitalOutputMode(mode, mode);
        io.setBooleanRegisterMode(mode, mode);
        io.setIntegerRegisterMode(mode, mode);
        io.setDoubleRegisterMode(mode, mode);
        // The Euromap outputs are addressed from 8 here, so mode 0 sits on output 8 and mode 7 on
        // output 15.
        io.setEuromapOutputMode(mode + 8, mode);
      }
      runtimetest::FakeRobotDevice device;
      RecordingRegisters registers;
      applySituation(io, device, registers, static_cast<Situation>(situation), powered);
      for (unsigned mode = 0; mode <= 7; ++mode) {
        double expected = kPowered[mode][situation];
        // Modes 6 and 7 follow the drive power, so without power 6 goes from 1 to 0 and 7 from 0
        // to 1. Their rows contain no U, which this subtraction would turn into 2.
        if (!powered && mode >= 6) expected = 1.0 - expected;
        SCOPED_TRACE("situation " + std::to_string(situation) + " powered " + std::to_string(powered) + " mode " +
                     std::to_string(mode));
        const std::pair<std::string, unsigned> keys[] = {
            {"standard", mode}, {"configurable", mode}, {"euromap", mode + 8}};
        for (const auto& key : keys) {
          auto it = device.outputs.find(key);
          if (expected == U) {
            EXPECT_EQ(it, device.outputs.end()) << key.first;
          } else {
            // ASSERT instead of EXPECT, because the next line dereferences the iterator.
            ASSERT_NE(it, device.outputs.end()) << key.first;
            EXPECT_EQ(it->second, expected) << key.first;
          }
        }
        for (const char* kind : {"bit", "int", "double"}) {
          auto it = registers.written.find({kind, mode});
          if (expected == U) {
            EXPECT_EQ(it, registers.written.end()) << kind;
          } else {
            ASSERT_NE(it, registers.written.end()) << kind;
            EXPECT_EQ(it->second, expected) << kind;
          }
        }
      }
    }
  }
}

TEST(RunStateDependentIOTest, AnalogAndToolOutputsAndNoRegisters) {
  RunStateDependentIO io;
  io.setAnalogOutputMode(1, 5);
  io.setToolDigitalOutputMode(0, 2);
  runtimetest::FakeRobotDevice device;
  io.update(device, nullptr, false, false, true);  // running, the shadow device (no registers)
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((device.outputs[{"analog", 1}]), 1.0);
  // Asks with count because operator[] would insert the entry. Mode 2 leaves the output alone
  // while running and raises it to 1 once the program is not running.
  EXPECT_EQ(device.outputs.count({"tool", 0}), 0u);
  io.update(device, nullptr, true, true, true);  // after an exception
  EXPECT_EQ((device.outputs[{"analog", 1}]), 0.0);
  EXPECT_EQ((device.outputs[{"tool", 0}]), 1.0);
}

TEST(RunStateDependentIOTest, OutputsAreWrittenEveryCycleTheirModeApplies) {
  RunStateDependentIO io;
  io.setStandardDigitalOutputMode(0, 3);
  runtimetest::FakeRobotDevice device;
  // The level is the same in all three cycles, and it is still written three times: there is no
  // suppression of unchanged values.
  for (int i = 0; i < 3; ++i) io.update(device, nullptr, false, false, false);
  EXPECT_EQ(device.outputWrites, 3);
}

TEST(RunStateDependentIOTest, SetterLimits) {
  RunStateDependentIO io;
  utility::LogCapture log;
  // An index out of range returns -1 and logs nothing. Most of these are the first index past the
  // end: 128 for bit registers, 48 for integer registers, 2 for tool and analog outputs.
  EXPECT_EQ(io.setBooleanRegisterMode(128, 1), -1);
  EXPECT_EQ(io.setIntegerRegisterMode(48, 1), -1);
  EXPECT_EQ(io.setDoubleRegisterMode(-1, 1), -1);
  EXPECT_EQ(io.setStandardDigitalOutputMode(8, 1), -1);
  EXPECT_EQ(io.setToolDigitalOutputMode(2, 1), -1);
  EXPECT_EQ(io.setConfigurableDigitalOutputMode(8, 1), -1);
  EXPECT_EQ(io.setAnalogOutputMode(2, 1), -1);
  EXPECT_EQ(io.setEuromapOutputMode(16, 1), -1);
  EXPECT_TRUE(log.lines().empty());

  // A mode other than 0 is set first, so the fall back to 0 can be seen. An unknown mode on a
  // valid index is logged and stored as 0, yet the setter returns 0 as it does on success.
  io.setStandardDigitalOutputMode(3, 4);
  EXPECT_EQ(io.setStandardDigitalOutputMode(3, 8), 0);
  EXPECT_EQ(io.standardDigitalOutputMode(3), 0);
  EXPECT_TRUE(log.contains("RunStateDependentIO::determineRunstateOutputType error. Unknown state type specified (8)"));

  // Tool outputs do not take the drive power modes 6 and 7. Both end up as mode 0, again with a
  // return value of 0.
  EXPECT_EQ(io.setToolDigitalOutputMode(0, 6), 0);
  EXPECT_EQ(io.toolDigitalOutputMode(0), 0);
  EXPECT_TRUE(log.contains("Tool digital output 0 cannot be used as drive power indicator"));
  io.setToolDigitalOutputMode(1, 7);
  EXPECT_EQ(io.toolDigitalOutputMode(1), 0);

  // A bad index does not stop the list: 9 and -3 are skipped, 1 and 2 still get mode 1, and false
  // reports that something was refused.
  EXPECT_FALSE(io.setStandardDigitalOutputsLowWhenStopped({1, 9, 2, -3}));
  EXPECT_EQ(io.standardDigitalOutputMode(1), 1);
  EXPECT_EQ(io.standardDigitalOutputMode(2), 1);
  EXPECT_TRUE(io.setBooleanRegistersLowWhenStopped({0, 127}));
  EXPECT_EQ(io.booleanRegisterMode(127), 1);
  EXPECT_FALSE(io.setToolDigitalOutputsLowWhenStopped({2}));
  EXPECT_TRUE(io.setConfigurableDigitalOutputsLowWhenStopped({7}));
  EXPECT_TRUE(io.setAnalogOutputsLowWhenStopped({0, 1}));
  EXPECT_EQ(io.analogOutputMode(1), 1);
}

// Stands in for the Modbus controller: the same signature and the same
// choice between the running, aborted and stopped outputs, and a name that
// denotes no output signal is dropped from the list.
struct ModbusControllerStandIn {
  // names is taken by reference, so erasing a name changes the caller's list.
  void applyRunStateOutputs(std::vector<std::string>& names, bool notRunning, bool abortA, bool abortB) {
    ++calls;
    applied.clear();
    for (auto it = names.begin(); it != names.end();) {
      if (*it == "not-an-output") {
        // erase invalidates the iterator and returns the next one; the loop therefore advances by
        // hand, and not after an erase.
        it = names.erase(it);
        continue;
      }
      // Running is decided first, so the abort flags count just when the program is not running;
      // either of them is then enough.
      applied.push_back(!notRunning ? "running" : (abortA || abortB) ? "aborted" : "stopped");
      ++it;
    }
  }
  int calls = 0;
  std::vector<std::string> applied;
};

TEST(RunStateDependentIOTest, ModbusSignalsFollowTheSameSituations) {
  // These local names hide the file's Situation enumerators Violation and Fault inside this test.
  enum Stop { None, Protective, Violation, Fault, Safeguard };
  struct Case {
    const char* name;
    bool notRunning;
    bool programFailed;
    Stop stop;
    const char* expected;
  };
  const Case cases[] = {
      {"running", false, false, None, "running"},
      {"running in a protective stop", false, false, Protective, "running"},
      {"stopped", true, false, None, "stopped"},
      {"stopped in a safeguard stop", true, false, Safeguard, "stopped"},
      {"after a program exception", true, true, None, "aborted"},
      {"protective stop", true, false, Protective, "aborted"},
      {"violation", true, false, Violation, "aborted"},
      {"fault", true, false, Fault, "aborted"},
  };
  // A protective stop while running still gives "running", and a safeguard stop gives "stopped",
  // since it does not count as an abort. A program exception, protective stop, violation or fault
  // gives "aborted".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtimetest::FakeRobotDevice device;
    device.stops.status = {};
    device.stops.status.protectiveStopped = c.stop == Protective;
    device.stops.status.violation = c.stop == Violation;
    device.stops.status.fault = c.stop == Fault;
    device.stops.status.safeguardStopped = c.stop == Safeguard;
    ModbusControllerStandIn controller;
    std::vector<std::string> names = {"lamp", "not-an-output", "plc"};
    RunStateDependentIO::updateModbusSignals(&controller, &names, device, c.notRunning, c.programFailed);
    EXPECT_EQ(controller.calls, 1);
    // Three names go in and two outputs are applied, because the name that is no output is dropped
    // before a level is chosen.
    EXPECT_EQ(controller.applied, (std::vector<std::string>{c.expected, c.expected}));
    // The environment's list itself loses the dropped name.
    EXPECT_EQ(names, (std::vector<std::string>{"lamp", "plc"}));
  }
}

TEST(RunStateDependentIOTest, NoModbusStepWithoutControllerOrList) {
  runtimetest::FakeRobotDevice device;
  ModbusControllerStandIn controller;
  std::vector<std::string> names = {"lamp"};
  // A bare nullptr carries no controller type, so the cast supplies it.
  RunStateDependentIO::updateModbusSignals(static_cast<ModbusControllerStandIn*>(nullptr), &names, device, true,
                                           true);
  // Either null pointer makes the call do nothing: the controller is not reached and the names
  // stay as they were.
  RunStateDependentIO::updateModbusSignals(&controller, nullptr, device, true, true);
  EXPECT_EQ(controller.calls, 0);
  EXPECT_EQ(names, (std::vector<std::string>{"lamp"}));
}

}  // namespace
