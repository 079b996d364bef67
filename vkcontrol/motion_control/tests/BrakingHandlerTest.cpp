// Braking setpoints, the correction after braking, the stop choice of the stop
// functions, uniform step limiting and the sanity limits of their owners.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"

namespace {

using motion_control::BrakingHandler;
using trajectory::JointSetpoint;

// Each joint has its own limits, so a mixed-up index shows in the results. The tests below lean on
// the extremes of the second vector: 15 as the deceleration of a normal stop, 10 for the joint
// speed stop.
const math::Vector6d kVMax(2.0, 2.1, 2.2, 3.0, 3.1, 3.2);
const math::Vector6d kAMax(10.0, 11.0, 12.0, 13.0, 14.0, 15.0);

// The origin goes into targetCode, the field by which the code under test chooses how to brake or
// stop. The accelerations are set so that a test can see them being cleared.
JointSetpoint moving(int32_t origin, const math::Vector6d& speeds) {
  JointSetpoint s;
  s.positions = math::Q(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  s.speeds = speeds;
  s.accelerations = math::Vector6d(1.0);
  s.targetCode = origin;
  return s;
}

// The handler's constructor takes the other three members, and members are built in the order of
// declaration, so handler has to stay last.
struct BrakingFixture : ::testing::Test {
  motiontest::LimitsJointConf joints{kVMax, kAMax};
  motiontest::RecordingStopSteps steps;
  motiontest::FixedScale compliance{0.5};
  BrakingHandler handler{steps, compliance, joints};
};

TEST_F(BrakingFixture, OriginsThatBrakeAtFullSpeedIgnoreTheComplianceScale) {
  struct Case {
    int32_t origin;
    double expectedScale;
  };
  // The first row lists origins that keep the full speed, the second those that take the fixed
  // compliance scale of 0.5. Origins 45 and 47 enclose 46, so a range in place of the exact code
  // would fail.
  const Case cases[] = {{13, 1.0}, {14, 1.0}, {21, 1.0}, {22, 1.0}, {46, 1.0}, {54, 1.0}, {63, 1.0},
                        {0, 0.5},  {12, 0.5}, {45, 0.5}, {47, 0.5}, {80, 0.5}};
  for (const Case& c : cases) {
    steps.calls.clear();
    // With origin 0 the speeds 1.0, -2.0 and 0.5 must reach the stop step as 0.5, -1.0 and 0.25;
    // with origin 13 they arrive unchanged.
    handler.nextBrakingSetpoint(moving(c.origin, math::Vector6d(1.0, -2.0, 0.0, 0.0, 0.0, 0.5)), false);
    ASSERT_EQ(steps.calls.size(), 1u);
    const JointSetpoint& passed = steps.calls[0].setpoint;
    EXPECT_DOUBLE_EQ(passed.speeds[0], c.expectedScale) << "origin " << c.origin;
    EXPECT_DOUBLE_EQ(passed.speeds[1], -2.0 * c.expectedScale) << "origin " << c.origin;
    EXPECT_DOUBLE_EQ(passed.speeds[5], 0.5 * c.expectedScale) << "origin " << c.origin;
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(passed.accelerations[i], 0.0);
    EXPECT_EQ(steps.calls[0].factor, 1.0);
  }
}

TEST_F(BrakingFixture, FastBrakingUsesTheFixedDecelerationAndClearsAtStandstill) {
  const JointSetpoint sp = moving(10, math::Vector6d(1.0, 0.0, 0.0, 0.0, 0.0, 0.0));
  handler.computeBrakingSetpoint(sp, 1.0, false);
  EXPECT_EQ(steps.calls.back().deceleration, 15.0);  // the largest a_max
  EXPECT_TRUE(handler.isBraking());
  EXPECT_FALSE(handler.isFastBraking());

  // This call starts again from sp, not from the result of the first call, so the expected speed
  // is counted from 1.0: one cycle takes off 7.5 * 0.002 = 0.015.
  JointSetpoint next = handler.computeBrakingSetpoint(sp, 1.0, true);
  EXPECT_EQ(steps.calls.back().deceleration, motion_control::FAST_BRAKING_DECELERATION);
  EXPECT_NEAR(next.speeds[0], 1.0 - 7.5 * 0.002, 1e-12);
  EXPECT_TRUE(handler.isFastBraking());

  // Keep braking until the stand-in step reports standstill.
  int cycles = 0;
  // Each result is the input of the next cycle. The bound ends the loop should the braking flag
  // never clear; the checks after it then fail.
  while (handler.isBraking() && cycles < 1000) {
    next = handler.computeBrakingSetpoint(next, 1.0, true);
    ++cycles;
  }
  EXPECT_FALSE(handler.isBraking());
  EXPECT_FALSE(handler.isFastBraking());
  // 1.0 / 0.015 is about 66.7 cycles. The tolerance of two covers the fast step already taken
  // before the loop and the rounding of the last one.
  EXPECT_NEAR(cycles, 1.0 / (7.5 * 0.002), 2.0);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(next.speeds[i], 0.0);
}

TEST_F(BrakingFixture, JointSpeedStopBringsEveryJointToRestWithinTheSmallestAccelerationLimit) {
  // The speeds of a path the scale cannot follow: unscaled, not passed to the
  // stop steps (their safety-stop deceleration is a multiple of a_max).
  JointSetpoint sp = moving(39, math::Vector6d(-1.5, 3.1, -1.6, 0.0, 0.01, 0.0));
  // The smallest limit governs all joints, because they share one scale and the change of the
  // fastest joint must suit even the weakest one.
  const double step = 10.0 * motion_control::BRAKING_CONTROL_PERIOD;  // the smallest a_max x T
  int cycles = 0;
  for (;;) {
    const JointSetpoint next = handler.jointSpeedStop(sp);
    ++cycles;
    for (unsigned i = 0; i < 6; ++i) {
      const double dv = next.speeds[i] - sp.speeds[i];
      EXPECT_LE(std::fabs(dv), step + 1e-12) << "joint " << i << " cycle " << cycles;
      // Along the current speeds: no joint turns, every joint ends together.
      EXPECT_GE(next.speeds[i] * sp.speeds[i], 0.0);
      // The position advances by the mean of the old and the new speed over one period, so
      // position and speed stay consistent while the joint slows down.
      EXPECT_NEAR(next.positions.toVector()[i],
                  sp.positions.toVector()[i] +
                      0.5 * (sp.speeds[i] + next.speeds[i]) * motion_control::BRAKING_CONTROL_PERIOD,
                  1e-12);
    }
    // Only positions and speeds are carried into the next cycle. They are stored before the
    // braking flag is tested, so sp holds the final setpoint when the loop ends.
    sp.positions = next.positions;
    sp.speeds = next.speeds;
    if (!handler.isBraking()) break;
    ASSERT_LT(cycles, 1000);
  }
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(sp.speeds[i], 0.0);
  // The fastest joint, at 3.1, sets the length of the stop. With a period of 0.002 s the step is
  // 0.02 and the stop takes 155 cycles; the 1e-9 keeps a quotient just above 155 from being
  // rounded up to 156.
  EXPECT_EQ(cycles, static_cast<int>(std::ceil(3.1 / step - 1e-9)));
  EXPECT_TRUE(steps.calls.empty());

  // A NaN speed leaves the arm at rest where it is.
  JointSetpoint bad = moving(39, math::Vector6d(std::numeric_limits<double>::quiet_NaN(), 1.0, 0, 0, 0, 0));
  // One NaN stops all joints at once, also the second one with its valid speed of 1.0, and the
  // positions are kept.
  const JointSetpoint rest = handler.jointSpeedStop(bad);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(rest.speeds[i], 0.0);
  EXPECT_EQ(rest.positions.toVector()[1], bad.positions.toVector()[1]);
  EXPECT_FALSE(handler.isBraking());
}

TEST_F(BrakingFixture, SetpointAtRestIsCorrectedInTheSameCall) {
  const JointSetpoint rest = moving(46, math::Vector6d());
  const math::Q q(math::Vector6d(1.0, 1.0, 1.0, 1.0, 1.0, 1.0));
  const math::Vector6d deviation(0.02, 0.0, 0.0, 0.0, 0.0, 0.0);
  JointSetpoint out;
  // The correction starts from q, not from the setpoint's own positions. A deviation of 0.02 less
  // the dead band of 0.01 leaves 0.01, taken against the deviation: 1.0 becomes 0.99.
  EXPECT_TRUE(handler.brakeThenCorrect(out, q, deviation, false, rest, false));
  EXPECT_FALSE(handler.isBraking());
  EXPECT_NEAR(out.positions.toVector()[0], 1.0 - 0.01, 1e-15);
  EXPECT_EQ(out.positions.toVector()[1], 1.0);

  // Held: nothing is done.
  steps.calls.clear();
  JointSetpoint untouched = moving(5, math::Vector6d(9.0));
  EXPECT_FALSE(handler.brakeThenCorrect(untouched, q, deviation, true, rest, false));
  EXPECT_TRUE(steps.calls.empty());
  EXPECT_EQ(untouched.targetCode, 5);

  // While still braking there is no correction.
  const JointSetpoint fast = moving(46, math::Vector6d(2.0, 0.0, 0.0, 0.0, 0.0, 0.0));
  // A false result does not mean that out was left alone: it now holds the braking setpoint.
  // Origin 46 keeps the full speed, so joint 0 goes from 0.1 to 0.1 + (2.0 - 0.03) * 0.002 =
  // 0.10394.
  EXPECT_FALSE(handler.brakeThenCorrect(out, q, deviation, false, fast, false));
  EXPECT_TRUE(handler.isBraking());
  EXPECT_NEAR(out.positions.toVector()[0], 0.1 + (2.0 - 15.0 * 0.002) * 0.002, 1e-12);
}

TEST_F(BrakingFixture, CorrectionStepHasADeadBandAndALimit) {
  // The largest step of joint 0 is its speed limit times the period plus a margin: 0.004 + 0.04 =
  // 0.044.
  const double limit0 = 2.0 * 0.002 + 0.04;
  struct Case {
    double deviation;
    double expectedStep;
  };
  // The dead band is subtracted and not just used as a threshold, so the step grows from zero at
  // its edge: 0.01 gives 0 and 0.02 gives -0.01. In the last row 0.088 - 0.01 = 0.078 is still
  // above 0.044 and is cut.
  const Case cases[] = {{0.005, 0.0},  {0.01, 0.0},     {-0.01, 0.0},   {0.02, -0.01},
                        {-0.02, 0.01}, {1.0, -limit0}, {-1.0, limit0}, {2.0 * limit0, -limit0}};
  const math::Q q(math::Vector6d(0.5, -0.5, 3.1, 0.0, 0.0, 0.0));
  for (const Case& c : cases) {
    const math::Q next = handler.correctionStep(q, math::Vector6d(c.deviation, 0.0, 0.0, 0.0, 0.0, 0.0));
    EXPECT_NEAR(next.toVector()[0] - 0.5, c.expectedStep, 1e-15) << "deviation " << c.deviation;
    EXPECT_EQ(next.toVector()[1], -0.5);
  }
  // A joint near pi keeps its total angle when the step crosses the wrap.
  const math::Q crossed = handler.correctionStep(q, math::Vector6d(0.0, 0.0, -0.2, 0.0, 0.0, 0.0));
  EXPECT_NEAR(crossed.toVector()[2], 3.1 + (2.2 * 0.002 + 0.04), 1e-12);
}

TEST(StopSetpoint, OriginDecidesBetweenTorqueLimitedAndDeceleratingStop) {
  motiontest::LimitsJointConf joints{kVMax, kAMax};
  const int32_t torqueOrigins[] = {11, 12, 14, 18, 20, 22, 24, 56, 66, 68};
  const int32_t deceleratingOrigins[] = {0, 10, 13, 21, 46, 80};
  for (int32_t origin : torqueOrigins) {
    motiontest::RecordingStopSteps steps;
    // The flag starts at the opposite of the expected result, here and in the second loop, so a
    // step that never writes it is noticed.
    bool standstill = false;
    steps.torqueStandstill = true;
    const JointSetpoint next = motion_control::stopSetpoint(joints, steps, moving(origin, math::Vector6d(1.0)),
                                                            nullptr, standstill);
    ASSERT_EQ(steps.calls.size(), 1u);
    EXPECT_TRUE(steps.calls[0].torqueLimited) << origin;
    // 150 is ten times the largest acceleration limit; the decelerating stop below uses that limit
    // itself, 15.
    EXPECT_EQ(steps.calls[0].deceleration, 150.0);
    EXPECT_EQ(steps.calls[0].second, 150.0);
    EXPECT_EQ(steps.calls[0].factor, 0.75);
    // The result carries its own origin, 14 here and 13 for the decelerating stop. Each is in the
    // list of its own kind, so feeding the result back in the next cycle keeps the same kind of
    // stop.
    EXPECT_EQ(next.targetCode, 14) << origin;
    EXPECT_EQ(next.index, -1);
    EXPECT_EQ(next.originDetail, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_TRUE(next.modified);
    EXPECT_TRUE(standstill);
  }
  for (int32_t origin : deceleratingOrigins) {
    motiontest::RecordingStopSteps steps;
    bool standstill = true;
    const JointSetpoint next = motion_control::stopStep(joints, steps, moving(origin, math::Vector6d(1.0)),
                                                        nullptr, standstill);
    ASSERT_EQ(steps.calls.size(), 1u);
    EXPECT_FALSE(steps.calls[0].torqueLimited) << origin;
    EXPECT_EQ(steps.calls[0].deceleration, 15.0);
    EXPECT_EQ(steps.calls[0].factor, 0.75);
    EXPECT_EQ(next.targetCode, 13) << origin;
    EXPECT_EQ(next.index, -1);
    EXPECT_TRUE(next.modified);
    EXPECT_FALSE(standstill);
  }
}

TEST(StopStepStandIn, DeceleratesAlongTheSpeedDirection) {
  // The speed (3, 4) has length 5 and direction (0.6, 0.8). A deceleration of 10 at factor 0.5 is
  // 5, which splits into -3 and -4.
  JointSetpoint sp = moving(0, math::Vector6d(3.0, 4.0, 0.0, 0.0, 0.0, 0.0));
  bool standstill = true;
  const JointSetpoint next = motion_control::decelerateStopStepStandIn(sp, 10.0, 0.5, standstill);
  EXPECT_FALSE(standstill);
  // |acc| = 5 along -(0.6, 0.8).
  EXPECT_NEAR(next.accelerations[0], -3.0, 1e-12);
  EXPECT_NEAR(next.accelerations[1], -4.0, 1e-12);
  EXPECT_NEAR(next.speeds[0], 3.0 - 3.0 * 0.002, 1e-12);
  // The position advances with the new speed, 3.992, not with the mean of old and new as in the
  // joint speed stop.
  EXPECT_NEAR(next.positions.toVector()[1], 0.2 + next.speeds[1] * 0.002, 1e-12);

  // The last step stops and holds the position.
  sp.speeds = math::Vector6d(0.001, 0.0, 0.0, 0.0, 0.0, 0.0);
  const JointSetpoint last = motion_control::decelerateStopStepStandIn(sp, 10.0, 1.0, standstill);
  EXPECT_TRUE(standstill);
  EXPECT_EQ(last.speeds[0], 0.0);
  EXPECT_NEAR(last.accelerations[0], -0.5, 1e-12);
  EXPECT_EQ(last.positions.toVector()[0], sp.positions.toVector()[0]);
}

TEST(LimitStepUniformly, ScalesTheWholeChangeByOneFactor) {
  motiontest::LimitsJointConf joints{kVMax, kAMax};
  const runtime::SanityLimits limits(joints, 0.002, 1.0, 0.04, 0.25);
  const math::Vector6d previous(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  // The speed step allowed for index 2 is 0.25 * 12 * 0.002 = 0.006. The change below asks for
  // 0.012 there and stays within the limits elsewhere, so this joint alone sets the common factor
  // of one half.
  const double limit2 = 0.25 * 12.0 * 0.002;

  // Twice the limit on joint 2 halves every joint's change.
  JointSetpoint sp;
  const math::Vector6d change(0.001, -0.002, 2.0 * limit2, 0.0, 0.003, 0.0);
  sp.speeds = previous + change;
  motion_control::limitStepUniformly(limits, sp, previous);
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(sp.speeds[i], previous[i] + change[i] / 2.0, 1e-15) << i;

  // Within the limits nothing changes, unchanged joints included.
  JointSetpoint within;
  within.speeds = previous + math::Vector6d(0.001, 0.0, -0.001, 0.0, 0.0, 0.0);
  // The comparison is exact: a step within the limits must come back bit for bit, without a
  // rounding trace from scaling by one.
  const math::Vector6d before = within.speeds;
  motion_control::limitStepUniformly(limits, within, previous);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(within.speeds[i], before[i]);

  // A speed that is not a number, or infinite, never passes: the step is
  // limited as for the largest change, to none at all.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, -nan, inf, -inf}) {
    for (unsigned joint : {0u, 3u, 5u}) {
      JointSetpoint broken;
      broken.speeds = previous + math::Vector6d(0.001, 0.0, -0.001, 0.0, 0.0, 0.0);
      // A single bad joint holds all six at their previous speeds, although the changes of the
      // others are within their limits.
      broken.speeds[joint] = bad;
      motion_control::limitStepUniformly(limits, broken, previous);
      for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(broken.speeds[i], previous[i]) << bad << " on " << joint << ", " << i;
    }
  }
}

TEST(SanityLimits, TablesOfTheThreeOwners) {
  motiontest::LimitsJointConf joints{kVMax, kAMax};
  struct Case {
    double factor, margin, accelerationFactor;
  };
  const Case cases[] = {{runtime::BRAKING_LIMIT_FACTOR, runtime::BRAKING_STEP_MARGIN, runtime::BRAKING_ACCELERATION_FACTOR},
                        {runtime::FORCE_LIMIT_FACTOR, runtime::FORCE_STEP_MARGIN, runtime::FORCE_ACCELERATION_FACTOR},
                        {runtime::SAFETY_LIMIT_FACTOR, runtime::SAFETY_STEP_MARGIN, runtime::SAFETY_ACCELERATION_FACTOR}};
  EXPECT_EQ(runtime::SAFETY_ACCELERATION_FACTOR, 1.04 + 0.001);
  for (const Case& c : cases) {
    const runtime::SanityLimits limits(joints, 0.002, c.factor, c.margin, c.accelerationFactor);
    for (unsigned i = 0; i < 6; ++i) {
      // The position step uses the plain speed limit plus the margin; the limit factor enters only
      // the displacement below. For joint 0 at factor 1 that displacement is 0.5 * 10 * 0.002^2 =
      // 0.00002.
      EXPECT_DOUBLE_EQ(limits.getMaxPositionStep()[i], kVMax[i] * 0.002 + c.margin);
      EXPECT_DOUBLE_EQ(limits.getMaxAccelerationDisplacement()[i], 0.5 * c.factor * kAMax[i] * 0.002 * 0.002);
      EXPECT_DOUBLE_EQ(limits.getMaxSpeedStep()[i], c.accelerationFactor * kAMax[i] * 0.002);
      // The long step spans 0.008 s, four periods of 0.002 s, so it is four times the normal speed
      // step.
      EXPECT_DOUBLE_EQ(limits.getMaxSpeedStepLong()[i], c.accelerationFactor * kAMax[i] * 0.008);
    }
  }
}

}  // namespace
