// Trajectory limiter: result bookkeeping, the held prevention limit, the
// bounded decrease and the scale rules of the single limits.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "vkcontrol/kinematics/Momentum.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using safety::ComplianceResult;

TEST(SpeedReductionCurve, ValuesAndContinuationPastTheDomains) {
  struct Case {
    int32_t type;
    double o, value;
  } cases[] = {
      {1, 3.0, 1.0},
      {2, 1.5, 1.5},
      {2, -1.0, 0.0},  // c = max(o, 0)
      {3, 2.0, 8.0 - 12.0 + 6.0},
      {4, 2.0, 32.0 - 80.0 + 80.0 - 40.0 + 10.0},
      {5, 4.0, 2.0},
      {6, 1.0, 1.0},
      {6, 2.0, 2.0},
      {6, 2.5, 2.0},  // continued: asin would be NaN
      {6, 50.0, 2.0},
      {7, 1.0, 1.0},
      {7, 2.0, 2.0},
      {7, 3.0, std::numeric_limits<double>::infinity()},  // continued: tan turns negative
      {7, 4.5, std::numeric_limits<double>::infinity()},
      {8, 1.0, 1.0},
      {9, 1.0, 1.0},
      {10, 1.0, 1.0},
      {10, 3.0, 3.0},
      {11, 1.0, 1.0},
      {11, 2.5, 2.5},
      {12, 0.5, -0.7 * 0.125 + 0.7 * 0.25 + 0.5},
      {12, 1.5, -0.7 * 3.375 + 3.5 * 2.25 - 4.6 * 1.5 + 2.8},
      {12, 2.0, 2.0},
      {0, 1.0, -1.0},
      {13, 1.0, -1.0},
  };
  for (const Case& c : cases) {
    const double v = safety::speedReductionCurve(c.o, c.type);
    if (std::isinf(c.value)) {
      EXPECT_TRUE(std::isinf(v) && v > 0) << c.type << " " << c.o;
    } else {
      EXPECT_NEAR(v, c.value, 1e-12) << c.type << " " << c.o;
    }
  }
  // Over their domains types 6 and 7 rise monotonically, so a larger
  // overload never gives a larger scale.
  for (const int32_t type : {6, 7}) {
    double last = 0.0;
    for (double o = 0.0; o < 6.0; o += 0.01) {
      const double v = safety::speedReductionCurve(o, type);
      ASSERT_FALSE(std::isnan(v)) << type << " " << o;
      EXPECT_GE(v, last) << type << " " << o;
      last = v;
    }
  }
}

TEST(SpeedReductionCurve, OverloadCandidate) {
  // No overload: the default.
  EXPECT_EQ(safety::overloadCandidate(0.0, 2, 0.8, 6, 2).getReason(), 1);
  // An overload without a number halts: it cannot be shown to be within the
  // limit.
  EXPECT_EQ(safety::overloadCandidate(std::nan(""), 2, 0.8, 6, 2).getScale(), 0.0);
  // a / curve(o) with the stop's reason and the worst joint's code.
  const ComplianceResult r = safety::overloadCandidate(2.0, 3, 0.8, 6, 2);
  EXPECT_DOUBLE_EQ(r.getScale(), 0.4);
  EXPECT_EQ(r.getReason(), 6);
  EXPECT_EQ(r.getIndex(), 3);
  // Small enough overload: the default.
  EXPECT_EQ(safety::overloadCandidate(0.5, 3, 0.8, 6, 2).getScale(), 1.0);
  // Curve type 0 halts.
  EXPECT_EQ(safety::overloadCandidate(0.5, 3, 0.8, 7, 0).getScale(), 0.0);
  // A huge overload on curve 7 halts rather than leaving the motion free.
  EXPECT_EQ(safety::overloadCandidate(10.0, 3, 0.8, 7, 7).getScale(), 0.0);
}

TEST(JointSpeedScale, RowsAndOrderOfEqualCandidates) {
  safety::SpeedTable table;
  for (int i = 0; i < 6; ++i) table[i] = safety::SpeedTableRow{6, 1, 1.0};
  struct Case {
    const char* what;
    Vector6d qd, u;
    double scale;
    int32_t error, reason, index;
  } cases[] = {
      {"all still: the default", Vector6d(), Vector6d(), 1.0, 0, 1, -1},
      {"twice the limit: half", Vector6d(0, 2.0, 0, 0, 0, 0), Vector6d(), 0.5, 0, 1, 6},
      {"unscalable part in the same direction", Vector6d(0, 1.0, 0, 0, 0, 0), Vector6d(0, 0.5, 0, 0, 0, 0), 0.5, 0,
       1, 6},
      {"unscalable above the limit, no scalable speed", Vector6d(), Vector6d(0, 0, 1.5, 0, 0, 0), 0.0, 1, 1, 6},
      {"unscalable above the limit, opposed scalable speed", Vector6d(0, 0, -1.0, 0, 0, 0),
       Vector6d(0, 0, 1.5, 0, 0, 0), 1.0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    const ComplianceResult r = safety::jointSpeedScale(c.qd, c.u, table);
    EXPECT_NEAR(r.getScale(), c.scale, 1e-12) << c.what;
    EXPECT_EQ(r.getErrorCode(), c.error) << c.what;
    EXPECT_EQ(r.getReason(), c.reason) << c.what;
  }
  // The failing row reports its own reason and index.
  table[4] = safety::SpeedTableRow{4, 55, 0.2};
  const ComplianceResult fail = safety::jointSpeedScale(Vector6d(), Vector6d(0, 0, 0, 0, 0.3, 0), table);
  EXPECT_EQ(fail.getErrorCode(), 1);
  EXPECT_EQ(fail.getReason(), 55);
  EXPECT_EQ(fail.getIndex(), 4);
  // Equal scales on rows 1 and 4: the earlier row is reported.
  table[1] = safety::SpeedTableRow{1, 10, 0.5};
  table[4] = safety::SpeedTableRow{4, 55, 0.5};
  const ComplianceResult tie = safety::jointSpeedScale(Vector6d(0, 1.0, 0, 0, 1.0, 0), Vector6d(), table);
  EXPECT_DOUBLE_EQ(tie.getScale(), 0.5);
  EXPECT_EQ(tie.getReason(), 10);
  EXPECT_EQ(tie.getIndex(), 1);
}

TEST(CartesianSpeedScale, Cases) {
  struct Case {
    const char* what;
    Vector3d a, b;
    double r;
    double scale;
    int32_t error;
  } cases[] = {
      {"slow enough", {0.1, 0, 0}, {}, 0.25, 1.0, 0},
      {"twice the limit", {0.5, 0, 0}, {}, 0.25, 0.5, 0},
      {"zero limit, no unscalable velocity: scale 0, not an error", {0.5, 0, 0}, {}, 0.0, 0.0, 0},
      {"unscalable part adds along the same line", {0.2, 0, 0}, {0.1, 0, 0}, 0.25, 0.75, 0},
      {"within the limit together", {0.1, 0, 0}, {0.1, 0, 0}, 0.25, 1.0, 0},
      {"unscalable part alone above the limit", {0.1, 0, 0}, {0.3, 0, 0}, 0.25, 0.0, 2},
      {"opposed unscalable part above the limit that the scalable part brings back", {-0.2, 0, 0}, {0.3, 0, 0}, 0.25,
       1.0, 0},
  };
  for (const Case& c : cases) {
    const ComplianceResult res = safety::cartesianSpeedScale(c.a, c.b, c.r, 8);
    EXPECT_NEAR(res.getScale(), c.scale, 1e-12) << c.what;
    EXPECT_EQ(res.getErrorCode(), c.error) << c.what;
    EXPECT_EQ(res.getReason(), c.scale == 1.0 && c.error == 0 ? 1 : 8) << c.what;
  }
}

TEST(AxisGroupSpeedScale, LeastRatioOfTheAxes) {
  const std::array<double, 6> speeds{0.5, 2.0, 0.0, 4.0, 0, 0};
  const std::array<double, 6> limits{1.0, 1.0, 1.0, 1.0, 0, 0};
  const ComplianceResult r = safety::axisGroupSpeedScale(speeds, limits, 4);
  EXPECT_DOUBLE_EQ(r.getScale(), 0.25);
  EXPECT_EQ(r.getReason(), 14);
  // No axes, or only slow ones and standing ones: the default.
  EXPECT_EQ(safety::axisGroupSpeedScale(speeds, limits, 0).getReason(), 1);
  EXPECT_EQ(safety::axisGroupSpeedScale(speeds, limits, 1).getScale(), 1.0);
}

TEST(TrajectoryLimiter, SetTimeScaleAndRememberedScales) {
  safety::TrajectoryLimiterH5 limiter;
  limiter.setTimeScale(ComplianceResult(0.5, 8, 2), ComplianceResult(0.7, 9));
  EXPECT_EQ(limiter.getTimeScale().getScale(), 0.5);
  EXPECT_EQ(limiter.getTimeScale().getIndex(), 2);
  EXPECT_EQ(limiter.getSecondaryTimeScale().getReason(), 9);

  // Above 1: (1.0, reason 1), the secondary result kept.
  limiter.setTimeScale(ComplianceResult(1.2, 8), ComplianceResult(0.5, 5));
  EXPECT_EQ(limiter.getTimeScale().getScale(), 1.0);
  EXPECT_EQ(limiter.getTimeScale().getReason(), 1);
  EXPECT_EQ(limiter.getSecondaryTimeScale().getScale(), 0.7);

  // Below 0: both 0 with their tags.
  limiter.setTimeScale(ComplianceResult(-0.1, 8, 3), ComplianceResult(0.5, 5, 1));
  EXPECT_EQ(limiter.getTimeScale().getScale(), 0.0);
  EXPECT_EQ(limiter.getTimeScale().getReason(), 8);
  EXPECT_EQ(limiter.getTimeScale().getIndex(), 3);
  EXPECT_EQ(limiter.getSecondaryTimeScale().getScale(), 0.0);
  EXPECT_EQ(limiter.getSecondaryTimeScale().getReason(), 5);

  // Exactly 1.0 stores the default result.
  ComplianceResult one(1.0, 8, 4);
  one.addReason(58);
  limiter.setTimeScale(one, one);
  EXPECT_EQ(limiter.getTimeScale().getReason(), 1);
  EXPECT_EQ(limiter.getTimeScale().getIndex(), -1);
  EXPECT_EQ(limiter.getTimeScale().getReasonBits(), 0u);

  limiter.setTimeScale(ComplianceResult(0.3, 8), ComplianceResult());
  limiter.rememberTimeScale();
  limiter.setTimeScale(ComplianceResult(0.6, 8), ComplianceResult());
  limiter.rememberTimeScale();
  EXPECT_EQ(limiter.getScaleBeforeLast(), 0.3);
  EXPECT_EQ(limiter.getLastScale(), 0.6);

  limiter.updateLimitingFlag(ComplianceResult(0.5, 8));
  EXPECT_TRUE(limiter.wasLimiting());
  limiter.updateLimitingFlag(ComplianceResult(0.5, 0));
  EXPECT_FALSE(limiter.wasLimiting());
}

TEST(TrajectoryLimiter, HoldPreventionLimit) {
  safety::TrajectoryLimiterH5 limiter;
  limiter.setTimeScale(ComplianceResult(0.2, 8), ComplianceResult());
  safety::MotionRecord motion;
  motion.motionType = 1;
  motion.motionCode = 74;

  // An incoming prevention result is held, the default returned.
  EXPECT_EQ(limiter.holdPreventionLimit(motion, ComplianceResult(0.4, 53)).getReason(), 1);
  EXPECT_TRUE(limiter.isHoldActive());
  // While the code stays in the set: (max(current, held), 54).
  ComplianceResult held = limiter.holdPreventionLimit(motion, ComplianceResult(0.9, 8));
  EXPECT_EQ(held.getScale(), 0.4);
  EXPECT_EQ(held.getReason(), 54);
  limiter.setTimeScale(ComplianceResult(0.6, 8), ComplianceResult());
  held = limiter.holdPreventionLimit(motion, ComplianceResult(0.9, 8));
  EXPECT_EQ(held.getScale(), 0.6);
  // A code outside the set ends the hold.
  motion.motionCode = 75;
  EXPECT_EQ(limiter.holdPreventionLimit(motion, ComplianceResult(0.9, 8)).getReason(), 1);
  EXPECT_FALSE(limiter.isHoldActive());
  // Motion type 5 clears an active hold at once.
  motion.motionCode = 73;
  limiter.holdPreventionLimit(motion, ComplianceResult(0.3, 52));
  motion.motionType = 5;
  EXPECT_EQ(limiter.holdPreventionLimit(motion, ComplianceResult(0.3, 52)).getReason(), 1);
  EXPECT_FALSE(limiter.isHoldActive());
}

// A trajectory that asks more of a joint than its acceleration limit runs
// slower from its first such cycle, with one cycle of a 50 ms acceleration
// ramp in hand; one within its limits is left alone.
TEST(TrajectoryLimiter, TrajectoryAccelerationCap) {
  const math::Vector6d aMax(40, 40, 40, 40, 40, 20);
  const math::Vector6d none;
  const double headroom = 1.0 - 0.002 / 0.05;
  struct Case {
    const char* what;
    math::Vector6d qdd, previous;
    double expected;
  } cases[] = {
      {"within the limits", math::Vector6d(40, -40, 10, 0, 0, 20), math::Vector6d(40, -40, 10, 0, 0, 20), 1.0},
      {"joint 5 at 20.5 (its limit 20)", math::Vector6d(0, 0, 0, 0, 0, -20.5), none, std::sqrt(20 * headroom / 20.5)},
      {"joint 4 at 40.92", math::Vector6d(0, 0, 0, 0, -40.92, 0), none, std::sqrt(40 * headroom / 40.92)},
      {"the larger of two", math::Vector6d(44, 0, 0, 0, 0, 24), none, std::sqrt(20 * headroom / 24)},
      {"a ramp continued by one cycle", math::Vector6d(39.5, 0, 0, 0, 0, 0), math::Vector6d(38.5, 0, 0, 0, 0, 0),
       std::sqrt(40 * headroom / 40.5)},
      {"a step not continued", math::Vector6d(40, 0, 0, 0, 0, 0), none, 1.0},
      {"no number", math::Vector6d(std::nan(""), 0, 0, 0, 0, 0), none, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(safety::trajectoryAccelerationCap(c.qdd, c.previous, aMax), c.expected, 1e-15) << c.what;
}

// Where the joints' acceleration intervals have no scale in common (joint 0
// needs the scale kept near 1, joint 2, its speed turning round, needs it
// below 0.886), the scale that breaks the limits least: both joints' speed
// changes then exceed a_max T by as much. A scale within every limit has no
// excess; a motion the scale does not move keeps its excess at every scale.
TEST(TrajectoryLimiter, LeastAccelerationExcess) {
  const Vector6d aMax(40, 40, 40, 40, 40, 40);
  constexpr double T = 0.002;
  const Vector6d none;
  const Vector6d w(2.7177, 0, -0.0419, 0, 0, 0);
  const Vector6d qd(2.71, 0, 0.043, 0, 0, 0);
  const safety::AccelerationExcess conflict = safety::leastAccelerationExcess(qd, none, w, aMax, T);
  const double crossing = (w[0] - aMax[0] * T + w[2] + aMax[2] * T) / (qd[0] + qd[2]);
  EXPECT_NEAR(conflict.scale, crossing, 1e-9);
  EXPECT_NEAR(conflict.excess, std::fabs(qd[2] * crossing - w[2]) - aMax[2] * T, 1e-9);
  EXPECT_GT(conflict.excess, 0.0);
  EXPECT_NEAR(safety::accelerationExcessAt(qd, none, w, aMax, T, crossing), conflict.excess, 1e-9);
  // The run as good to rounding (1e-9 rad/s over joint 2's slope, and
  // the rounding of that).
  EXPECT_NEAR(conflict.lower, crossing, 1.01e-9 / qd[2]);
  EXPECT_NEAR(conflict.upper, crossing, 1.01e-9 / qd[2]);

  const Vector6d alone(2.71, 0, 0, 0, 0, 0);
  const safety::AccelerationExcess within = safety::leastAccelerationExcess(alone, none, w, aMax, T);
  EXPECT_LE(within.excess, 0.0);
  EXPECT_GE(within.scale, (w[0] - aMax[0] * T) / alone[0] - 1e-9);

  const Vector6d jump(0, 0, 0, 0.3, 0, 0);
  const safety::AccelerationExcess unscaled = safety::leastAccelerationExcess(none, jump, none, aMax, T);
  EXPECT_NEAR(unscaled.excess, 0.3 - aMax[3] * T, 1e-15);
  EXPECT_EQ(unscaled.lower, 0.0);
  EXPECT_EQ(unscaled.upper, 1.0);
  // Joint 1 needs a scale above 1 and joint 2 one below it: 1 is the least.
  const Vector6d w1(0, 1.6527, 0.1334, 0, 0, 0);
  const Vector6d qd1(0, 1.5626, 0.2193, 0, 0, 0);
  const safety::AccelerationExcess atOne = safety::leastAccelerationExcess(qd1, none, w1, aMax, T);
  EXPECT_EQ(atOne.scale, 1.0);
  EXPECT_NEAR(atOne.lower, 1.0, 1.01e-9 / qd1[1]);
  EXPECT_EQ(atOne.upper, 1.0);
  EXPECT_NEAR(atOne.excess, w1[1] - qd1[1] - aMax[1] * T, 1e-12);
  // No joint with numbers: nothing to keep.
  const Vector6d nan(std::nan(""), std::nan(""), std::nan(""), std::nan(""), std::nan(""), std::nan(""));
  const safety::AccelerationExcess unknown = safety::leastAccelerationExcess(nan, none, w, aMax, T);
  EXPECT_EQ(unknown.excess, 0.0);
  EXPECT_EQ(unknown.scale, 1.0);
}

TEST(TrajectoryLimiter, LimitScaleDecrease) {
  ComplianceResult search(0.9, 2, 3);
  search.addReason(60);
  // The speed limits ask for 0.2 while 0.8 runs and the search allows it:
  // the scale falls by 0.002 / min(T, 0.5) per cycle.
  const ComplianceResult r = ComplianceResult::withError(0.2, 1, 8);
  struct Case {
    double t, expected;
  } cases[] = {{0.2, 0.8 - 0.01}, {2.0, 0.8 - 0.004}};
  for (const Case& c : cases) {
    const ComplianceResult d = safety::TrajectoryLimiterH5::limitScaleDecrease(search, r, 0.8, c.t);
    EXPECT_NEAR(d.getScale(), c.expected, 1e-15) << c.t;
    EXPECT_EQ(d.getReason(), 58);
    EXPECT_EQ(d.getErrorCode(), 1);
    EXPECT_EQ(d.getReasonBits(), 2u + 512u);
  }
  // Never below the requested scale.
  EXPECT_DOUBLE_EQ(safety::TrajectoryLimiterH5::limitScaleDecrease(search, ComplianceResult(0.799, 8), 0.8, 0.1)
                       .getScale(),
                   0.799);
  // The search itself wants less: its result, with r's error code.
  const ComplianceResult q = safety::TrajectoryLimiterH5::limitScaleDecrease(search, r, 0.95, 0.2);
  EXPECT_EQ(q.getScale(), 0.9);
  EXPECT_EQ(q.getReason(), 2);
  EXPECT_EQ(q.getIndex(), 3);
  EXPECT_EQ(q.getErrorCode(), 1);
  EXPECT_EQ(q.getReasonBits(), 2u);
}

TEST(JointSpeedLimitsNearBase, SlowsTheBaseNearASphere) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  safety::SafetyKinematicState state(&spheres, &links, 0.09);
  // Straight up: the elbow 0.13 m from the base axis, the spheres farther.
  const math::Q q(Vector6d(0.0, -1.5707963267948966, 0.0, -1.5707963267948966, 0.0, 0.0));
  state.update(q, Vector6d());
  safety::SafetyLimitsH5 limits("test", nullptr, false);
  limits.setMaxJointSpeed({1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
  limits.setMaxForce(500.0);
  limits.setMaxElbowForce(500.0);
  safety::SpeedTable table = safety::jointSpeedLimitsNearBase(limits, q, state, links);
  for (const auto& row : table) {
    EXPECT_EQ(row.reason, 10);
    EXPECT_EQ(row.limit, 1.0);
  }
  limits.setMaxForce(150.0);
  table = safety::jointSpeedLimitsNearBase(limits, q, state, links);
  double expected = 1.0;
  for (unsigned s = 0; s < state.getSphereCount(); ++s)
    expected = std::min(expected, safety::axisProximityFactor(q, state.getToolState(s).getPosition(), 0, links));
  expected *= safety::axisProximityFactor(q, state.getElbowState().getPosition(), 0, links);
  ASSERT_NEAR(expected, 0.5 + 0.5 * 0.13 / 0.2, 1e-9);
  EXPECT_EQ(table[0].reason, 55);
  EXPECT_EQ(table[0].index, 0);
  EXPECT_DOUBLE_EQ(table[0].limit, expected);
  for (int j = 2; j < 6; ++j) EXPECT_EQ(table[j].reason, 10);
}

}  // namespace

namespace {

TEST(MomentumScale, SumOfBodiesAndVectorForm) {
  kintest::TestArm arm;
  const configuration::PayloadData payload(2.0, math::Vector3d(0.0, 0.0, 0.05));
  const math::Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(1.0, -0.8, 0.6, 0.5, 0.4, 0.3);
  const double dt = 0.002;
  const double p = kinematics::computeMomentum(arm.link, *arm.model, q + qd * dt, q, math::Transform3d(),
                                               payload.getCenterOfGravity(), payload.getMass(), dt);
  ASSERT_GT(p, 0.0);
  safety::SafetyLimitsH5 limits("test", nullptr, false);
  limits.setMaxMomentum(2.0 * p);
  EXPECT_EQ(safety::momentumScale(arm.link, *arm.model, q, qd, Vector6d(), dt, payload, limits).getReason(), 1);
  limits.setMaxMomentum(0.5 * p);
  ComplianceResult r = safety::momentumScale(arm.link, *arm.model, q, qd, Vector6d(), dt, payload, limits);
  EXPECT_DOUBLE_EQ(r.getScale(), 0.5);
  EXPECT_EQ(r.getReason(), 5);

  // With unscalable speeds the vectors add: u = qd and a limit of 1.5 times
  // the scalable momentum leave about half of the scalable motion.
  const double ps = kinematics::computeMomentumVector(arm.link, *arm.model, q + qd * dt, q, math::Transform3d(),
                                                      payload.getCenterOfGravity(), payload.getMass(), dt)
                        .norm();
  limits.setMaxMomentum(1.5 * ps);
  r = safety::momentumScale(arm.link, *arm.model, q, qd, qd, dt, payload, limits);
  EXPECT_NEAR(r.getScale(), 0.5, 1e-3);
  EXPECT_EQ(r.getReason(), 5);
  EXPECT_EQ(r.getErrorCode(), 0);
  // The unscalable motion alone is above the limit: no admissible scale.
  r = safety::momentumScale(arm.link, *arm.model, q, qd * 0.1, qd * 2.0, dt, payload, limits);
  EXPECT_EQ(r.getErrorCode(), 3);
  EXPECT_EQ(r.getReason(), 5);
  EXPECT_EQ(r.getScale(), 0.0);
}

}  // namespace

namespace {

TEST(JointSpeedLimitsByForce, ForceSpeedFactorAndMissingSettings) {
  kintest::TestArm arm;
  for (int j = 0; j < 6; ++j) {
    arm.joints.joints[j].torque_window_min = 10.0;
    arm.joints.joints[j].torque_window_max = 150.0;
  }
  const safety::ForceLimitationH5 force({0.2, 2.0, 0}, &arm.joints, arm.model.get(), &arm.geometry);
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  const math::Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.1, 0.1, 0.0, 0.0, 0.0);
  safety::SafetyLimitsH5 limits("test", nullptr, false);
  limits.setMaxJointSpeed({2.0, 2.0, 2.0, 2.0, 2.0, 2.0});
  limits.setMaxForce(400.0);
  limits.setMaxElbowForce(400.0);
  safety::ComplianceSettings settings;

  // Forces above 250 N: the plain rows, the missing settings never read.
  safety::SpeedTable t = safety::jointSpeedLimitsByForce(limits, settings, force, arm.joints, q, qd, spheres);
  for (const auto& row : t) {
    EXPECT_EQ(row.index, 6);
    EXPECT_EQ(row.reason, 1);
    EXPECT_EQ(row.limit, 2.0);
  }
  // Force limited but the settings missing: the throw the cycle turns into a
  // protective stop.
  limits.setMaxForce(100.0);
  EXPECT_THROW(safety::jointSpeedLimitsByForce(limits, settings, force, arm.joints, q, qd, spheres),
               std::bad_optional_access);

  settings.forceRampEnd = 400.0;
  settings.forceFloor = 0.3;
  t = safety::jointSpeedLimitsByForce(limits, settings, force, arm.joints, q, qd, spheres);
  for (int j = 0; j < 2; ++j) {
    Vector6d wMin;
    Vector6d wMax;
    wMin[j] = 10.0;
    wMax[j] = 150.0;
    const double torque =
        force.computeTorqueLimits(q, qd, 100.0, 400.0, limits.getMaxPower(), wMin, wMax, spheres)[j];
    const double k = (torque - 10.0) / (400.0 - 10.0) * 0.7 + 0.3;
    ASSERT_LT(k, 1.0) << j;
    EXPECT_EQ(t[j].index, j);
    EXPECT_EQ(t[j].reason, 55);
    EXPECT_DOUBLE_EQ(t[j].limit, k * 2.0) << j;
  }
  for (int j = 2; j < 6; ++j) EXPECT_EQ(t[j].reason, 1);
}

}  // namespace
