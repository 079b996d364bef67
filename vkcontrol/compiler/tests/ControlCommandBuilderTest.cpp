/*
 * Turns command lines into command objects and compares them, rendered as text, with tables of
 * expected results. Most tests go through the full path of lexer, grammar and builder; some hand
 * the builder nodes made by hand, to reach cases the grammar does not produce. The argument
 * conversions are also called directly. The last test runs commands through executors installed
 * for the whole process, so it has to install them before use and take them out again at the end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "CommandTestSupport.h"
#include "FrontEndTestSupport.h"
#include "utility/Log.h"

namespace {

using cmdtest::built;

// One line and its rendered command. Fields that are zero, false or empty are left out of the
// rendering: "reply boolean 7 False" shows no b, and "clear failed brake x" shows no i1. A row
// therefore cannot tell an argument of 0 from one that was not set.
struct Row {
  const char* line;
  const char* command;  // cmdtest::render
};

// Line -> command kind and fields, one row per command and the argument
// forms that matter.
const Row kRows[] = {
    {"set real", "SET_REAL"},
    {"set sim", "SET_SIM"},
    {"set speed 0.5", "SET_SPEED d=0.5"},
    {"set speed 1", "SET_SPEED d=1"},
    {"set speed_limit - 0.25", "SET_SPEED_LIMIT d=-0.25"},
    {"set robotmode run", "SET_ROBOTMODE_RUN"},
    {"run program", "RUN"},
    {"stop program", "STOP"},
    {"pause program", "PAUSE"},
    {"resume program", "RESUME"},
    {"power on", "POWER_ON"},
    {"power off", "POWER_OFF"},
    {"power off brake failure", "POWER_OFF_BRAKE_FAILURE"},
    {"dh load", "DH_LOAD"},
    {"dh save", "DH_SAVE"},
    {"dh set status 4", "DH_SET_STATUS i1=4"},
    {"dh set checksum 3 12345", "DH_SET_CHECKSUM i1=3 i2=12345"},
    // The joint of these three goes to the second integer.
    {"dh set value 2 -0.0001", "DH_SET_VALUE i2=2 d=-0.0001"},
    {"dh offset 4 0.25", "DH_OFFSET i2=4 d=0.25"},
    {"zero joint 3", "ZERO_JOINTS i2=3"},
    {"save and shutdown", "SAVE_AND_POWER_DOWN"},
    {"set all joints to zero", "ZERO_ALL_JOINTS"},
    {"quit", "QUIT"},
    {"reply integer 5 -7", "REPLY_INTEGER i1=5 i2=-7"},
    {"reply boolean 7 True", "REPLY_BOOLEAN i1=7 b"},
    {"reply boolean 7 False", "REPLY_BOOLEAN i1=7"},
    {"reply float 7 2.5e3", "REPLY_FLOAT i1=7 d=2500"},
    {"reply string 7 \"hello world\"", "REPLY_STRING i1=7 t=\"hello world\""},
    // The raw reply text keeps its carriage return.
    {"reply string 7 hello world\r", "REPLY_STRING i1=7 t=\"hello world\\r\""},
    {"reply pose 3 0.1 0.2 0.3 0 0 -1.57", "REPLY_POSE i1=3 v=[0.1 0.2 0.3 0 0 -1.57]"},
    {"reply jointvector 4 1 2 3 4 5 6", "REPLY_JOINTVECTOR i1=4 v=[1 2 3 4 5 6]"},
    {"reply popup 9", "REPLY_POPUP i1=9"},
    {"set teach mode enabled True", "TEACH_ENABLE"},
    {"set teach mode enabled False", "TEACH_DISABLE"},
    {"set freedrive mode True", "SET_FREEDRIVE b"},
    {"set freedrive mode False", "SET_FREEDRIVE"},
    {"set unlock protective", "UNLOCK_PROTECTIVE_STOP"},
    {"dovetail fault 2", "DOVETAIL_SAFETY_MISMATCH"},
    {"confirm user safety parameters", "CONFIRM_USER_SAFETY_PARAMETERS"},
    {"restart safety", "RESTART_SCB"},
    {"set operational mode running", "OPERATIONAL_MODE_RUNNING"},
    {"set operational mode programming", "OPERATIONAL_MODE_PROGRAMMING"},
    {"set operational mode disabled", "OPERATIONAL_MODE_DISABLED"},
    // File names lose their line ends.
    {"upload ft calibration /data/cal.txt\r", "UPLOAD_FT_CALIBRATION t=\"/data/cal.txt\""},
    {"upload ft compensation /data/comp.txt", "UPLOAD_FT_COMPENSATION t=\"/data/comp.txt\""},
    {"verify ft calibration /data/cal 2.txt\r", "VERIFY_FT_CALIBRATION t=\"/data/cal 2.txt\""},
    {"breakpoint add 12 \"a label\"", "BREAKPOINT_ADD i1=12 t=\"a label\""},
    {"breakpoint remove 12 \"a label\"", "BREAKPOINT_REMOVE i1=12 t=\"a label\""},
    {"breakpoint clear", "BREAKPOINT_CLEAR"},
    {"step", "STEP"},
    {"laf disable", "SET_LOCK_AXES_FREEDRIVE laf"},
    {"laf tcp", "SET_LOCK_AXES_FREEDRIVE laf"},
    {"laf enable 1 0 1 0 0 0 tcp", "SET_LOCK_AXES_FREEDRIVE b t=\"tcp\" v=[1 0 1 0 0 0] laf"},
    {"laf enable 0 1 0 0 0 1 0.1 0 0.2 0 0 -1.57",
     "SET_LOCK_AXES_FREEDRIVE b v=[0 1 0 0 0 1] laf f=[0.1 0 0.2 0 0 -1.57]"},
    {"set firmwarepath /opt/fw\r\n", "SET_FIRMWARE_PATH t=\"/opt/fw\""},
    {"get motor constants /tmp/m.txt", "GET_MOTOR_CONSTANTS t=\"/tmp/m.txt\""},
    {"set robotarm serial 2019300123\r", "SET_ROBOTARM_SERIAL t=\"2019300123\""},
    {"reset tp_usb", "RESET_TP_USB"},
    {"clear failed brake 5", "CLEAR_FAILED_BRAKE i1=5"},
    // Arguments that do not convert give 0.
    {"clear failed brake x", "CLEAR_FAILED_BRAKE"},
    {"clear failed brake 5x", "CLEAR_FAILED_BRAKE i1=5"},
    // Node numbers: decimal, or hexadecimal with a lower-case 0x only.
    {"delete bootloader certificate 26", "DELETE_BOOTLOADER_CERTIFICATE i1=26"},
    {"delete bootloader certificate 0x1A", "DELETE_BOOTLOADER_CERTIFICATE i1=26"},
    {"delete bootloader certificate 0X1A", "DELETE_BOOTLOADER_CERTIFICATE"},
    {"set bootloader certificate 3 /tmp/c.pem", "SET_BOOTLOADER_CERTIFICATE i1=3 t=\"/tmp/c.pem\""},
    {"set bootloader certificate 0x1f /tmp/c.pem\r", "SET_BOOTLOADER_CERTIFICATE i1=31 t=\"/tmp/c.pem\""},
    // 32-bit saturation of every integer.
    {"reply integer 2147483648 -2147483649", "REPLY_INTEGER i1=2147483647 i2=-2147483648"},
    {"zero joint 99999999999999999999", "ZERO_JOINTS i2=2147483647"},
    {"delete bootloader certificate 0x7fffffff", "DELETE_BOOTLOADER_CERTIFICATE i1=2147483647"},
    {"delete bootloader certificate 0x100000000", "DELETE_BOOTLOADER_CERTIFICATE i1=2147483647"},
    // A real beyond the range of a double is infinite, not the largest double.
    {"dh set value 3 1e999", "DH_SET_VALUE i2=3 d=inf"},
    {"dh offset 3 -1e999", "DH_OFFSET i2=3 d=-inf"},
    {"dh offset 3 1e308", "DH_OFFSET i2=3 d=1e+308"},
};

TEST(ControlCommandBuilderTest, EveryLineBuildsItsKindAndFields) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.line);
    std::string command;
    // Catching here lets a refused line fail with its own message while the loop goes on to the
    // next row.
    const fetest::Thrown t = fetest::thrown([&] { command = built(row.line); });
    EXPECT_EQ(t.kind, "none") << t.message;
    EXPECT_EQ(command, row.command);
  }
}

// These lines pass the grammar, and it is the builder that gives up: it logs one error and returns
// null instead of throwing. A caller has to handle both outcomes, since text the grammar refuses
// does throw.
TEST(ControlCommandBuilderTest, CommandsThatCannotBeBuiltAreNullWithTheirLogLine) {
  struct Null {
    const char* line;
    const char* log;
  };
  // In the first five rows the number in the log is the rule id of the node, 1000, which the
  // grammar gives a command whose trailing text is absent. The dovetail rows log the converted
  // argument instead, sign included.
  const Null rows[] = {
      {"set firmwarepath", "build_control_command() Error! 1000"},
      {"set firmwarepath   ", "build_control_command() Error! 1000"},
      {"upload ft calibration", "build_control_command() Error! 1000"},
      {"get motor constants", "build_control_command() Error! 1000"},
      {"clear failed brake", "build_control_command() Error! 1000"},
      {"dovetail fault 3", "Dovetail fault, unknown argument type: 3"},
      {"dovetail fault -2", "Dovetail fault, unknown argument type: -2"},
  };
  for (const Null& row : rows) {
    SCOPED_TRACE(row.line);
    // A fresh capture per row keeps the entry count at one; a shared one would add up over the
    // rows.
    utility::LogCapture capture;
    EXPECT_EQ(built(row.line), "null");
    const auto entries = capture.entries();
    // Has to stop the test on failure, because the next lines index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, utility::LOG_ERROR);
    EXPECT_EQ(entries[0].text, row.log);
  }
}

// A command node built by hand, as no line of the grammar gives it.
std::unique_ptr<compiler::VkTreeNode> node(std::uint32_t ruleId, std::vector<const char*> args) {
  auto command = std::make_unique<compiler::VkTreeNode>();
  command->setRuleId(ruleId);
  for (const char* a : args) {
    compiler::TreeNodeData d;
    // Arguments get the rule id of their command, as they do in most trees the grammar builds.
    d.ruleId = ruleId;
    d.text = a;
    command->addChild(std::make_unique<compiler::VkTreeNode>(d));
  }
  return command;
}

TEST(ControlCommandBuilderTest, TheBuilderRefusesUnknownRulesAndLockCountsAndSelectsNoEffectForOtherWords) {
  // The command ids in use run from 1 to 19 and from 21 to 50. These values probe below the range,
  // the gap at 20, just past the end, and the id for an absent trailing text.
  for (std::uint32_t rule : {0u, 20u, 51u, 1000u}) {
    utility::LogCapture capture;
    EXPECT_EQ(compiler::build_control_command(*node(rule, {})), nullptr) << rule;
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"build_control_command() Error! " + std::to_string(rule)});
  }
  // The lock command comes with 1 argument (disable or tcp), 8 (enable, six axes, tcp) or 13
  // (enable, six axes, six numbers of a frame). The counts tried are the direct neighbours of
  // these three, so a loosened check on any of them shows up.
  for (std::size_t count : {0u, 2u, 7u, 9u, 12u, 14u}) {
    utility::LogCapture capture;
    EXPECT_EQ(compiler::build_control_command(*node(42, std::vector<const char*>(count, "1"))), nullptr);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"set_lock_axes_freedrive, unknown argument count: " + std::to_string(count)});
  }
  // Words the grammar does not let through give a command without effect.
  struct Word {
    std::uint32_t rule;
    std::vector<const char*> args;
  };
  // The rule ids are known here but the words, or their number, are not. An example is rule 10
  // with "off" and "brake" alone, where the grammar gives one argument or three.
  const Word words[] = {{5, {"idle"}},   {10, {"up"}},     {10, {"off", "brake"}}, {10, {"off", "x", "failure"}},
                        {29, {"maybe"}}, {35, {"broken"}}, {10, {}}};
  for (const Word& w : words) {
    auto c = compiler::build_control_command(*node(w.rule, w.args));
    ASSERT_NE(c, nullptr) << w.rule;
    // Unlike an unknown rule, an unknown word still gives an object. Its kind stays -1, which
    // hasEffect rejects, so executing it does nothing.
    EXPECT_EQ(c->kind, -1) << w.rule;
    EXPECT_FALSE(runtime::ControlCommand::hasEffect(c->kind));
  }
  // Missing arguments read as empty texts: zeros.
  EXPECT_EQ(cmdtest::render(compiler::build_control_command(*node(26, {"3"})).get()), "REPLY_POSE i1=3");
}

TEST(ControlCommandBuilderTest, TextConversions) {
  struct Int {
    const char* text;
    std::int32_t plain;
    std::int32_t orHex;
  };
  // Both conversions skip leading blanks, stop at the first character that does not fit and clamp
  // to 32 bits. They differ on the prefix: for "0x1A" the plain one reads the 0 and stops at the
  // x, while the other gives 1 * 16 + 10 = 26. "0x80000000" is one more than INT_MAX and is
  // clamped to it.
  const Int ints[] = {
      {"42", 42, 42},           {"  -7 rest", -7, -7},        {"+3", 3, 3},          {"x", 0, 0},
      {"", 0, 0},               {"0x1A", 0, 26},              {"0X1A", 0, 0},        {"0x", 0, 0},
      {"0", 0, 0},              {"0xff /a/b", 0, 255},        {"12abc", 12, 12},     {"-2147483648", INT_MIN, INT_MIN},
      {"2147483648", INT_MAX, INT_MAX}, {"-2147483649", INT_MIN, INT_MIN}, {"0x80000000", 0, INT_MAX},
  };
  for (const Int& i : ints) {
    EXPECT_EQ(compiler::argInt(i.text), i.plain) << i.text;
    EXPECT_EQ(compiler::argIntOrHex(i.text), i.orHex) << i.text;
  }
  // Compared exactly on purpose: the conversion has to give the same double as the compiler does
  // for the literal.
  EXPECT_EQ(compiler::argReal("0.5"), 0.5);
  EXPECT_EQ(compiler::argReal(" -1e-3x"), -1e-3);
  EXPECT_EQ(compiler::argReal("abc"), 0.0);
  EXPECT_EQ(compiler::argReal(""), 0.0);
  // Line ends are removed wherever they stand, not just at the end of the text.
  EXPECT_EQ(compiler::argPlainText("a\r\nb\rc\n"), "abc");
}

// For refused text the entry point throws, and the error keeps the kind and message the lexer or
// grammar gave it. An empty line is an error too, not a null command.
TEST(ControlCommandBuilderTest, GrammarErrorsPassThroughTheEntryPoint) {
  EXPECT_EQ(fetest::thrown([] { compiler::parseControlCommand("hello there"); }).message,
            "Syntax error: Not a known Control Command.");
  EXPECT_EQ(fetest::thrown([] { compiler::parseControlCommand("run"); }).message, "Syntax error on line 1: run");
  EXPECT_EQ(fetest::thrown([] { compiler::parseControlCommand("quit \"x"); }).kind, "lexer");
  EXPECT_EQ(fetest::thrown([] { compiler::parseControlCommand(""); }).message,
            "Syntax error on line 1: Line is empty");
}

TEST(ControlCommandBuilderTest, ConcurrentCallsShareNothing) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so it is not reallocated while they run. Each thread writes
  // only its own element and needs no lock; a vector<bool> would not do, as its elements share
  // bytes.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the thread
    // runs.
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 200; ++i) {
        const std::string line = "reply integer " + std::to_string(t) + " " + std::to_string(i);
        auto c = compiler::parseControlCommand(line);
        if (c && c->kind == runtime::control_command::REPLY_INTEGER && c->intArg1 == t && c->intArg2 == i) ++good[t];
      }
    });
  }
  // The counters may be read only after the joins, which make the threads' writes visible here.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 200));
}

namespace executed {
// Lives at namespace scope because the executors are plain functions and cannot capture a local
// list.
std::vector<std::string> calls;
std::string run(runtime::RuntimeMachine&, const runtime::ControlCommand& c) {
  // The prefix records which of the two executors was reached, so a command sent to the wrong one
  // changes the final list.
  calls.push_back(std::string("base ") + runtime::control_command::kindName(c.kind));
  return std::string("told ") + runtime::control_command::kindName(c.kind);
}
std::string laf(runtime::RuntimeMachine&, const runtime::ControlCommandLaf& c) {
  calls.push_back("laf " + c.text);
  return {};
}
}  // namespace executed

TEST(ControlCommandBuilderTest, ExecuteGoesToTheInstalledExecutorsForKindsWithAnEffect) {
  // The executors get the machine handed through; it is never touched here.
  alignas(8) unsigned char storage[8] = {};
  auto& machine = *reinterpret_cast<runtime::RuntimeMachine*>(storage);
  // The list outlives a single run of the test, so entries from a repeated run have to go first.
  executed::calls.clear();
  // Nothing installed: nothing happens.
  compiler::parseControlCommand("run program")->execute(machine);
  EXPECT_TRUE(executed::calls.empty());
  runtime::setControlCommandExecutors(&executed::run, &executed::laf);
  // Kept in a variable because its notice is read after execution; the other commands are
  // temporaries.
  const std::unique_ptr<runtime::ControlCommand> run = compiler::parseControlCommand("run program");
  run->execute(machine);
  // What the executor returns is what the sender is told.
  EXPECT_EQ(run->notice, "told RUN");
  compiler::parseControlCommand("laf enable 1 1 1 1 1 1 tcp")->execute(machine);
  // This kind and the next three have no effect. They are run with the executors installed, so
  // their absence from the final list shows that the kind filter stopped them.
  runtime::ControlCommand(-1).execute(machine);
  runtime::ControlCommand(3).execute(machine);
  runtime::ControlCommand(57).execute(machine);
  runtime::ControlCommand(48).execute(machine);
  runtime::ControlCommandLaf other;
  // The object is of the lock type but its kind is QUIT. It ends up as "base QUIT", so the
  // executor is chosen by kind and not by the C++ type.
  other.kind = runtime::control_command::QUIT;
  other.execute(machine);
  // The executors are shared by the process. Left installed, they would also run for commands
  // executed by later tests.
  runtime::setControlCommandExecutors(nullptr, nullptr);
  EXPECT_EQ(executed::calls, (std::vector<std::string>{"base RUN", "laf tcp", "base QUIT"}));
}

}  // namespace
