// The run-state dependent output builtins on the simulated arm: the choices
// 0-7 that scripts store, applied by the run-state table across running,
// not running and aborted at every kind of output and register; the
// combined numbering; the list limits and their errors; the two builtins
// that finish a cycle late; the Euromap choice.

#include <gtest/gtest.h>

#include <string>

#include "utility/Log.h"
#include "vkcontrol/builtin/IoRunStateBuiltins.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"

namespace {

using iotest::RunCondition;

// Fixture that gives each test its own simulated arm and bench. Loading a script replaces only the
// current program, so the choices in the table, the register values and the device outputs left by
// one script still stand for the next one in the same test. Several tests rely on that, and a new
// case has to pick output numbers that earlier steps have not touched.
class RunStateTest : public ::testing::Test, public iotest::SimulatedBench {
 protected:
  simulation_dev::SimulatedIo& io() { return sim.device.io(); }
  runtime::RunStateDependentIO& table() { return bench.env.runStates; }
  vada::GeneralPurposeRegisters& registers() { return bench.env.registers; }
};

// What a choice does to an output in a condition: 1 high, 0 low, -1
// untouched.
int expectedLevel(int choice, RunCondition condition, bool powered) {
  // Choices 6 and 7 depend on the drive power alone, so they are settled before the condition is
  // looked at. Choice 6 gives 1 with power and 0 without, choice 7 the reverse, in all three
  // conditions.
  if (choice == 6) return powered ? 1 : 0;
  if (choice == 7) return powered ? 0 : 1;
  switch (condition) {
    // No choice drives an output low while running: 3 and 5 drive it high, 0, 1, 2 and 4 leave it
    // to the script.
    case RunCondition::Running: return choice == 3 || choice == 5 ? 1 : -1;
    case RunCondition::NotRunning:
      if (choice == 1 || choice == 3) return 0;
      if (choice == 2 || choice == 5) return 1;
      return -1;
    // Choice 2 alone stays high on an abort, and 0 leaves the output as it was. The rest go low:
    // choice 5 is high both running and not running and drops only here, and choice 4 acts in this
    // condition only.
    case RunCondition::Aborted:
      if (choice == 2) return 1;
      return choice == 0 ? -1 : 0;
  }
  return -1;
}

// Runs the script once per choice, then goes through 3 conditions, 2 power states and 2 presets,
// 12 combinations for each of the 8 choices. The inner loops apply the table directly and step no
// script, so a change in an output can come only from the preset or the table.
TEST_F(RunStateTest, EveryChoiceDrivesEveryOutputKindAsTheTableSaysInEachCondition) {
  const RunCondition conditions[] = {RunCondition::Running, RunCondition::NotRunning, RunCondition::Aborted};
  for (int choice = 0; choice <= 7; ++choice) {
    const std::string c = std::to_string(choice);
    // A new capture for each choice keeps the message count below to this one script run.
    utility::LogCapture capture;
    ASSERT_TRUE(bench.run("  set_runstate_standard_digital_output_to_value(1, " + c +
                          ")\n"
                          "  set_runstate_configurable_digital_output_to_value(2, " + c +
                          ")\n"
                          "  set_runstate_tool_digital_output_to_value(1, " + c +
                          ")\n"
                          "  set_runstate_standard_analog_output_to_value(1, " + c +
                          ")\n"
                          "  set_euromap_runstate_dependent_choice(4, " + c +
                          ")\n"
                          "  set_runstate_gp_boolean_output_to_value(5, " + c +
                          ")\n"
                          "  set_runstate_gp_integer_output_to_value(6, " + c +
                          ")\n"
                          "  set_runstate_gp_float_output_to_value(7, " + c + ")"))
        << choice;
    // The tool outputs cannot indicate the drive power.
    const bool toolRefuses = choice == 6 || choice == 7;
    EXPECT_EQ(capture.count("Tool digital output 1 cannot be used as drive power indicator"), toolRefuses ? 1u : 0u);
    for (RunCondition condition : conditions) {
      for (bool powered : {true, false}) {
        // Both presets are needed to tell "untouched" from "driven": with a low preset alone, an
        // output driven low would look the same as one left alone.
        for (bool preset : {false, true}) {
          io().setOutput(1, preset);
          io().setOutput(simulation_dev::SimulatedIo::kConfigurableBase + 2, preset);
          io().setOutput(simulation_dev::SimulatedIo::kToolBase + 1, preset);
          // The analog preset 0.5, like 42 and 0.25 for the registers below, is neither 0 nor 1,
          // so a value written by the table cannot be mistaken for one it left in place.
          sim.device.setStandardAnalogOutput(1, 0.5);
          sim.device.setEuromapOutput(4, preset);
          registers().setOutputBit(5, preset);
          registers().setOutputInt(6, 42);
          registers().setOutputDouble(7, 0.25);
          bench.condition = condition;
          bench.powered = powered;
          // The order matters: presets first, then the table, then the device's receive. The
          // reported outputs read below change only when receive takes the requested ones up.
          bench.applyRunState();
          sim.device.receive();

          const int level = expectedLevel(choice, condition, powered);
          const std::string where = "choice " + c + " condition " + std::to_string(static_cast<int>(condition)) +
                                    (powered ? " powered" : " unpowered") + (preset ? " preset high" : " preset low");
          const int digital = level < 0 ? preset : level;
          EXPECT_EQ(io().getActualOutput(1), digital) << where;
          EXPECT_EQ(io().getActualOutput(simulation_dev::SimulatedIo::kConfigurableBase + 2), digital) << where;
          // The table still holds choice 5 from the previous round when choice 6 is refused for
          // the tool output. Expecting the bare preset in every condition therefore also checks
          // that a refused choice does not leave the earlier one driving.
          const int tool = toolRefuses || level < 0 ? preset : level;
          EXPECT_EQ(io().getActualOutput(simulation_dev::SimulatedIo::kToolBase + 1), tool) << where;
          EXPECT_EQ(sim.device.getEuromapOutput(4), digital == 1) << where;
          EXPECT_EQ(registers().getOutputBit(5), digital == 1) << where;
          EXPECT_EQ(registers().getOutputInt(6), level < 0 ? 42 : level) << where;
          EXPECT_EQ(registers().getOutputDouble(7), level < 0 ? 0.25 : level) << where;
          // Current domain: 4 mA + 16 mA times the setpoint.
          const double setpoint = level < 0 ? 0.5 : level;
          // An untouched output reads 0.004 + 0.016 * 0.5 = 0.012, a high one 0.020 and a low one
          // 0.004. Both sides are narrowed to float so that the comparison tolerates rounding.
          EXPECT_FLOAT_EQ(static_cast<float>(sim.device.getStandardAnalogOutput(1)),
                          static_cast<float>(0.004 + 0.016 * setpoint))
              << where;
        }
      }
    }
  }
}

// The sync() ends the script's cycle after the low write. The table then drives output 3 high and
// the device takes it up, so the read in the following cycle returns True.
TEST_F(RunStateTest, AScriptWriteLastsOnlyUntilTheNextApplicationOfItsCondition) {
  // Choice 3: high while running. The script's own low write is undone by
  // the next cycle's application.
  bench.load(
      "  set_runstate_standard_digital_output_to_value(3, 3)\n"
      "  set_standard_digital_out(3, False)\n"
      "  sync()\n"
      "  a = get_standard_digital_out(3)");
  ASSERT_GT(bench.runToEnd(), 0);
  EXPECT_EQ(bench.global("a").text, "True");
  bench.condition = RunCondition::NotRunning;
  // The program has already ended, but a bench cycle still applies the table, so the changed
  // condition alone pulls the output low.
  bench.cycle();
  EXPECT_EQ(io().getActualOutput(3), 0) << "low once stopped or paused";
}

// The statement after the call sets flag 0, so the cycle in which the flag appears shows when the
// call finished. A count of 1 means both statements ran in the same step; 2 means the call held
// the script until the next cycle.
TEST_F(RunStateTest, TwoBuiltinsFinishOneCycleAfterTheirStart) {
  // (call, cycles until the next statement has run)
  const struct {
    const char* call;
    int cycles;
  } cases[] = {
      {"set_runstate_standard_digital_output_to_value(0, 3)", 1},
      {"set_runstate_output_to_value(0, 3)", 2},
      {"set_runstate_standard_digital_outputs([0])", 1},
      {"set_runstate_tool_digital_outputs([0])", 2},
      {"set_runstate_outputs([0])", 1},
  };
  for (const auto& c : cases) {
    // The device is shared by all cases, so a flag left set by the previous one would end the loop
    // below with a count of 0.
    sim.device.setFlag(0, 0);
    bench.load(std::string("  ") + c.call + "\n  set_flag(0, True)");
    int cycles = 0;
    // The bound of 10 turns a call that never finishes into a failed expectation instead of an
    // endless loop.
    while (sim.device.getFlag(0) == 0 && cycles < 10) {
      bench.cycle();
      ++cycles;
    }
    EXPECT_EQ(cycles, c.cycles) << c.call;
  }
  // The first two cases stored choice 3 for this output. The list builtins take no choice and
  // store 1 for each listed output, which replaces it.
  EXPECT_EQ(table().standardDigitalOutputMode(0), 1);
  EXPECT_EQ(table().toolDigitalOutputMode(0), 1);
}

TEST(RunStateLateFinishTest, UsesTheRestOfItsStartCycleAndFinishesInTheNextStep) {
  // An environment that counts no cycles: the second step finishes.
  iotest::IoEnvironment env;
  builtin::set_runstate_output_to_value b;
  runtime::ValueStack stack("Thread STACK", nullptr, 0x400, false);
  // Arguments are pushed in script order, number then choice. Number 9 of the combined numbering
  // is tool output 1, as 8 and 9 follow the eight standard outputs.
  stack.pushInt(9);
  stack.pushInt(1);
  b.setEnvironment(&env);
  b.popArguments(stack);
  bool finished = true;
  b.init(finished);
  EXPECT_FALSE(finished);
  EXPECT_EQ(env.runStates.toolDigitalOutputMode(1), 1) << "the work is done at the start";
  // The returned value is the time the call used up. Here it takes all 0.0015 s left of its start
  // cycle; the finishing step below returns 0.0 and leaves that whole cycle to the next statement.
  EXPECT_EQ(b.step(0.0015, finished), 0.0015);
  EXPECT_FALSE(finished);
  EXPECT_EQ(b.step(0.002, finished), 0.0);
  EXPECT_TRUE(finished);
  // A counted cycle that has begun finishes the call at its first step.
  b.init(finished);
  // The cycle count moves between init and the first step, so the call sees that its start cycle
  // is over and finishes at once, using no time.
  ++env.cycles;
  EXPECT_EQ(b.step(0.002, finished), 0.0);
  EXPECT_TRUE(finished);
}

// The combined numbers run 0-7 for the standard digital outputs, 8-9 for the tool outputs and
// 10-11 for the analog outputs. So 9 is tool output 1 (9 - 8) and 11 is analog output 1 (11 - 10).
TEST_F(RunStateTest, TheCombinedNumberingAndItsErrors) {
  ASSERT_TRUE(bench.run(
      "  set_runstate_outputs([0, 8, 10])\n"
      "  set_runstate_output_to_value(9, 2)\n"
      "  set_runstate_output_to_value(11, 5)\n"
      "  set_runstate_output_to_value(7, 4)"));
  EXPECT_EQ(table().standardDigitalOutputMode(0), 1);
  EXPECT_EQ(table().toolDigitalOutputMode(0), 1);
  EXPECT_EQ(table().analogOutputMode(0), 1);
  EXPECT_EQ(table().toolDigitalOutputMode(1), 2);
  EXPECT_EQ(table().analogOutputMode(1), 5);
  EXPECT_EQ(table().standardDigitalOutputMode(7), 4);

  // The list is worked through in order without checking it beforehand: 1 is stored, then 12
  // raises the error, and nothing is rolled back.
  asttest::Error e = bench.error("  set_runstate_outputs([1, 12])");
  EXPECT_EQ(e.message, "set_runstate_outputs: invalid port number (12)");
  EXPECT_EQ(table().standardDigitalOutputMode(1), 1) << "the entries before the bad one are stored";
  // A negative entry reaches the tool setter, which refuses it silently.
  EXPECT_EQ(bench.error("  set_runstate_outputs([-1, 2])").id, "none");
  // The refused -1 does not stop the list; the entry after it is still stored.
  EXPECT_EQ(table().standardDigitalOutputMode(2), 1);

  // Thirteen entries are one more than the 12 combined numbers. All are the valid number 3, so the
  // limit counts entries, not distinct outputs, and it is checked before anything is stored.
  e = bench.error("  set_runstate_outputs([3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3])");
  EXPECT_EQ(e.id, "invalid_IO_port_list_length");
  EXPECT_EQ(e.message, "set_runstate_outputs: port list too long");
  EXPECT_EQ(table().standardDigitalOutputMode(3), 0) << "nothing stored";

  // With a single number, -1 is a script error, unlike the -1 inside a list above.
  for (const char* call : {"set_runstate_output_to_value(12, 1)", "set_runstate_output_to_value(-1, 1)"}) {
    EXPECT_EQ(bench.error(std::string("  ") + call).id, "invalid_IO_port") << call;
  }
}

// The standard, tool and analog lists drop a number outside their range and let the script run on,
// while the configurable list stops it with an error.
TEST_F(RunStateTest, ListBuiltinsDropOrRefuseOutOfRangeEntries) {
  ASSERT_TRUE(bench.run(
      "  set_runstate_standard_digital_outputs([2, 9])\n"
      "  set_runstate_tool_digital_outputs([1, 5])\n"
      "  set_runstate_standard_analog_outputs([1, -1])"));
  EXPECT_EQ(table().standardDigitalOutputMode(2), 1);
  EXPECT_EQ(table().toolDigitalOutputMode(1), 1);
  EXPECT_EQ(table().analogOutputMode(1), 1);

  asttest::Error e = bench.error("  set_runstate_configurable_digital_outputs([1, 9])");
  EXPECT_EQ(e.id, "configurableOutputInUseForSafety2");
  EXPECT_EQ(e.message,
            "set_runstate_configurable_digital_outputs: Cannot write one of the configurable outputs, since it is used "
            "for safety purposes");
  EXPECT_EQ(table().configurableDigitalOutputMode(1), 1) << "stored before the refusal";

  const struct {
    const char* call;
    const char* message;
  } tooLong[] = {
      {"set_runstate_standard_digital_outputs([0, 1, 2, 3, 4, 5, 6, 7, 0])",
       "set_runstate_standard_digital_outputs: port list too long"},
      {"set_runstate_tool_digital_outputs([0, 1, 0])", "set_runstate_tool_digital_outputs: port list too long"},
      {"set_runstate_standard_analog_outputs([0, 0, 0])", "set_runstate_standard_analog_outputs: port list too long"},
      {"set_runstate_configurable_digital_outputs([0, 1, 2, 3, 4, 5, 6, 7, 0])",
       "set_runstate_configurable_digital_outputs: port list too long"},
  };
  // Each list is one entry over its limit: 8 for the standard and configurable outputs, 2 for the
  // tool and analog outputs.
  for (const auto& c : tooLong) EXPECT_EQ(bench.error(std::string("  ") + c.call).message, c.message) << c.call;
  // Output 0 is in the refused lists and had no choice before, so a 0 here shows that the length
  // is checked ahead of the first store.
  EXPECT_EQ(table().standardDigitalOutputMode(0), 0);
  EXPECT_EQ(table().configurableDigitalOutputMode(0), 0);
}

// A bad number is a script error from the builtin, but a bad choice is only logged by the table
// and the script continues. Most numbers tried are the first ones past the end: 8, 2, 128 and 48.
TEST_F(RunStateTest, ValueBuiltinsCheckTheirNumberAndTheTableTheChoice) {
  const struct {
    const char* call;
    const char* message;
  } errors[] = {
      {"set_runstate_standard_digital_output_to_value(8, 1)",
       "set_runstate_standard_digital_output_to_value: invalid port number (8)"},
      {"set_runstate_configurable_digital_output_to_value(-1, 1)",
       "set_runstate_configurable_digital_output_to_value: invalid port number (-1)"},
      {"set_runstate_tool_digital_output_to_value(2, 1)",
       "set_runstate_tool_digital_output_to_value: invalid port number (2)"},
      {"set_runstate_standard_analog_output_to_value(2, 1)",
       "set_runstate_standard_analog_output_to_value: invalid port number (2)"},
      {"set_runstate_gp_boolean_output_to_value(128, 1)",
       "set_runstate_gp_boolean_output_to_value: invalid port number (128)"},
      {"set_runstate_gp_boolean_output_to_value(-1, 1)",
       "set_runstate_gp_boolean_output_to_value: invalid port number (-1)"},
      {"set_runstate_gp_integer_output_to_value(48, 1)",
       "set_runstate_gp_integer_output_to_value: invalid port number (48)"},
      {"set_runstate_gp_float_output_to_value(48, 1)", "set_runstate_gp_float_output_to_value: invalid port number (48)"},
  };
  for (const auto& c : errors) EXPECT_EQ(bench.error(std::string("  ") + c.call).message, c.message) << c.call;

  utility::LogCapture capture;
  ASSERT_TRUE(bench.run(
      "  set_runstate_standard_digital_output_to_value(3, 5)\n"
      "  set_runstate_standard_digital_output_to_value(3, 9)\n"
      "  set_runstate_gp_integer_output_to_value(47, -1)"));
  // The unknown choice 9 does not keep the 5 stored just before it; the output falls back to 0 and
  // is no longer driven.
  EXPECT_EQ(table().standardDigitalOutputMode(3), 0);
  EXPECT_EQ(table().integerRegisterMode(47), 0);
  EXPECT_TRUE(capture.contains("RunStateDependentIO::determineRunstateOutputType error. Unknown state type specified (9)"));
  EXPECT_TRUE(capture.contains("RunStateDependentIO::determineRunstateOutputType error. Unknown state type specified (-1)"));
}

// Keyword names are part of the script interface and differ between builtins: the integer one
// takes outputNumber, the boolean and Euromap ones outputs_number. Making them uniform would break
// scripts that use them.
TEST_F(RunStateTest, KeywordNamesOfTheValueBuiltins) {
  ASSERT_TRUE(bench.run(
      "  set_runstate_gp_integer_output_to_value(outputNumber=5, runstateDependentChoice=2)\n"
      "  set_runstate_gp_boolean_output_to_value(outputs_number=6, runstateDependentChoice=3)\n"
      "  set_euromap_runstate_dependent_choice(outputs_number=2, runstate_choice=4)"));
  EXPECT_EQ(table().integerRegisterMode(5), 2);
  EXPECT_EQ(table().booleanRegisterMode(6), 3);
  EXPECT_EQ(table().euromapOutputMode(2), 4);
  // The float builtin refuses outputs_number, the name its boolean counterpart accepts.
  EXPECT_EQ(bench.error("  set_runstate_gp_float_output_to_value(outputs_number=5, runstateDependentChoice=2)").id,
            "got_an_unexpected_keyword_argument");
}

TEST_F(RunStateTest, ResetFreesTheRegistersOnlyAndKeepsTheirValues) {
  ASSERT_TRUE(bench.run(
      "  set_runstate_gp_boolean_output_to_value(0, 2)\n"
      "  set_runstate_gp_integer_output_to_value(47, 2)\n"
      "  set_runstate_gp_float_output_to_value(3, 2)\n"
      "  set_runstate_standard_digital_output_to_value(0, 2)\n"
      "  write_output_integer_register(47, 9)"));
  // Choice 2 leaves outputs alone while running, so the script's 9 stood until now. This cycle
  // applies the choice and overwrites it with 1.
  bench.condition = RunCondition::NotRunning;
  bench.cycle();
  EXPECT_EQ(registers().getOutputInt(47), 1);
  // The condition is still not running while this script executes, so the table is applied after
  // each of its cycles. The new 9 and False can last only if the reset has freed both registers.
  ASSERT_TRUE(bench.run(
      "  reset_runstate_gp()\n"
      "  write_output_integer_register(47, 9)\n"
      "  write_output_boolean_register(0, False)"));
  bench.cycle();
  EXPECT_EQ(registers().getOutputInt(47), 9) << "no longer driven";
  EXPECT_FALSE(registers().getOutputBit(0));
  EXPECT_EQ(table().standardDigitalOutputMode(0), 2) << "the digital outputs keep their choices";
  EXPECT_EQ(io().getActualOutput(0), 1);
}

// Numbers 16 and -1 lie outside the 16 Euromap outputs, yet the script runs to its end, so neither
// raises an error.
TEST_F(RunStateTest, TheEuromapChoiceIsStoredUncheckedByTheBuiltin) {
  utility::LogCapture capture;
  ASSERT_TRUE(bench.run(
      "  set_euromap_runstate_dependent_choice(3, 2)\n"
      "  set_euromap_runstate_dependent_choice(16, 1)\n"
      "  set_euromap_runstate_dependent_choice(-1, 1)\n"
      "  set_euromap_runstate_dependent_choice(15, 9)"));
  EXPECT_EQ(table().euromapOutputMode(3), 2);
  EXPECT_EQ(table().euromapOutputMode(15), 0);
  EXPECT_EQ(capture.count("Unknown state type specified (9)"), 1u);
  // Looking at every other output shows that the out-of-range numbers did not land on a valid one,
  // for instance 16 wrapping round to 0 or -1 to 15.
  for (int i = 0; i < 16; ++i) {
    if (i != 3) {
      EXPECT_EQ(table().euromapOutputMode(i), 0) << i;
    }
  }
  bench.condition = RunCondition::NotRunning;
  bench.cycle();
  EXPECT_TRUE(sim.device.getEuromapOutput(3));
}

}  // namespace
