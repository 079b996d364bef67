// The runtime machine without its thread: the re-initialisation sequence
// with the voltage retries and the safety-board restart, the program road
// (hand-over, script errors, internal errors, secondary programs), the
// safety-mode reactions, the power-down messages, the arm command when the
// runtime is not in control, the device switch, and the cycle on the
// simulated arm.

#include <gtest/gtest.h>

#include "testsupport/AllocationCount.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

using machinetest::MachineRig;
using runtime::ProgramPlayerBase;
namespace run_state = runtime::run_state;
namespace robot_mode = runtime::robot_mode;

// ---- re-initialisation ---------------------------------------------------------------

TEST(RuntimeMachineRestart, RunsOnceAtStartThenOnlyWhenTheSafetyBoardIsRestarted) {
  MachineRig rig;
  // The machine is built with a restart already pending, so a test that wants ordinary cycles
  // serves it first with handleRestartRequest().
  EXPECT_TRUE(rig.machine->isRestartRequested());
  rig.arm.mode.raw = robot_mode::CONFIRM_SAFETY;
  // The false result means that the loop goes on; it does not tell whether a restart took place.
  // That is why the restart counter of the arm is checked as well.
  EXPECT_FALSE(rig.machine->handleRestartRequest());
  EXPECT_EQ(rig.arm.restarts, 1);
  EXPECT_FALSE(rig.machine->isRestartRequested());
  // The arm waits for its safety confirmation: the runtime asks for booting.
  EXPECT_EQ(rig.machine->getTargetRobotMode(), robot_mode::BOOTING);
  // The motion is frozen while the arm restarts.
  EXPECT_EQ(rig.compliance.getComplianceResult().getScale(), 0.0);
  EXPECT_EQ(rig.compliance.getComplianceResult().getReason(), runtime::RuntimeMachine::FREEZE_REASON);

  // Nothing more until the restart of the safety control board; that powers
  // a powered arm off first, then restarts it and asks for its mode.
  EXPECT_FALSE(rig.machine->handleRestartRequest());
  EXPECT_EQ(rig.arm.restarts, 1);
  rig.arm.mode.raw = robot_mode::IDLE;
  // The same call as above now finds an arm in IDLE instead of CONFIRM_SAFETY, and so ends with
  // the target POWER_OFF instead of BOOTING.
  rig.machine->requestRestart();
  EXPECT_FALSE(rig.machine->handleRestartRequest());
  EXPECT_EQ(rig.arm.restarts, 2);
  EXPECT_THAT(rig.arm.commands, testing::Contains("gotoPowerOff"));
  EXPECT_EQ(rig.machine->getTargetRobotMode(), robot_mode::POWER_OFF);
}

TEST(RuntimeMachineRestart, AHighVoltageIsWaitedForOnceACycleThenWarnedAbout) {
  MachineRig rig;
  utility::LogCapture log;
  // 24.0 counts as too high for a restart and stays so for the whole test. The restart at the end
  // therefore comes from the used-up retries, not from a falling voltage.
  rig.arm.voltage = 24.0;
  // Each call of handleRestartRequest() uses up one retry and returns without waiting. The step()
  // in between leaves the count alone, so the count equals the number of calls when the loop ends.
  for (std::uint32_t i = 0; i < runtime::RuntimeMachine::VOLTAGE_RETRIES; ++i) {
    ASSERT_FALSE(rig.machine->handleRestartRequest());
    // An ordinary cycle between two retries.
    rig.machine->step();
  }
  EXPECT_EQ(rig.arm.restarts, 0);
  EXPECT_EQ(rig.machine->getVoltageRetryCount(), runtime::RuntimeMachine::VOLTAGE_RETRIES);
  EXPECT_TRUE(rig.machine->isRestartRequested());
  EXPECT_FALSE(log.contains("Robot voltage was too high during restart SCB / reinitialize"));
  // One call more than VOLTAGE_RETRIES: the machine gives up waiting, logs the warning once,
  // restarts the arm in spite of the voltage, and clears both the count and the request.
  EXPECT_FALSE(rig.machine->handleRestartRequest());
  EXPECT_EQ(log.count("Robot voltage was too high during restart SCB / reinitialize"), 1u);
  EXPECT_EQ(rig.arm.restarts, 1);
  EXPECT_EQ(rig.machine->getVoltageRetryCount(), 0u);
  EXPECT_FALSE(rig.machine->isRestartRequested());
}

TEST(RuntimeMachineRestart, AVoltageThatFallsEndsTheRetries) {
  MachineRig rig;
  rig.arm.voltage = 24.0;
  // Three refused calls give a count of 3 and leave the request pending. The fourth call sees 1.5
  // and restarts at once, without using up the remaining retries.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.machine->handleRestartRequest());
  EXPECT_EQ(rig.machine->getVoltageRetryCount(), 3u);
  rig.arm.voltage = 1.5;
  EXPECT_FALSE(rig.machine->handleRestartRequest());
  EXPECT_EQ(rig.arm.restarts, 1);
  // The count goes back to zero with the restart, so that a later restart has its full number of
  // retries again.
  EXPECT_EQ(rig.machine->getVoltageRetryCount(), 0u);
}

TEST(RuntimeMachineRestart, ALowLevelStopDuringTheRestartEndsTheLoopWithCodeOne) {
  MachineRig rig;
  requestLowLevelShutdown();
  // This is the one case here where the call returns true: the caller has to leave its loop. The
  // stop is requested before the call, so the restart meets it on its way.
  EXPECT_TRUE(rig.machine->handleRestartRequest());
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_EQ(getExitCode(), 1);
}

TEST(RuntimeMachineRestart, TheRunLoopReopensTheLinkAndEndsOnAStop) {
  MachineRig rig;
  // The process stop comes in the third cycle; the run's shutdown follows.
  rig.arm.stopAtReceive = 3;
  // run() works on the calling thread and returns only after a stop, so the stop has to be
  // arranged before this call.
  rig.machine->run();
  EXPECT_EQ(rig.machine->getCycleCount(), 3u);
  // One close and one open belong to the single restart that run() serves at its start; the cycles
  // that follow leave the link alone.
  EXPECT_EQ(rig.arm.closes, 1);
  EXPECT_EQ(rig.arm.opens, 1);
  EXPECT_EQ(rig.arm.restarts, 1);
  EXPECT_TRUE(isLowLevelShutdownRequested());
}

// ---- the program road ---------------------------------------------------------------

struct ProgramRoad : testing::Test {
  // The pending restart is served before the arm is set running. In the other order the restart
  // would find a powered arm and send it to power-off.
  ProgramRoad() {
    rig.machine->handleRestartRequest();
    rig.runningArm();
  }
  // The state is read afresh from the player at each call, so the conditions given to cycleUntil()
  // see the state of the moment and not that of the test's start.
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }
  MachineRig rig;
};

TEST_F(ProgramRoad, AHandedOverProgramStartsRunsAndStops) {
  utility::LogCapture log;
  // The syncs spread the program over several cycles. Without them it could start and end within
  // one cycle, and the wait for RUNNING below might never see that state.
  rig.startPrimary("def road():\n  sync()\n  sync()\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  EXPECT_TRUE(log.contains("Starting program: road"));
  EXPECT_TRUE(rig.machine->isProgramActiveNow(false));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }));
  EXPECT_TRUE(rig.machine->isProgramFinished());
  EXPECT_FALSE(rig.machine->getProgramErrorFlag());
  EXPECT_FALSE(log.contains("Runtime error"));
}

TEST_F(ProgramRoad, AScriptErrorStopsTheProgramWithOneErrorLine) {
  utility::LogCapture log;
  // The index 7 lies outside the list of two elements. The faulty statement is on the fourth line
  // of the script, hence the "(4:" in the expected log line. The sync() before it lets the program
  // be seen in RUNNING first.
  rig.startPrimary("def broken():\n  sync()\n  x = [1, 2]\n  y = x[7]\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  std::vector<int> states;
  ASSERT_TRUE(rig.cycleUntil([&] {
    // A state is stored only when it differs from the last one stored, so the list holds the
    // sequence of states and not one entry per cycle. A short pass through Stopping is kept in
    // this way.
    if (states.empty() || states.back() != state()) states.push_back(state());
    return state() == run_state::STOPPED;
  }));
  EXPECT_EQ(log.count("Runtime error (4:"), 1u) << testing::PrintToString(log.lines());
  EXPECT_TRUE(rig.machine->getProgramErrorFlag());
  EXPECT_TRUE(rig.machine->getLastScriptException() != nullptr);
  // The orderly way: through Stopping.
  EXPECT_THAT(states, testing::Contains(run_state::STOPPING));
  // A new program clears the stored exception in the cycle that follows.
  rig.startPrimary("def next():\n  sync()\nend\n");
  rig.machine->step();
  EXPECT_TRUE(rig.machine->getLastScriptException() == nullptr);
}

TEST_F(ProgramRoad, AnInternalErrorForcesStoppedInTheNextCycle) {
  utility::LogCapture log;
  // The program is handed over in two steps: setPrimaryProgram() takes ownership, and
  // processLifetimeManager() then processes the hand-over. This program does not come from the
  // script compiler, so the test makes both calls itself.
  rig.machine->setPrimaryProgram(std::make_unique<machinetest::ThrowingProgram>(), false);
  rig.machine->processLifetimeManager();
  std::vector<int> states;
  ASSERT_TRUE(rig.cycleUntil([&] {
    if (states.empty() || states.back() != state()) states.push_back(state());
    // The state alone would not do as a condition: the player is also in STOPPED before the
    // program starts, and the wait would end at once. The error flag tells the end from the
    // beginning.
    return rig.machine->getProgramErrorFlag() && state() == run_state::STOPPED;
  }));
  EXPECT_EQ(log.count("RUNTIME_ERROR_XXX - device table broken"), 1u);
  // An internal error skips the orderly way. A script error passes through Stopping; here Stopping
  // must not appear at all.
  EXPECT_THAT(states, testing::Not(testing::Contains(run_state::STOPPING)));
  ASSERT_FALSE(rig.queue.inChannel("quiet").empty());
}

// An error escaping the cycle ends the program with a word, once while it
// recurs: a script error as the runtime-exception message and a stop
// through Stopping; any other error as its key message, forced to Stopped.
TEST_F(ProgramRoad, AnErrorEscapingTheCycleIsReportedOnceAsOneOfTheProgramStep) {
  struct Case {
    bool script;
    const char* text;
    const char* logged;
  };
  // Both cases run on the same rig, one after the other, so each has to leave the machine stopped
  // and the arm free of errors for the next.
  for (const Case c : {Case{true, "Path offset: Not enabled", "Runtime error ("},
                       Case{false, "cycle table broken", "RUNTIME_ERROR_XXX - cycle table broken"}}) {
    SCOPED_TRACE(c.text);
    utility::LogCapture log;
    // The endless loop makes sure that the program is still running when the arm begins to throw,
    // and that only the error can end it.
    rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
    ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
    const auto messages = [&] {
      std::size_t n = 0;
      for (const auto& m : rig.queue.inChannel("quiet")) n += m.text.find(c.text) != std::string::npos ? 1 : 0;
      return n;
    };
    // The queue still holds what earlier steps and the earlier case put there, so the messages are
    // counted as a difference.
    const std::size_t before = messages();
    rig.arm.throwScriptError = c.script;
    // The window lies ahead of the present receive count. With 40 receives so far it starts at 41
    // and its end is set to 46, so the same error comes back in several cycles in a row.
    rig.arm.throwFrom = rig.arm.receives + 1;
    rig.arm.throwUntil = rig.arm.receives + 6;
    std::vector<int> states;
    // The loop goes on past the first STOPPED until the window is over; otherwise a repeated
    // report in the later cycles would go unseen. The limit of 1000 ends the test if the program
    // never stops.
    for (int i = 0; i < 1000 && (rig.arm.receives < rig.arm.throwUntil || state() != run_state::STOPPED); ++i) {
      // The error leaves the cycle itself, so the test needs the step that reports errors. A plain
      // step() would let it out into the test.
      rig.machine->stepReportingErrors();
      if (states.empty() || states.back() != state()) states.push_back(state());
    }
    EXPECT_EQ(state(), run_state::STOPPED);
    EXPECT_EQ(log.count("RuntimeMachine::run: " + std::string(c.text)), 1u);
    EXPECT_EQ(log.count(c.logged), 1u) << testing::PrintToString(log.lines());
    EXPECT_EQ(messages() - before, 1u);
    EXPECT_TRUE(rig.machine->getProgramErrorFlag());
    // testing::Value() turns the match into a bool. Stopping has to be seen for the script error
    // and must be missing for the other one, so the result has to equal the case's script flag.
    EXPECT_EQ(testing::Value(states, testing::Contains(run_state::STOPPING)), c.script);
    // The window is taken away again, so that the second case can bring its program to RUNNING
    // without an error.
    rig.arm.throwFrom = rig.arm.throwUntil = -1;
  }
}

TEST_F(ProgramRoad, AScriptErrorOutsideTheCodeGivesItsPositionAsMinusOne) {
  utility::LogCapture log;
  rig.machine->setPrimaryProgram(std::make_unique<machinetest::ThrowingProgram>(true), false);
  rig.machine->processLifetimeManager();
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramErrorFlag() && state() == run_state::STOPPED; }));
  EXPECT_EQ(log.count("Runtime error (-1:-1): "), 1u) << testing::PrintToString(log.lines());
  // 4294967295 is what -1 becomes when it is printed as an unsigned 32-bit number. The position
  // has to stay signed all the way to the log line.
  EXPECT_FALSE(log.contains("4294967295"));
}

TEST_F(ProgramRoad, ThePayloadLoadCheckRaisesWhenTheLoadFirstCrossesAndWhileItRises) {
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->isProgramActive(false); }));
  // Sets a load, runs the check once and returns how many protective stops that one check raised.
  // The check is called directly, so no cycle comes between two loads.
  auto stopsAfter = [&](double mass) {
    rig.arm.payload.setMass(mass);
    // A protective stop in force keeps the next one from reaching the device. Without this reset
    // the rising loads below would count 0 instead of 1.
    rig.arm.stops.status.protectiveStopped = false;
    const std::size_t before = rig.arm.protectiveStops.size();
    rig.machine->checkPayloadLoad();
    return rig.arm.protectiveStops.size() - before;
  };
  EXPECT_EQ(stopsAfter(0.0), 0u);
  EXPECT_EQ(stopsAfter(500.0), 1u);
  ASSERT_FALSE(rig.arm.protectiveStops.empty());
  EXPECT_EQ(rig.arm.protectiveStops.back().getCode(), runtime::RuntimeMachine::TOO_HIGH_LOAD_ON_JOINT);
  // The same load again: no new error; a rising one: one each time.
  EXPECT_EQ(stopsAfter(500.0), 0u);
  EXPECT_EQ(stopsAfter(600.0), 1u);
  EXPECT_EQ(stopsAfter(700.0), 1u);
  // The sequence as a whole is 0, 500, 500, 600, 700, 0 with 0, 1, 0, 1, 1, 0 stops: what counts
  // is the comparison with the load of the check before, and a falling load raises nothing.
  EXPECT_EQ(stopsAfter(0.0), 0u);
}

TEST_F(ProgramRoad, ASecondaryProgramRunsToCompletionInOneCycle) {
  utility::LogCapture log;
  rig.addSecondary(rig.compile("sec helper():\n  sync()\n  sync()\nend\n", 2));
  rig.machine->step();
  // Three steps: one warning and two throttled re-steps, all in one cycle.
  EXPECT_EQ(log.count("Secondary program 'helper' taking an excessive amount of time, it will be throttled"), 1u);
  // One step() was enough to finish the program although it waits twice: the sync() of a secondary
  // program does not hold it until the next cycle as long as the budget lasts.
  EXPECT_FALSE(rig.machine->areSecondaryProgramsBusy());
}

TEST_F(ProgramRoad, AnErrorInASecondaryProgramStaysInsideTheCycle) {
  utility::LogCapture log;
  rig.startPrimary("def main():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  // The index 3 lies outside the list of one element, on the third line of the script, hence the
  // "(3:" below.
  rig.addSecondary(rig.compile("sec bad():\n  x = [1]\n  y = x[3]\nend\n", 2));
  // The error has to be caught within the cycle. If it escaped, it would be treated as an error of
  // the cycle and would end the primary program too.
  EXPECT_NO_THROW(rig.machine->step());
  EXPECT_EQ(log.count("Runtime error (3:"), 1u) << testing::PrintToString(log.lines());
  // The primary program goes on.
  for (int i = 0; i < 5; ++i) rig.machine->step();
  EXPECT_EQ(state(), run_state::RUNNING);
}

TEST_F(ProgramRoad, ASecondaryProgramThatNeverFinishesYieldsTheCycleAtItsBudget) {
  utility::LogCapture log;
  int steps = 0;
  // Replaces the builtin behind sync() by one that counts its calls in steps and asks for the
  // shutdown at the 20th. It is set before the script is compiled, so that the program is built
  // with it.
  rig.compiler.factory.makers[cgtest::builtinId("sync")] = [&] {
    return new machinetest::StoppingSyncBuiltin(&steps, 20);
  };
  rig.addSecondary(rig.compile("sec forever():\n  while True:\n    sync()\n  end\nend\n", 2));
  // The cycle gives the program its first step and the budget's re-steps,
  // then goes on; the next cycle resumes it.
  const int budget = static_cast<int>(runtime::RuntimeMachine::SECONDARY_STEP_BUDGET);
  rig.machine->step();
  // The first step is not part of the budget, and a resumed program gets the budget alone. With a
  // budget of 4 the counts would be 5 after the first cycle and 9 after the second. The test needs
  // 1 + 2 * budget to stay below 20, so a budget of 10 or more would require a later stop here.
  EXPECT_EQ(steps, 1 + budget);
  EXPECT_TRUE(rig.machine->areSecondaryProgramsBusy());
  rig.machine->step();
  EXPECT_EQ(steps, 1 + 2 * budget);
  EXPECT_TRUE(rig.machine->areSecondaryProgramsBusy());
  // Warned once, in the cycle it was taken in.
  EXPECT_EQ(log.count("Secondary program 'forever' taking an excessive amount of time, it will be throttled"), 1u);
  // The stop came from the 20th wait; the secondary program ended with it.
  for (int i = 0; i < 10 && !isShutdownRequested(); ++i) rig.machine->step();
  // Exactly 20: once the shutdown is requested the program gets no further step, even if budget is
  // left in that cycle.
  EXPECT_EQ(steps, 20);
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_FALSE(rig.machine->areSecondaryProgramsBusy());
}

TEST_F(ProgramRoad, ASecondaryProgramStillRunningAfterASecondIsEndedAndTheNextOneRuns) {
  utility::LogCapture log;
  rig.addSecondary(rig.compile("sec forever():\n  while True:\n    sync()\n  end\nend\n", 2));
  // Both programs are handed over before the first cycle. Secondary programs run one after the
  // other, so this one has to wait until the endless one is gone.
  rig.addSecondary(rig.compile("sec next():\n  sync()\nend\n", 2));
  // The limit is counted in cycles, while the log line gives it as 1 s. The loop below stops one
  // cycle short of it, so the program must still be there.
  const int limit = static_cast<int>(runtime::RuntimeMachine::SECONDARY_CYCLE_LIMIT);
  // Throttled, not ended, for the first second.
  for (int i = 0; i < limit - 1; ++i) rig.machine->step();
  EXPECT_TRUE(rig.machine->areSecondaryProgramsBusy());
  EXPECT_FALSE(log.contains("Secondary program 'forever' still running"));
  // The throttle warning of the second program serves as the sign that it was taken up: its sync()
  // makes a second step necessary, and the re-step brings the warning. Ten cycles are allowed for
  // ending the first and starting the second.
  ASSERT_TRUE(rig.cycleUntil([&] { return log.contains("Secondary program 'next' taking an excessive amount of time"); },
                             10))
      << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("Secondary program 'forever' still running after 1 s, it was ended"), 1u);
  // The clients get the runtime exception message.
  std::size_t told = 0;
  for (const auto& r : rig.queue.records) {
    if (r.text.find("Secondary program 'forever' still running after 1 s, it was ended") != std::string::npos) ++told;
  }
  EXPECT_EQ(told, 1u);
  ASSERT_TRUE(rig.cycleUntil([&] { return !rig.machine->areSecondaryProgramsBusy(); }, 10));
}

TEST_F(ProgramRoad, AProgramThatArrivesWhilePausedWaitsForStopped) {
  rig.startPrimary("def first():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  rig.machine->getProgramPlayer().pause(0);
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::PAUSED; }));
  // The pointer is kept only for the comparison below and is not dereferenced after the hand-over,
  // when the first program may be gone. The second program is compiled while the first is still
  // held, so the two addresses differ.
  runtime::Program* first = rig.machine->getCurrentProgram();
  rig.startPrimary("def second():\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getCurrentProgram() != first; }));
  EXPECT_EQ(rig.machine->getCurrentProgram()->getName(), "second");
  // The pause was meant for the first program and does not carry over: the second one runs without
  // a resume.
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
}

TEST_F(ProgramRoad, AStartAfterTheEndRunsTheProgramAgainFromItsBeginning) {
  // Three syncs: a run that steps the program from its start stays Running
  // for three cycles; a start of the ended program without a fresh run ends
  // at its first step.
  rig.startPrimary("def twice():\n  sync()\n  sync()\n  sync()\nend\n");
  runtime::Program* program = nullptr;
  for (int run = 1; run <= 2; ++run) {
    // The second run has no hand-over: only the start request is raised, on the program that has
    // already finished.
    if (run == 2) rig.machine->getProgramPlayer().raiseRequest(ProgramPlayerBase::START);
    ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; })) << "run " << run;
    if (run == 1) program = rig.machine->getCurrentProgram();
    int running = 0;
    ASSERT_TRUE(rig.cycleUntil([&] {
      // Counts the checks that find the program in Running. At least 3 shows that the second run
      // went through all three syncs again and did not just end at its first step.
      if (state() == run_state::RUNNING) ++running;
      return state() == run_state::STOPPED;
    }));
    EXPECT_GE(running, 3) << "run " << run;
    EXPECT_EQ(rig.machine->getCurrentProgram(), program) << "the same program";
    EXPECT_TRUE(rig.machine->isProgramFinished());
  }
}

TEST_F(ProgramRoad, TheStartNoticeTellsWhetherTheStartWasApplied) {
  // Does the hand-over by hand, because the notice has to be attached before ownership of the
  // program moves to the machine. The notice is shared, so the test can still read the outcome
  // afterwards.
  auto handOver = [&](const std::string& text) {
    std::unique_ptr<runtime::Program> program = rig.compile(text);
    auto notice = std::make_shared<runtime::ProgramStartNotice>(program->getName(), false);
    program->setStartNotice(notice);
    rig.machine->setPrimaryProgram(std::move(program), false);
    rig.machine->processLifetimeManager();
    return notice;
  };
  auto resolved = [](const std::shared_ptr<runtime::ProgramStartNotice>& n) {
    return n->outcome() != runtime::ProgramStartNotice::PENDING;
  };
  auto started = handOver("def go():\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return resolved(started); }));
  EXPECT_EQ(started->outcome(), runtime::ProgramStartNotice::STARTED);
  // The first program has to end before the safety mode changes, so that the change bears on the
  // next start and does not pause a running program.
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }));

  // A protective stop pauses every program: the next one is held, with the
  // safety mode as its reason, and stays Stopped.
  utility::LogCapture log;
  rig.arm.safetyMode = 3;
  auto held = handOver("def wait():\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return resolved(held); }));
  EXPECT_EQ(held->outcome(), runtime::ProgramStartNotice::HELD);
  // The reason is a C string, so the texts are compared and not the pointers.
  EXPECT_STREQ(held->reason(), "the safety mode is SAFETY_MODE_PROTECTIVE_STOP");
  EXPECT_TRUE(log.contains("Program 'wait' loaded but not started: the safety mode is SAFETY_MODE_PROTECTIVE_STOP"));
  // The hold is final for this start: further cycles under the same safety mode do not start the
  // program later.
  for (int i = 0; i < 10; ++i) rig.machine->step();
  EXPECT_EQ(state(), run_state::STOPPED);

  // The arm not running holds programs too.
  rig.arm.safetyMode = 1;
  // The safety mode is back to 1, normal, before this line, so the hold can only come from the arm
  // and the reason has to name it.
  rig.arm.mode.raw = 5;
  auto idle = handOver("def idle():\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return resolved(idle); }));
  EXPECT_EQ(idle->outcome(), runtime::ProgramStartNotice::HELD);
  EXPECT_STREQ(idle->reason(), "the arm is not running");
}

// ---- modes ---------------------------------------------------------------------------------

TEST(RuntimeMachineModes, TheSafetyModeReactions) {
  // Pairs each safety mode with the request it must raise. Mode 9 is the only one that stops the
  // program; the others pause it through one of two separate flags or leave it alone. 99 lies
  // outside the range 1 to 23 and must raise nothing.
  struct Case {
    int safetyMode;
    std::uint8_t request;
  } cases[] = {{1, ProgramPlayerBase::NONE},        {2, ProgramPlayerBase::NONE},
               {3, ProgramPlayerBase::PAUSE_FLAG0}, {4, ProgramPlayerBase::NONE},
               {5, ProgramPlayerBase::PAUSE_FLAG1}, {6, ProgramPlayerBase::PAUSE_FLAG0},
               {7, ProgramPlayerBase::PAUSE_FLAG0}, {8, ProgramPlayerBase::PAUSE_FLAG0},
               {9, ProgramPlayerBase::STOP},        {10, ProgramPlayerBase::NONE},
               {11, ProgramPlayerBase::NONE},       {12, ProgramPlayerBase::PAUSE_FLAG1},
               {13, ProgramPlayerBase::PAUSE_FLAG0}, {14, ProgramPlayerBase::PAUSE_FLAG0},
               {15, ProgramPlayerBase::PAUSE_FLAG0}, {16, ProgramPlayerBase::PAUSE_FLAG1},
               {17, ProgramPlayerBase::PAUSE_FLAG0}, {18, ProgramPlayerBase::PAUSE_FLAG1},
               {19, ProgramPlayerBase::PAUSE_FLAG1}, {20, ProgramPlayerBase::PAUSE_FLAG0},
               {21, ProgramPlayerBase::NONE},       {22, ProgramPlayerBase::NONE},
               {23, ProgramPlayerBase::PAUSE_FLAG1}, {99, ProgramPlayerBase::NONE}};
  MachineRig rig;
  for (const Case& c : cases) {
    rig.arm.safetyMode = c.safetyMode;
    // One rig goes through the whole table, so the request of the row before has to be cleared;
    // otherwise a mode that raises nothing would show the old request.
    rig.machine->getProgramPlayer().setRequest(ProgramPlayerBase::NONE);
    rig.machine->updateSafetyMode();
    EXPECT_EQ(rig.machine->getProgramPlayer().request(), c.request) << "safety mode " << c.safetyMode;
  }
}

TEST(RuntimeMachineModes, NewSafetyModesAreLoggedAndAViolationOfAStillArmPowersOff) {
  MachineRig rig;
  utility::LogCapture log;
  rig.machine->updateSafetyMode();
  // The second call with an unchanged mode must not log again; the count of 1 below covers both
  // calls.
  rig.machine->updateSafetyMode();
  EXPECT_EQ(log.count("New safety mode: SAFETY_MODE_NORMAL"), 1u);
  rig.arm.safetyMode = 8;
  rig.machine->updateSafetyMode();
  EXPECT_TRUE(log.contains("New safety mode: SAFETY_MODE_VIOLATION"));
  // The power-off comes on top of the pause that mode 8 raises in the table above. No joint speed
  // is set in this test, so the arm counts as still.
  EXPECT_EQ(rig.machine->getTargetRobotMode(), robot_mode::POWER_OFF);
}

TEST(RuntimeMachineModes, AStopOnProtectiveStopStopsInsteadOfPausing) {
  MachineRig rig;
  // The second argument asks for a stop of the program in place of the usual pause. It takes
  // effect only later, when updateSafetyMode() sees the protective stop.
  rig.machine->protectiveStop(errorcodes::ErrorBase(204u, 3u), true);
  ASSERT_EQ(rig.arm.protectiveStops.size(), 1u);
  EXPECT_EQ(rig.arm.protectiveStops[0].getCode(), 204u);
  // The test sets the mode by hand. Mode 3 alone would raise PAUSE_FLAG0; the wish from the call
  // above turns it into STOP.
  rig.arm.safetyMode = 3;
  rig.machine->getProgramPlayer().setRequest(ProgramPlayerBase::NONE);
  rig.machine->updateSafetyMode();
  EXPECT_EQ(rig.machine->getProgramPlayer().request(), ProgramPlayerBase::STOP);
  // A second protective stop while one is in force reaches the device no more.
  rig.machine->protectiveStop(errorcodes::ErrorBase(154u, 0u), false);
  EXPECT_EQ(rig.arm.protectiveStops.size(), 1u);
  // The safety mode of the arm is still 3, yet after the unlock it raises the pause again: the
  // wish to stop does not outlive the protective stop it came with.
  rig.machine->unlockProtectiveStop();
  rig.machine->getProgramPlayer().setRequest(ProgramPlayerBase::NONE);
  rig.machine->updateSafetyMode();
  EXPECT_EQ(rig.machine->getProgramPlayer().request(), ProgramPlayerBase::PAUSE_FLAG0);
}

TEST(RuntimeMachineModes, AChangeOfTheOperationalModePausesAndDropsAResume) {
  MachineRig rig;
  utility::LogCapture log;
  // The first call only takes the present mode as the starting point and sends no message.
  rig.machine->updateOperationalMode();
  EXPECT_TRUE(rig.queue.driverMessages.empty());
  rig.arm.operationalMode = 2;
  // A resume is waiting when the mode changes. It must be replaced by the pause, or the program
  // would go on under the new mode without being asked again.
  rig.machine->getProgramPlayer().setRequest(ProgramPlayerBase::RESUME);
  rig.machine->updateOperationalMode();
  EXPECT_EQ(rig.machine->getProgramPlayer().request(), ProgramPlayerBase::PAUSE_FLAG0);
  EXPECT_TRUE(log.contains("Operational mode changed from DISABLED to MANUAL"));
  ASSERT_EQ(rig.queue.driverMessages.size(), 1u);
  EXPECT_EQ(rig.queue.driverMessages[0].getCode(), 211u);
  // The sub-code matches the mode value 2 set above, which is the new mode and not the one left.
  EXPECT_EQ(rig.queue.driverMessages[0].getSubCode(), 2u);
}

TEST(RuntimeMachineModes, PowerDownMessagesGoOutOnAChangeToTrueOnly) {
  MachineRig rig;
  rig.machine->handleRestartRequest();
  // A request present at start-up is not reported.
  rig.arm.powerDownRequested = true;
  rig.machine->step();
  // The test for an empty channel comes first, because back() on an empty one would be undefined.
  EXPECT_TRUE(rig.queue.inChannel("quiet").empty() ||
              rig.queue.inChannel("quiet").back().text.find("POWERDOWN") == std::string::npos);
  rig.arm.powerDownRequested = false;
  rig.machine->step();
  rig.arm.powerDownRequested = true;
  rig.machine->step();
  rig.arm.powerDownCommanded = true;
  rig.machine->step();
  rig.machine->step();
  int powerDown = 0;
  for (const auto& r : rig.queue.inChannel("quiet")) {
    if (r.text.find("POWERDOWN_REQUEST") != std::string::npos) ++powerDown;
  }
  // The two are the request going from false to true and the command doing the same. The request
  // present at the start and the last step, in which both stay true, add nothing.
  EXPECT_EQ(powerDown, 2);
}

TEST(RuntimeMachineModes, RobotControlNeedsTheTargetModeAndASafeRunningArm) {
  MachineRig rig;
  rig.machine->handleRestartRequest();
  rig.arm.mode.raw = robot_mode::RUNNING;
  // A running arm is not enough: the target mode set by the restart is not RUNNING yet.
  EXPECT_FALSE(rig.machine->isRobotControlAllowed());
  // The request takes effect in the next cycle.
  rig.machine->requestBrakeRelease();
  EXPECT_FALSE(rig.machine->isRobotControlAllowed());
  rig.machine->step();
  EXPECT_EQ(rig.machine->getTargetRobotMode(), robot_mode::RUNNING);
  EXPECT_TRUE(rig.machine->isRobotControlAllowed());
  rig.arm.safetyMode = 3;
  // No step lies between the change and this call, so the safety mode of the arm is taken into
  // account at once and not only in the next cycle.
  EXPECT_FALSE(rig.machine->isRobotControlAllowed());
}

// ---- the arm command -------------------------------------------------------------------------

TEST(RuntimeMachineCommand, NotInControlTheArmIsBrakedWithCode70) {
  MachineRig rig;
  rig.machine->handleRestartRequest();
  rig.arm.mode.raw = robot_mode::IDLE;
  rig.arm.targetQ = math::Q(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  rig.machine->computeAndSendCommand();
  EXPECT_EQ(rig.arm.lastCommand.targetCode, runtime::RuntimeMachine::NOT_IN_CONTROL_CODE);
  EXPECT_TRUE(rig.arm.lastCommand.modified);
  ASSERT_FALSE(rig.arm.sends.empty());
  // Each send carries a run state. Here it is Stopped, in keeping with a command that only brakes.
  EXPECT_EQ(rig.arm.sends.back(), run_state::STOPPED);
  EXPECT_EQ(rig.compliance.getComplianceResult().getScale(), 0.0);
}

TEST(RuntimeMachineCommand, ASingularitySpeedRaisesC154WhileTheProgramRuns) {
  MachineRig rig;
  rig.machine->handleRestartRequest();
  rig.runningArm();
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  // RUNNING alone is not enough for this test; the program must not be halted either when the fast
  // setpoint arrives.
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::RUNNING &&
                                          !rig.machine->isProgramHalted(); }));
  runtime::Setpoint fast;
  // The positions are those the arm already has, so only the speed of the second joint is out of
  // line and the stop can be put down to it.
  fast.positions = rig.arm.actualQ;
  fast.speeds = math::Vector6d(0.0, 314.2, 0.0, 0.0, 0.0, 0.0);
  fast.modified = true;
  // The setpoint goes straight into the computed target and the command is sent without a step(),
  // so no cycle can replace it in between.
  rig.machine->getEnvironment().computedTarget().update(fast);
  rig.machine->computeAndSendCommand();
  ASSERT_FALSE(rig.arm.protectiveStops.empty());
  EXPECT_EQ(rig.arm.protectiveStops.back().getCode(), 154u);
}

// ---- the real and the simulated arm ---------------------------------------------------------------

TEST(RuntimeMachineSwitch, ToTheSimulationWhenStillAndBackToTheArm) {
  MachineRig rig;
  rig.machine->handleRestartRequest();
  rig.arm.targetQd = math::Vector6d(0.1, 0, 0, 0, 0, 0);
  // This only notes the wish. The switch itself is made by performDeviceSwitch(), and only once
  // the arm stands still; until then the wish stays pending.
  rig.machine->setRealRobotRequested(false);
  EXPECT_TRUE(rig.machine->isDeviceSwitchPending());
  rig.machine->performDeviceSwitch();
  // The arm still moves: the switch waits.
  EXPECT_TRUE(rig.machine->isRealRobotActive());
  rig.arm.targetQd = math::Vector6d();
  rig.machine->performDeviceSwitch();
  EXPECT_FALSE(rig.machine->isRealRobotActive());
  EXPECT_FALSE(rig.machine->isDeviceSwitchPending());
  EXPECT_EQ(&rig.machine->getActiveDevice(), static_cast<dev::IRobotDevice*>(&rig.shadow));
  // The environment has to change its device together with the machine, or the two would work on
  // different arms.
  EXPECT_EQ(rig.machine->getEnvironment().getRobotDevice(), static_cast<dev::IRobotDevice*>(&rig.shadow));
  // Asking for the active device clears a pending switch.
  rig.machine->setRealRobotRequested(true);
  // The simulation is active here, so the request for the arm is pending until this line asks for
  // the simulation again. Nothing is left to switch, and the pending mark goes.
  rig.machine->setRealRobotRequested(false);
  EXPECT_FALSE(rig.machine->isDeviceSwitchPending());
  rig.machine->setRealRobotRequested(true);
  rig.machine->performDeviceSwitch();
  EXPECT_TRUE(rig.machine->isRealRobotActive());
  // A restart always returns to the arm.
  rig.machine->setRealRobotRequested(false);
  rig.machine->performDeviceSwitch();
  ASSERT_FALSE(rig.machine->isRealRobotActive());
  // No performDeviceSwitch() follows: the restart makes the change back to the arm itself.
  rig.machine->requestRestart();
  rig.machine->handleRestartRequest();
  EXPECT_TRUE(rig.machine->isRealRobotActive());
}

TEST(RuntimeMachineSwitch, WhileSimulatingTheArmIsHeldAndMustStandStill) {
  MachineRig rig;
  rig.machine->handleRestartRequest();
  rig.machine->setRealRobotRequested(false);
  rig.machine->performDeviceSwitch();
  ASSERT_FALSE(rig.machine->isRealRobotActive());
  rig.runningArm();
  rig.arm.targetQ = math::Q(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  // The command of a cycle that has begun (the deviation handler takes
  // cycle 0, before any cycle, for an injected stop).
  rig.machine->getEnvironment().beginCycle(1.0);
  rig.machine->computeAndSendCommand();
  EXPECT_EQ(rig.arm.lastCommand.targetCode, runtime::RuntimeMachine::SIMULATION_HOLD_CODE);
  // The index counts from zero, so 2 is the third joint, with 0.3 in the target set above. The arm
  // is held at its own target and does not follow the simulation.
  EXPECT_EQ(rig.arm.lastCommand.positions.getTotalAngle(2), 0.3);
  ASSERT_FALSE(rig.arm.sends.empty());
  EXPECT_EQ(rig.arm.sends.back(), run_state::STOPPED);
  EXPECT_TRUE(rig.arm.protectiveStops.empty());
  // The arm moves while the simulation runs: C172, raised on the active
  // (simulated) arm.
  utility::LogCapture log;
  // 0.06 on a single joint is already too fast for standstill, although the arm is only being
  // held.
  rig.arm.targetQd = math::Vector6d(0.0, 0.0, 0.06, 0.0, 0.0, 0.0);
  rig.machine->computeAndSendCommand();
  EXPECT_TRUE(log.contains("Real robot not at standstill when simulating!"));
  // The stop is found on the simulated arm, where the program is running, and not on the real one
  // whose movement caused it.
  EXPECT_TRUE(rig.shadow.getSafetyStopAccessor().isProtectiveStopped());
  EXPECT_TRUE(log.contains("C172A0")) << testing::PrintToString(log.lines());
}

// ---- the cycle on the simulated arm ----------------------------------------------------------------

TEST(RuntimeMachineSimulatedArm, PowersOnRunsAProgramAndStaysHealthy) {
  MachineRig rig(true);
  utility::LogCapture log;
  ASSERT_FALSE(rig.machine->handleRestartRequest());
  rig.machine->requestPowerOn();
  // Both requests come after the restart, because the restart sets a target mode of its own. They
  // can be raised together before the first cycle; the wait below covers powering on and releasing
  // the brakes.
  rig.machine->requestBrakeRelease();
  ASSERT_TRUE(rig.cycleUntil(
      [&] { return rig.simArm->getRobotMode().getInternalMode() == robot_mode::RUNNING; }));
  rig.startPrimary("def p():\n  sync()\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::RUNNING; }));
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::STOPPED; }));
  // The capture began before the restart, so this covers the whole way from power-on to the end of
  // the program.
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("Runtime error"));
  EXPECT_EQ(rig.simArm->getSafetyMode(), 1);
}

TEST(RuntimeMachineSimulatedArm, TheCycleOfARunningProgramAllocatesNothing) {
  MachineRig rig(true);
  rig.machine->handleRestartRequest();
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  ASSERT_TRUE(rig.cycleUntil(
      [&] { return rig.simArm->getRobotMode().getInternalMode() == robot_mode::RUNNING; }));
  // The loop changes a variable and waits in each pass, so the count below includes the script's
  // arithmetic and its sync(), not just an idle cycle.
  rig.startPrimary("def loop():\n  x = 0\n  while True:\n    x = x + 1\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::RUNNING; }));
  // These cycles let one-time allocations happen before the counting starts.
  for (int i = 0; i < 100; ++i) rig.machine->step();
  // The fake wall clock records every sleep of the arm: room for them all.
  rig.clock.sleeps.reserve(rig.clock.sleeps.size() + 10000);
  // The count is taken after the reserve, so the allocation of the reserve itself is not included.
  // Room for 10000 entries allows two sleeps in each of the 5000 cycles.
  const long before = vktest::allocationCount();
  for (int i = 0; i < 5000; ++i) rig.machine->step();
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  // Without this check a program that had ended early would pass the test with idle cycles.
  EXPECT_EQ(rig.machine->getProgramPlayer().currentStateId(), run_state::RUNNING);
}

}  // namespace
