/*
 * Runs the startup joint position check and the firmware progress reporter against in-memory
 * fakes, so no robot is needed. Each check test feeds step() a robot mode and measured positions.
 * It then looks at two outputs: the stops raised or reset through the stop interface, and what was
 * written to the last-seen positions. The check keeps state between steps, so the order of the
 * step() calls is part of each scenario.
 */
#include "driverH5/dev/RealRobotDeviceH5Support.h"

#include <gtest/gtest.h>

#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "message/FirmwareUpdateMessage.h"
#include "utility/Log.h"

namespace {

using dev::StartupPositionCheck;

constexpr int kPowerOff = 3, kIdle = 5, kRunning = 7, kArmBooting = 10;

class FakeStops : public dev::IPositionCheckStops {
 public:
  int stops = 0;
  int resets = 0;
  bool stopped = false;
  bool wrist3Infinite = true;
  // The stop latches until it is reset, which lets a later step() see a stop that is still in
  // force.
  void protectiveStop(int code, int subCode) override {
    EXPECT_EQ(code, 161);
    EXPECT_EQ(subCode, 0);
    ++stops;
    stopped = true;
  }
  bool isProtectiveStopped() override { return stopped; }
  void resetProtectiveStop() override {
    ++resets;
    stopped = false;
  }
  bool isWrist3PositionLimitInfinite() override { return wrist3Infinite; }
};

// Joints 1 to 5 match the fixture's last-seen angles, so only a0 can cause a disagreement. The
// non-zero revolutions let a test tell stored measurements from zeroed ones.
math::Q positions(double a0, double a1 = 1.0) {
  math::Q q;
  q.angles = {a0, a1, 2.0, 3.0, 4.0, 5.0};
  q.revolutions = {1, 0, 0, -1, 0, 2};
  return q;
}

struct CheckFixture : ::testing::Test {
  CheckFixture() {
    last.angles = {0.5, 1.0, 2.0, 3.0, 4.0, 5.0};
    last.valid = true;
  }
  embtest::FakeLastConf last;
  FakeStops stops;
  StartupPositionCheck check;
  // Differs from both the measured and the last-seen angles, so a write of the home offsets is
  // unmistakable.
  const double home[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
};

TEST(StartupPositionCheckMath, ModeTranslationAndAngleFolding) {
  const std::pair<int, int> modes[] = {{0, 245},   {1, 245},   {232, 252}, {233, 254}, {234, 251}, {237, 254},
                                       {235, 235}, {236, 236}, {238, 238}, {240, 240}, {245, 245}, {253, 253},
                                       {255, 255}, {241, 245}, {250, 245}, {254, 245}, {-3, 245}};
  for (auto [board, reported] : modes) EXPECT_EQ(dev::translateBoardMode(board), reported) << board;
  // The difference is taken the short way round the circle: 6.2 against 0 gives about 0.083 rad,
  // not 6.2.
  EXPECT_NEAR(StartupPositionCheck::angleDifference(6.2, 0.0), 2 * 3.14159265358979323846 - 6.2, 1e-12);
  EXPECT_NEAR(StartupPositionCheck::angleDifference(0.0, 3.5), 2 * 3.14159265358979323846 - 3.5, 1e-12);
  // This is 0.17 widened from float to double. The exact value matters: 0.67 - 0.5 in double lands
  // just above a double 0.17 but below this limit.
  EXPECT_EQ(StartupPositionCheck::kLimit, 0.17000000178813934);
}

TEST_F(CheckFixture, DisagreementRaisesOneStopKeepsTheLastSeenPositionsUntilTheReset) {
  utility::LogCapture capture;
  const math::Q q = positions(0.7);  // 0.2 rad from the last seen 0.5
  check.step(kIdle, q, false, last, home, stops);
  EXPECT_EQ(stops.stops, 1);
  EXPECT_TRUE(check.isDisagreementActive());
  EXPECT_EQ(last.angles[0], 0.5);
  EXPECT_EQ(last.angleWrites, 0);
  EXPECT_TRUE(last.wrist3Infinite);
  EXPECT_EQ(capture.count("Last seen joint positions before shutdown: [0.500000, 1.000000, 2.000000"), 1u);
  EXPECT_EQ(capture.count("First measured joint positions after startup: [0.700000, 1.000000"), 1u);
  EXPECT_EQ(capture.count("Calculated angle difference: [0.200000, 0.000000"), 1u);
  // Still stopped: nothing more, the stored positions stay.
  check.step(kIdle, q, false, last, home, stops);
  EXPECT_EQ(stops.stops, 1);
  EXPECT_EQ(last.angleWrites, 0);
  EXPECT_EQ(capture.count("Calculated angle difference"), 1u);
  // Reset by the user while in IDLE: the measured positions are stored.
  stops.stopped = false;
  // The stored angle is still 0.2 rad away when this step starts, yet no second stop follows: once
  // the stop is cleared, the measured positions are accepted.
  check.step(kIdle, q, false, last, home, stops);
  EXPECT_FALSE(check.isDisagreementActive());
  EXPECT_EQ(last.angles[0], 0.7);
  EXPECT_EQ(last.revolutions[0], 1);
  EXPECT_EQ(last.revolutions[5], 2);
  EXPECT_EQ(stops.stops, 1);
}

TEST_F(CheckFixture, NoStopAtTheLimitNearAFullTurnWhenIgnoredOrNotValid) {
  struct Case {
    double measured0;
    double last0;
    bool ignore;
    bool valid;
  };
  const Case cases[] = {
      {0.67, 0.5, false, true},   // 0.17 rad (double) is not above the single-precision 0.17
      {6.2, 0.0, false, true},    // nearly a full turn: 0.083 rad
      {0.9, 0.5, true, true},     // ignore_missing_joints
      {0.9, 0.5, false, false},   // last seen positions not valid
  };
  // Each case gets its own check, since state left from an earlier case could hide or cause a
  // stop.
  for (const Case& c : cases) {
    embtest::FakeLastConf conf;
    conf.angles = {c.last0, 1.0, 2.0, 3.0, 4.0, 5.0};
    conf.valid = c.valid;
    FakeStops s;
    StartupPositionCheck k;
    k.step(kRunning, positions(c.measured0), c.ignore, conf, home, s);
    EXPECT_EQ(s.stops, 0) << c.measured0;
    EXPECT_EQ(conf.angles[0], c.measured0);
    // Storing the measured positions also makes them valid, even where they were not before.
    EXPECT_TRUE(conf.valid);
  }
}

TEST_F(CheckFixture, ZeroAllJointsWritesTheHomeOffsetsAtTheFirstReceiveOutsideTheMovingModes) {
  check.onZeroAllJoints();
  // While zeroing, a disagreement raises no stop.
  check.step(kIdle, positions(2.0), false, last, home, stops);
  EXPECT_EQ(stops.stops, 0);
  // Leaving the moving modes triggers the write: the home offsets and zero revolutions are stored,
  // not the measured 2.0.
  check.step(kPowerOff, positions(2.0), false, last, home, stops);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(last.angles[i], home[i]);
    EXPECT_EQ(last.revolutions[i], 0);
  }
  EXPECT_FALSE(check.isZeroedAll());
  // The request outlives the write and is dropped by the next step, in kArmBooting.
  EXPECT_TRUE(check.isZeroRequested());
  check.step(kArmBooting, positions(2.0), false, last, home, stops);
  EXPECT_FALSE(check.isZeroRequested());
}

TEST_F(CheckFixture, AStopStillInForceOutsideTheMovingModesIsResetByTheDevice) {
  check.step(kIdle, positions(1.5), false, last, home, stops);
  ASSERT_TRUE(check.isDisagreementActive());
  // Here the check itself must call resetProtectiveStop(), unlike the user's reset in IDLE.
  check.step(kPowerOff, positions(1.5), false, last, home, stops);
  EXPECT_EQ(stops.resets, 1);
  EXPECT_FALSE(check.isDisagreementActive());
}

TEST(FirmwareProgressReporter, ConstantPercentageIsReportedOncePer71Calls) {
  dev::FirmwareProgressReporter reporter;
  message::FirmwareUpdateMessage m;
  EXPECT_TRUE(reporter.report(42.7, 0, m));
  EXPECT_EQ(m.getActive(), 1);
  EXPECT_EQ(m.getProgress(), 42);
  // Calls 2 to 71 stay silent. 42.7 was reported as 42, so 42.0 is no change, and the reused
  // message must have its active flag cleared.
  for (int i = 0; i < 70; ++i) {
    reporter.report(42.0, 0, m);
    ASSERT_EQ(m.getActive(), 0) << i;
  }
  reporter.report(42.0, 0, m);  // the 72nd call
  EXPECT_EQ(m.getActive(), 1);
  EXPECT_EQ(m.getProgress(), 42);
  // A new whole percentage is reported at once, without waiting for the 71-call interval.
  reporter.report(43.0, 6, m);
  EXPECT_EQ(m.getProgress(), 43);
  EXPECT_FALSE(reporter.report(43.0, 6, m));  // false while updating
}

}  // namespace
