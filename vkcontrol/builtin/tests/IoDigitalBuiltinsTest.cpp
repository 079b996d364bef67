// The digital I/O and input action builtins on the simulated arm: the
// ports each builtin reaches (the combined numbering included), the port
// errors with the number the script passed, the pop order, and the
// input-action flags.

#include <gtest/gtest.h>

#include <string>

#include "utility/Log.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"

namespace {

using iotest::SimulatedBench;

// The bench, its script environment and the simulated arm come from SimulatedBench, and gtest
// builds a new fixture for each test. Levels therefore carry over between the scripts of one test
// but not from one test to the next.
class DigitalIoTest : public ::testing::Test, public SimulatedBench {
 protected:
  simulation_dev::SimulatedIo& io() { return sim.device.io(); }
};

// Each row is run twice, first with True and then with False, so a getter that gave a constant
// answer, or a setter that ignored its value, would fail on one of the two passes.
TEST_F(DigitalIoTest, EachSetterWritesItsPortAndTheGetterReadsItBackAfterTheDeviceCycle) {
  // (setter, getter, port, entry of the simulated I/O table)
  struct Case {
    const char* setter;
    const char* getter;
    int port;
    // The index counts through all three kinds of port: standard ports start at 0, configurable
    // ones at 8 and tool ones at 16. Configurable output 7 is entry 8 + 7 = 15, and combined
    // number 9 is tool port 1, entry 17.
    unsigned entry;
    // Inputs and outputs use the same entry numbers, so the row has to say which of the two levels
    // the test looks up.
    bool output;
  };
  const Case cases[] = {
      {"set_standard_digital_out", "get_standard_digital_out", 3, 3, true},
      {"set_configurable_digital_out", "get_configurable_digital_out", 7, 15, true},
      {"set_tool_digital_out", "get_tool_digital_out", 1, 17, true},
      {"set_digital_out", "get_digital_out", 5, 5, true},
      {"set_digital_out", "get_digital_out", 9, 17, true},  // tool output 1
      {"set_standard_digital_in", "get_standard_digital_in", 0, 0, false},
      {"set_configurable_digital_in", "get_configurable_digital_in", 6, 14, false},
      {"set_tool_digital_in", "get_tool_digital_in", 0, 16, false},
      {"set_digital_in", "get_digital_in", 8, 16, false},  // tool input 0
      {"set_digital_in", "get_digital_in", 2, 2, false},
  };
  for (const Case& c : cases) {
    const std::string p = std::to_string(c.port);
    // The sync() ends the control cycle, which lets the device take up the request before the
    // getter runs. Without it an output getter would still report the level from before the write.
    ASSERT_TRUE(bench.run("  " + std::string(c.setter) + "(" + p + ", True)\n  sync()\n  a = " + c.getter + "(" + p +
                          ")"))
        << c.setter;
    EXPECT_EQ(bench.global("a").text, "True") << c.setter << " " << c.port;
    // Looking at the simulated entry directly catches a setter and a getter that agree with each
    // other but both use the wrong port.
    EXPECT_EQ(c.output ? io().getActualOutput(c.entry) : io().getInput(c.entry), 1) << c.setter << " " << c.port;
    // The arm still holds the True of the run before, so reading False here proves that the write
    // changed the level and that it is not just the starting value.
    ASSERT_TRUE(bench.run("  " + std::string(c.setter) + "(" + p + ", False)\n  sync()\n  a = " + c.getter + "(" + p +
                          ")"));
    EXPECT_EQ(bench.global("a").text, "False") << c.setter << " " << c.port;
  }
}

TEST_F(DigitalIoTest, AnOutputGetterInTheCycleOfTheWriteReportsTheFormerLevel) {
  // There is no sync() between the two statements, so the setter and the getter run in the same
  // control cycle.
  ASSERT_TRUE(bench.run("  set_standard_digital_out(4, True)\n  a = get_standard_digital_out(4)"));
  EXPECT_EQ(bench.global("a").text, "False") << "the device takes the request up in its own cycle";
  // The device has completed its cycle by the time the run returns, so the output is high although
  // the script itself read False.
  EXPECT_EQ(io().getActualOutput(4), 1);
}

// The rows sit just outside the limits: 0 to 7 for standard and configurable ports, 0 to 1 for
// tool ports and 0 to 9 for the combined numbering. The message repeats the number as the script
// wrote it, not a number translated to a port kind.
TEST_F(DigitalIoTest, PortsOutsideTheirRangeRaiseInvalidPortWithTheScriptsNumber) {
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"get_standard_digital_in(8)", "get_standard_digital_in: invalid port number (8)"},
      {"get_standard_digital_out(-1)", "get_standard_digital_out: invalid port number (-1)"},
      {"get_configurable_digital_in(8)", "get_configurable_digital_in: invalid port number (8)"},
      {"get_tool_digital_out(2)", "get_tool_digital_out: invalid port number (2)"},
      {"get_tool_digital_in(-1)", "get_tool_digital_in: invalid port number (-1)"},
      {"get_digital_in(10)", "get_digital_in: invalid port number (10)"},
      {"get_digital_out(-1)", "get_digital_out: invalid port number (-1)"},
      {"set_configurable_digital_out(-1, True)", "set_configurable_digital_out: invalid port number (-1)"},
      {"set_standard_digital_out(8, True)", "set_standard_digital_out: invalid port number (8)"},
      {"set_tool_digital_in(2, True)", "set_tool_digital_in: invalid port number (2)"},
      {"set_digital_out(10, True)", "set_digital_out: invalid port number (10)"},
      {"set_digital_in(-3, True)", "set_digital_in: invalid port number (-3)"},
  };
  for (const auto& c : cases) {
    // Setters can be wrapped in an assignment like the getters, because a setter leaves None as
    // its result.
    const asttest::Error e = bench.error(std::string("  a = ") + c.call);
    EXPECT_EQ(e.id, "invalid_IO_port") << c.call;
    EXPECT_EQ(e.message, c.message) << c.call;
  }
  // Rows such as set_digital_in(-3, True) ask for a high input, so a setter that raised its error
  // only after writing could leave a 1 in one of these entries.
  for (unsigned entry = 0; entry < simulation_dev::SimulatedIo::kDigitalEntries; ++entry) {
    EXPECT_EQ(io().getInput(entry), 0) << "nothing was written: " << entry;
  }
}

TEST_F(DigitalIoTest, TheValueIsPoppedBeforeThePortAndAFloatPortIsTruncated) {
  // An Int is not a Bool: the value's pop fails, the port is never checked.
  EXPECT_EQ(bench.error("  set_standard_digital_out(3, 1)").id, "type_not_bool");
  // Port 99 is invalid as well, yet the type error is the one reported. This fixes the order: the
  // value, as the last argument, is popped and checked first.
  EXPECT_EQ(bench.error("  set_standard_digital_out(99, 1)").id, "type_not_bool");
  io().setInput(2, true);
  // 2.7 becomes port 2, the only input that is high. Rounding would read port 3 and give False.
  ASSERT_TRUE(bench.run("  a = get_standard_digital_in(2.7)"));
  EXPECT_EQ(bench.global("a").text, "True");
  EXPECT_EQ(bench.error("  a = get_standard_digital_in(\"x\")").id, "type_not_int");
}

// Combined numbers 0 to 7 are standard ports, and 8 and 9 go straight on to tool ports 0 and 1.
// Configurable input 0 is high and tool input 0 is low, so a builtin that used 8 directly as a
// table entry would return True for the first element.
TEST_F(DigitalIoTest, NoCombinedNumberReachesAConfigurablePort) {
  io().setInput(simulation_dev::SimulatedIo::kConfigurableBase + 0, true);
  io().setInput(simulation_dev::SimulatedIo::kToolBase + 1, true);
  ASSERT_TRUE(bench.run("  a = [get_digital_in(8), get_digital_in(9)]"));
  EXPECT_EQ(bench.global("a").text, "[False,True]");
}

class InputActionTest : public ::testing::Test, public SimulatedBench {};

TEST_F(InputActionTest, FreedriveSetsAndDefaultClearsTheFlagOfItsInputKind) {
  ASSERT_TRUE(bench.run(
      "  set_standard_digital_input_action(3, \"freedrive\")\n"
      "  set_configurable_digital_input_action(7, \"freedrive\")\n"
      "  set_tool_digital_input_action(1, \"freedrive\")\n"
      "  set_gp_boolean_input_action(127, \"freedrive\")"));
  // The text of a bitset starts with its highest bit, so port 3 of eight shows up as the fifth
  // character, and port 7 below as the first.
  EXPECT_EQ(bench.env.standardActions.to_string(), "00001000");
  EXPECT_EQ(bench.env.configurableActions.to_string(), "10000000");
  EXPECT_EQ(bench.env.toolActions.to_string(), "10");
  EXPECT_TRUE(bench.env.gpBooleanActions.test(127));
  // Port 127 is the last valid one. The count shows that no neighbouring flag was set along with
  // it.
  EXPECT_EQ(bench.env.gpBooleanActions.count(), 1u);

  // A later program finds the actions the last one left, and changes them.
  ASSERT_TRUE(bench.run("  set_standard_digital_input_action(3, \"default\")"));
  // Setting "default" clears the flag of the named port only; the tool flag from the earlier
  // program is still there on the next line.
  EXPECT_TRUE(bench.env.standardActions.none());
  EXPECT_TRUE(bench.env.toolActions.test(1));

  // This one call resets all four kinds. The standard flags are not checked again because the
  // script before has already cleared them.
  ASSERT_TRUE(bench.run("  set_input_actions_to_default()"));
  EXPECT_TRUE(bench.env.configurableActions.none());
  EXPECT_TRUE(bench.env.toolActions.none());
  EXPECT_TRUE(bench.env.gpBooleanActions.none());
}

// The first row has both a bad port and a misspelt name, and the port error wins. The later rows
// use a valid port so that the name is reached: case matters, and a trailing space is not trimmed.
TEST_F(InputActionTest, ThePortIsCheckedBeforeTheActionNameAndNamesMatchExactly) {
  const struct {
    const char* call;
    const char* id;
    const char* message;
  } cases[] = {
      {"set_standard_digital_input_action(8, \"Freedrive\")", "invalid_IO_port",
       "set_standard_digital_input_action: invalid port number (8)"},
      {"set_tool_digital_input_action(2, \"freedrive\")", "invalid_IO_port",
       "set_tool_digital_input_action: invalid port number (2)"},
      {"set_gp_boolean_input_action(128, \"freedrive\")", "invalid_IO_port",
       "set_gp_boolean_input_action: invalid port number (128)"},
      {"set_gp_boolean_input_action(-1, \"freedrive\")", "invalid_IO_port",
       "set_gp_boolean_input_action: invalid port number (-1)"},
      {"set_configurable_digital_input_action(-1, \"default\")", "invalid_IO_port",
       "set_configurable_digital_input_action: invalid port number (-1)"},
      {"set_standard_digital_input_action(0, \"Freedrive\")", "got_an_unexpected_keyword_argument",
       "Type error:  set_standard_digital_input_action() got an unexpected keyword argument 'Freedrive'"},
      {"set_standard_digital_input_action(0, \"freedrive \")", "got_an_unexpected_keyword_argument",
       "Type error:  set_standard_digital_input_action() got an unexpected keyword argument 'freedrive '"},
      // Another type arrives as its printed text.
      {"set_tool_digital_input_action(0, 12)", "got_an_unexpected_keyword_argument",
       "Type error:  set_tool_digital_input_action() got an unexpected keyword argument '12'"},
  };
  for (const auto& c : cases) {
    const asttest::Error e = bench.error(std::string("  ") + c.call);
    EXPECT_EQ(e.id, c.id) << c.call;
    EXPECT_EQ(e.message, c.message) << c.call;
  }
  // Neither the refused ports nor the refused names may leave a flag behind, so all four sets must
  // still be empty after the whole table.
  EXPECT_TRUE(bench.env.standardActions.none());
  EXPECT_TRUE(bench.env.toolActions.none());
  EXPECT_TRUE(bench.env.gpBooleanActions.none());
  EXPECT_TRUE(bench.env.configurableActions.none());
}

}  // namespace
