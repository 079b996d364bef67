// Script-file mode: the loader's line handling against a recording program
// hand-over, and a script with a joint move fed to the runtime machine on
// the simulated arm of the sample configuration.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/ScriptFileLoader.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace {

using Result = runtime::ScriptFileLoader::Result;

// Records every program handed over.
class RecordingHandler : public runtime::IProgramHandler {
 public:
  // Answers with a constant, as areSecondaryProgramsBusy does below, so neither reply depends on
  // how many programs have been collected so far.
  bool hasRoomForSecondary() override { return true; }
  std::mutex& getProgramHandOverMutex() override { return mutex; }
  void setPrimaryProgram(std::unique_ptr<runtime::Program> program, bool quitWhenDone) override {
    // Both vectors grow by one for each hand-over, so quit[i] belongs to programs[i]. The pairing
    // ends once a test clears `programs` alone, as the compile error test does between its cases.
    quit.push_back(quitWhenDone);
    programs.push_back(std::move(program));
  }
  void addSecondaryProgram(std::unique_ptr<runtime::Program> program) override {
    // Kept out of `programs`, so a script line handed over as a secondary program would show up as
    // a wrong count in the tests.
    secondary.push_back(std::move(program));
  }
  runtime::SharedVariables& getSharedVariables() override { return shared; }
  bool areSecondaryProgramsBusy() override { return false; }

  std::mutex mutex;
  runtime::SharedVariables shared;
  std::vector<std::unique_ptr<runtime::Program>> programs;
  std::vector<std::unique_ptr<runtime::Program>> secondary;
  std::vector<bool> quit;
};

struct ScriptFile : testing::Test {
  // The backend is registered by address. The destructor body runs before the members are
  // destroyed, so the pointer is withdrawn while the backend still exists.
  ScriptFile() { compiler::setCompilerBackend(&backend); }
  ~ScriptFile() override { compiler::setCompilerBackend(nullptr); }

  // Loads the text from a file; `stopAfter` lines are read before the stop
  // hook reports a stop (-1: never).
  Result load(const std::string& text, int stopAfter = -1) {
    const std::string path = vktest::testDir() + "/script.txt";
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // loadFile opens it. Opening for output also truncates, so nothing of an earlier script
    // remains when one test loads several.
    std::ofstream(path) << text;
    return loadFile(path, stopAfter);
  }
  Result loadFile(const std::string& path, int stopAfter = -1) {
    // The loader lives for one load, while the handler, both streams and the counters belong to
    // the fixture. Their contents therefore add up over several loads in one test unless the test
    // clears them.
    runtime::ScriptFileLoader::Hooks hooks;
    // Only the kind is noted and the command is not executed, so a line such as "power on" needs
    // no machine here.
    hooks.executeControlCommand = [this](runtime::ControlCommand& c) { commands.push_back(c.kind); };
    // The count is compared before it is raised: with stopAfter 1 the first poll compares 0 and
    // goes on, the second compares 1 and reports the stop. With -1 the first condition already
    // fails and `polls` stays as it is.
    hooks.isStopRequested = [this, stopAfter] { return stopAfter >= 0 && polls++ >= stopAfter; };
    hooks.afterStatement = [this] { ++pauses; };
    runtime::ScriptFileLoader loader(handler, &factory, nullptr, std::move(hooks), out, err);
    return loader.load(path);
  }
  // The checked at() throws for a program that was never handed over, which fails the test instead
  // of reading past the vector.
  std::string programText(std::size_t i) { return handler.programs.at(i)->getSourceText(); }

  compiler::SyntaxTreeBackend backend;
  builtin::BuiltinFactory factory;
  RecordingHandler handler;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::int32_t> commands;
  int polls = 0;
  int pauses = 0;
};

TEST_F(ScriptFile, ProgramsCommentsCommandsAndStatements) {
  utility::LogCapture log;
  const std::string script =
      "# a comment\n"
      "def first():\n"
      "  if True:\n"
      "    x = 1\n"
      "  end\n"
      "end\n"
      "power on\n"
      "\n"
      "y = 2\n"
      "def second():\n"
      "  z = 3\n"
      "end # done\n";
  ASSERT_EQ(Result::FINISHED, load(script)) << err.str();
  EXPECT_EQ("", err.str());
  // The indented "end" stays in the first program; a line starting with
  // "end" closes the second.
  ASSERT_EQ(3u, handler.programs.size());
  // The texts are compared whole: the comment line ahead of the first program belongs to no
  // program, whereas the one behind the closing "end" stays, because that line is kept in full.
  EXPECT_EQ("def first():\n  if True:\n    x = 1\n  end\nend\n", programText(0));
  EXPECT_EQ("y = 2\n", programText(1));
  EXPECT_EQ("def second():\n  z = 3\nend # done\n", programText(2));
  EXPECT_EQ((std::vector<bool>{false, false, false}), handler.quit);
  // The command line goes to the hook and not to the handler, which is why two definitions and one
  // statement make three programs.
  EXPECT_EQ((std::vector<std::int32_t>{runtime::control_command::POWER_ON}), commands);
  // Only commands and statements are echoed; one pause after the statement.
  EXPECT_EQ("power on\ny = 2\n", out.str());
  EXPECT_EQ(1, pauses);
  EXPECT_TRUE(log.contains("VkControl: loading script: "));
}

TEST_F(ScriptFile, ACompileErrorEndsTheScript) {
  struct Case {
    const char* name;
    const char* script;
    // Hand-overs that happened before the faulty line. In the first case "a = 1" has already gone
    // out when "movej(" fails, so 1 is expected; a loader that went on to "b = 2" would give 2.
    std::size_t programsBefore;
  };
  const Case cases[] = {
      {"statement", "a = 1\nmovej(\nb = 2\n", 1},
      {"program", "def p():\n  movej(\nend\nc = 3\n", 0},
      {"unknown name in a program", "def p():\n  q = nothing_like_this\nend\npower on\n", 0},
      // Any line starting with "end" closes the program, here one the
      // compiler refuses.
      {"a line starting with end", "def p():\n  z = 3\nendless\nx = 1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on one fixture, so what the previous case left has to go before the counts and
    // the error text mean anything.
    handler.programs.clear();
    commands.clear();
    err.str("");
    EXPECT_EQ(Result::COMPILE_ERROR, load(c.script));
    // Searching backwards from position 0 can only match at the very start, so this is a "begins
    // with" check; a message further in gives npos.
    EXPECT_EQ(0u, err.str().rfind("Error in the script: ", 0)) << err.str();
    EXPECT_EQ('\n', err.str().back());
    // Nothing after the faulty line ran.
    EXPECT_EQ(c.programsBefore, handler.programs.size());
    // The third case gives this check its weight: its "power on" follows the broken program and
    // would be recorded if the loader carried on.
    EXPECT_TRUE(commands.empty());
  }
}

TEST_F(ScriptFile, AStopEndsTheScriptBeforeTheNextLine) {
  // The first poll lets "power on" through and the second reports the stop, so neither "power off"
  // nor the statement is reached.
  EXPECT_EQ(Result::STOPPED, load("power on\npower off\na = 1\n", 1));
  EXPECT_EQ((std::vector<std::int32_t>{runtime::control_command::POWER_ON}), commands);
  EXPECT_TRUE(handler.programs.empty());
}

TEST_F(ScriptFile, UnreadableFilesAndUnfinishedPrograms) {
  utility::LogCapture log;
  EXPECT_EQ(Result::UNREADABLE, loadFile(vktest::testDir() + "/no-such-script.txt"));
  EXPECT_TRUE(log.contains("VkControl: Error loading script: "));
  // A file that ends inside a program drops it.
  EXPECT_EQ(Result::FINISHED, load("def p():\n  a = 1\n"));
  EXPECT_TRUE(handler.programs.empty());
  // hmc lines are skipped while no hmc front end runs.
  EXPECT_EQ(Result::FINISHED, load("hmc something\n"));
  EXPECT_TRUE(handler.programs.empty());
  // Neither the dropped program nor the skipped line is echoed.
  EXPECT_EQ("", out.str());
}

// The loader on the runtime machine of the simulated arm: the script's
// relative joint move runs to its end, with no protective stop.
TEST(ScriptFileOnTheMachine, AJointMoveScriptMovesTheArm) {
  machinetest::MachineRig rig{true};
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  builtin::BuiltinFactory factory(&rig.sample.configuration, &rig.sample.configuration,
                                  rig.sample.configuration.getParametersConfig(), &rig.sample.configuration,
                                  rig.sample.model.get(), &rig.sample.configuration, rig.sample.setup.get(), nullptr,
                                  &rig.machine->getEnvironment().computedTarget(), nullptr);
  rig.machine->handleRestartRequest();
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  ASSERT_TRUE(
      rig.cycleUntil([&] { return rig.simArm->getRobotMode().getInternalMode() == runtime::robot_mode::RUNNING; }));
  // Taken only once the arm runs. The script adds 0.2 to the position it reads itself, so the
  // final check holds for whatever pose the arm starts in.
  const math::Q start = rig.simArm->getActualJointPositions();

  // Starts after power-on and brake release, so the log checks at the end cover only the script
  // and its motion.
  utility::LogCapture log;
  const std::string path = vktest::testDir() + "/move.script";
  std::ofstream(path) << "def go():\n"
                         "  q = get_actual_joint_positions()\n"
                         "  q[0] = q[0] + 0.2\n"
                         "  movej(q, a=1.4, v=1.05)\n"
                         "end\n";
  std::ostringstream out;
  std::ostringstream err;
  runtime::ScriptFileLoader::Hooks hooks;
  // Commands would act on the real machine object here, unlike in the fixture above. The stop and
  // pause hooks stay unset.
  hooks.executeControlCommand = [&](runtime::ControlCommand& c) { c.execute(*rig.machine); };
  runtime::ScriptFileLoader loader(*rig.machine, &factory, &rig.sample.configuration, std::move(hooks), out, err);
  // FINISHED says that the script was read to its end, not that the motion is over; the waits
  // below follow the program itself.
  ASSERT_EQ(Result::FINISHED, loader.load(path)) << err.str();
  rig.machine->processLifetimeManager();
  auto state = [&] { return rig.machine->getProgramPlayer().currentStateId(); };
  // RUNNING is awaited first because a player that has not begun may already read STOPPED, and the
  // next wait would then end before the arm had moved.
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == runtime::run_state::RUNNING; }));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == runtime::run_state::STOPPED; }, 5000));
  const math::Q end = rig.simArm->getActualJointPositions();
  EXPECT_NEAR(start.getTotalAngle(0) + 0.2, end.getTotalAngle(0), 1e-4);
  // The script changes q[0] alone, so joints 1 to 5 must end where they began.
  for (int j = 1; j < 6; ++j) EXPECT_NEAR(start.getTotalAngle(j), end.getTotalAngle(j), 1e-4) << j;
  EXPECT_FALSE(rig.machine->getProgramErrorFlag());
  // The missing first letter lets the check match both "Protective stop" and "protective stop".
  EXPECT_FALSE(log.contains("rotective stop")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("Runtime error")) << testing::PrintToString(log.lines());
  EXPECT_EQ("", err.str());
  compiler::setCompilerBackend(nullptr);
}

}  // namespace
