#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <regex>
#include <thread>

#include "calibserver/dual_robot_sequence/DualCalibResult.h"
#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"
#include "platform/calibration_rig/CalibrationRig.h"
#include "testsupport/TestEnvironment.h"

namespace {

using sequencetest::Sequence;
using sequencetest::six;

constexpr double kNoise = 1e-5;
const calibrationRig::joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const calibrationRig::joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};
const calibrationRig::joints kOffsets1 = {0.0012, -0.0008, 0.0015, -0.0011, 0.0009, -0.0014};
const calibrationRig::joints kOffsets2 = {-0.0010, 0.0013, -0.0007, 0.0012, -0.0015, 0.0008};

calibUtil::vector<double> toVector(const calibrationRig::joints& q) { return six(q[0], q[1], q[2], q[3], q[4], q[5]); }

// A set-up BIRCH pair whose models hold the controllers' DH values, and
// `count` measurements of the rig within `spread` rad of the start pose.
void measure(Sequence& s, calibrationRig::rig& rig, size_t count, unsigned seed, double spread = 0.1) {
  ASSERT_TRUE(s.state->setupRobots(1, 1));
  s.state->loadDHFromRobots();
  const auto q1s = calibrationRig::rig::configurationsAround(kMasterStart, spread, count + 10, seed);
  const auto samples = rig.measure(q1s, kSlaveStart);
  ASSERT_GE(samples.size(), count);
  for (size_t i = 0; i < count; ++i) {
    s.r1->setJoints(toVector(samples[i].q1));
    s.r2->setJoints(toVector(samples[i].q2));
    s.state->addMeasurement();
  }
  ASSERT_EQ(s.state->measurements.size(), count);
}

// Ticks until the machine is idle, waiting for the fit between ticks.
bool runUntilIdle(Sequence& s, std::chrono::seconds timeout = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  s.tick();
  while (!(s.state->getState() == calibUtil::idle && s.state->job == 0)) {
    if (std::chrono::steady_clock::now() > end) return false;
    s.tick();
    if (s.state->isCalculationRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int results(const Sequence& s, int kind) {
  int n = 0;
  for (const auto& m : s.sink.messages) {
    const auto* r = dynamic_cast<const dualRobot::dualCalibResult*>(m.get());
    if (r != nullptr && r->kind == kind) ++n;
  }
  return n;
}

// Fresh poses of the rig (+-0.3 rad, noise-free) close through the fitted
// models to about a hundred times the noise carried through the arms' reach.
void expectFreshPosesClose(const Sequence& s, const calibrationRig::rig& rig) {
  calibrationRig::rig clean = rig;
  clean.setNoise(0.0, 1);
  const auto fresh = clean.measure(calibrationRig::rig::configurationsAround(kMasterStart, 0.3, 10, 99), kSlaveStart);
  ASSERT_GE(fresh.size(), 8u);
  double worstPosition = 0.0, worstRotation = 0.0;
  for (const auto& f : fresh) {
    const calibUtil::vector<double> e =
        dualRobot::closureError(*s.state->robotModel1, *s.state->robotModel2, *s.state->baseFrame,
                                *s.state->tcpFrame, toVector(f.q1), toVector(f.q2));
    worstPosition = std::max(worstPosition, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    worstRotation = std::max(worstRotation, std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]));
  }
  EXPECT_LT(worstPosition, 100 * kNoise);
  EXPECT_LT(worstRotation, 100 * kNoise);
}

TEST(Calculation, OffsetModeRecoversTheInjectedJointOffsets) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.injectJointOffsets(1, kOffsets1);
  rig.injectJointOffsets(2, kOffsets2);
  rig.setNoise(kNoise, 21);
  measure(s, rig, 24, 4);
  ASSERT_TRUE(s.state->startCalculation(0));
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_TRUE(s.sink.sent(0x1101));
  EXPECT_TRUE(s.sink.sent(0x1102));
  EXPECT_FALSE(s.sink.sent(0x1103));
  EXPECT_EQ(results(s, 1), 1);
  EXPECT_EQ(results(s, 2), 1);
  EXPECT_TRUE(s.state->fitResult.status == 1 || s.state->fitResult.status == 2) << s.log.text();
  // Ten times the joint noise bounds the error of each recovered offset.
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(s.state->robotModel1->getJoint(j)->getParameter(0)->get(), kOffsets1[j], 10 * kNoise) << j;
    EXPECT_NEAR(s.state->robotModel2->getJoint(j)->getParameter(0)->get(), kOffsets2[j], 10 * kNoise) << j;
  }
  const std::string log = s.log.text();
  EXPECT_NE(log.find("Calibration thread - end\n"), std::string::npos);
  EXPECT_NE(log.find("Uncertainties: [ "), std::string::npos);
  EXPECT_NE(log.find("The reference distance error is "), std::string::npos);
}

TEST(Calculation, FullModeClosesTheLoopsOfTheRig) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.injectJointOffsets(1, kOffsets1);
  rig.injectJointOffsets(2, kOffsets2);
  rig.perturbGeometry(1, 2e-4, 3);
  rig.perturbGeometry(2, 2e-4, 4);
  rig.setNoise(kNoise, 22);
  measure(s, rig, 30, 5);
  ASSERT_TRUE(s.state->startCalculation(1));
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_TRUE(s.sink.sent(0x1104));
  EXPECT_EQ(results(s, 1), 1);
  EXPECT_EQ(results(s, 2), 1);
  expectFreshPosesClose(s, rig);
}

TEST(Calculation, PosesSpreadWideFitInBothModes) {
  // +-0.35 rad around the start: the weighted closure cost is steep there
  // (its gradient at the nominal models is long), and each pose's loop is
  // closed from the one before over wide joint changes.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    calibrationRig::rig rig;
    rig.injectJointOffsets(1, kOffsets1);
    rig.injectJointOffsets(2, kOffsets2);
    if (mode == 1) {
      rig.perturbGeometry(1, 2e-4, 3);
      rig.perturbGeometry(2, 2e-4, 4);
    }
    rig.setNoise(kNoise, 26);
    measure(s, rig, mode == 0 ? 24 : 30, 4, 0.35);
    ASSERT_TRUE(s.state->startCalculation(mode));
    ASSERT_TRUE(runUntilIdle(s));
    EXPECT_TRUE(s.state->fitResult.status == 1 || s.state->fitResult.status == 2) << s.state->fitResult.status;
    if (mode == 0) {
      for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(s.state->robotModel1->getJoint(j)->getParameter(0)->get(), kOffsets1[j], 10 * kNoise) << j;
        EXPECT_NEAR(s.state->robotModel2->getJoint(j)->getParameter(0)->get(), kOffsets2[j], 10 * kNoise) << j;
      }
    } else {
      expectFreshPosesClose(s, rig);
    }
  }
}

TEST(Calculation, AnUncertaintyAboveTheLimitMarksTheFit) {
  EXPECT_EQ(dualRobot::calibrationState::uncertaintyStatus(2, math::VectorNd{0.1, 0.3}), 2);
  EXPECT_EQ(dualRobot::calibrationState::uncertaintyStatus(1, math::VectorNd{0.3}), 1);
  EXPECT_EQ(dualRobot::calibrationState::uncertaintyStatus(2, math::VectorNd{0.1, std::nextafter(0.3, 1.0)}), 3);
  EXPECT_EQ(dualRobot::calibrationState::uncertaintyStatus(1, math::VectorNd{INFINITY}), 3);
}

TEST(Calculation, AStopDuringTheFitEndsAfterTheThread) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.injectJointOffsets(1, kOffsets1);
  rig.setNoise(kNoise, 23);
  measure(s, rig, 40, 6);
  ASSERT_TRUE(s.state->startCalculation(1));
  ASSERT_TRUE(s.tickUntil([&] { return s.sink.sent(0x1101); }, 50));
  s.state->setCommand(calibUtil::STOP);
  bool runningWhenEnded = true;
  const size_t before = s.sink.size();
  ASSERT_TRUE(s.tickUntil(
      [&] {
        if (s.sink.sent(0x1103, "MainState", before)) {
          runningWhenEnded = s.state->isCalculationRunning();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return false;
      },
      100000));
  EXPECT_FALSE(runningWhenEnded);
  EXPECT_FALSE(s.sink.sent(0x1104));
  EXPECT_TRUE(runUntilIdle(s));
  // The models were unbound from the fit's vectors: evaluating them is sound.
  for (const auto* m : s.state->measurements.measurementList) EXPECT_TRUE(std::isfinite(m->error2()));
  // What the stopped fit left in the models is no result: an apply sends
  // nothing to either arm and tells the front end why.
  ASSERT_TRUE(s.state->startApply());
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_EQ(s.r1->calls("doApplyCalibration"), 0);
  EXPECT_EQ(s.r2->calls("doApplyCalibration"), 0);
  EXPECT_NE(std::find(s.popups.shown.begin(), s.popups.shown.end(), "message Calibration not applied"),
            s.popups.shown.end());
  EXPECT_NE(s.log.text().find("MainState: the last calculation was stopped; nothing applied"), std::string::npos);
  EXPECT_NE(std::find(s.popups.messages.begin(), s.popups.messages.end(),
                      "Calibration not applied: The last calculation was stopped before it ended: there is no result "
                      "to apply."),
            s.popups.messages.end());
}

// Joint offsets of an ordinary size (the base's 0.0164 rad, about a degree)
// are what the offsets-only mode is for: found, reported with 0x1102 and
// applied; theta is bounded by the controller's range, not by the
// millimetre bound of the geometry.
TEST(Calculation, OffsetModeTakesOffsetsOfADegree) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  const calibrationRig::joints offsets = {0.0164, -0.0008, 0.0015, -0.0011, 0.0009, -0.0014};
  rig.injectJointOffsets(1, offsets);
  rig.injectJointOffsets(2, kOffsets2);
  measure(s, rig, 24, 4);
  ASSERT_TRUE(s.state->startCalculation(0));
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_TRUE(s.sink.sent(0x1102)) << s.log.text();
  EXPECT_FALSE(s.sink.sent(0x1103));
  EXPECT_NEAR(s.state->robotModel1->getJoint(0)->getParameter(0)->get(), 0.0164, 1e-9);
  ASSERT_TRUE(s.state->startApply());
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_EQ(s.r1->calls("doApplyCalibration"), 1);
  EXPECT_EQ(s.r2->calls("doApplyCalibration"), 1);
}

TEST(Calculation, ResetAndANewCalculationDuringAFit) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.injectJointOffsets(2, kOffsets2);
  rig.setNoise(kNoise, 24);
  measure(s, rig, 40, 7);
  ASSERT_TRUE(s.state->startCalculation(1));
  ASSERT_TRUE(s.tickUntil([&] { return s.sink.sent(0x1101); }, 50));
  // The dump is skipped while the fit's parameters are bound to its vectors.
  if (s.state->isCalculationRunning()) {
    EXPECT_FALSE(s.state->saveMeasurements(vktest::confDir() + "/during-fit.dat"));
    EXPECT_NE(s.log.text().find("while a calculation runs\n"), std::string::npos);
  }
  s.state->reset();
  EXPECT_FALSE(s.state->isCalculationRunning());
  EXPECT_TRUE(s.state->calibrationSet.empty());
  EXPECT_TRUE(s.state->verificationSet.empty());
  EXPECT_EQ(s.state->lastMeasurement, nullptr);
  // The dump after the reset reads no freed measurement.
  EXPECT_TRUE(s.state->saveMeasurements(vktest::confDir() + "/after-reset.dat"));
  s.state->setCommand(calibUtil::ABORT);
  ASSERT_TRUE(runUntilIdle(s));
  measure(s, rig, 12, 8);
  ASSERT_TRUE(s.state->startCalculation(0));
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_TRUE(s.sink.sent(0x1102));
}

TEST(Calculation, DestroyedDuringAFit) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.setNoise(kNoise, 25);
  measure(s, rig, 40, 9);
  ASSERT_TRUE(s.state->startCalculation(1));
  ASSERT_TRUE(s.tickUntil([&] { return s.sink.sent(0x1101); }, 50));
  s.state.reset();  // cancels and joins the fit before the models go
  SUCCEED();
}

TEST(Calculation, NothingToFitEndsWithStatusZero) {
  {
    // No split yet: the calibration set is empty.
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    calibrationRig::rig rig;
    measure(s, rig, 11, 10);
    s.state->fitResult.status = 9;
    ASSERT_TRUE(s.state->startCalculation(2));
    ASSERT_TRUE(runUntilIdle(s));
    EXPECT_EQ(s.state->fitResult.status, 0);
    EXPECT_NE(s.log.text().find("Calibration thread - end\n"), std::string::npos);
    EXPECT_EQ(results(s, 1), 0);
    EXPECT_FALSE(s.sink.sent(0x1102) || s.sink.sent(0x1104));
  }
  {
    // A split set, but no parameter selected.
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    calibrationRig::rig rig;
    measure(s, rig, 11, 11);
    s.state->measurements.distribute(1, s.state->calibrationSet, 0, s.state->verificationSet);
    for (kinematicsCalib::robot* m : {static_cast<kinematicsCalib::robot*>(s.state->robotModel1),
                                      static_cast<kinematicsCalib::robot*>(s.state->robotModel2)}) {
      m->selectAll(false);
    }
    s.state->baseFrame->selectAll(false);
    s.state->tcpFrame->selectAll(false);
    s.state->fitResult.status = 9;
    ASSERT_TRUE(s.state->startCalculation(2));
    ASSERT_TRUE(runUntilIdle(s));
    EXPECT_EQ(s.state->fitResult.status, 0);
    EXPECT_TRUE(s.state->calculationStarted.load());
    EXPECT_FALSE(s.state->isCalculationRunning());
    EXPECT_NE(s.log.text().find("Calibration thread failed: "), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(CalibrationRigAgreement, TheNominalRigClosesThroughTheNominalModels) {
  Sequence s;
  ASSERT_TRUE(s.state->setupRobots(1, 1));
  s.state->loadDHFromRobots();
  calibrationRig::rig rig;
  EXPECT_TRUE(rig.base.isClose(s.state->baseFrame->transform(), 1e-12));
  EXPECT_TRUE(rig.tcp.isClose(s.state->tcpFrame->transform(), 1e-12));
  const calibUtil::vector<double> q = toVector(kMasterStart);
  math::Transform3d model;
  for (int j = 0; j < 6; ++j) model = model * s.state->robotModel1->getJoint(j)->transform(q[j]);
  EXPECT_TRUE(rig.arm1.forward(kMasterStart).isClose(model, 1e-12));
  const auto samples = rig.measure(calibrationRig::rig::configurationsAround(kMasterStart, 0.3, 5, 1), kSlaveStart);
  for (const auto& f : samples) {
    const calibUtil::vector<double> e = dualRobot::closureError(*s.state->robotModel1, *s.state->robotModel2,
                                                                *s.state->baseFrame, *s.state->tcpFrame,
                                                                toVector(f.q1), toVector(f.q2));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_NEAR(e[i], 0.0, 1e-10);
  }
}

}  // namespace

namespace {

// The largest flange position difference (m) between the DH chain a robot
// receives and an arm of the rig, over seeded configurations of the region
// the measurements came from.
double flangeDifference(const kinematicsCalib::DHParameterList& dh, const calibrationRig::armChain& arm,
                        const calibrationRig::joints& centre) {
  double worst = 0.0;
  for (const auto& q : calibrationRig::rig::configurationsAround(centre, 0.1, 50, 1)) {
    const math::Transform3d a = dh.transform(toVector(q));
    const math::Transform3d b = arm.forward(q);
    double d = 0.0;
    for (int i = 0; i < 3; ++i) d += (a.translation[i] - b.translation[i]) * (a.translation[i] - b.translation[i]);
    worst = std::max(worst, std::sqrt(d));
  }
  return worst;
}

TEST(Calculation, TheAppliedChainsReproduceTheRigWithinItsNoise) {
  // The end-to-end set-up: joint offsets of 2 mrad (seeded), seven poses
  // within 0.1 rad of the start (five of them calibrate), offset mode. The
  // weighted cost of noise-free poses is some 1e-5 at the nominal models
  // and 0 at the truth.
  struct Case {
    double noise;
    unsigned seed;
  };
  for (const Case& c : {Case{0.0, 1}, Case{1e-6, 2}, Case{1e-5, 3}}) {
    SCOPED_TRACE(c.noise);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    calibrationRig::rig rig;
    std::mt19937 g(7);
    std::normal_distribution<double> n(0.0, 0.002);
    for (int arm = 1; arm <= 2; ++arm) {
      calibrationRig::joints offsets{};
      for (double& o : offsets) o = n(g);
      rig.injectJointOffsets(arm, offsets);
    }
    rig.setNoise(c.noise, c.seed);
    measure(s, rig, 7, 5);
    ASSERT_TRUE(s.state->startCalculation(0));
    ASSERT_TRUE(runUntilIdle(s));
    // Thirty times the joint noise through the arm's reach of about a metre,
    // over a 1e-6 m floor of the fit's own tolerances (the nominal chains are
    // 0.8 and 1.2 mm off).
    const double bound = 1e-6 + 30.0 * c.noise;
    const double d1 = flangeDifference(s.state->robotModel1->getDH(true), rig.arm1, kMasterStart);
    const double d2 = flangeDifference(s.state->robotModel2->getDH(true), rig.arm2, kSlaveStart);
    EXPECT_LT(d1, bound);
    EXPECT_LT(d2, bound);
  }
}

// The distance of the rig's last joint axis from the applied chain's (two
// points of the rig's axis, 0.1 m apart), over seeded configurations of the
// measured region: the closed loop sees each arm up to that axis; where the
// flange sits on it, it cannot tell from the tool.
double lastAxisDifference(const kinematicsCalib::DHParameterList& dh, const calibrationRig::armChain& arm,
                          const calibrationRig::joints& centre) {
  double worst = 0.0;
  for (const auto& q : calibrationRig::rig::configurationsAround(centre, 0.1, 50, 1)) {
    math::Transform3d a, b;
    for (int i = 0; i < 5; ++i) {
      a = a * dh.get(i).transform(q[i]);
      b = b * calibrationRig::linkTransform(arm.links[i], q[i]);
    }
    const math::Vector3d za = a.rotation.getColumn(2), zb = b.rotation.getColumn(2);
    for (double along : {0.0, 0.1}) {
      const math::Vector3d v = b.translation + zb * along - a.translation;
      const math::Vector3d off = v - za * v.dot(za);
      worst = std::max(worst, off.norm());
    }
  }
  return worst;
}

// The full chains, noise-free, of a rig whose geometry (a, d and alpha of
// every link, the flanges' offsets from the last axes too) is perturbed or
// not: the fit is applied, and the chains match the rig up to the last joint
// axis, scale included (the loop alone has no scale: the grove's distance of
// the two base axes holds it). Axes left a hair off parallel by the fit are
// carried by the controller's DH chain.
TEST(Calculation, FullFitsMatchTheRigInWhatTheLoopDetermines) {
  for (double perturbation : {0.0, 5e-5, 1e-4}) {
    SCOPED_TRACE(perturbation);
    Sequence s;
    ASSERT_TRUE(s.reachIdle());
    calibrationRig::rig rig;
    rig.injectJointOffsets(1, kOffsets1);
    rig.injectJointOffsets(2, kOffsets2);
    if (perturbation > 0.0) {
      rig.perturbGeometry(1, perturbation, 11);
      rig.perturbGeometry(2, perturbation, 12);
    }
    measure(s, rig, 30, 5, 0.35);
    ASSERT_TRUE(s.state->startCalculation(1));
    ASSERT_TRUE(runUntilIdle(s));
    EXPECT_TRUE(s.sink.sent(0x1104));
    EXPECT_FALSE(s.sink.sent(0x1103));
    const kinematicsCalib::DHParameterList dh1 = s.state->robotModel1->getDH(true);
    const kinematicsCalib::DHParameterList dh2 = s.state->robotModel2->getDH(true);
    EXPECT_LT(lastAxisDifference(dh1, rig.arm1, kMasterStart), 1e-6);
    EXPECT_LT(lastAxisDifference(dh2, rig.arm2, kSlaveStart), 1e-6);
    // The link lengths themselves, scale and all.
    for (int i = 1; i < 3; ++i) {
      EXPECT_NEAR(dh1.get(i).a, rig.arm1.links[i].a, 1e-8) << i;
      EXPECT_NEAR(dh2.get(i).a, rig.arm2.links[i].a, 1e-8) << i;
    }
  }
}

// Joint offsets alone of a rig whose geometry is off by 1 mm (sigma): the
// loop stays open by more than the limit, the fit is reported as failed, and
// the front end is told why.
TEST(Calculation, OffsetsThatLeaveTheLoopOpenAreRefusedAndTheFrontEndToldWhy) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.injectJointOffsets(1, kOffsets1);
  rig.injectJointOffsets(2, kOffsets2);
  rig.perturbGeometry(1, 1e-3, 11);
  rig.perturbGeometry(2, 1e-3, 12);
  measure(s, rig, 8, 5);
  ASSERT_TRUE(s.state->startCalculation(0));
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_TRUE(s.sink.sent(0x1103));
  EXPECT_FALSE(s.sink.sent(0x1102));
  EXPECT_NE(s.log.text().find("Error: The largest closure error is "), std::string::npos);
  EXPECT_NE(std::find(s.popups.shown.begin(), s.popups.shown.end(), "message Calculation failed"),
            s.popups.shown.end());
}

}  // namespace

namespace {

// Arms whose links are off their nominal lengths by centimetres: the loop
// closes, but the DH values the controllers would get are more than 10 mm
// from the nominal ones. The fit is refused (0x1103), the front end told
// why, and the apply sends nothing.
TEST(Calculation, ChainsFarFromTheNominalOnesAreRefusedAndNeverApplied) {
  Sequence s;
  ASSERT_TRUE(s.reachIdle());
  calibrationRig::rig rig;
  rig.perturbGeometry(1, 0.03, 3);
  rig.perturbGeometry(2, 0.03, 4);
  measure(s, rig, 30, 5);
  ASSERT_TRUE(s.state->startCalculation(1));
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_TRUE(s.sink.sent(0x1103));
  EXPECT_FALSE(s.sink.sent(0x1104));
  const std::string log = s.log.text();
  const std::string raw = s.log.rawSince();
  // One time-stamped line per arm.
  const std::regex line("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} Error: The DH values for Robot[12] are [0-9.]+ mm "
                        "\\(a, d\\) and [0-9.e-]+ rad \\(alpha\\) from the nominal ones, more than the 10 mm and 0.01 rad "
                        "a calibration corrects an arm by\\.");
  EXPECT_EQ(std::distance(std::sregex_iterator(raw.begin(), raw.end(), line), std::sregex_iterator()), 2) << raw;
  EXPECT_EQ(log.find("Error: The largest closure error is "), std::string::npos);
  EXPECT_NE(std::find(s.popups.shown.begin(), s.popups.shown.end(), "message Calculation failed"),
            s.popups.shown.end());
  ASSERT_TRUE(s.state->startApply());
  ASSERT_TRUE(runUntilIdle(s));
  EXPECT_EQ(s.r1->calls("doApplyCalibration"), 0);
  EXPECT_EQ(s.r2->calls("doApplyCalibration"), 0);
}

}  // namespace
