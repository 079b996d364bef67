// The I/O builtins against a recording device with the real arm's answers:
// refused requests (the warnings, and the safety refusal of a configurable
// output), negative read answers, the exact values handed over (analog
// setpoints and domains, the tool's serial settings record, the base
// light's colour words), and no device call at all when an argument fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"

namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

// Scripts run against a mock, so each test decides what the arm answers and checks which calls it
// receives. The expectations are verified when the mock is destroyed at the end of the test, and
// the log capture shows the refusals that raise no script error.
class RealArmIoTest : public ::testing::Test {
 protected:
  // The whole text and the level must both match. A line that only contains the wanted text, or
  // has it at another level, does not count.
  bool logged(const std::string& line, int level = utility::LOG_WARNING) const {
    for (const auto& e : capture.entries()) {
      if (e.text == line && e.level == level) return true;
    }
    return false;
  }

  // The device must be declared before the bench, which is built on it: members are constructed in
  // this order and destroyed in reverse. NiceMock lets calls without an expectation pass quietly
  // with their default answer.
  NiceMock<dev::MockRobotDevice> device;
  iotest::Bench bench{device};
  utility::LogCapture capture;
};

// A refused write is not a script error: the program runs to its end, the builtin yields None and
// the log names the builtin the script called, even when a combined number led to another device
// call.
TEST_F(RealArmIoTest, RefusedWritesLogWithTheBuiltinsNameAndPushNone) {
  // The real arm answers -1 to every input write.
  ON_CALL(device, setStandardDigitalInput(_, _)).WillByDefault(Return(-1));
  ON_CALL(device, setToolDigitalInput(_, _)).WillByDefault(Return(-1));
  ON_CALL(device, setToolDigitalOutput(_, _)).WillByDefault(Return(-1));
  ON_CALL(device, setConfigurableDigitalOutput(_, _)).WillByDefault(Return(-1));
  // These expectations give no action of their own, so they take the -1 from the ON_CALL lines
  // above. Each also demands exactly one call with these arguments.
  EXPECT_CALL(device, setStandardDigitalInput(0u, true));
  // Combined input 8 arrives as tool input 0.
  EXPECT_CALL(device, setToolDigitalInput(0u, true));
  // Combined output 9 arrives as tool output 1.
  EXPECT_CALL(device, setToolDigitalOutput(1u, false));
  EXPECT_CALL(device, setConfigurableDigitalOutput(2u, true));
  ASSERT_TRUE(bench.run(
      "  a = set_standard_digital_in(0, True)\n"
      "  set_digital_in(8, True)\n"
      "  set_digital_out(9, False)\n"
      "  set_configurable_digital_out(2, True)"));
  EXPECT_EQ(bench.global("a").type, "None");
  EXPECT_TRUE(logged("Could not apply: set_standard_digital_in"));
  EXPECT_TRUE(logged("Could not apply: set_digital_in"));
  // This message has "Warning: " as part of its text, unlike its neighbours. The comparison is
  // exact, so the prefix has to be spelled out here.
  EXPECT_TRUE(logged("Warning: Could not apply: set_digital_out"));
  EXPECT_TRUE(logged("Could not apply: set_configurable_digital_out"));
}

TEST_F(RealArmIoTest, AConfigurableOutputUsedForSafetyRaisesAndNegativeReadsAreInvalidPorts) {
  // Only port 3 answers -2. For a configurable output this code means the port is taken by a
  // safety function, and the builtin turns it into an error of its own instead of the usual
  // warning.
  ON_CALL(device, setConfigurableDigitalOutput(3u, _)).WillByDefault(Return(-2));
  asttest::Error e = bench.error("  set_configurable_digital_out(3, True)");
  EXPECT_EQ(e.id, "configurableOutputInUseForSafety");
  EXPECT_EQ(e.message, "set_configurable_digital_out: Cannot write configurable output (3), since it is used for safety "
                       "purposes");
  // -2 from any other setter is a plain refusal.
  ON_CALL(device, setStandardDigitalOutput(_, _)).WillByDefault(Return(-2));
  // The id "none" stands for a script that ended without an error, so the same -2 leads to no more
  // than the warning checked below.
  EXPECT_EQ(bench.error("  set_standard_digital_out(3, True)").id, "none");
  EXPECT_TRUE(logged("Could not apply: set_standard_digital_out"));

  // The exception of a negative answer carries the combined number.
  ON_CALL(device, getToolDigitalInput(1u)).WillByDefault(Return(-1));
  // Number 9 passes the builtin's own range check and becomes tool input 1. The device's -1 then
  // raises the error, which must name 9 and not 1.
  e = bench.error("  a = get_digital_in(9)");
  EXPECT_EQ(e.message, "get_digital_in: invalid port number (9)");
  // Port 0 lies within the range, so the invalid port error here can only come from the device's
  // answer.
  ON_CALL(device, getConfigurableDigitalOutput(_)).WillByDefault(Return(-1));
  EXPECT_EQ(bench.error("  a = get_configurable_digital_out(0)").message,
            "get_configurable_digital_out: invalid port number (0)");
}

TEST_F(RealArmIoTest, NoArgumentErrorReachesTheDevice) {
  // A StrictMock fails the test on any call that was not expected, so the loops below need no
  // expectations. It gets a bench of its own because the fixture's device would let such calls
  // pass.
  StrictMock<dev::MockRobotDevice> strict;
  iotest::Bench strictBench(strict);
  const char* calls[] = {
      "get_standard_digital_in(8)",           "set_tool_digital_out(2, True)",
      "set_digital_in(10, True)",             "get_analog_in(4)",
      "set_analog_out(2, 0.5)",               "set_analog_inputrange(5, 7)",
      "set_analog_inputrange(0, 1)",          "set_standard_analog_input_domain(2, 0)",
      "set_tool_voltage(5)",                  "set_tool_digital_output_mode(2, 0)",
      "get_tool_digital_output_mode(-1)",     "set_tool_output_mode(2)",
      "set_tool_communication(True, 4800, 7, 1, 1.5, 3.5)",
      "set_tool_communication(False, 115200, 0, 1, 1.5, 41)",
      "set_baselight_solid(0, -1, 300)",
  };
  for (const char* call : calls) {
    // Only the presence of an error matters here.
    EXPECT_NE(strictBench.error(std::string("  ") + call).id, "none") << call;
  }
  // Flags and Euromap bits out of range only warn.
  for (const char* call : {"a = get_flag(32)", "set_flag(-1, True)", "a = get_euromap_input(21)",
                           "set_euromap_output(16, True)", "a = get_euromap_output(-1)", "set_baselight_mode(3)"}) {
    // These scripts must finish normally, and the strict device still proves that the bad number
    // was never passed on. The numbers lie just outside flags 0 to 31, Euromap inputs 0 to 20 and
    // outputs 0 to 15.
    EXPECT_EQ(strictBench.error(std::string("  ") + call).id, "none") << call;
  }
}

TEST_F(RealArmIoTest, AnalogSetpointsAndDomainsReachTheDeviceUnchanged) {
  {
    // While this object lives, the expectations join one sequence, so the device calls must come
    // in the order of the script. The block ends the sequence before the later expectations are
    // made.
    InSequence order;
    // Setpoints above 1 and below 0 are passed on as they are. The builtin neither clamps nor
    // refuses them, and leaves the decision to the device.
    EXPECT_CALL(device, setStandardAnalogOutput(0u, 1.5)).WillOnce(Return(0));
    EXPECT_CALL(device, setStandardAnalogOutput(1u, -0.2)).WillOnce(Return(-1));
    EXPECT_CALL(device, setStandardAnalogInputDomain(0u, 2)).WillOnce(Return(-1));
    EXPECT_CALL(device, setToolAnalogInputDomain(1u, 0)).WillOnce(Return(0));
    EXPECT_CALL(device, setStandardAnalogOutputDomain(1u, 1)).WillOnce(Return(0));
  }
  ASSERT_TRUE(bench.run(
      "  set_analog_out(0, 1.5)\n"
      "  set_standard_analog_out(1, -0.2)\n"
      "  set_standard_analog_input_domain(0, 2)\n"
      "  set_tool_analog_input_domain(1, 0)\n"
      "  set_analog_outputdomain(1, 1)"));
  EXPECT_TRUE(logged("Could not apply: set_standard_analog_out"));
  EXPECT_TRUE(logged("Could not apply: set_standard_analog_input_domain"));
  // Two of the five calls were answered with -1, and the count shows that the three accepted ones
  // logged no refusal.
  EXPECT_EQ(capture.count("Could not apply"), 2u);

  ON_CALL(device, getStandardAnalogInput(1u)).WillByDefault(Return(7.25));
  ON_CALL(device, getToolAnalogInput(0u)).WillByDefault(Return(0.0125));
  ON_CALL(device, getToolAnalogInput(1u)).WillByDefault(Return(0.004));
  ON_CALL(device, getStandardAnalogOutput(1u)).WillByDefault(Return(3.5));
  ASSERT_TRUE(bench.run(
      "  a = [get_analog_in(1), get_analog_in(2), get_analog_in(3), get_standard_analog_in(1), "
      "get_tool_analog_in(0), get_analog_out(1), get_standard_analog_out(1)]"));
  // Combined analog inputs 0 and 1 are the standard ones, 2 and 3 are tool inputs 0 and 1. So
  // get_analog_in(2) gives 0.0125 and get_analog_in(3) gives 0.004. The comparison is exact, which
  // means the readings must not be rounded on the way.
  EXPECT_EQ(bench.global("a").numbers, (std::vector<double>{7.25, 0.0125, 0.004, 7.25, 0.0125, 3.5, 3.5}));
  // These are the first numbers past each range: 0 to 3 for the combined inputs, 0 to 1 for tool
  // inputs and for outputs.
  for (const char* call : {"get_analog_in(4)", "get_analog_in(-1)", "get_tool_analog_in(2)", "get_analog_out(2)"}) {
    const asttest::Error e = bench.error(std::string("  a = ") + call);
    EXPECT_EQ(e.id, "invalid_IO_port") << call;
  }
}

// The meaning of a range depends on the port. On ports 0 and 1, ranges 0 and 2 give domain 1 and
// range 1 is an error. On ports 2 and 3, ranges 0 and 1 give domain 1 and range 2 gives domain 0.
TEST_F(RealArmIoTest, InputRangesTranslateIntoDomainsAndRangeZeroWarnsOncePerObject) {
  // (port, range): the device call, or the error.
  {
    InSequence order;
    EXPECT_CALL(device, setStandardAnalogInputDomain(0u, 1)).Times(2);  // range 0 twice, one object
    EXPECT_CALL(device, setStandardAnalogInputDomain(1u, 1));           // range 2
    // Ports 2 and 3 lose their offset of 2 on the way to the device, so port 2 is tool input 0.
    EXPECT_CALL(device, setToolAnalogInputDomain(0u, 1));               // port 2, range 0
    EXPECT_CALL(device, setToolAnalogInputDomain(1u, 1));               // port 3, range 1
    EXPECT_CALL(device, setToolAnalogInputDomain(0u, 0));               // port 2, range 2
  }
  ASSERT_TRUE(bench.run(
      "  i = 0\n"
      "  while i < 2:\n"
      "    set_analog_inputrange(0, 0)\n"
      "    i = i + 1\n"
      "  end\n"
      "  set_analog_inputrange(1, 2)\n"
      "  set_analog_inputrange(2, 0)\n"
      "  set_analog_inputrange(3, 1)\n"
      "  set_analog_inputrange(2, 2)"));
  // A program holds one object per builtin: the warning comes once in it,
  // and again from the next program's object.
  const std::string line = "Input range 0 now maps to 0 to 10V instead in set_analog_inputrange";
  // The program used range 0 three times, twice in the loop and once on port 2, yet the line was
  // logged once.
  EXPECT_EQ(capture.count(line), 1u);
  // The earlier expectation for this same call was used up by the first program. gmock tries the
  // newest expectation first, so this one takes the call of the next script.
  EXPECT_CALL(device, setToolAnalogInputDomain(1u, 1));
  ASSERT_TRUE(bench.run("  set_analog_inputrange(3, 0)"));
  EXPECT_EQ(capture.count(line), 2u);

  const struct {
    const char* call;
    const char* message;
  } errors[] = {
      {"set_analog_inputrange(0, 1)", "set_analog_inputrange: invalid domain specified (1)"},
      {"set_analog_inputrange(1, 3)", "set_analog_inputrange: invalid domain specified (3)"},
      {"set_analog_inputrange(0, -2)", "set_analog_inputrange: invalid domain specified (-2)"},
      {"set_analog_inputrange(2, 3)", "set_analog_inputrange: invalid domain specified (3)"},
      {"set_analog_inputrange(3, -1)", "set_analog_inputrange: invalid domain specified (-1)"},
      {"set_analog_inputrange(5, 7)", "set_analog_inputrange: invalid port number (5)"},
      {"set_analog_inputrange(-1, 0)", "set_analog_inputrange: invalid port number (-1)"},
  };
  // In the row (5, 7) both arguments are bad and the port is reported, so the port is checked
  // before the range. The other messages carry the script's range, not the domain it would map to.
  for (const auto& c : errors) EXPECT_EQ(bench.error(std::string("  ") + c.call).message, c.message) << c.call;
}

// Each tool builtin is checked on the exact values it hands over, and then on which argument it
// blames when one or more of them are bad.
TEST_F(RealArmIoTest, ToolSettingsAreCheckedInOrderAndHandedOverAsOneRecord) {
  {
    InSequence order;
    EXPECT_CALL(device, setToolVoltage(12));
    EXPECT_CALL(device, setToolOutputMode(1));
    EXPECT_CALL(device, setToolDigitalOutputMode(1, 3));
    // The script's numbers are narrowed to float in the record. 1.5, 3.5 and 40 are exact in
    // float, so the records can be compared for equality.
    EXPECT_CALL(device, setToolCommunicationSettings(dev::ToolCommunicationSettings{115200, 0, 1, 1.5f, 3.5f}));
    // The settings go out before the switch, so the device already has them when communication is
    // enabled.
    EXPECT_CALL(device, setToolCommunicationEnabled(1));
    // Passing False still sends the full record before switching off. The values 40 and 0 show
    // that the upper idle limit is included and that TxIdleChars may be zero, while RxIdleChars of
    // 0.5 is refused below.
    EXPECT_CALL(device, setToolCommunicationSettings(dev::ToolCommunicationSettings{9600, 2, 2, 40.0f, 0.0f}));
    EXPECT_CALL(device, setToolCommunicationEnabled(0));
  }
  ON_CALL(device, getToolOutputCurrent()).WillByDefault(Return(0.25));
  ON_CALL(device, getToolOutputMode()).WillByDefault(Return(1));
  ON_CALL(device, getToolDigitalOutputMode(1)).WillByDefault(Return(2));
  ASSERT_TRUE(bench.run(
      "  set_tool_voltage(12)\n"
      "  set_tool_output_mode(1)\n"
      "  set_tool_digital_output_mode(1, 3)\n"
      "  set_tool_communication(True, 115200, 0, 1, 1.5, 3.5)\n"
      "  set_tool_communication(False, 9600, 2, 2, 40, 0)\n"
      "  a = [get_tool_current(), get_tool_output_mode(), get_tool_digital_output_mode(1)]"));
  // Integer and floating-point answers end up in one list of numbers, so the modes are compared as
  // doubles too.
  EXPECT_EQ(bench.global("a").numbers, (std::vector<double>{0.25, 1, 2}));

  const struct {
    const char* call;
    const char* id;
    const char* message;
  } errors[] = {
      {"set_tool_voltage(5)", "set_tool_voltage_value", "set_tool_voltage: Tool voltage must be either 0, 12 or 24 V"},
      {"set_tool_voltage(-12)", "set_tool_voltage_value", "set_tool_voltage: Tool voltage must be either 0, 12 or 24 V"},
      {"set_tool_output_mode(-1)", "invalid_argument_value",
       "Function 'set_tool_output_mode' argument 'Mode' has invalid value ('-1')"},
      {"set_tool_digital_output_mode(2, 0)", "invalid_argument_value",
       "Function 'set_tool_digital_output_mode' argument 'Mode' has invalid value ('0')"},
      {"set_tool_digital_output_mode(2, 3)", "invalid_argument_value",
       "Function 'set_tool_digital_output_mode' argument 'Pin' has invalid value ('2')"},
      {"a = get_tool_digital_output_mode(-1)", "invalid_argument_value",
       "Function 'get_tool_digital_output_mode' argument 'Pin' has invalid value ('-1')"},
      {"set_tool_communication(True, 4800, 7, 1, 1.5, 3.5)", "invalid_argument_value",
       "Function 'set_tool_communication' argument 'BaudRate' has invalid value ('4800')"},
      {"set_tool_communication(True, 115200, 3, 1, 1.5, 3.5)", "invalid_argument_value",
       "Function 'set_tool_communication' argument 'Parity' has invalid value ('3')"},
      {"set_tool_communication(True, 115200, 0, 0, 1.5, 3.5)", "invalid_argument_value",
       "Function 'set_tool_communication' argument 'StopBits' has invalid value ('0')"},
      {"set_tool_communication(True, 115200, 0, 1, 0.5, 3.5)", "argument_out_of_range",
       "Runtime error: Function 'set_tool_communication' argument 'RxIdleChars' out of range with value: '0.5'"},
      {"set_tool_communication(True, 115200, 0, 1, 1.5, 41)", "argument_out_of_range",
       "Runtime error: Function 'set_tool_communication' argument 'TxIdleChars' out of range with value: '41'"},
      {"set_tool_communication(True, 115200, 0, 1, 1000000, 3.5)", "argument_out_of_range",
       "Runtime error: Function 'set_tool_communication' argument 'RxIdleChars' out of range with value: '1e+06'"},
  };
  // Rows with two bad arguments fix the order of the checks: set_tool_digital_output_mode(2, 0)
  // blames the mode before the pin, and a call with baud rate 4800 and parity 7 blames the baud
  // rate. The number in the text uses the short form, so 1000000 appears as 1e+06.
  for (const auto& c : errors) {
    const asttest::Error e = bench.error(std::string("  ") + c.call);
    EXPECT_EQ(e.id, c.id) << c.call;
    EXPECT_EQ(e.message, c.message) << c.call;
  }
}

// Every ordered comparison with NaN is false, so a check that only asks whether the value is below
// the minimum or above the maximum would let it through.
TEST_F(RealArmIoTest, ANaNIdleCharacterCountFailsItsRange) {
  // The fixture's NiceMock would accept these calls silently, so their absence has to be demanded
  // explicitly.
  EXPECT_CALL(device, setToolCommunicationSettings(_)).Times(0);
  EXPECT_CALL(device, setToolCommunicationEnabled(_)).Times(0);
  for (const char* args : {"nan, 3.5", "1.5, nan"}) {
    // The script makes its own NaN: 1e308 * 10 overflows to infinity, and infinity minus infinity
    // is not a number.
    const asttest::Error e = bench.error("  inf = 1e308 * 10\n  nan = inf - inf\n  set_tool_communication(True, 115200, 0, 1, " +
                                         std::string(args) + ")");
    EXPECT_EQ(e.id, "argument_out_of_range") << args;
    // A NaN may be printed with a minus sign in front, so only its end and the closing quote are
    // looked for.
    EXPECT_NE(e.message.find("nan'"), std::string::npos) << e.message;
  }
}

TEST_F(RealArmIoTest, BaseLightColourWordsAndModes) {
  // Builds the expected record from a colour word, with the second field always 0.
  auto colour = [](std::uint32_t word) { return dev::BaseLightSetting{word, 0}; };
  {
    InSequence order;
    // The first channel goes into the lowest byte: 10 is 0x0A, 20 is 0x14 and 30 is 0x1E, which
    // makes 0x001E140A.
    EXPECT_CALL(device, setBaseLightSetting1(colour(0x001E140Au)));  // solid 10, 20, 30: bytes r, g, b, 0
    // Only set_baselight_solid selects its mode after sending the colour; the three
    // set_baselight_color calls send a colour word alone.
    EXPECT_CALL(device, setBaseLightSelection(1));
    EXPECT_CALL(device, setBaseLightSetting1(colour(0x00030201u)));  // color 1, 2, 3 (b defaults to 0)
    EXPECT_CALL(device, setBaseLightSetting1(colour(0x04030201u)));  // color y, r, g, b
    // 300 is 0x12C, and only its low byte 0x2C is kept, so nothing spills into the next channel.
    // set_baselight_solid refuses such a value instead, as the table below shows.
    EXPECT_CALL(device, setBaseLightSetting1(colour(0x00002C00u)));  // 300 cut to 44 in byte 1
    EXPECT_CALL(device, setBaseLightSelection(0));
    EXPECT_CALL(device, setBaseLightSelection(2));
    EXPECT_CALL(device, setBaseLightSelection(2));
  }
  ASSERT_TRUE(bench.run(
      "  set_baselight_solid(10, 20, 30)\n"
      "  set_baselight_color(1, 2, 3)\n"
      "  set_baselight_color(1, 2, 3, 4)\n"
      "  set_baselight_color(0, 300, 0, 0)\n"
      "  set_baselight_off()\n"
      "  set_baselight_iec()\n"
      "  set_baselight_mode(2)\n"
      "  set_baselight_mode(3)\n"
      "  set_baselight_mode(-1)"));
  // The bad modes may not reach the device either: once a mock method has expectations, a call
  // that matches none of them fails the test.
  EXPECT_TRUE(logged("Received invalid light mode: 3"));
  EXPECT_TRUE(logged("Received invalid light mode: -1"));

  const struct {
    const char* call;
    const char* message;
  } errors[] = {
      {"set_baselight_solid(256, 0, 0)",
       "Runtime error: Function 'set_baselight_solid' argument 'r' out of range with value: '256'"},
      {"set_baselight_solid(0, -1, 300)",
       "Runtime error: Function 'set_baselight_solid' argument 'g' out of range with value: '-1'"},
      {"set_baselight_solid(0, 0, 300)",
       "Runtime error: Function 'set_baselight_solid' argument 'b' out of range with value: '300'"},
  };
  // With g = -1 and b = 300 the message names g, so the channels are checked from left to right.
  // 256 is the first value above a byte.
  for (const auto& c : errors) EXPECT_EQ(bench.error(std::string("  ") + c.call).message, c.message) << c.call;
}

}  // namespace
