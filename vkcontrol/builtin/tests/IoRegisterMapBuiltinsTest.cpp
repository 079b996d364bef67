// The general-purpose register, Modbus server map, flag and Euromap
// builtins, and the analog and tool values of the simulated arm: address
// and number ranges with their errors or warnings, the pop order, the
// 16-bit cuts of map addresses and values, and values that outlive their
// program; the builtins on the controller's own register map, read by a
// Modbus TCP client.

#include <gtest/gtest.h>

#include <string>

#include "utility/Log.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"
#include "vkcontrol/modbuscomm/ModbusPortMap.h"
#include "vkcontrol/modbuscomm/tests/ModbusServerTestSupport.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"

namespace {

// Both the register file and the fake port map belong to the bench's environment, so what one
// script writes is still there for the next script of the same test, and the test can set or
// inspect it directly.
class RegisterTest : public ::testing::Test, public iotest::SimulatedBench {
 protected:
  vada::GeneralPurposeRegisters& registers() { return bench.env.registers; }
  iotest::FakePortMap& map() { return bench.env.portMap; }
};

TEST_F(RegisterTest, EveryRegisterStartsAtZeroAndReadsBothBanks) {
  // The same reads run before and after the writes, which shows first the zeros and then that each
  // builtin reads its own bank. Indexes 127 and 47 are the last valid ones of their kind.
  const char* reads =
      "  a = [read_input_boolean_register(0), read_output_boolean_register(127)]\n"
      "  b = [read_input_integer_register(47), read_output_integer_register(47)]\n"
      "  c = [read_input_float_register(5), read_output_float_register(5)]";
  ASSERT_TRUE(bench.run(reads));
  EXPECT_EQ(bench.global("a").text, "[False,False]");
  EXPECT_EQ(bench.global("b").text, "[0,0]");
  EXPECT_EQ(bench.global("c").text, "[0,0]");
  // The input bank is filled from the test because the register builtins offer scripts no way to
  // write it.
  registers().trySetInputBit(0, true);
  registers().setInputInt(47, -5);
  registers().setInputDouble(5, 2.5);
  ASSERT_TRUE(bench.run(
      "  write_output_float_register(5, 1.5)\n"
      "  write_output_integer_register(47, -7)\n"
      "  write_output_boolean_register(127, True)\n" +
      std::string(reads)));
  EXPECT_EQ(bench.global("a").text, "[True,True]");
  EXPECT_EQ(bench.global("b").text, "[-5,-7]");
  EXPECT_EQ(bench.global("c").text, "[2.5,1.5]");
  EXPECT_EQ(registers().getOutputDouble(5), 1.5);
  EXPECT_EQ(registers().getOutputInt(47), -7);
  // Output bit 127 was set to True, so a bank mix-up would show at the input bit with the same
  // index.
  EXPECT_FALSE(registers().getInputBit(127)) << "scripts write the output bank only";
}

// Boolean registers run from 0 to 127 and integer registers from 0 to 47. The error repeats the
// script's address, negative sign included.
TEST_F(RegisterTest, AddressesOutsideTheRangeRaiseWithTheScriptsAddress) {
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"a = read_input_integer_register(48)", "48 is outside of the acceptable address range."},
      {"a = read_output_boolean_register(128)", "128 is outside of the acceptable address range."},
      {"a = read_output_boolean_register(-1)", "-1 is outside of the acceptable address range."},
      {"a = read_input_float_register(-48)", "-48 is outside of the acceptable address range."},
      {"write_output_integer_register(48, 1)", "48 is outside of the acceptable address range."},
      {"write_output_float_register(-1, 1.0)", "-1 is outside of the acceptable address range."},
      {"write_output_boolean_register(128, True)", "128 is outside of the acceptable address range."},
  };
  for (const auto& c : cases) {
    const asttest::Error e = bench.error(std::string("  ") + c.call);
    EXPECT_EQ(e.id, "outside_of_address_range") << c.call;
    EXPECT_EQ(e.message, c.message) << c.call;
  }
  // The value is popped first: a wrong type fails before the address.
  EXPECT_EQ(bench.error("  write_output_boolean_register(200, 1)").id, "type_not_bool");
  // Address 200 is out of range too, but the string is popped before it, so the type error is the
  // one that is raised.
  EXPECT_EQ(bench.error("  write_output_float_register(200, \"x\")").id, "type_not_number");
}

TEST_F(RegisterTest, MapRegistersAreCutTo16BitsAndNumberedFrom128) {
  // read_register and write_register count from 0 and add 128 to get the map's number, while the
  // port variants take the map's number directly. Register 0 and port register 128 are therefore
  // the same cell.
  ASSERT_TRUE(bench.run(
      "  write_register(0, -1)\n"
      "  write_register(65539, 7)\n"  // 65536 + 3: register 3
      "  write_port_register(130, 70000)\n"
      "  a = [read_register(0), read_port_register(128), read_register(3), read_register(2)]"));
  EXPECT_EQ(map().gp[0], 0xFFFFu);
  EXPECT_EQ(map().gp[3], 7u);
  // 70000 - 65536 = 4464, and port register 130 is entry 130 - 128 = 2.
  EXPECT_EQ(map().gp[2], 4464u) << "70000 cut to its low 16 bits";
  // Values come back unsigned: the -1 that was written is read as 65535.
  EXPECT_EQ(bench.global("a").text, "[65535,65535,7,4464]");
  // The map receives the value as a signed 16-bit number, hence -1 in the recorded call although
  // the stored cell is 0xFFFF.
  EXPECT_EQ(map().calls[0], "writeRegister 128 -1");
  // The address is cut before the offset is added: 65539 becomes 3, and 3 + 128 = 131.
  EXPECT_EQ(map().calls[1], "writeRegister 131 7");
  EXPECT_EQ(map().calls[2], "writeRegister 130 4464");
}

TEST_F(RegisterTest, TheMapsCodesBecomeModbusServerExceptions) {
  // The fake map answers writes to 140 with code 3. Two rows depend on it, since
  // write_register(12, 1) also ends at 12 + 128 = 140.
  map().refusedWrites.push_back(140);
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"write_register(128, 1)", "write_register: Returned MODBUS exception code 2"},
      {"a = read_register(-1)", "read_register: Returned MODBUS exception code 2"},  // 65535
      {"a = read_port_register(5)", "read_port_register: Returned MODBUS exception code 2"},
      {"write_port_register(140, 1)", "write_port_register: Returned MODBUS exception code 3"},
      {"write_register(12, 1)", "write_register: Returned MODBUS exception code 3"},
      {"a = read_port_bit(10)", "read_port_bit: Returned MODBUS exception code 2"},
      {"write_port_bit(0, True)", "write_port_bit: Returned MODBUS exception code 2"},
  };
  // The message starts with the name of the builtin the script used, so the two ways to the same
  // register can be told apart.
  for (const auto& c : cases) {
    const asttest::Error e = bench.error(std::string("  ") + c.call);
    EXPECT_EQ(e.id, "modbus_server_exception") << c.call;
    EXPECT_EQ(e.message, c.message) << c.call;
  }
  // The recorded calls of the table are dropped first, so the check below sees only what the next
  // script does. An empty list means that the builtin itself produced code 2.
  map().calls.clear();
  EXPECT_EQ(bench.error("  write_register(128, 1)").id, "modbus_server_exception");
  EXPECT_TRUE(map().calls.empty()) << "the map is not called for a number above 127";
}

TEST_F(RegisterTest, MapBitsReachTheRegisterFileAndTheDevice) {
  sim.device.io().setInput(5, true);
  // Bit 307 lands in input boolean register 7, bit 509 reads output boolean register 9, and bit 17
  // is standard output 1. The sync() is needed for bit 17, because the device takes the output up
  // in its own cycle.
  ASSERT_TRUE(bench.run(
      "  write_port_bit(300 + 7, True)\n"
      "  write_output_boolean_register(9, True)\n"
      "  write_port_bit(17, True)\n"
      "  sync()\n"
      "  a = [read_port_bit(10005), read_port_bit(5), read_port_bit(307), read_input_boolean_register(7), "
      "read_port_bit(509), read_port_bit(17)]"));
  EXPECT_EQ(bench.global("a").text, "[True,True,True,True,True,True]");
  EXPECT_TRUE(registers().getInputBit(7));
  EXPECT_EQ(sim.device.io().getActualOutput(1), 1);
  // An integer 1 is not accepted in place of True.
  EXPECT_EQ(bench.error("  write_port_bit(1, 1)").id, "type_not_bool");
}

// The controller's own register map behind the builtins, over the bench's
// simulated arm and register file, served by the Modbus TCP server to a
// Modbus client (Debian's pymodbus).
class BenchMachine : public runtime::IRTDataFacilitator {
 public:
  // Only references are kept, so the environment and the model must outlive this object.
  BenchMachine(iotest::IoEnvironment& env, const configuration::RobotKinematicModel& model)
      : env_(env), model_(model) {}
  dev::IRobotDevice* getRobotDevice() override { return env_.device; }
  vada::GeneralPurposeRegisters& getRegisters() override { return env_.registers; }
  runtime::IRuntimeEnvironment& getEnvironment() override { return env_; }
  const configuration::RobotKinematicModel& getKinematicModel() override { return model_; }
  // The map needs a complete data source, but these tests use only its device, registers and
  // environment. The remaining answers are fixed constants.
  double getSpeedScaling() override { return 1.0; }
  double getTargetSpeedFraction() override { return 1.0; }
  std::int32_t getRunState() override { return 1; }
  bool isProgramRunning(bool) override { return false; }
  bool isProgramStartPending() override { return false; }
  void setSpeedSliderFraction(double) override {}

 private:
  iotest::IoEnvironment& env_;
  const configuration::RobotKinematicModel& model_;
};

class RealMapTest : public ::testing::Test, public iotest::SimulatedBench {
 protected:
  // The body runs after all members are built, so the map exists by the time the environment is
  // pointed at it. From then on the script builtins use this map in place of the fake one.
  RealMapTest() { bench.env.portMapOverride = &map; }
  // The machine must be declared before the map, which is constructed from it.
  BenchMachine machine{bench.env, *sim.arm.model};
  modbuscomm::ModbusPortMap map{machine};
};

TEST_F(RealMapTest, TheBuiltinsReachTheControllersMapAndAModbusClientReadsWhatTheyWrote) {
  sim.device.io().setInput(3, true);
  ASSERT_TRUE(bench.run(
      "  write_register(5, 1234)\n"
      "  write_port_register(131, -2)\n"
      "  write_port_bit(305, True)\n"
      "  write_port_bit(32, False)\n"  // coil 32 switches standard output 0 on, whatever the value
      "  sync()\n"
      "  a = [read_register(5), read_port_register(131), read_port_register(0)]\n"
      "  b = [read_port_bit(305), read_port_bit(3), read_port_bit(16)]"));
  // 65534 is the unsigned form of the -2 that was written. Port register 0 packs the standard
  // inputs into bits, and with only input 3 high it reads 1 << 3 = 8.
  EXPECT_EQ(bench.global("a").text, "[1234,65534,8]");
  // Bit 16 is standard output 0. It is on because of the write to coil 32, although that write
  // passed False.
  EXPECT_EQ(bench.global("b").text, "[True,True,True]");
  // In this map number 12 cannot be read and number 20 below cannot be written. The code of the
  // map reaches the script in both messages.
  EXPECT_EQ(bench.error("  a = read_port_register(12)").message, "read_port_register: Returned MODBUS exception code 2");
  EXPECT_EQ(bench.error("  write_port_register(20, 5)").message,
            "write_port_register: Returned MODBUS exception code 3");

  // A Modbus client reads what the script wrote at its registers and coil,
  // and writes a register the script reads next.
  modbusservertest::RunningServer server{map};
  // The client uses the map's own numbers: the script's register 5 is 5 + 128 = 133, and the 140
  // it writes is the script's register 12. A status of 0 means the client found every expected
  // value.
  const modbusservertest::PeerResult r = modbusservertest::runServerPeer(
      server.port(), [this] { map.publishSnapshot(); },
      {"--expect", "133=1234", "--expect", "131=65534", "--coil", "305=1", "--coil", "16=1", "--write", "140=77"});
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(bench.run("  a = read_register(12)"));
  EXPECT_EQ(bench.global("a").text, "77");
}

class FlagTest : public ::testing::Test, public iotest::SimulatedBench {};

TEST_F(FlagTest, FlagsOutliveTheirProgramAndAreSharedByItsThreads) {
  // The join makes sure the thread has set the flag before the main program reads it.
  ASSERT_TRUE(bench.run(
      "  thread setter():\n"
      "    set_flag(5, True)\n"
      "  end\n"
      "  t = run setter()\n"
      "  join t\n"
      "  a = get_flag(5)"));
  EXPECT_EQ(bench.global("a").text, "True");
  // This is a new program on the same arm, so the True must come from the device and not from
  // anything the first program held.
  ASSERT_TRUE(bench.run("  a = [get_flag(5), get_flag(31), get_flag(0)]"));
  EXPECT_EQ(bench.global("a").text, "[True,False,False]");
  // No sync() is needed here: unlike a digital output, a flag reads back its new value in the
  // cycle of the write.
  ASSERT_TRUE(bench.run("  set_flag(5, False)\n  a = get_flag(5)"));
  EXPECT_EQ(bench.global("a").text, "False");
}

TEST_F(FlagTest, BadNumbersWarnAndCarryOn) {
  utility::LogCapture capture;
  ASSERT_TRUE(bench.run(
      "  set_euromap_output(15, True)\n"
      "  a = [get_flag(32), get_flag(-1), get_euromap_input(20), get_euromap_input(21), get_euromap_output(15), "
      "get_euromap_output(16)]\n"
      "  set_flag(32, True)\n"
      "  set_euromap_output(16, True)\n"
      "  set_euromap_output(-1, True)"));
  // An invalid number reads as False and the script goes on. Input 20 and output 15 are the last
  // valid bits: input 20 is just low, while output 15 reads back the True written above.
  EXPECT_EQ(bench.global("a").text, "[False,False,False,False,True,False]");
  for (const char* line : {"32 is not a valid flag number", "-1 is not a valid flag number",
                           "21 is not a valid euromap input bit number", "16 is not a valid euromap output bit number",
                           "-1 is not a valid euromap output bit number"}) {
    EXPECT_TRUE(capture.contains(line)) << line;
  }
  // The getter and the setter log the same text for flag 32, once each.
  EXPECT_EQ(capture.count("32 is not a valid flag number"), 2u);
  // Three writes asked for True, but only the one to bit 15 was in range, so exactly that bit may
  // be set.
  EXPECT_EQ(sim.device.getEuromapOutputBits(), 1u << 15) << "no other bit was touched";
}

class AnalogTest : public ::testing::Test, public iotest::SimulatedBench {};

TEST_F(AnalogTest, TheSimulatedOutputReportsItsSetpointInTheDomainsUnit) {
  // Output 0 is switched to domain 1, which reports volts, while output 1 stays in its starting
  // domain, which reports amperes.
  ASSERT_TRUE(bench.run(
      "  set_analog_outputdomain(0, 1)\n"
      "  set_analog_out(0, 0.5)\n"
      "  set_standard_analog_out(1, 1.5)\n"
      "  a = [get_analog_out(0), get_standard_analog_out(1)]"));
  const std::vector<double> values = bench.global("a").numbers;
  ASSERT_EQ(values.size(), 2u);
  // The readings are compared as floats with a small tolerance, since the scaling can bring
  // rounding errors. Here 0.5 of 10 V gives 5 V.
  EXPECT_FLOAT_EQ(static_cast<float>(values[0]), 5.0f) << "10 V times the setpoint";
  // The current runs from 4 mA at 0 to 20 mA at 1, so a setpoint of 1.5 gives 0.004 + 0.024 =
  // 0.028 A, beyond the usual top of the range.
  EXPECT_FLOAT_EQ(static_cast<float>(values[1]), static_cast<float>(0.004 + 0.016 * 1.5)) << "unlimited setpoint";
  ASSERT_TRUE(bench.run("  set_analog_inputrange(2, 2)\n  set_standard_analog_input_domain(0, 2)"));
  // Port 2 of the combined numbering is tool input 0, and range 2 maps to domain 0 there.
  EXPECT_EQ(sim.device.getToolAnalogInputDomain(0), 0) << "range 2 of a tool input is the current domain";
  EXPECT_EQ(sim.device.getStandardAnalogInputDomain(0), 2) << "the simulated arm stores any domain";
  // A Bool does not count as a number, so it is refused as a setpoint.
  EXPECT_EQ(bench.error("  set_analog_out(0, True)").id, "type_not_number");
}

TEST_F(AnalogTest, TheSimulatedToolKeepsItsSettings) {
  // Scripts cannot read back the voltage or the serial settings with the builtins used here, so
  // those are checked on the device, and the output mode and the current through the script.
  ASSERT_TRUE(bench.run(
      "  set_tool_voltage(24)\n"
      "  set_tool_digital_output_mode(0, 2)\n"
      "  set_tool_communication(False, 19200, 1, 2, 2.5, 0)\n"
      "  a = [get_tool_digital_output_mode(0), get_tool_current()]"));
  EXPECT_EQ(sim.device.getToolVoltage(), 24);
  EXPECT_EQ(sim.device.getToolCommunicationSettings(), (dev::ToolCommunicationSettings{19200, 1, 2, 2.5f, 0.0f}));
  // Communication was set up with False, so the status is 0 while the record above is stored all
  // the same.
  EXPECT_EQ(sim.device.getToolCommunicationStatus(), 0);
  EXPECT_EQ(bench.global("a").numbers, (std::vector<double>{2, 0}));
}

}  // namespace
