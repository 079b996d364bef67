/*
 * Drives the calibration state machine by hand, through the Sequence fixture and its two scripted
 * proxies, and checks what it sends, logs and asks of the arms. The tests that run a job tick to
 * idle first, make the start request, then tick on until the job ends or a looked-for code is out.
 * A request that is taken sets `job` and `jobArgument` on the state; the work itself happens in
 * later ticks. Sink and log keep everything since construction, so several checks remember a
 * position first and look at what came after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"

namespace {

using sequencetest::Sequence;

TEST(CalibrationState, ConstructionAnnouncesTheResetAndReachesIdle) {
  Sequence s;
  const std::vector<int> expected = {0,    258,    260,    261,    4096,   4608,  259,
                                     262,  263,    0x3001, 0x5001, 0x4001, 0x2001, 0x1001, 0x6001};
  // Fatal, because the lines below index the sink and copy a prefix of 15 codes. Codes sent after
  // that prefix are allowed and not compared.
  ASSERT_GE(s.sink.size(), expected.size());
  EXPECT_EQ(s.sink.code(0)->text, "NumberOfMeasurements");
  EXPECT_EQ(s.sink.code(1)->text, "MainState");
  const std::vector<int> codes = s.sink.codes();
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(s.r1->log.front(), "connect ");
  EXPECT_EQ(s.r2->log.front(), "connect ");
  EXPECT_TRUE(s.reachIdle());
  // A state reached is announced as 0x8000 plus the state's number; stopped is passed on the way
  // from construction to idle.
  EXPECT_TRUE(s.sink.sent(0x8000 + calibUtil::stopped));
  EXPECT_TRUE(s.sink.sent(0x8000 + calibUtil::idle));
}

TEST(CalibrationState, AJobStartIsRefusedWhileAnotherRuns) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  const size_t before = s.log.text().size();
  ASSERT_TRUE(s.state->startManualMeasurement());
  EXPECT_FALSE(s.state->startConnect());
  EXPECT_FALSE(s.state->startDisconnect());
  EXPECT_FALSE(s.state->startVerification(2));
  EXPECT_FALSE(s.state->startZeroAllJoints());
  EXPECT_FALSE(s.state->startApply());
  EXPECT_FALSE(s.state->startSave());
  // The six refusals above leave the log as it was; the two requests below add one line each when
  // refused.
  EXPECT_EQ(s.log.text().substr(before), "");
  EXPECT_FALSE(s.state->startAutoMeasurement(1));
  EXPECT_FALSE(s.state->startCalculation(0));
  EXPECT_EQ(s.log.text().substr(before),
            "Wasn't ready to start auto measurement for trajectories level:1, running job:3\n"
            "Failed to start doCalibration\n");
  EXPECT_EQ(s.state->job, 3);
  // The refused request for level 1 must not leave its argument behind: the running job would then
  // read 1 instead of its own 0.
  EXPECT_EQ(s.state->jobArgument, 0);
}

TEST(CalibrationState, TheCalculationNeedsEnoughMeasurementsForItsMode) {
  struct Case {
    int measurements;
    int mode;
    bool accepted;
  };
  // Five measurements are enough for mode 0 and too few for mode 1, so the same number is taken or
  // refused by mode alone; 2 and 11 lie on the clear side of their mode's limit.
  for (const Case c : {Case{2, 0, false}, Case{5, 1, false}, Case{5, 0, true}, Case{11, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.measurements << " measurements, mode " << c.mode);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    ASSERT_TRUE(s.state->setupRobots(1, 1));
    for (int i = 0; i < c.measurements; ++i) {
      // The first joint moves by 0.1 per round, from -3.4 to -3.0 for five measurements, so no two
      // poses are the same.
      s.r1->setJoints(sequencetest::six(-3.4 + 0.1 * i, -1.66, 2.2, -2.0, -1.6, -0.26));
      s.state->addMeasurement();
    }
    // Construction has already sent a 259; without this position it would be taken for the refusal
    // looked for below.
    const size_t from = s.sink.size();
    // The start is accepted even with too few measurements. The refusal comes from the running
    // job, as code 259 in place of 3, and the job then clears itself.
    ASSERT_TRUE(s.state->startCalculation(c.mode));
    ASSERT_TRUE(s.tickUntil([&] { return s.sink.sent(3, "MainState", from) || s.sink.sent(259, "MainState", from); }, 20));
    EXPECT_EQ(s.sink.sent(3, "MainState", from), c.accepted);
    EXPECT_EQ(s.sink.sent(259, "MainState", from), !c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(s.state->job, 0);
      EXPECT_TRUE(s.reachIdle());
    }
  }
}

TEST(CalibrationState, AnAbsentSinkOrPopUpHandlerIsNeverUsed) {
  for (const auto& [withSink, withPopups] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    Sequence s(withSink, withPopups);
    ASSERT_TRUE(s.reachIdle());
    // The connect job shows information pop-ups and asks questions; the
    // robots are neither at home nor at their start positions.
    s.r1->setJoints(sequencetest::six(1, 1, 1, 1, 1, 1));
    s.r2->setJoints(sequencetest::six(1, 1, 1, 1, 1, 1));
    ASSERT_TRUE(s.state->startConnect());
    EXPECT_TRUE(s.runJob());
    // The verification asks its questions at the robots' home position.
    s.r1->setJoints(sequencetest::six(0, -1.570796327, 0, -1.570796327, 0, 0));
    s.r2->setJoints(sequencetest::six(0, -1.570796327, 0, -1.570796327, 0, 0));
    ASSERT_TRUE(s.state->startVerification(3));
    s.tick(50);
    // Nothing answers the verification's question here, so after 50 ticks the job must still be
    // set, with or without a pop-up handler.
    EXPECT_EQ(s.state->job, 5);
    s.state->reset();
    if (!withSink) {
      EXPECT_EQ(s.sink.size(), 0u);
    }
    if (!withPopups) {
      EXPECT_TRUE(s.popups.shown.empty());
    }
  }
}

TEST(CalibrationState, ApplyArgumentsSetTheProxiesGates) {
  Sequence s;
  // Each proxy has its own gate for zeroing and for saving. The mask 0110 opens Robot1's saving
  // and Robot2's zeroing and closes the other two.
  s.state->setApplyArguments(0b0110);
  EXPECT_FALSE(s.r1->zeroJointsEnabled);
  EXPECT_TRUE(s.r1->saveCalibrationEnabled);
  EXPECT_TRUE(s.r2->zeroJointsEnabled);
  EXPECT_FALSE(s.r2->saveCalibrationEnabled);
}

TEST(CalibrationState, ZeroJobStoppedInItsFirstStepZeroesNothing) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  ASSERT_TRUE(s.state->startZeroAllJoints());
  ASSERT_TRUE(s.tickUntil([&] { return s.state->getState() == calibUtil::starting; }, 10));
  // Execute is entered in the next tick; the stop is taken there, before
  // the job's first step has run.
  s.state->setCommand(calibUtil::STOP);
  s.r1->completeAfter = 1;
  ASSERT_TRUE(s.runJob(100));
  // The counts of both arms are added, so a zeroing by either one fails the check.
  EXPECT_EQ(s.r1->calls("doZeroJoints") + s.r2->calls("doZeroJoints"), 0) << s.log.text();
  EXPECT_NE(s.log.text().find("MainState: stopping without zeroing\n"), std::string::npos);
  EXPECT_NE(s.log.text().find("Zero all joints - end\n"), std::string::npos);
}

TEST(CalibrationState, ZeroJobZeroesBothRobots) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  ASSERT_TRUE(s.state->startZeroAllJoints());
  ASSERT_TRUE(s.runJob(200));
  EXPECT_EQ(s.r1->calls("doZeroJoints"), 1);
  EXPECT_EQ(s.r2->calls("doZeroJoints"), 1);
  for (int code : {0x7001, 0x7002, 0x7003, 0x7004, 0x7005, 0x7006}) EXPECT_TRUE(s.sink.sent(code)) << code;
}

}  // namespace
