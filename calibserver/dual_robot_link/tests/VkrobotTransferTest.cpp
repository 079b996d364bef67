// The calibration-transfer jobs of the robot proxy against a scripted
// controller: zeroing the joints, applying and saving a DH calibration, and
// how each one fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/dual_robot_link/tests/ProxyFixture.h"

namespace {

using dualRobot::Vkrobot;
using Codes = std::vector<int>;

kinematicsCalib::DHParameterList sixSets(double offset = 0.0) {
  kinematicsCalib::DHParameterList list;
  const double theta[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double a[6] = {0.0, -0.425, -0.39225, 0.0, 0.0, 0.0};
  const double d[6] = {0.089159, 0.0, 0.0, 0.10915, 0.09465, 0.0823};
  const double alpha[6] = {1.570796327, 0.0, 0.0, 1.570796327, -1.570796327, 0.0};
  for (int i = 0; i < 6; ++i) list.add(theta[i] + (i == 2 ? offset : 0.0), a[i], d[i], alpha[i]);
  return list;
}

class VkrobotTransfer : public dualrobottest::ProxyFixture {
 protected:
  // The controller's answers to what the proxy queued.
  struct Script {
    bool zeroPowersOff = true;
    int logProgramTicks = 3;
    // False: the log program runs and ends between two state packages, so
    // its running flag is never seen.
    bool logProgramShown = true;
    // The robot-state time stamp advances by this much per tick (us).
    uint64_t clockStep = 0;
    kinematicsCalib::DHParameterList reportAfterApply = sixSets();
    int32_t statusAfterApply = 3;
    bool answerStatus2 = true;
  };

  // Reacts to every text queued since the last call.
  void respond() {
    dualrobottest::FakeControllerLink& l = link();
    for (; seen < l.queued.size(); ++seen) {
      const std::string& text = l.queued[seen];
      if (text == "set all joints to zero\n" && script.zeroPowersOff) l.setRobotMode(3);
      if (text == "power on\n") l.setRobotMode(5);
      if (text == "set robotmode run\n") l.setRobotMode(7);
      if (text.rfind("def strToLog():", 0) == 0 && script.logProgramShown) {
        l.setProgramRunning(true);
        logRunning = script.logProgramTicks;
      }
      if (text.rfind("dh set checksum", 0) == 0) {
        ++applyTexts;
        const kinematicsCalib::DHParameterList& r = script.reportAfterApply;
        for (size_t i = 0; i < 6; ++i) {
          l.state.calibratedTheta[i].set(r.getTheta()[i]);
          l.state.calibratedA[i].set(r.getA()[i]);
          l.state.calibratedD[i].set(r.getD()[i]);
          l.state.calibratedAlpha[i].set(r.getAlpha()[i]);
        }
        l.state.calibrationStatus.set(script.statusAfterApply);
      }
      if (text == "dh set status 2\n") {
        ++statusTexts;
        if (script.answerStatus2) l.state.calibrationStatus.set(2);
      }
    }
    if (logRunning > 0 && --logRunning == 0) l.setProgramRunning(false);
    if (script.clockStep > 0) l.setTimestamp(l.state.stateTimestamp.get() + script.clockStep);
  }

  // Ticks, the controller answering after each tick, until the state is
  // entered (at most `limit` ticks); the number of ticks taken.
  int runUntil(int state, int limit = 6000) {
    int n = 0;
    while (n < limit && proxy->getState() != state) {
      tick();
      respond();
      ++n;
    }
    return n;
  }

  bool queuedSince(size_t from, const std::string& text) {
    for (size_t i = from; i < link().queued.size(); ++i) {
      if (link().queued[i] == text) return true;
    }
    return false;
  }

  // A confirmed apply, then back to idle.
  void applied() {
    ASSERT_TRUE(proxy->doApplyCalibration(sixSets()));
    ASSERT_LT(runUntil(calibUtil::complete), 6000);
    ASSERT_TRUE(proxy->calibrationApplied);
    proxy->setCommand(calibUtil::RESET);
    ASSERT_LT(runUntil(calibUtil::idle), 6000);
  }

  void SetUp() override {
    bringToIdle();
    seen = link().queued.size();
  }

  Script script;
  size_t seen = 0;
  int logRunning = 0;
  int applyTexts = 0;
  int statusTexts = 0;
};

TEST_F(VkrobotTransfer, ZeroJobThroughPowerOffPowerOnAndRun) {
  const size_t posted = sink.size();
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->doZeroJoints());
  EXPECT_FALSE(proxy->doZeroJoints());
  EXPECT_NE(log.text().find("Robot1 doZeroJoints false as actualJob=setZeroJob\n"), std::string::npos);
  ASSERT_LT(runUntil(calibUtil::complete), 6000);
  EXPECT_EQ(jobCodes(posted),
            (Codes{0x7002, 0x7001, 0x7002, 0x7003, 0x7004, 0x7006, 6, 0x7009, 0x700A, 0x700B, 0x700C}));
  EXPECT_TRUE(queuedSince(queued, "set all joints to zero\n"));
  EXPECT_TRUE(queuedSince(queued, "power on\n"));
  EXPECT_TRUE(queuedSince(queued, Vkrobot::logProgram("All joints have been zeroed successfully\n")));
  EXPECT_EQ(proxy->getZeroResult(), "All joints have been zeroed successfully\n");
  const std::string text = log.text();
  EXPECT_NE(text.find("Robot1 zero joints\n"), std::string::npos);
  EXPECT_NE(text.find("Robot1 All joints have been zeroed successfully\n"), std::string::npos);
  EXPECT_NE(text.find("Robot1 zero joints - End\n"), std::string::npos);
}

// A controller may run the short log program between two state packages:
// its running flag never shows. Once the controller's clock has passed the
// program-done delay after the program was queued (the rule of the program
// jobs), the job ends; before that it keeps waiting for the program to show.
TEST_F(VkrobotTransfer, ZeroJobEndsWhenTheLogProgramRanBetweenTwoStatePackages) {
  script.logProgramShown = false;
  ASSERT_TRUE(proxy->doZeroJoints());
  const size_t posted = sink.size();
  for (int n = 0; n < 6000 && !(jobCodes(posted).size() > 0 && jobCodes(posted).back() == 0x700A); ++n) {
    tick();
    respond();
  }
  ASSERT_FALSE(jobCodes(posted).empty());
  ASSERT_EQ(jobCodes(posted).back(), 0x700A);
  // The controller's clock stands still: the program may still be on its way.
  tick(500);
  EXPECT_EQ(jobCodes(posted).back(), 0x700A);
  EXPECT_EQ(proxy->getState(), calibUtil::execute);
  // One package at 0.4 s of controller time after the queueing is not yet
  // past the delay; the next one is.
  const uint64_t queuedAt = proxy->getProgramStart();
  link().setTimestamp(queuedAt + static_cast<uint64_t>(proxy->getProgramDoneDelay()));
  tick(3);
  EXPECT_EQ(jobCodes(posted).back(), 0x700A);
  script.clockStep = 10000;
  ASSERT_LT(runUntil(calibUtil::complete), 6000);
  const Codes codes = jobCodes(posted);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x700B), 0);
  EXPECT_EQ(codes.back(), 0x700C);
  EXPECT_NE(log.text().find("Robot1 zero joints - End\n"), std::string::npos);
  EXPECT_EQ(log.text().find("could not print status log"), std::string::npos);
}

TEST_F(VkrobotTransfer, TheZeroCommandRepeatsExceptEach256thTickThenTimesOut) {
  script.zeroPowersOff = false;
  const size_t posted = sink.size();
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->doZeroJoints());
  ASSERT_LT(runUntil(calibUtil::complete), 6000);
  EXPECT_EQ(jobCodes(posted), (Codes{0x7002, 0x7001, 0x7002, 0x7008, 0x106, 0x7009, 0x700A, 0x700B, 0x700C}));
  size_t zeroCommands = 0;
  for (size_t i = queued; i < link().queued.size(); ++i) zeroCommands += link().queued[i] == "set all joints to zero\n";
  // Ticks 1 to 3001 of the step, less the eleven multiples of 256.
  EXPECT_EQ(zeroCommands, 3001u - 11u);
  EXPECT_NE(log.text().find("Robot1 could not apply set the joint offset\n"), std::string::npos);
  EXPECT_TRUE(queuedSince(queued, Vkrobot::logProgram("Zeroing of the joints failed\n")));
}

TEST_F(VkrobotTransfer, DisabledZeroingSendsNoCommandButShowsItsResult) {
  for (const bool poweredOff : {false, true}) {
    SCOPED_TRACE(poweredOff ? "powered off" : "powered on");
    proxy->zeroJointsEnabled = false;
    const size_t posted = sink.size();
    const size_t queued = link().queued.size();
    ASSERT_TRUE(proxy->doZeroJoints());
    runUntil(calibUtil::execute);
    if (poweredOff) link().setRobotMode(3);  // before the step that zeroes
    ASSERT_LT(runUntil(calibUtil::complete), 6000);
    // Only the disabled step follows: no power-on step beside it.
    EXPECT_EQ(jobCodes(posted), (Codes{0x7002, 0x7001, 0x7002, 0x7007, 6, 0x7009, 0x700A, 0x700B, 0x700C}));
    EXPECT_FALSE(queuedSince(queued, "set all joints to zero\n"));
    EXPECT_FALSE(queuedSince(queued, "power on\n"));
    EXPECT_FALSE(queuedSince(queued, "set robotmode run\n"));
    EXPECT_TRUE(queuedSince(queued, Vkrobot::logProgram("Zeroing of the joints have been disabled\n")));
    link().setRobotMode(7);
    proxy->setCommand(calibUtil::RESET);
    ASSERT_LT(runUntil(calibUtil::idle), 100);
  }
}

TEST_F(VkrobotTransfer, ATransferStartedWhileTheRobotIsNotRunningAbortsAndEnds) {
  link().setRobotMode(5);
  const size_t posted = sink.size();
  ASSERT_TRUE(proxy->doZeroJoints());
  EXPECT_LT(runUntil(calibUtil::aborted, 20), 20);  // not stuck in aborting
  EXPECT_NE(log.text().find("Robot1 is not in idle\n"), std::string::npos);
  EXPECT_EQ(jobCodes(posted), Codes{});
}

// An apply or a save that starts while the controller is not running (a
// controller not heard since its link was made again reports no robot
// mode) or runs a program aborts at once: the front end is told the arm's
// result as for a failed one, nothing goes to the controller, and CLEAR and
// RESET take the proxy back to idle.
TEST_F(VkrobotTransfer, AnApplyOrSaveStartedWhileTheRobotIsNotRunningIsReportedAsFailed) {
  struct Case {
    bool apply;
    bool programRuns;  // else the robot is not in run mode
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << (c.apply ? "apply" : "save") << (c.programRuns ? " program" : " mode"));
    if (!c.apply) applied();
    if (c.programRuns) {
      link().setProgramRunning(true);
    } else {
      link().setRobotMode(5);
    }
    const size_t posted = sink.size();
    const size_t queued = link().queued.size();
    const size_t logged = log.text().size();
    ASSERT_TRUE(c.apply ? proxy->doApplyCalibration(sixSets()) : proxy->doSaveCalibrationToFile(true));
    EXPECT_LT(runUntil(calibUtil::aborted, 20), 20);
    EXPECT_EQ(jobCodes(posted), Codes{c.apply ? 0x104 : 0x105});
    EXPECT_NE(log.text().find(c.apply ? "Calibration was NOT applied on Robot1@10.0.0.1\n"
                                      : "Calibration was NOT saved on Robot1@10.0.0.1\n",
                              logged),
              std::string::npos);
    if (c.apply) {
      EXPECT_FALSE(proxy->calibrationApplied);
    }
    EXPECT_EQ(link().queuedSince(queued), "");
    proxy->setCommand(calibUtil::CLEAR);
    ASSERT_LT(runUntil(calibUtil::stopped, 20), 20);
    proxy->setCommand(calibUtil::RESET);
    link().setProgramRunning(false);
    link().setRobotMode(7);
    ASSERT_LT(runUntil(calibUtil::idle, 100), 100);
    EXPECT_EQ(proxy->job, dualRobot::noJob);
  }
}

TEST_F(VkrobotTransfer, ApplyIsSentAndConfirmed) {
  const size_t posted = sink.size();
  const size_t queued = link().queued.size();
  link().state.jointChecksums[0].set(0x80000001u);
  ASSERT_TRUE(proxy->doApplyCalibration(sixSets()));
  ASSERT_LT(runUntil(calibUtil::complete), 6000);
  EXPECT_EQ(jobCodes(posted), (Codes{0x9001, 0x9001, 0x9002, 0x9003, 0x9004, 4, 0x9006}));
  EXPECT_TRUE(proxy->calibrationApplied);
  EXPECT_EQ(applyTexts, 1);
  EXPECT_TRUE(queuedSince(queued, Vkrobot::dhCommands(sixSets(), &link().state)));
  EXPECT_NE(link().queuedSince(queued).find("dh set checksum 0 -2147483647\n"), std::string::npos);
  EXPECT_NE(log.text().find("Calibration is applied on Robot1@10.0.0.1\n"), std::string::npos);
  EXPECT_NE(log.text().find("Robot1 apply step 3\n"), std::string::npos);
}

TEST_F(VkrobotTransfer, ApplyFailures) {
  struct Case {
    const char* what;
    double offset;  // of the value the controller reports
    int32_t status;
    bool confirmed;
  };
  const Case cases[] = {
      {"within the tolerance", 0.5e-10, 3, true},
      {"off by 1e-10", 1e-10, 3, false},
      {"off by more", 1e-3, 3, false},
      {"status not 3", 0.0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script.reportAfterApply = sixSets(c.offset);
    script.statusAfterApply = c.status;
    applyTexts = 0;
    link().state.calibrationStatus.set(0);  // what the controller had before
    for (size_t i = 0; i < 6; ++i) link().state.calibratedTheta[i].set(1.0);
    const size_t posted = sink.size();
    ASSERT_TRUE(proxy->doApplyCalibration(sixSets()));
    ASSERT_LT(runUntil(calibUtil::complete), 6000);
    EXPECT_EQ(proxy->calibrationApplied, c.confirmed);
    EXPECT_EQ(applyTexts, c.confirmed ? 1 : 11);
    const Codes codes = jobCodes(posted);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], c.confirmed ? 4 : 0x104);
    proxy->setCommand(calibUtil::RESET);
    ASSERT_LT(runUntil(calibUtil::idle), 100);
  }
  EXPECT_NE(log.text().find("Calibration was NOT applied on Robot1@10.0.0.1\n"), std::string::npos);
}

TEST_F(VkrobotTransfer, AnApplyOfFiveSetsEndsWithoutAResult) {
  kinematicsCalib::DHParameterList five;
  for (int i = 0; i < 5; ++i) five.add(0, 0, 0, 0);
  calibtest::CoutCapture out;
  const size_t posted = sink.size();
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->doApplyCalibration(five));
  ASSERT_LT(runUntil(calibUtil::complete), 100);
  EXPECT_EQ(jobCodes(posted), (Codes{0x9001, 0x9001, 0x9006}));
  EXPECT_FALSE(proxy->calibrationApplied);
  EXPECT_EQ(link().queued.size(), queued);
  const std::string line = "Robot1 can not apply the calibration. Need 6 dh parameter set, have 5\n";
  EXPECT_NE(log.text().find(line), std::string::npos);
  EXPECT_EQ(out.text().find(line), std::string::npos);  // the file only
}

TEST_F(VkrobotTransfer, SaveAfterAConfirmedApply) {
  applied();
  const size_t posted = sink.size();
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->doSaveCalibrationToFile(true));
  // Tick by tick: the save is reported 301 ticks after "dh save", with the
  // security-stop reset on every one of them.
  int saveTick = -1, reportTick = -1, tickNumber = 0;
  size_t runCommands = 0;
  while (proxy->getState() != calibUtil::complete && tickNumber < 2000) {
    const size_t before = link().queued.size();
    const size_t codesBefore = sink.size();
    tick();
    respond();
    ++tickNumber;
    for (size_t i = before; i < link().queued.size(); ++i) {
      if (link().queued[i] == "dh save\n") saveTick = tickNumber;
      if (saveTick >= 0 && link().queued[i] == "set robotmode run\n") ++runCommands;
    }
    for (const int code : sink.codes(codesBefore)) {
      if (code == 5) reportTick = tickNumber;
    }
  }
  ASSERT_GE(saveTick, 0);
  EXPECT_EQ(reportTick - saveTick, 301);
  EXPECT_EQ(runCommands, 302u);  // the "dh save" tick and the 301 after it
  EXPECT_EQ(jobCodes(posted), (Codes{0xA001, 0xA001, 0xA002, 0xA003, 0xA004, 5, 0xA006}));
  EXPECT_TRUE(proxy->calibrationSaved);
  EXPECT_TRUE(queuedSince(queued, "dh set status 2\n"));
  EXPECT_NE(log.text().find("'Set calibration status' command sent toRobot1@10.0.0.1\n"), std::string::npos);
  EXPECT_NE(log.text().find("'Save calibration' command send toRobot1@10.0.0.1\n"), std::string::npos);
}

TEST_F(VkrobotTransfer, SaveRefusals) {
  // Without a confirmed apply.
  size_t posted = sink.size();
  ASSERT_TRUE(proxy->doSaveCalibrationToFile(true));
  ASSERT_LT(runUntil(calibUtil::complete), 100);
  EXPECT_EQ(jobCodes(posted), (Codes{0xA001, 0xA001, 0xA005, 0x105, 0xA006}));
  EXPECT_NE(log.text().find("Robot1 can not save calibration that was not validated and applied to robot\n"),
            std::string::npos);
  proxy->setCommand(calibUtil::RESET);
  ASSERT_LT(runUntil(calibUtil::idle), 100);

  // Saving disabled for this robot: nothing sent.
  applied();
  proxy->saveCalibrationEnabled = false;
  posted = sink.size();
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->doSaveCalibrationToFile(true));
  ASSERT_LT(runUntil(calibUtil::complete), 100);
  EXPECT_EQ(jobCodes(posted), (Codes{0xA001, 0xA001, 0xA002, 0x205, 0xA006}));
  EXPECT_EQ(link().queued.size(), queued);
  EXPECT_FALSE(proxy->calibrationSaved);

  // The controller never reports the linearised status: eleven sends.
  proxy->setCommand(calibUtil::RESET);
  ASSERT_LT(runUntil(calibUtil::idle), 100);
  proxy->saveCalibrationEnabled = true;
  script.answerStatus2 = false;
  statusTexts = 0;
  posted = sink.size();
  ASSERT_TRUE(proxy->doSaveCalibrationToFile(true));
  ASSERT_LT(runUntil(calibUtil::complete), 1000);
  EXPECT_EQ(statusTexts, 11);
  const Codes codes = jobCodes(posted);
  EXPECT_EQ(codes[codes.size() - 2], 0x105);
  EXPECT_FALSE(proxy->calibrationSaved);
}

TEST_F(VkrobotTransfer, InSimulationTheApplyIsReportedAndTheSaveRefused) {
  comm::simulationMode = true;
  size_t posted = sink.size();
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->doApplyCalibration(sixSets()));
  ASSERT_LT(runUntil(calibUtil::complete), 100);
  EXPECT_EQ(jobCodes(posted), (Codes{0x9001, 0x9001, 0x9004, 4, 0x9006}));
  EXPECT_TRUE(proxy->calibrationApplied);
  EXPECT_EQ(link().queued.size(), queued);

  proxy->setCommand(calibUtil::RESET);
  ASSERT_LT(runUntil(calibUtil::idle), 100);
  posted = sink.size();
  ASSERT_TRUE(proxy->doSaveCalibrationToFile(true));
  ASSERT_LT(runUntil(calibUtil::complete), 100);
  EXPECT_EQ(jobCodes(posted), (Codes{0xA001, 0xA001, 0xA005, 0x105, 0xA006}));
  EXPECT_NE(log.text().find("Robot1 can not save the calibration as the calibrationBackend is running in simulated "
                            "mode\n"),
            std::string::npos);
  EXPECT_EQ(link().queued.size(), queued);
}

TEST_F(VkrobotTransfer, AStopDuringATransferLetsItRunToItsEnd) {
  const size_t posted = sink.size();
  ASSERT_TRUE(proxy->doApplyCalibration(sixSets()));
  runUntil(calibUtil::execute);
  proxy->setCommand(calibUtil::STOP);
  ASSERT_LT(runUntil(calibUtil::stopped), 6000);
  EXPECT_EQ(jobCodes(posted), (Codes{0x9001, 0x9001, 0x9002, 0x9003, 0x9004, 4, 0x9006}));
  EXPECT_TRUE(proxy->calibrationApplied);
}

}  // namespace
