/*
 * Runs each job of the sequence from its start request to its end against two scripted proxies. A
 * test brings the machine to idle, writes trajectory files where the job reads them, places the
 * arms, scripts the answers to the pop-ups, starts the job and ticks until it has ended. It then
 * compares the codes in the sink, the calls in the proxies' logs, the pop-ups shown and the log
 * text. The arms' starting joints choose the path a job takes, so they must be set before the
 * start. Calls are counted by prefix, which several of the expected numbers depend on.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"
#include "platform/calibration_rig/CalibrationRig.h"
#include "testsupport/TestEnvironment.h"

namespace {

using sequencetest::Sequence;
using sequencetest::six;

// Joints of the two arms around which rigPairs() builds its closed poses. Both are far from home,
// which the disconnect test uses too.
const calibrationRig::joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const calibrationRig::joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};

calibUtil::vector<double> toVector(const calibrationRig::joints& q) { return six(q[0], q[1], q[2], q[3], q[4], q[5]); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Closed pairs of the rig: the start pose first, then count - 1 targets.
std::vector<std::pair<calibrationRig::joints, calibrationRig::joints>> rigPairs(size_t count, unsigned seed) {
  return calibrationRig::rig().closedPairsAround(kMasterStart, kSlaveStart, 0.35, count, seed);
}

// Writes one file per level into the configuration folder; the file names bring their own leading
// slash. A failed ASSERT in here leaves just this helper, and the calling test goes on.
void writeLevels(const std::vector<std::pair<calibrationRig::joints, calibrationRig::joints>>& level0,
                 const std::vector<std::pair<calibrationRig::joints, calibrationRig::joints>>& level1) {
  ASSERT_TRUE(calibrationRig::rig::writeTrajectoryFile(vktest::confDir() + dualRobot::trajectoryLevel0BIRCH, level0, true));
  ASSERT_TRUE(calibrationRig::rig::writeTrajectoryFile(vktest::confDir() + dualRobot::trajectoryLevel1BIRCH, level1, false));
}

// ---- Connect ---------------------------------------------------------------------

TEST(ConnectJob, BothArmsAlreadyJoinedAtTheFirstPair) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  const auto pairs = rigPairs(3, 5);
  ASSERT_EQ(pairs.size(), 3u);
  writeLevels(pairs, pairs);
  s.r1->setJoints(toVector(pairs[0].first));
  s.r2->setJoints(toVector(pairs[0].second));
  // Neither at home nor at its start position (within 0.01).
  s.r1->setJoints(toVector(pairs[0].first) + six(0.1, 0, 0, 0, 0, 0));
  const size_t from = s.sink.size();
  ASSERT_TRUE(s.state->startConnect());
  ASSERT_TRUE(s.runJob(100));
  EXPECT_TRUE(contains(s.log.text(), "Both robot is already connected\n"));
  EXPECT_TRUE(s.state->connectedFlag);
  // Each of the two files holds the start pose and two targets. Together that makes four targets,
  // the number announced.
  EXPECT_EQ(s.sink.codesWith("NumberOfExpectedMeasurements", from), std::vector<int>{4});
  const std::vector<int> codes = s.sink.codesWith("MainState", from);
  for (int code : {0x3001, 2, 0x300B}) EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  // 0x3004 is the step that follows 0x3001 when the arms start from home; it must be missing when
  // they are already joined.
  EXPECT_EQ(std::find(codes.begin(), codes.end(), 0x3004), codes.end());
  EXPECT_TRUE(s.r1->log.size() == 1 && s.r2->log.size() == 1);  // only the reset's disconnect
}

TEST(ConnectJob, FromHomeThroughTheMountQuestionsAndFreedrive) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  const auto pairs = rigPairs(3, 5);
  writeLevels(pairs, pairs);
  // Answer 1 lets the job go on. Without a scripted answer the question would stay open and
  // runJob() would reach its tick limit.
  s.popups.answers[dualRobot::mountToolMasterTitle] = 1;
  s.popups.answers[dualRobot::mountToolSlaveTitle] = 1;
  ASSERT_TRUE(s.state->startConnect());
  ASSERT_TRUE(s.runJob(300));
  for (auto* r : {s.r1, s.r2}) {
    // The fake joins the parameters with blanks: "t=8, r=0.01" and "t=2" are two entries of one
    // startMoves call.
    EXPECT_EQ(r->calls("startMoves t=8, r=0.01 t=2"), 1) << r->name;
  }
  EXPECT_EQ(s.r2->calls("start"), 2);  // the move and the freedrive
  // calls("start") also matches startMoves, so the surplus of one is the plain start() that begins
  // the freedrive.
  EXPECT_EQ(s.r2->calls("start"), s.r2->calls("startMoves") + 1);
  EXPECT_TRUE(s.state->connectedFlag);
  EXPECT_EQ(s.popups.shown, (std::vector<std::string>{"dialog " + dualRobot::mountToolMasterTitle,
                                                      "dialog " + dualRobot::mountToolSlaveTitle}));
  const std::vector<int> codes = s.sink.codes();
  std::vector<int> steps;
  for (int c : codes) {
    // Keeps the codes 0x3000 to 0x30FF and drops direct repeats. Construction has already sent
    // 0x3001 and the job sends it again; with no other connect step between them they count as
    // one.
    if ((c & 0xFF00) == 0x3000 && (steps.empty() || steps.back() != c)) steps.push_back(c);
  }
  EXPECT_EQ(steps, (std::vector<int>{0x3001, 0x3004, 0x3005, 0x3003, 0x3006, 0x3007, 0x3008, 0x3009, 0x300A,
                                     0x300B}));
}

// ---- Disconnect ------------------------------------------------------------------

TEST(DisconnectJob, RobotOneAtHomeGoesStraightToTheMoves) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // Robot2 is moved away from home while Robot1 stays at the home position it was built with.
  s.r2->setJoints(six(1, 1, 1, 1, 1, 1));
  ASSERT_TRUE(s.state->startDisconnect());
  ASSERT_TRUE(s.runJob(300));
  // The prefix covers startMoves as well, so Robot1 makes no move of either kind.
  EXPECT_EQ(s.r1->calls("startMove"), 0);
  EXPECT_EQ(s.r2->calls("startMove t=3"), 1);
  EXPECT_EQ(s.r2->calls("start"), 1);  // no freedrive
  EXPECT_TRUE(s.popups.shown.empty());
  for (int c : {0x5001, 0x500A, 0x500D, 0x500F, 0x500E, 0x5010, 0x5011}) EXPECT_TRUE(s.sink.sent(c)) << std::hex << c;
  // A finished move puts the fake's joints at its last target, so this shows that the target sent
  // was the home position.
  EXPECT_TRUE(s.r2->isAtHomePosition(0.01));
}

TEST(DisconnectJob, BothAlreadyAtTheirNewHome) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // Construction has sent codes already; from here on, what each robot reports belongs to this
  // job.
  const size_t from = s.sink.size();
  ASSERT_TRUE(s.state->startDisconnect());
  ASSERT_TRUE(s.runJob(100));
  EXPECT_EQ(s.sink.codesWith("Robot1", from), (std::vector<int>{258, 2}));
  EXPECT_EQ(s.sink.codesWith("Robot2", from), (std::vector<int>{258, 2}));
  EXPECT_TRUE(contains(s.log.text(), "Disconnect robot - end\n"));
}

TEST(DisconnectJob, ACancelOfTheScrewsQuestionEndsTheJob) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // With Robot1 away from home the job has to ask about the screws first, unlike in the two tests
  // above.
  s.r1->setJoints(toVector(kMasterStart));
  s.r2->setJoints(toVector(kSlaveStart));
  s.popups.answers[dualRobot::removeScrewsTitle] = 2;
  ASSERT_TRUE(s.state->startDisconnect());
  ASSERT_TRUE(s.runJob(100));
  EXPECT_EQ(s.popups.shown, std::vector<std::string>{"dialog " + dualRobot::removeScrewsTitle});
  // The job removes the dialog itself, also when the answer was a cancel.
  EXPECT_EQ(s.popups.removed, 1);
  EXPECT_EQ(s.r2->calls("start"), 0);
  EXPECT_TRUE(s.sink.sent(0x5003));
  // 0x5004 would be the step after the question; the cancel must end the job before it.
  EXPECT_FALSE(s.sink.sent(0x5004));
}

// ---- Automatic measurement -------------------------------------------------------------

TEST(AutoMeasurementJob, MeasuresEveryTargetOfTheLevel) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    const auto pairs = rigPairs(5, 9);
    ASSERT_EQ(pairs.size(), 5u);
    // Both levels get the same poses, so the level makes a difference to the codes and the log
    // text but not to the moves.
    writeLevels(pairs, pairs);
    s.r1->setJoints(toVector(pairs[0].first));
    s.r2->setJoints(toVector(pairs[0].second));
    ASSERT_TRUE(s.state->startAutoMeasurement(level));
    ASSERT_TRUE(s.runJob(3000));
    // Of five pairs the first is the start pose, where nothing is measured; the other four give
    // one measurement each.
    EXPECT_EQ(s.state->measurements.size(), 4u);
    EXPECT_TRUE(s.sink.sent(level == 0 ? 0x1202 : 0x1203));
    EXPECT_FALSE(s.sink.sent(0x1201));
    // The number announced covers both files, 4 + 4 targets, although this job measures the four
    // of its own level.
    EXPECT_EQ(s.sink.codesWith("NumberOfExpectedMeasurements").back(), 8);
    EXPECT_EQ(s.r1->calls("startSyncMove"), 4);
    // The right side comes to 4 whatever the torque count is: with 3 torque moves it is 3 + (4 -
    // 3). All four moves must therefore go to the other arm's address with t=2.
    EXPECT_EQ(s.r1->calls("startSyncMove 10.0.0.2 t=2"), s.r1->calls("startSyncMove 10.0.0.2 t=2 torque") +
                                                               (4 - s.r1->calls("startSyncMove 10.0.0.2 t=2 torque")));
    // Which arm moves in torque mode may change from target to target, so the counts of both are
    // added; the sum must match the four targets.
    EXPECT_EQ(s.r1->calls("startSyncMove 10.0.0.2 t=2 torque") + s.r2->calls("startSyncMove 10.0.0.1 t=2 torque"), 4);
    EXPECT_TRUE(contains(s.log.text(), level == 1 ? "Calibration duration: " : "Calibration started at: "));
  }
}

TEST(AutoMeasurementJob, OnlyTheStartPoseEndsWithoutAMove) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // A file with the start pose alone has no target left to measure. The job announces 0 and still
  // ends with the code of a completed level.
  const auto pairs = rigPairs(1, 9);
  writeLevels(pairs, pairs);
  s.r1->setJoints(toVector(pairs[0].first));
  s.r2->setJoints(toVector(pairs[0].second));
  ASSERT_TRUE(s.state->startAutoMeasurement(0));
  ASSERT_TRUE(s.runJob(200));
  EXPECT_TRUE(s.sink.sent(0x1202));
  EXPECT_EQ(s.r1->calls("startSyncMove") + s.r2->calls("startSyncMove"), 0);
  EXPECT_EQ(s.sink.codesWith("NumberOfExpectedMeasurements").back(), 0);
}

TEST(AutoMeasurementJob, NoReadableFileSendsMinusTwoAndEnds) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // Nothing has written the level files here. The start is accepted all the same; the running job
  // finds the file missing and reports it with -2.
  ASSERT_TRUE(s.state->startAutoMeasurement(0));
  ASSERT_TRUE(s.runJob(200));
  EXPECT_EQ(s.sink.codesWith("NumberOfExpectedMeasurements"), std::vector<int>{-2});
  EXPECT_TRUE(s.sink.sent(0x1201));
  EXPECT_TRUE(contains(s.log.text(), "Can not find /calibration_trajectory_level0_BIRCHH5.ct file\n"));
}

TEST(AutoMeasurementJob, MissedTargetsSwapRolesAndEndAfterTenRetries) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  const auto pairs = rigPairs(3, 9);
  writeLevels(pairs, pairs);
  s.r1->setJoints(toVector(pairs[0].first));
  s.r2->setJoints(toVector(pairs[0].second));
  // The moves complete, but the joints stay at the start pose, so the check against the target
  // fails every time.
  s.r1->moveReachesTarget = false;
  s.r2->moveReachesTarget = false;
  ASSERT_TRUE(s.state->startAutoMeasurement(0));
  ASSERT_TRUE(s.runJob(3000));
  // The first try plus ten retries, all for the first target. Robot1 gets a sync move in each of
  // them, whichever arm leads.
  EXPECT_EQ(s.r1->calls("startSyncMove"), 11);
  const std::string log = s.log.text();
  EXPECT_TRUE(contains(log, "Robot movement done, but not on target "));
  // The leader changes on every retry.
  std::vector<std::string> leaders;
  for (size_t p = log.find("Set Robot"); p != std::string::npos; p = log.find("Set Robot", p + 1)) {
    // Skips the four characters of "Set " and takes the next six, "Robot1" or "Robot2".
    leaders.push_back(log.substr(p + 4, 6));
  }
  ASSERT_EQ(leaders.size(), 11u);
  for (size_t i = 1; i < leaders.size(); ++i) EXPECT_NE(leaders[i], leaders[i - 1]);
  EXPECT_TRUE(s.sink.sent(0x1201));
  EXPECT_EQ(s.state->measurements.size(), 0u);
}

// Joints that never stand still (noise above the still limit): the methods
// alternate, and after 10 s (1000 ticks) the front end is told once, in a
// pop-up, that the arms are not still; the wait goes on.
TEST(AutoMeasurementJob, ArmsThatAreNotStillAreReportedOnceAfterTenSeconds) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  const auto pairs = rigPairs(2, 9);
  writeLevels(pairs, pairs);
  s.r1->setJoints(toVector(pairs[0].first));
  s.r2->setJoints(toVector(pairs[0].second));
  ASSERT_TRUE(s.state->startAutoMeasurement(0));
  auto told = [&] {
    return std::count(s.popups.shown.begin(), s.popups.shown.end(), "message " + dualRobot::notStillTitle);
  };
  // Until the arms are at the pose's target and sampled, they stand still.
  ASSERT_TRUE(s.tickUntil([&] { return contains(s.log.text(), "Prepare measurement method"); }));
  // -1 stands for not told yet, so the first tick with the message is kept and later ones do not
  // overwrite it.
  int ticks = 0, toldAt = -1;
  // 1500 ticks go well beyond the expected 1000, so a second message in the remaining time would
  // be noticed.
  for (; ticks < 1500; ++ticks) {
    calibUtil::vector<double> q = s.r1->joints();
    // Up by 3e-4 in one tick and down by the same in the next: the arm is in motion on every tick
    // but does not drift away from its target.
    q.data[2] += (ticks % 2 == 0 ? 3e-4 : -3e-4);
    s.r1->setJoints(q);
    s.tick();
    if (toldAt < 0 && told() > 0) toldAt = ticks;
  }
  EXPECT_EQ(told(), 1);
  // The wait begins a few ticks before or after this loop does, hence ten ticks of room on both
  // sides of 1000.
  EXPECT_GE(toldAt, 990);
  EXPECT_LE(toldAt, 1010);
  EXPECT_TRUE(contains(s.log.text(), "Switching to: Prepare measurement method 2\n"));
  EXPECT_EQ(s.state->measurements.size(), 0u);
}

// ---- Manual measurement ----------------------------------------------------------------

class placeholderMeasurement : public calibGeneral::measurement<math::VectorNd> {
 public:
  // Has no selected values and an error of zero; it serves to fill the store quickly to a wanted
  // size, without poses or a fit.
  placeholderMeasurement() : measurement(0, 6, 1e-5) {}
  unsigned getSelectedSize() const override { return 0; }
  math::VectorNd getSelectedValueList() const override { return {}; }
  bool setSelectedPtrs(const math::VectorNd&) override { return true; }
  void unlinkValues() override {}
  double error2() const override { return 0; }
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>&) const override { return six(0, 0, 0, 0, 0, 0); }
  calibUtil::vector<double> errorVector() const override { return six(0, 0, 0, 0, 0, 0); }
  calibUtil::vector<double>& getQ() override { return q; }
  void printToLog() const override {}
  calibUtil::vector<bool> getSelections() const override { return {}; }
  calibUtil::vector<std::string> getSelectedNames() const override { return {}; }
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override { return {}; }
  bool setSelections(const calibUtil::vector<bool>&) override { return true; }
  void setPreFitSelections() override {}
  calibUtil::vector<double> q;
};

TEST(ManualMeasurementJob, StillAddsAtAThousandAndEndsAboveIt) {
  // The limit is tested as more than 1000: with 1000 stored one more is still taken, with 1001 the
  // job ends without adding.
  for (size_t stored : {1000u, 1001u}) {
    SCOPED_TRACE(stored);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    for (size_t i = 0; i < stored; ++i) s.state->measurements.addMeasurement(new placeholderMeasurement);
    ASSERT_TRUE(s.state->startManualMeasurement());
    // Waits for either outcome, since the two cases end this phase differently: one stores a
    // measurement, the other ends the job.
    ASSERT_TRUE(s.tickUntil([&] { return s.state->measurements.size() > stored || s.state->job == 0; }, 300));
    // Both cases arrive at 1001, the first by adding one and the second by leaving the store as it
    // was.
    EXPECT_EQ(s.state->measurements.size(), stored == 1000 ? 1001u : 1001u);
    if (stored == 1000) {
      EXPECT_TRUE(contains(s.log.text(), "manual save       p[0.000000, -1.570796"));
      EXPECT_TRUE(contains(s.log.text(), "manual save mirrorp[0.000000, -1.570796"));
      // One freedrive has been started by now. Since the prefix matches every start call, no other
      // job was given to Robot1 either.
      EXPECT_EQ(s.r1->calls("start"), 1);
      // The next round ends the job.
      s.r1->setJoints(six(1, 1, 1, 1, 1, 1));
    }
    ASSERT_TRUE(s.tickUntil([&] { return s.state->job == 0; }, 300));
    // The round after the added measurement finds 1001 stored and must not take another, although
    // the arm has been moved meanwhile.
    EXPECT_EQ(s.state->measurements.size(), 1001u);
    EXPECT_TRUE(contains(s.log.text(), "Manual motion - end\n"));
  }
}

// ---- Verification ------------------------------------------------------------------------

TEST(VerificationJob, VisitsThePositionsOfItsKindAndReports) {
  struct Case {
    int kind;
    int answer;
    int moves;
    int code;
  };
  // Kind 2 visits three positions and kind 3 one. The last two cases differ in the answer alone: 1
  // ends with code 7, 2 with code 263.
  for (const Case c : {Case{2, 1, 3, 7}, Case{3, 1, 1, 7}, Case{3, 2, 1, 263}}) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.answer);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    s.popups.answers[dualRobot::verifyPositionTitle] = c.answer;
    ASSERT_TRUE(s.state->startVerification(c.kind));
    ASSERT_TRUE(s.runJob(500));
    for (auto* r : {s.r1, s.r2}) {
      // Both arms make each move, so the count is compared per robot and not as a sum.
      EXPECT_EQ(r->calls("startVerificationMove"), c.moves);
      EXPECT_EQ(r->calls("startLog Calibration result verification"), 1);
    }
    const std::string approach = c.kind == 3 ? "startVerificationMove 0.050000 0.001250 t=3 t=4.5"
                                             : "startVerificationMove 0.050000 0.001250 t=3 t=4.5";
    // The distances appear with the six decimals of to_string. For kind 2 one of the three moves
    // has these parameters, so the other two must differ from it.
    EXPECT_EQ(s.r1->calls(approach), 1);
    EXPECT_TRUE(s.sink.sent(c.code));
    EXPECT_TRUE(contains(s.log.text(), "Verification - end\n"));
  }
}

// ---- Apply and save -------------------------------------------------------------------------

// A fresh session, and one whose calculation was refused before it began
// (too few measurements, code 259), with DH values loaded from the arms
// (an earlier calibration): the models hold the factory chains. An apply
// sends nothing to either arm and tells the front end why.
TEST(ApplyJob, WithoutACalculationSendsNothingAndTellsWhy) {
  for (const bool refusedCalculation : {false, true}) {
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    if (refusedCalculation) {
      // Ids other than the fake's usual 5, and different for the two arms, stand for DH values of
      // an earlier calibration.
      s.r1->state.kinematicsId.set(77);
      s.r2->state.kinematicsId.set(78);
      // No measurement has been taken. The start is accepted, and the job then ends without a
      // calculation, which must not count as a result to apply.
      ASSERT_TRUE(s.state->startCalculation(1));
      ASSERT_TRUE(s.runJob(300));
      ASSERT_TRUE(s.sink.sent(259));
    }
    ASSERT_TRUE(s.state->startApply());
    ASSERT_TRUE(s.runJob(300));
    EXPECT_EQ(s.r1->calls("doApplyCalibration"), 0) << refusedCalculation;
    EXPECT_EQ(s.r2->calls("doApplyCalibration"), 0) << refusedCalculation;
    EXPECT_NE(std::find(s.popups.shown.begin(), s.popups.shown.end(), "message Calibration not applied"),
              s.popups.shown.end())
        << refusedCalculation;
    EXPECT_TRUE(contains(s.log.text(), "MainState: no calculation since the DH values were loaded; nothing applied"))
        << refusedCalculation;
    // The message carries its reason.
    EXPECT_NE(std::find(s.popups.messages.begin(), s.popups.messages.end(),
                        "Calibration not applied: No calculation was made since the robots' DH values were loaded: "
                        "there is no result to apply."),
              s.popups.messages.end())
        << refusedCalculation;
  }
}

// After a calculation that passed its judgement, each proxy gets its
// model's DH list.
TEST(ApplyJob, HandsEachProxyItsModelsDhAndReports) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // Set directly in place of a real calculation, which would need measurements and a fit. Without
  // it the job would send nothing, as in the test above.
  s.state->lastCalculation = dualRobot::calibrationState::calculationOutcome::applicable;
  ASSERT_TRUE(s.state->startApply());
  ASSERT_TRUE(s.runJob(300));
  for (auto [r, model] : {std::pair{s.r1, s.state->robotModel1}, std::pair{s.r2, s.state->robotModel2}}) {
    ASSERT_EQ(r->calls("doApplyCalibration"), 1);
    const kinematicsCalib::DHParameterList expected = model->getDH(true);
    ASSERT_EQ(r->applied.size(), expected.size());
    // Compared exactly: the proxy must get the very values its own model holds. The loop over both
    // arms would also show lists that were swapped, where the models differ.
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(r->applied.get(i).a, expected.get(i).a);
    EXPECT_EQ(r->calls("startLog Dual robot calibration:\n  Position:\n"), 1);
  }
  EXPECT_TRUE(contains(s.log.text(), "MainState: appDone\n"));
  EXPECT_TRUE(contains(s.log.text(), "Apply calibration - end\n"));
}

// A proxy whose controller is not running when its apply or save starts
// aborts that job and waits in aborted. The sequence's job takes that as
// the arm's job ended (CLEAR, then RESET), reports on and ends; the other
// arm's job runs as usual.
TEST(TransferJobs, AProxyThatAbortsItsJobEndsTheSequencesJob) {
  struct Case {
    bool apply;
    int aborting;  // 1 or 2
  };
  for (const Case c : {Case{true, 1}, Case{true, 2}, Case{false, 1}, Case{false, 2}}) {
    SCOPED_TRACE(::testing::Message() << (c.apply ? "apply" : "save") << " robot " << c.aborting);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    sequencetest::FakeRobotProxy* aborting = c.aborting == 1 ? s.r1 : s.r2;
    sequencetest::FakeRobotProxy* other = c.aborting == 1 ? s.r2 : s.r1;
    // The abort is tied to this kind of job, so the log job that the sequence gives the same proxy
    // afterwards runs normally.
    aborting->abortInStarting = c.apply ? dualRobot::applyCalibJob : dualRobot::saveCalibrationJob;
    if (c.apply) {
      s.state->lastCalculation = dualRobot::calibrationState::calculationOutcome::applicable;
      ASSERT_TRUE(s.state->startApply());
    } else {
      ASSERT_TRUE(s.state->startSave());
    }
    // A sequence that waited for the aborted arm to complete would use up the 300 ticks and fail
    // here.
    ASSERT_TRUE(s.runJob(300));
    EXPECT_EQ(aborting->getState(), calibUtil::idle);
    EXPECT_EQ(aborting->job, dualRobot::noJob);
    EXPECT_EQ(other->getState(), calibUtil::idle);
    if (c.apply) {
      // The aborted job never reaches execute, where the fake sets this flag; the other arm's
      // apply is not held back by it.
      EXPECT_FALSE(aborting->calibrationApplied);
      EXPECT_TRUE(other->calibrationApplied);
      EXPECT_EQ(other->calls("startLog Dual robot calibration:\n"), 1);
      EXPECT_TRUE(contains(s.log.text(), "Apply calibration - end\n"));
    } else {
      EXPECT_FALSE(aborting->calibrationSaved);
      EXPECT_TRUE(other->calibrationSaved);
      // The arm that aborted still gets its own message, which shows that it was cleared and reset
      // and takes jobs again.
      EXPECT_EQ(aborting->calls("startLog Calibration result is NOT saved to the Robot file system"), 1);
      EXPECT_EQ(other->calls("startLog Calibration result SAVED to the Robot file system"), 1);
      EXPECT_TRUE(contains(s.log.text(), "Save calibration to file - end\n"));
    }
  }
}

TEST(SaveJob, ReportsPerRobotByItsSavedFlag) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  // Robot2 finishes its save job like Robot1 but leaves its saved flag false, so the report has to
  // go by the flag and not by the job having completed.
  s.r2->saveSucceeds = false;
  ASSERT_TRUE(s.state->startSave());
  ASSERT_TRUE(s.runJob(300));
  // The trailing 1 is the flag handed to the proxy, recorded as true.
  EXPECT_EQ(s.r1->calls("doSaveCalibrationToFile 1"), 1);
  EXPECT_EQ(s.r1->calls("startLog Calibration result SAVED to the Robot file system"), 1);
  EXPECT_EQ(s.r2->calls("startLog Calibration result is NOT saved to the Robot file system"), 1);
  EXPECT_TRUE(contains(s.log.text(), "Calibration result SAVED to the master Robot file system\n"));
  // The log names the master alone; the failed save of the other arm shows up in that arm's own
  // log message.
  EXPECT_FALSE(contains(s.log.text(), "slave Robot file system"));
  EXPECT_TRUE(contains(s.log.text(), "Save calibration to file - end\n"));
}

}  // namespace
