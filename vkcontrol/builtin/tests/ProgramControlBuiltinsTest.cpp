// The program-control, assertion, motion-version and simulation builtins
// compiled and run in scripts on an environment that records the protective
// stops, the messages, the device faults and the settings they reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "errorcodes/ErrorBase.h"
#include "message/KeyMessage.h"
#include "message/TextMessage.h"
#include "message/VarMessage.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/ProgramControlBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/motion_control/IJointPositionDeviationHandler.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"

namespace {

// Runs short scripts against an environment whose stop, queue and device interfaces record what
// the builtins ask for. The ProgramControl fixture wraps each body into a program, runs it and
// gives back global `a` or the error. The recorders live as long as the fixture, so several
// scripts in one test add to the same lists, and a test indexes or clears them accordingly.
// Builtins that hold the program are run with a limit on the cycles, since they would not end by
// themselves.
class RecordingStop : public runtime::IProtectiveStop {
 public:
  // Copies the numbers out of the error, which is only borrowed for the call, so they can be
  // checked after the script has ended.
  void protectiveStop(const errorcodes::ErrorBase& error, bool stopProgram) override {
    stops.push_back({error.getCode(), error.getSubCode(), stopProgram});
  }
  void unlockProtectiveStop() override {}
  struct Stop {
    std::uint32_t code, subCode;
    bool stopProgram;
  };
  std::vector<Stop> stops;
};

// Sorts messages by type into lists of text. Setting full makes both recording paths report
// failure, but they differ in whether the message is still recorded.
class RecordingQueue : public runtime::IRuntimeMessageQueue {
 public:
  bool push(const message::RobotDriverMessage&) override { return true; }
  // Records first and looks at full afterwards, so a test can read the text of a message whose
  // push was reported as failed.
  bool pushWithoutListener(const message::Message& m) override {
    // The cast gives null for other message types; those are accepted without leaving a trace.
    if (const auto* text = dynamic_cast<const message::TextMessage*>(&m)) texts.push_back(text->getText());
    if (dynamic_cast<const message::KeyMessage*>(&m) != nullptr) ++keys;
    return !full;
  }
  bool pushLowPriority(const message::Message& m) override {
    // Unlike pushWithoutListener, a full queue refuses here before anything is recorded.
    if (full) return false;
    if (const auto* text = dynamic_cast<const message::TextMessage*>(&m)) lowTexts.push_back(text->getText());
    if (const auto* var = dynamic_cast<const message::VarMessage*>(&m)) {
      // Joined as name=value with the value as the message carries it: a string keeps its quotes
      // (tool="gripper"), a number has none (n=7).
      vars.push_back(std::string(var->getName()) + "=" + var->getValue());
    }
    return true;
  }
  std::vector<std::string> texts;
  std::vector<std::string> lowTexts;
  std::vector<std::string> vars;
  int keys = 0;
  bool full = false;
};

class ControlEnvironment : public builtintest::TimerEnvironment {
 public:
  runtime::IProtectiveStop* getProtectiveStop() override { return &stop; }
  runtime::ErrorCodeMessageHandler* getErrorCodeMessageHandler() override { return &errorCodes; }
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return &messages; }
  dev::IRobotDevice* getRobotDevice() override { return &device; }
  // Stores the version that getMotionVersion returns, so a version set by one script is seen by
  // the next one run on this environment.
  void setMotionVersion(std::uint32_t v) override { motionVersion = v; }
  std::uint32_t getMotionVersion() override { return motionVersion; }
  bool isSimulated() override { return simulated; }
  void setPositionDeviationWarningEnabled(bool e) override { warningEnabled = e; }
  void setPositionDeviationWarningThreshold(double t) override { warningThreshold = t; }

  RecordingStop stop;
  // Must stay declared before errorCodes, which takes its address: members are built in this order
  // and destroyed in reverse.
  vmtest::FakePauseCallback pauses;
  runtime::ErrorCodeMessageHandler errorCodes{&pauses};
  RecordingQueue messages;
  // NiceMock keeps calls without an expectation silent, so an unwanted fault shows up only where a
  // test has set an expectation for it.
  testing::NiceMock<dev::MockRobotDevice> device;
  std::uint32_t motionVersion = 2;
  bool simulated = false;
  bool warningEnabled = false;
  double warningThreshold = 1.0;
};

// The builtin test scripts on this environment.
struct ProgramControl : testing::Test {
  // The compiler's backend is a global setting that points into this fixture, so the destructor
  // must reset it before the member goes away.
  ProgramControl() { compiler::setCompilerBackend(&backend); }
  ~ProgramControl() override { compiler::setCompilerBackend(nullptr); }

  // The body is pasted into a function definition, so its lines must bring their own indentation
  // of two spaces.
  compiler::ProgramPtr compile(const std::string& body) {
    return compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared, nullptr, 1);
  }
  // Reads `a` after the run, which is why bodies tested only for their side effects end in `a =
  // 1`. That assignment also shows that the program got past the builtin.
  builtintest::Value run(const std::string& body) {
    compiler::ProgramPtr program = compile(body);
    EXPECT_TRUE(cgtest::runToEnd(*program, environment)) << body;
    return builtintest::valueOf(*program, "a");
  }
  builtintest::Value eval(const std::string& expression) { return run("  a = " + expression); }
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = compile(body);
      cgtest::runToEnd(*program, environment);
    });
  }
  ControlEnvironment& env() { return environment; }

  compiler::SyntaxTreeBackend backend;
  builtin::BuiltinFactory factory;
  vmtest::FakeSharedVariables shared;
  ControlEnvironment environment;
};

// Without arguments the stop has code 209, sub-code 0 and leaves the program running. The
// arguments come as stop flag, code, sub-code.
TEST_F(ProgramControl, ProtectiveStop) {
  run("  protective_stop()\n  a = 1");
  run("  protective_stop(True, 210, 3)\n  a = 1");
  ASSERT_EQ(2u, env().stop.stops.size());
  EXPECT_EQ(209u, env().stop.stops[0].code);
  EXPECT_EQ(0u, env().stop.stops[0].subCode);
  EXPECT_FALSE(env().stop.stops[0].stopProgram);
  EXPECT_EQ(210u, env().stop.stops[1].code);
  EXPECT_EQ(3u, env().stop.stops[1].subCode);
  EXPECT_TRUE(env().stop.stops[1].stopProgram);
}

TEST_F(ProgramControl, PositionDeviationWarningThresholds) {
  EXPECT_EQ(1.0, run("  position_deviation_warning(True, 1.0)\n  a = 1").number);
  EXPECT_TRUE(env().warningEnabled);
  EXPECT_EQ(1.0, env().warningThreshold);
  run("  position_deviation_warning(False)\n  a = 1");
  EXPECT_FALSE(env().warningEnabled);
  // Leaving out the threshold sets 0.8, even when the warning is switched off, instead of keeping
  // the earlier 1.0.
  EXPECT_DOUBLE_EQ(0.8, env().warningThreshold);
  run("  position_deviation_warning(True, 1e-15)\n  a = 1");
  EXPECT_DOUBLE_EQ(1e-15, env().warningThreshold);
  // The bounds lie close to the accepted values: 1.0 passes and 1.5 does not, 1e-15 passes and
  // about 6.7e-16 does not. The limits are given as text so that the script holds exactly these
  // digits.
  for (const char* refused : {"0.0", "1.5", "6.661338147750939e-16"}) {
    const asttest::Error e = error(std::string("  position_deviation_warning(True, ") + refused + ")");
    EXPECT_EQ("argument_out_of_range", e.id) << refused;
    EXPECT_NE(std::string::npos, e.message.find("'threshold'")) << e.message;
  }
}

TEST_F(ProgramControl, PauseOnErrorCode) {
  run("  pause_on_error_code(10)\n  pause_on_error_code(11, 3)\n  a = 1");
  // Code 10 was requested without a sub-code and so matches sub-code 7. Code 11 was requested with
  // sub-code 3, so 2 is ignored and 3 pauses, which makes two pauses.
  env().errorCodes.pauseIfRequested(10, 7);
  env().errorCodes.pauseIfRequested(11, 2);
  env().errorCodes.pauseIfRequested(11, 3);
  EXPECT_EQ(2u, env().pauses.kinds.size());
  const asttest::Error e = error("  pause_on_error_code(10.0)");
  EXPECT_EQ("type_not_int", e.id);
  EXPECT_NE(std::string::npos, e.message.find("Float")) << e.message;
  // A full list refuses even a code it holds.
  for (std::int32_t code = 12; code < 110; ++code) env().errorCodes.enablePauseOnErrorCode(code);
  // Codes 12 to 109 are 98 entries, and with 10 and 11 from the script that makes 100. The refusal
  // below says nothing unless the list is full.
  ASSERT_TRUE(env().errorCodes.isFull());
  const asttest::Error full = error("  pause_on_error_code(10)");
  EXPECT_NE(std::string::npos, full.message.find("Number of active error codes exceeds limit")) << full.message;
}

TEST_F(ProgramControl, Assertions) {
  utility::LogCapture log;
  // Times(0) makes a fault call fail the test, which the NiceMock alone would let pass.
  EXPECT_CALL(env().device, fault(testing::_, testing::_, testing::_)).Times(0);
  EXPECT_EQ(1.0, run("  assert(True)\n  a = 1").number);
  EXPECT_TRUE(env().messages.texts.empty());
  // Checks the expectation of no fault at this point and drops it, so the next one starts on its
  // own.
  testing::Mock::VerifyAndClearExpectations(&env().device);

  // A false assertion tells the user, faults the robot with C208A0 and holds
  // the program: the statement after it never runs.
  EXPECT_CALL(env().device, fault(253, 208, 0)).Times(1);
  compiler::ProgramPtr program = compile("  a = 0\n  assert(False, \"tool %s missing\")\n  a = 1");
  // Using up all 50 cycles means the program was still holding when the limit was reached.
  EXPECT_EQ(50, builtintest::cyclesToEnd(*program, env(), 50));
  EXPECT_EQ(0.0, builtintest::valueOf(*program, "a").number);
  ASSERT_EQ(1u, env().messages.texts.size());
  // The script's text is passed on as it is: the %s is not treated as a format.
  EXPECT_EQ("Assert failed: tool %s missing", env().messages.texts[0]);
  EXPECT_TRUE(log.contains("Assert failed: tool %s missing"));

  // gmock tries the newest matching expectation first, so this one takes the fault of the second
  // program and the earlier one keeps its single call.
  EXPECT_CALL(env().device, fault(253, 208, 0)).Times(1);
  env().messages.full = true;
  compiler::ProgramPtr plain = compile("  assert(False)");
  builtintest::cyclesToEnd(*plain, env(), 3);
  // Without a message argument the text has no colon and nothing after it. The fault is expected
  // although the queue is full.
  EXPECT_EQ("Assert failed", env().messages.texts.back());
  EXPECT_TRUE(log.contains("Failed to push assertion message as the queue was full."));
}

TEST_F(ProgramControl, PowerdownNeverReturns) {
  compiler::ProgramPtr program = compile("  a = 0\n  powerdown()\n  a = 1");
  EXPECT_EQ(20, builtintest::cyclesToEnd(*program, env(), 20));
  EXPECT_EQ(0.0, builtintest::valueOf(*program, "a").number);
  // One key message in 20 cycles: the request is sent once and not repeated while the program
  // holds.
  EXPECT_EQ(1, env().messages.keys);
}

TEST_F(ProgramControl, MotionVersionAndSimulation) {
  EXPECT_EQ(2.0, eval("motion_version_get()").number);
  run("  motion_version_set(1)\n  a = 1");
  EXPECT_EQ(1u, env().motionVersion);
  // Read by a newly compiled program, so the version has to come from the environment and not from
  // the program that set it.
  EXPECT_EQ(1.0, eval("motion_version_get()").number);
  for (const char* refused : {"0", "3", "-1"}) {
    const asttest::Error e = error(std::string("  motion_version_set(") + refused + ")");
    EXPECT_EQ("invalid_argument_value", e.id) << refused;
  }
  EXPECT_EQ("False", eval("in_simulation_mode()").text);
  env().simulated = true;
  EXPECT_EQ("True", eval("in_simulation_mode()").text);
}

}  // namespace

namespace {

// The counter goes 1, 2, 3: the jump is taken at 1 and 2 and skipped at 3, where the program ends.
TEST_F(ProgramControl, JumpToLabel) {
  EXPECT_EQ(3.0, run("  a = 0\n  $ 1 \"again\"\n  a = a + 1\n  if a < 3:\n    jump_to_label(1)\n  end").number);
  // A jump to an unknown label compiles; the error comes only when the jump runs.
  compiler::ProgramPtr missing = compile("  a = 0\n  $ 1 \"here\"\n  jump_to_label(9)\n  a = 1");
  try {
    cgtest::runToEnd(*missing, env());
    // Without this, a run that throws nothing would pass the test unnoticed.
    ADD_FAILURE() << "no error for a missing label";
  } catch (const std::exception& e) {
    // The script thread reports the builtin's error as a program error.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("jumpToLabel: Could not find label 9")) << e.what();
  }
}

}  // namespace

namespace {

// The optional third argument is the allowed difference: 1 and 2 pass with 1.5. It does not excuse
// lists of different length, which fail even with 10. Without it, poses 0.001 apart are already
// unequal.
TEST_F(ProgramControl, AssertEquals) {
  struct Case {
    const char* call;
    bool passes;
  };
  const Case cases[] = {
      {"assert_equals(1, 1.0)", true},
      {"assert_equals(1, 2)", false},
      {"assert_equals(1, 2, 1.5)", true},
      {"assert_equals(1.0, 1.05, 0.1)", true},
      {"assert_equals(1.0, 1.2, 0.1)", false},
      {"assert_equals(p[0, 0, 0.001, 0, 0, 0], p[0, 0, 0, 0, 0, 0], 0.002)", true},
      {"assert_equals(p[0, 0, 0.001, 0, 0, 0], p[0, 0, 0, 0, 0, 0])", false},
      {"assert_equals([1, 2], [1, 2, 3], 10)", false},
      {"assert_equals([], [])", true},
      {"assert_equals([1.0, 2.0], [1.01, 2.0], 0.1)", true},
      {"assert_equals(\"a\", \"a\")", true},
      {"assert_equals(True, False)", false},
  };
  for (const Case& c : cases) {
    // The recorder is shared by all cases, so it is emptied to make the message count below belong
    // to this case alone.
    env().messages.texts.clear();
    if (!c.passes) EXPECT_CALL(env().device, fault(253, 208, 0)).Times(1);
    compiler::ProgramPtr program = compile(std::string("  a = 0\n  ") + c.call + "\n  a = 1");
    // A failed assertion holds the program, so the run is capped at 5 cycles; `a` stays 0 if the
    // call was not passed.
    builtintest::cyclesToEnd(*program, env(), 5);
    EXPECT_EQ(c.passes ? 1.0 : 0.0, builtintest::valueOf(*program, "a").number) << c.call;
    EXPECT_EQ(c.passes ? 0u : 1u, env().messages.texts.size()) << c.call;
    // Settles the fault expectation per case, so a missing fault is reported with its own case and
    // not at the end of the test.
    testing::Mock::VerifyAndClearExpectations(&env().device);
  }
  EXPECT_CALL(env().device, fault(253, 208, 0)).Times(1);
  compiler::ProgramPtr program = compile("  assert_equals(1, 2)");
  builtintest::cyclesToEnd(*program, env(), 3);
  EXPECT_EQ("Assert failed: First value was 1 but second was 2", env().messages.texts.back());
  // Operands of different kinds are a script error, while unequal values lead to a message and a
  // fault. The type of the first operand is the one expected.
  const asttest::Error e = error("  assert_equals(1, p[0, 0, 0, 0, 0, 0])");
  EXPECT_EQ("type_mismatch", e.id);
  EXPECT_NE(std::string::npos, e.message.find("'Int' but found 'Pose'")) << e.message;
}

}  // namespace

namespace {

class RecordingInjecter : public motion_control::IJointPositionDeviationProtectiveStopInjecter {
 public:
  void injectProtectiveStop(std::int32_t joint, std::uint64_t cycle) override { injected.push_back({joint, cycle}); }
  std::vector<std::pair<std::int32_t, std::uint64_t>> injected;
};

TEST_F(ProgramControl, PositionDeviationProtectiveStop) {
  RecordingInjecter injecter;
  // Built by hand with the recording injecter and called directly, with the joint index pushed on
  // the stack as its argument.
  builtin::position_deviation_protective_stop accepted(&injecter);
  runtime::ValueStack stack("Thread STACK", nullptr, 0x400, false);
  stack.pushInt(5);
  builtintest::callBuiltin(accepted, stack, env());
  ASSERT_EQ(1u, injecter.injected.size());
  EXPECT_EQ(5, injecter.injected[0].first);
  // The stop is asked for in the cycle after the current one.
  EXPECT_EQ(env().getCycleCount() + 1, injecter.injected[0].second);
  // Index 5 was accepted above, while 6 and -1 are refused. These go through a compiled script, so
  // the argument error is checked as a script sees it.
  for (const char* refused : {"6", "-1"}) {
    const asttest::Error e = error(std::string("  position_deviation_protective_stop(") + refused + ")");
    EXPECT_EQ("invalid_argument_value", e.id) << refused;
    EXPECT_NE(std::string::npos, e.message.find("'joint_index'")) << e.message;
  }
}

}  // namespace

namespace {

TEST_F(ProgramControl, MessageBuiltins) {
  utility::LogCapture log;
  run("  textmsg(\"speed \", 5)\n  textmsg(\"done\")\n  varmsg(\"tool\", \"gripper\")\n  varmsg(\"n\", 7)\n"
      "  debugmsg(\"%s%n%d\")\n  a = 1");
  // The parts of textmsg are joined without a separator, so the space in "speed 5" comes from the
  // script. They arrive on the low-priority path, not in texts.
  EXPECT_EQ((std::vector<std::string>{"speed 5", "done"}), env().messages.lowTexts);
  EXPECT_EQ((std::vector<std::string>{"tool=\"gripper\"", "n=7"}), env().messages.vars);
  // A script text is never a format: it reaches the log as it is, in red.
  EXPECT_TRUE(log.contains("\x1b[0;31m%s%n%d\x1b[0m"));
  // From here on the queue refuses, and both textmsg and varmsg end the script with an error
  // instead of dropping the message silently.
  env().messages.full = true;
  EXPECT_NE(std::string::npos, error("  textmsg(\"x\")").message.find("Too many textmsg sent.")) ;
  EXPECT_NE(std::string::npos, error("  varmsg(\"x\", 1)").message.find("Queue full when pushing varmsg."));
  // halt_popup ends the program through an error of its own, user_halt, which carries the reason.
  // It does so here even though the queue is still full.
  const asttest::Error halted = error("  halt_popup(\"door open\")");
  EXPECT_EQ("user_halt", halted.id);
  EXPECT_NE(std::string::npos, halted.message.find("Program halted. Reason:<p>door open.")) << halted.message;
}

}  // namespace
