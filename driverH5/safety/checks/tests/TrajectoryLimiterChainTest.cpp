// The trajectory limiter's per-cycle chain: the stopping time of the
// stopping distances, checkTrajectory's candidates and the order in which
// equal ones are reported, and the main check without a transition.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "vkcontrol/kinematics/Momentum.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Vector6d;
using safety::ComplianceResult;

// The overload of a stop is set per kind of call: the relaxed one is the
// stopping-time candidate, the strict one the preventer's. The stop times
// asked for are recorded.
class ScriptedCalculator : public safety::TorqueOverloadCalculatorH5 {
 public:
  ScriptedCalculator(kintest::TestArm& arm, const safety::LoadParameterTables& tables)
      : TorqueOverloadCalculatorH5(&arm.joints, configuration::PayloadData(), Vector6d(), arm.dynamics.get(), false,
                                   dev::safetymode::SafetyStatus(), checkstest::noLoadParameters(), tables, std::nullopt) {}
  safety::Overload overloadDuringStop(double T, double, const Q&, const Vector6d&, bool, bool relaxed) override {
    (relaxed ? relaxedTimes : strictTimes).push_back(T);
    return relaxed ? relaxedOverload : strictOverload;
  }
  safety::Overload relaxedOverload;
  safety::Overload strictOverload;
  std::vector<double> relaxedTimes;
  std::vector<double> strictTimes;
};

class TrajectoryLimiterChain : public ::testing::Test {
 protected:
  TrajectoryLimiterChain()
      : links(arm.links()),
        spheres(checkstest::threeSpheres()),
        state(&spheres, &links, 0.09),
        limiter(arm.dynamics.get(), safety::PowerModelParameters{0.5, 1e6, 0.0, 1}, &arm.joints, &arm.link, &state, arm.model.get(),
                nullptr, settings, nullptr) {
    safety::initDefaultLimits(tables);
    target.positions = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
    state.update(target.positions, Vector6d());
    limits.setMaxJointSpeed({3.0, 3.0, 3.0, 3.0, 3.0, 3.0});
    limits.setMaxTcpSpeed(100.0);
    limits.setMaxElbowSpeed(100.0);
    limits.setMaxMomentum(1e6);
    limits.setMaxStoppingTime(0.5);
    limits.setMaxStoppingDistance(100.0);
  }

  ComplianceResult check(ScriptedCalculator& calc, double x, int32_t curveType) {
    return limiter.checkTrajectory(target, safety::MotionRecord(), x, readings, limits, calc, settings, false, false,
                                   curveType, false);
  }

  kintest::TestArm arm;
  kinematics::CalibLinks links;
  safety::SafetySpheres spheres;
  safety::SafetyKinematicState state;
  safety::ComplianceSettings settings;
  safety::TrajectoryLimiterH5 limiter;
  safety::LoadParameterTables tables;
  safety::SafetyLimitsH5 limits{"test", nullptr, false};
  safety::TrajectoryTarget target;
  safety::DeviceReadings readings;
};

TEST_F(TrajectoryLimiterChain, ZeroRequestAndStillArm) {
  ScriptedCalculator calc(arm, tables);
  const ComplianceResult zero = check(calc, 0.0, 2);
  EXPECT_EQ(zero.getScale(), 0.0);
  EXPECT_EQ(zero.getReason(), 0);
  EXPECT_TRUE(calc.relaxedTimes.empty());

  const ComplianceResult still = check(calc, 1.0, 2);
  EXPECT_EQ(still.getScale(), 1.0);
  EXPECT_EQ(still.getReason(), 1);
  EXPECT_EQ(still.getIndex(), -1);
  EXPECT_EQ(still.getErrorCode(), 0);
  // The stopping time handed on is 0.8 T - 0.05 of the limit set's 0.5 s;
  // the preventer's, without prevention, the default second as it is.
  ASSERT_EQ(calc.relaxedTimes.size(), 1u);
  EXPECT_DOUBLE_EQ(calc.relaxedTimes[0], 0.35);
  ASSERT_EQ(calc.strictTimes.size(), 1u);
  EXPECT_EQ(calc.strictTimes[0], 1.0);
}

// Every candidate below is made exactly 0.5 (x = 2, curve type 2, so an
// overload o gives 0.5 / o): of equal ones the first examined is reported;
// the preventer's candidate and the external axes only when strictly less.
TEST_F(TrajectoryLimiterChain, OrderOfEqualCandidates) {
  struct Case {
    const char* name;
    bool torque;        // stopping-time overload 1.0 -> 0.5, reason 6, code 2
    double preventer;   // preventer overload -> 0.5 / o, reason 1, code 51
    bool joint;         // joint 4 at twice its limit -> 0.5, reason 1, index 6
    bool tool;          // sphere 0 at twice the TCP limit -> 0.5, reason 8
    double axisRatio;   // external axis limit / speed (0: no axis)
    int32_t reason;
    int32_t index;
    double scale;
  };
  const Case cases[] = {
      {"torque first", true, 1.0, true, true, 0.5, 6, 2, 0.5},
      {"joint before tool", false, 0.0, true, true, 0.0, 1, 6, 0.5},
      {"tool alone", false, 0.0, false, true, 0.0, 8, -1, 0.5},
      {"equal preventer loses", false, 1.0, true, false, 0.0, 1, 6, 0.5},
      {"smaller preventer wins", false, 1.25, true, false, 0.0, 1, 51, 0.4},
      {"equal axis loses", false, 0.0, true, false, 0.5, 1, 6, 0.5},
      {"smaller axis wins", false, 0.0, true, false, 0.25, 14, -1, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalculator calc(arm, tables);
    if (c.torque) calc.relaxedOverload = {1.0, 2};
    if (c.preventer > 0.0) calc.strictOverload = {c.preventer, 51};
    target.scalableSpeeds = Vector6d(0.0, 0.0, 0.0, 0.0, c.joint || c.tool ? 1.0 : 0.0, 0.0);
    limits.setMaxJointSpeed({3.0, 3.0, 3.0, 3.0, c.joint ? 0.5 : 3.0, 3.0});
    // A limit at half the fastest sphere's speed: that sphere gives 0.5.
    double fastest = 0.0;
    for (unsigned i = 0; i < state.getSphereCount(); ++i)
      fastest = std::max(fastest, state.getToolState(i).getLinearVelocity(target.scalableSpeeds).norm());
    ASSERT_GT(fastest, 0.0);
    limits.setMaxTcpSpeed(c.tool ? 0.5 * fastest : 100.0);
    readings.axisCount = c.axisRatio > 0.0 ? 1 : 0;
    readings.axisSpeeds[0] = 1.0;
    readings.axisLimits[0] = c.axisRatio;
    const ComplianceResult r = check(calc, 2.0, 2);
    EXPECT_EQ(r.getScale(), c.scale);
    EXPECT_EQ(r.getReason(), c.reason);
    EXPECT_EQ(r.getIndex(), c.index);
  }
}

TEST_F(TrajectoryLimiterChain, ZeroCartesianLimitsGiveScaleZeroWithoutError) {
  struct Case {
    bool tcp;
    int32_t reason;
  };
  for (const Case c : {Case{true, 8}, Case{false, 9}}) {
    ScriptedCalculator calc(arm, tables);
    target.scalableSpeeds = Vector6d(0.1, 0.1, 0.1, 0.1, 0.1, 0.1);
    limits.setMaxTcpSpeed(c.tcp ? 0.0 : 100.0);
    limits.setMaxElbowSpeed(c.tcp ? 100.0 : 0.0);
    const ComplianceResult r = check(calc, 1.0, 2);
    EXPECT_EQ(r.getScale(), 0.0);
    EXPECT_EQ(r.getReason(), c.reason);
    EXPECT_EQ(r.getErrorCode(), 0);
  }
}

// The kinematic state holds the last command's positions; the tool and
// elbow rows judge the command being checked, at its own positions: a limit
// at half the speed there gives exactly 0.5, wherever the state stands.
TEST_F(TrajectoryLimiterChain, ToolAndElbowSpeedsAtTheCheckedPositions) {
  struct Case {
    bool tool;
    int32_t reason;
  };
  for (const Case c : {Case{true, 8}, Case{false, 9}}) {
    SCOPED_TRACE(c.tool ? "tool" : "elbow");
    ScriptedCalculator calc(arm, tables);
    const Q last(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
    state.update(last, Vector6d());
    target.positions = Q(Vector6d(0.5, -0.8, 0.9, -0.4, 1.5, 0.4));
    target.scalableSpeeds = Vector6d(0.4, -0.6, 0.8, 0.5, -0.3, 0.2);
    safety::SafetyKinematicState there(&spheres, &links, 0.09);
    there.update(target.positions, Vector6d());
    double fastest = 0.0;
    for (unsigned i = 0; i < there.getSphereCount(); ++i)
      fastest = std::max(fastest, there.getToolState(i).getLinearVelocity(target.scalableSpeeds).norm());
    const double elbow = there.getElbowState().getLinearVelocity(target.scalableSpeeds).norm();
    ASSERT_GT(fastest, 0.0);
    ASSERT_GT(elbow, 0.0);
    // A float elbow limit: the speed is made a float too.
    const double elbowLimit = static_cast<float>(0.5 * elbow);
    limits.setMaxTcpSpeed(c.tool ? 0.5 * fastest : 100.0);
    limits.setMaxElbowSpeed(c.tool ? 100.0 : elbowLimit);
    const ComplianceResult r = check(calc, 1.0, 2);
    EXPECT_NEAR(r.getScale(), c.tool ? 0.5 : elbowLimit / elbow, 1e-12);
    EXPECT_EQ(r.getReason(), c.reason);
  }
}

TEST_F(TrajectoryLimiterChain, UnscalableJointSpeedAboveItsLimitIsAJointError) {
  ScriptedCalculator calc(arm, tables);
  target.unscalableSpeeds = Vector6d(0.0, 0.0, 4.0, 0.0, 0.0, 0.0);
  const ComplianceResult r = check(calc, 1.0, 2);
  EXPECT_EQ(r.getErrorCode(), 1);
  EXPECT_EQ(r.getScale(), 0.0);
  EXPECT_EQ(r.getReason(), 1);
  EXPECT_EQ(r.getIndex(), 6);
}

// With the arm still the largest speed is the 0.01 m/s floor, so l =
// 2 D 0.85 / 0.01 and g = 2 E / 0.01 - F.
TEST_F(TrajectoryLimiterChain, StoppingTimeFromDistances) {
  struct Case {
    float e;
    bool api;
    double time;
    int32_t reason;
  };
  const Case cases[] = {
      {1.0f, true, 17.0, 7},                       // g = 199.9 > l
      {0.05f, true, 2.0 * 0.05f / 0.01 - 0.1f, 12},  // g = 9.9 <= l, the API applies
      {0.05f, false, 17.0, 7},                      // g <= l, no API distance
      {0.0001f, true, 0.024, 12},                   // g negative: the 0.024 s floor
  };
  for (const Case& c : cases) {
    const safety::StoppingTime t =
        limiter.stoppingTimeFromDistances(0.85, Vector6d(), 0.1, c.e, 0.1f, 1.0, c.api);
    EXPECT_NEAR(t.getTime(), c.time, 1e-9) << c.e;
    EXPECT_EQ(t.getReason(), c.reason) << c.e;
  }
}

TEST_F(TrajectoryLimiterChain, ComputeTimeScaleWithoutTransition) {
  struct Case {
    double powerLimit;
    double scale;
    int32_t reason;
    uint32_t bits;
  };
  // A power limit that is met lets the speed-like result through; one that
  // no scale meets holds the current scale 1, so the fall to 0 is spread over
  // the limit set's 0.5 s: one cycle takes 0.002 / 0.5 off (reason 58, bit
  // 512).
  for (const Case c : {Case{1e6, 0.0, 6, 0u}, Case{40.0, 1.0 - 0.002 / 0.5, 58, 512u}}) {
    safety::TrajectoryLimiterH5 lim(arm.dynamics.get(), safety::PowerModelParameters{0.5, c.powerLimit, 0.0, 1},
                                    &arm.joints, &arm.link, &state, arm.model.get(), nullptr, settings, nullptr);
    ScriptedCalculator calc(arm, tables);
    calc.relaxedOverload = {1.0, 2};
    const auto [first, second] = lim.computeTimeScale(target, safety::MotionRecord(), 0.8, readings, limits, limits,
                                                      limits, settings, std::nullopt, safety::LoadParameterSet(), calc, tables);
    // With the settings' curve type 0 any overload of a stop gives scale 0
    // with the stop's reason and the source code.
    EXPECT_EQ(first.getScale(), 0.0);
    EXPECT_EQ(first.getReason(), 6);
    EXPECT_EQ(first.getIndex(), 2);
    EXPECT_TRUE(lim.wasLimiting());
    EXPECT_DOUBLE_EQ(second.getScale(), c.scale) << c.powerLimit;
    EXPECT_EQ(second.getReason(), c.reason) << c.powerLimit;
    EXPECT_EQ(second.getReasonBits() & 512u, c.bits) << c.powerLimit;
  }
}

// With the prevention step the preventer's stop is asked in every motion
// state, the stop from its predicted position only for a running motion
// (state 2), the only state in which its answer is read.
TEST_F(TrajectoryLimiterChain, ThePredictedStopIsAskedOnlyForARunningMotion) {
  target.scalableSpeeds = Vector6d(0.4, -0.3, 0.2, 0.1, 0.1, 0.1);
  for (const int32_t motionState : {0, 1, 2, 3}) {
    SCOPED_TRACE(motionState);
    target.motionState = motionState;
    ScriptedCalculator calc(arm, tables);
    limiter.checkTrajectory(target, safety::MotionRecord(), 1.0, readings, limits, calc, settings, false, true, 2,
                            false);
    EXPECT_EQ(calc.relaxedTimes.size(), 1u);
    EXPECT_EQ(calc.strictTimes.size(), motionState == 2 ? 2u : 1u);
  }
}

// The fixture's limits with a configured power limit (W; infinite: none).
struct ConfiguredPower : safety::SafetyLimitsH5 {
  ConfiguredPower(const safety::SafetyLimitsH5& limits, double power) : SafetyLimitsH5(limits), power(power) {}
  double getMaxPower() const override { return power; }
  double power;
};

// The search's own outcomes: a power limit that no scale meets pins the
// scale where it is (reason 59, the stored interval [s, s]); a met one leaves
// the scaled result; a change of the limit set's type stores its time.
TEST_F(TrajectoryLimiterChain, TorqueAndPowerSearchOutcomes) {
  ScriptedCalculator calc(arm, tables);
  target.unscalableSpeeds = Vector6d(0.5, 0.5, 0.5, 0.5, 0.5, 0.5);
  limiter.setTimeScale(ComplianceResult(0.6, 8), ComplianceResult());
  const ComplianceResult r = ComplianceResult::withError(0.7, 0, 8, -1);
  struct Case {
    double powerLimit;
    double scale;
    int32_t reason;
  };
  // The power model never gives less than 46 W; the limit set has no power
  // limit of its own.
  ConfiguredPower unlimited(limits, std::numeric_limits<double>::infinity());
  for (const Case c : {Case{40.0, 0.6, 59}, Case{1e6, 0.7, 8}}) {
    safety::TrajectoryLimiterH5 search(arm.dynamics.get(), safety::PowerModelParameters{0.5, c.powerLimit, 0.0, 1},
                                       &arm.joints, &arm.link, &state, arm.model.get(), nullptr, settings, nullptr);
    readings.timestampUs = 5000000;
    const ComplianceResult q = search.computeTorqueAndPowerScale(
        target, r, ComplianceResult(), readings, unlimited, settings, std::nullopt, safety::LoadParameterSet(), calc,
        tables, 0.6);
    EXPECT_DOUBLE_EQ(q.getScale(), c.scale) << c.powerLimit;
    EXPECT_EQ(q.getReason(), c.reason) << c.powerLimit;
    if (c.reason == 59) {
      EXPECT_EQ(search.getTorquePowerInterval().getLower(), 0.6);
      EXPECT_EQ(search.getTorquePowerInterval().getUpper(), 0.6);
      EXPECT_EQ(search.getTorquePowerInterval().getUpperReason(), 59);
    }
    EXPECT_EQ(search.getLimitSetChangeTime(), unlimited.getLimitSetType() != 0 ? 5000000u : 0u);
    unlimited.setLimitSetType(unlimited.getLimitSetType() + 1);
    readings.timestampUs = 7000000;
    search.computeTorqueAndPowerScale(target, r, ComplianceResult(), readings, unlimited, settings, std::nullopt,
                                      safety::LoadParameterSet(), calc, tables, 0.6);
    EXPECT_EQ(search.getLimitSetType(), unlimited.getLimitSetType());
    EXPECT_EQ(search.getLimitSetChangeTime(), 7000000u);
  }
}

// The limit set's power limit is an interval of its own on the mechanical
// power, and the model keeps its own limit: none (infinite) or a high one
// leaves the result; one that the motion the scale does not slow exceeds
// already (0 W, a small one, or one without a number) lowers the scale as
// fast as the acceleration
// interval allows, never keeps it, and marks the limit unmeetable; a model
// limit that no scale meets still pins the scale (59).
TEST_F(TrajectoryLimiterChain, TheLimitSetsPowerLimitIsAnIntervalOfItsOwn) {
  ScriptedCalculator calc(arm, tables);
  target.unscalableSpeeds = Vector6d(0.5, 0.5, 0.5, 0.5, 0.5, 0.5);
  limiter.setTimeScale(ComplianceResult(0.6, 8), ComplianceResult());
  const ComplianceResult r = ComplianceResult::withError(0.7, 0, 8, -1);
  struct Case {
    double modelLimit;
    double configured;
    int32_t reason;
    bool unmeetable;
  };
  const double none = std::numeric_limits<double>::infinity();
  for (const Case c : {Case{1e6, none, 8, false}, Case{1e6, 1e5, 8, false}, Case{1e6, 1e-3, 4, true},
                       Case{1e6, 0.0, 4, true},
                       Case{40.0, 1e5, 59, false}, Case{1e6, std::nan(""), 4, true}}) {
    safety::TrajectoryLimiterH5 search(arm.dynamics.get(), safety::PowerModelParameters{0.5, c.modelLimit, 0.0, 1},
                                       &arm.joints, &arm.link, &state, arm.model.get(), nullptr, settings, nullptr);
    const ConfiguredPower configured(limits, c.configured);
    const ComplianceResult q = search.computeTorqueAndPowerScale(
        target, r, ComplianceResult(), readings, configured, settings, std::nullopt, safety::LoadParameterSet(),
        calc, tables, 0.6);
    EXPECT_EQ(q.getReason(), c.reason) << c.modelLimit << " " << c.configured;
    EXPECT_EQ(search.isPowerLimitUnmeetable(), c.unmeetable) << c.modelLimit << " " << c.configured;
    if (c.reason == 8) {
      EXPECT_DOUBLE_EQ(q.getScale(), 0.7);
    } else if (c.reason == 59) {
      EXPECT_DOUBLE_EQ(q.getScale(), 0.6);
    } else {
      EXPECT_LT(q.getScale(), 0.6) << c.configured;
    }
  }
}

// The configured power interval: from 0 up to the first scale whose power
// exceeds the limit, found to the halving's precision; the untagged [0, 1]
// when none does; empty when scale 0 exceeds it.
TEST(ConfiguredPowerInterval, FromStandstillUpToTheFirstScaleAboveTheLimit) {
  // One joint: torque 10 + 30 s, speed 2 s: power (10 + 30 s) 2 s.
  safety::QuadraticBand6 torques;
  torques.c[1] = 10.0;
  torques.b[1] = 30.0;
  const Vector6d qd(0.0, 2.0, 0.0, 0.0, 0.0, 0.0);
  const Vector6d none;
  // (10 + 15) * 1 = 25 W at s = 0.5 and 80 W at 1: a limit of 25 W is met
  // up to 0.5.
  const safety::Interval a = safety::configuredPowerInterval(25.0, qd, none, torques);
  EXPECT_NEAR(a.getUpper(), 0.5, 1e-9);
  EXPECT_EQ(a.getLower(), 0.0);
  EXPECT_EQ(a.getUpperReason(), 4);
  EXPECT_DOUBLE_EQ(safety::mechanicalPower(1.0, qd, none, torques), 80.0);
  // 80 W at 1: within a limit of 80 W everywhere.
  const safety::Interval b = safety::configuredPowerInterval(80.0, qd, none, torques);
  EXPECT_EQ(b.getUpper(), 1.0);
  EXPECT_EQ(b.getUpperReason(), 1);
  // A motion the scale does not slow: 10 N m at 1 rad/s is 10 W at s = 0.
  const Vector6d u(0.0, 1.0, 0.0, 0.0, 0.0, 0.0);
  EXPECT_FALSE(safety::configuredPowerInterval(5.0, qd, u, torques).isValid());
  EXPECT_FALSE(safety::configuredPowerInterval(std::nan(""), qd, none, torques).isValid());
  // 0 W is a limit, not none: the scale stays where the fastest decrease
  // takes it (at rest: 0), from rest and from motion alike, and never
  // rises; an infinite limit is none.
  const safety::Interval zero = safety::configuredPowerInterval(0.0, qd, none, torques);
  EXPECT_TRUE(zero.isValid());
  EXPECT_EQ(zero.getLower(), 0.0);
  EXPECT_EQ(zero.getUpper(), 0.0);
  EXPECT_EQ(zero.getUpperReason(), 4);
  const safety::Interval falling = safety::configuredPowerInterval(0.0, qd, none, torques, 0.4, 0.1);
  EXPECT_EQ(falling.getLower(), 0.4);
  EXPECT_EQ(falling.getUpper(), 0.4);
  EXPECT_EQ(safety::configuredPowerInterval(std::numeric_limits<double>::infinity(), qd, none, torques).getUpper(),
            1.0);
  // A motion the scale does not slow draws power at any scale: 0 W cannot
  // be kept.
  EXPECT_FALSE(safety::configuredPowerInterval(0.0, qd, u, torques).isValid());

  // From the acceleration interval's lowest scale up, and no higher than
  // the scale whose next fastest decrease (one step down) keeps the power:
  // a braking torque -30 + 40 s at speed 2 s draws 10 W at s = 0.5, so a
  // limit of 12 W allows the rise to 0.5 * 0.97 * 12 / 10 + 0.1, below the
  // first scale above the limit (0.914).
  safety::QuadraticBand6 braking;
  braking.c[1] = -30.0;
  braking.b[1] = 40.0;
  const safety::Interval c = safety::configuredPowerInterval(12.0, qd, none, braking, 0.5, 0.1);
  EXPECT_EQ(c.getLower(), 0.5);
  EXPECT_NEAR(c.getUpper(), 0.5 * 0.97 * 12.0 / 10.0 + 0.1, 1e-12);
  // Without a step only the first scale above the limit bounds it.
  EXPECT_NEAR(safety::configuredPowerInterval(12.0, qd, none, braking, 0.5).getUpper(),
              (60.0 + std::sqrt(3600.0 + 3840.0)) / 160.0, 1e-9);
  // Beyond the limit already at the lowest reachable scale: empty.
  EXPECT_FALSE(safety::configuredPowerInterval(8.0, qd, none, braking, 0.5, 0.1).isValid());
}

// The s^2 part must stay within half the limit, the whole within the limit;
// a wrench already beyond it at rest leaves only the clamped [0, 0].
// Torques and speeds of one sign on every joint: the power rises with the
// scale and is largest at 1, where it meets the sum of the parts' sizes. A
// limit a hair above or below that power (within and beyond the rounding of
// its sum) ends the interval below 1 exactly when the power at 1, as
// computed, exceeds it.
TEST(ConfiguredPowerInterval, LimitsAtTheLargestPowerFollowThePowerAtFullScale) {
  std::mt19937_64 random(20261229);
  std::uniform_real_distribution<double> part(0.0, 40.0);
  std::uniform_real_distribution<double> speed(0.0, 3.0);
  for (int trial = 0; trial < 200; ++trial) {
    const double sign = trial % 2 == 0 ? 1.0 : -1.0;
    safety::QuadraticBand6 torques;
    Vector6d qd;
    Vector6d u;
    for (int i = 0; i < 6; ++i) {
      torques.c[i] = sign * part(random);
      torques.b[i] = sign * part(random);
      torques.a[i] = sign * part(random);
      qd[i] = sign * speed(random);
      u[i] = trial % 3 == 0 ? 0.0 : sign * speed(random) * 0.1;
    }
    const double top = safety::mechanicalPower(1.0, qd, u, torques);
    for (const double d : {-1e-6, -1e-12, -1e-15, 0.0, 1e-15, 1e-12, 5e-10, 1e-9, 2e-9, 1e-6}) {
      const double limit = top * (1.0 + d);
      const safety::Interval i = safety::configuredPowerInterval(limit, qd, u, torques);
      ASSERT_TRUE(i.isValid()) << trial << " " << d;
      if (top > limit) {
        EXPECT_LT(i.getUpper(), 1.0) << trial << " " << d;
        EXPECT_EQ(i.getUpperReason(), 4) << trial << " " << d;
      } else {
        EXPECT_EQ(i.getUpper(), 1.0) << trial << " " << d;
      }
    }
  }
}

TEST(ToolWrenchInterval, HalfLimitForTheQuadraticPartWholeLimitForAll) {
  struct Case {
    double w0, w1, w2;
    double upper;
  };
  const Case cases[] = {
      {0.0, 0.0, 20.0, 0.5},   // 20 s^2 <= 5
      {6.0, 0.0, 4.0, 1.0},    // 4 <= 5 and 10 <= 10
      {6.0, 8.0, 0.0, 0.5},    // 6 + 8 s <= 10
      {12.0, 1.0, 0.0, 0.0},   // beyond the limit at rest
  };
  for (const Case& c : cases) {
    safety::ToolWrenchLimit limit{math::Transform3d(), Vector6d(10.0), true};
    safety::WrenchDecomposition w;
    w.w0[0] = c.w0;
    w.w1[0] = c.w1;
    w.w2[0] = c.w2;
    const safety::Interval i = safety::toolWrenchInterval(limit, w);
    ASSERT_TRUE(i.isValid()) << c.w0 << " " << c.w1 << " " << c.w2;
    EXPECT_EQ(i.getLower(), 0.0);
    EXPECT_NEAR(i.getUpper(), c.upper, 1e-12);
    if (c.upper > 0.0 && c.upper < 1.0) {
      EXPECT_EQ(i.getUpperReason(), 13);
    }
  }
}

// The torque models around the present torques x = 0, joint 0's torque
// rising as 8 s (the payload-mass row as 20 s).
TEST(TorqueModelInterval, Alternatives) {
  safety::RateBoundModel rate;
  rate.steps = 1.0;
  rate.limits = Vector6d(2.0);
  rate.floors = Vector6d(3.0);
  rate.ceilings = Vector6d(4.0);
  struct Case {
    const char* name;
    safety::TorqueModel model;
    double slope;
    double upper;
    int32_t reason;
  };
  const Case cases[] = {
      {"absent", {{}, true}, 8.0, 1.0, 1},
      {"disabled", {safety::RateBoundTorqueModel{rate}, false}, 8.0, 1.0, 1},
      // clamp(2 / 1, 3, 4) = 3 of change.
      {"rate bound", {safety::RateBoundTorqueModel{rate}, true}, 8.0, 3.0 / 8.0, 50},
      // The window of +-2 / 1 is tighter.
      {"windowed", {safety::WindowedRateBoundTorqueModel{rate}, true}, 8.0, 2.0 / 8.0, 50},
      // +-(5 + 2 * 2.5) = +-10.
      {"payload mass", {safety::PayloadMassTorqueModel{Vector6d(5.0), Vector6d(2.0)}, true}, 20.0, 0.5, 50},
  };
  for (const Case& c : cases) {
    safety::QuadraticBand6 torques;
    torques.b[0] = c.slope;
    const safety::Interval i = safety::torqueModelInterval(c.model, torques, Vector6d(), 2.5, 50);
    EXPECT_EQ(i.getLower(), 0.0) << c.name;
    EXPECT_NEAR(i.getUpper(), c.upper, 1e-12) << c.name;
    EXPECT_EQ(i.getUpperReason(), c.reason) << c.name;
  }
}

// Joint 0 with limit 100, the constant part 60 and band factor 0.5: the
// band is [-80, 20]; a joint near its limit still gets 1 % (1.0).
TEST(OnePercentBandInterval, HeadroomAndFloor) {
  struct Case {
    double constant;
    double quadratic;
    double upper;
  };
  const Case cases[] = {
      {60.0, 80.0, 0.5},                // 80 s^2 <= 20
      {60.0, -320.0, 0.5},              // -320 s^2 >= -80
      {99.5, 4.0, 0.5},                 // headroom 0.25 below the 1 % floor of 1
      {0.0, 10.0, 1.0},                 // within the band at s = 1
  };
  for (const Case& c : cases) {
    const safety::Interval i = safety::onePercentBandInterval(Vector6d(100.0), Vector6d(c.constant, 0, 0, 0, 0, 0),
                                                              Vector6d(c.quadratic, 0, 0, 0, 0, 0), 0.5);
    EXPECT_EQ(i.getLower(), 0.0) << c.constant << " " << c.quadratic;
    EXPECT_NEAR(i.getUpper(), c.upper, 1e-12) << c.constant << " " << c.quadratic;
    if (c.upper < 1.0) {
      EXPECT_EQ(i.getUpperReason(), 56);
    }
  }
}

// During a ramp towards the reduced limits the result is raised to the
// ramp's scale, then capped by the limits' own result and the torque-power
// interval; on the way back it is capped by the ramp's scale.
TEST_F(TrajectoryLimiterChain, SmoothTransitionBoundsTheResult) {
  ScriptedCalculator calc(arm, tables);
  target.scalableSpeeds = Vector6d(0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  safety::SafetyLimitsH5 reduced{"reduced", nullptr, false};
  reduced.setMaxJointSpeed({3.0, 3.0, 3.0, 3.0, 0.4, 3.0});
  reduced.setMaxTcpSpeed(100.0);
  reduced.setMaxElbowSpeed(100.0);
  reduced.setMaxMomentum(1e6);
  reduced.setMaxStoppingTime(0.5);
  reduced.setMaxStoppingDistance(100.0);
  safety::SmoothTransitionHandler& handler = limiter.getSmoothTransition();
  EXPECT_EQ(limiter.applySmoothTransition(ComplianceResult(), ComplianceResult(0.2, 8), target,
                                          safety::MotionRecord(), 1.0, readings, reduced, limits, calc, settings)
                .getReason(),
            8);  // no transition: the result as it is

  safety::ComplianceInput running;
  running.stateCode = 2;
  running.endCode = 1;
  running.auxValue = 1;
  handler.setScale(1.0);
  uint64_t now = 1000000;
  for (const bool flag : {false, false, true, true}) handler.update(flag, now += 2000, running);
  ASSERT_TRUE(handler.isLimitDecreasing());
  const ComplianceResult m = handler.getTransitionResult(0.4, 1.0, target.scalableSpeeds);
  ASSERT_GT(m.getScale(), 0.4);
  ASSERT_LT(m.getScale(), 1.0);

  const auto apply = [&](const ComplianceResult& t, const ComplianceResult& q) {
    return limiter.applySmoothTransition(t, q, target, safety::MotionRecord(), 1.0, readings, reduced, limits, calc,
                                         settings);
  };
  ComplianceResult r = apply(ComplianceResult(), ComplianceResult(0.2, 8));
  EXPECT_DOUBLE_EQ(r.getScale(), m.getScale());
  EXPECT_EQ(r.getReason(), m.getReason());
  r = apply(ComplianceResult(0.5 * m.getScale(), 6), ComplianceResult::withError(1.0, 2, 8, 3));
  EXPECT_DOUBLE_EQ(r.getScale(), 0.5 * m.getScale());
  EXPECT_EQ(r.getReason(), 8);
  EXPECT_EQ(r.getErrorCode(), 2);
  limiter.setTorquePowerInterval(safety::Interval(0.0, 0.25, 1, -1, 4, -1));
  r = apply(ComplianceResult(), ComplianceResult(1.0, 8));
  EXPECT_EQ(r.getScale(), 0.25);
  EXPECT_EQ(r.getReason(), 4);

  // Back towards the normal limits, from the reduced scale.
  handler.setScale(0.4);
  for (int k = 0; k < 3; ++k) handler.update(false, now += 2000, running);
  ASSERT_TRUE(handler.isLimitIncreasing());
  ASSERT_FALSE(handler.isLimitDecreasing());
  const ComplianceResult back = handler.getTransitionResult(0.4, 1.0, target.scalableSpeeds);
  ASSERT_LT(back.getScale(), 1.0);
  r = apply(ComplianceResult(), ComplianceResult(1.0, 8));
  EXPECT_DOUBLE_EQ(r.getScale(), back.getScale());
  EXPECT_EQ(r.getReason(), back.getReason());
}

// The limiter keeps this cycle's momentum checks on their exact inputs: a
// check that differs in any of them (positions, speeds, payload, limit) is
// answered as a limiter that never saw the others answers it.
TEST_F(TrajectoryLimiterChain, KeptMomentumChecksFollowEveryInput) {
  ScriptedCalculator calc(arm, tables);
  target.scalableSpeeds = Vector6d(1.0, -0.8, 0.9, 1.5, -1.2, 1.0);
  readings.payload = configuration::PayloadData(2.0, math::Vector3d(0.0, 0.0, 0.05));
  struct Case {
    const char* name;
    double mass, limit, speed;
    double joint1;
  };
  const Case cases[] = {
      {"first", 2.0, 1.0, 1.0, -1.1},   {"again", 2.0, 1.0, 1.0, -1.1},  {"heavier payload", 3.0, 1.0, 1.0, -1.1},
      {"lower limit", 2.0, 0.5, 1.0, -1.1}, {"slower", 2.0, 1.0, 0.7, -1.1}, {"moved", 2.0, 1.0, 1.0, -1.0},
      {"first once more", 2.0, 1.0, 1.0, -1.1}};
  const Vector6d speeds = target.scalableSpeeds;
  bool limited = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readings.payload.setMass(c.mass);
    limits.setMaxMomentum(c.limit);
    target.scalableSpeeds = speeds * c.speed;
    target.positions.angles[1] = c.joint1;
    safety::TrajectoryLimiterH5 fresh(arm.dynamics.get(), safety::PowerModelParameters{0.5, 1e6, 0.0, 1}, &arm.joints,
                                      &arm.link, &state, arm.model.get(), nullptr, settings, nullptr);
    const ComplianceResult expected = fresh.checkTrajectory(target, safety::MotionRecord(), 1.0, readings, limits,
                                                            calc, settings, false, false, 2, false);
    const ComplianceResult r = check(calc, 1.0, 2);
    EXPECT_EQ(r.getScale(), expected.getScale());
    EXPECT_EQ(r.getReason(), expected.getReason());
    EXPECT_EQ(r.getErrorCode(), expected.getErrorCode());
    limited = limited || expected.getReason() == safety::reason::kMomentum;
  }
  // The cases are ones the momentum limits.
  EXPECT_TRUE(limited);
}

// The momentum limit holds for the speeds as they go out: over the step
// they make from the target and over the step from the last command to it
// (the step between two commands, whose momentum the clients see). Both are
// the scaled speeds' own steps, not the full speeds' scaled down: at low
// scales those reach far along the path, where the momentum of given
// speeds differs. And the scale is no lower than the tighter of the two
// needs (one of them meets the limit within rounding).
TEST_F(TrajectoryLimiterChain, MomentumOfTheScaledStepsFromTheTargetAndTheLastCommand) {
  ScriptedCalculator calc(arm, tables);
  readings.payload = configuration::PayloadData(2.0, math::Vector3d(0.0, 0.0, 0.05));
  limits.setMaxJointSpeed({100.0, 100.0, 100.0, 100.0, 100.0, 100.0});
  const double dt = 0.002;
  struct Case {
    const char* name;
    Vector6d positions;
    Vector6d speeds;
    double share;  // the limit as a share of the full speeds' momentum
  };
  const Case cases[] = {
      {"shoulder and elbow, half", Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4), Vector6d(0.2, 2.5, -2.8, 0.3, 0.1, 0.2),
       0.5},
      {"shoulder and elbow, a fifth", Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4), Vector6d(0.2, 2.5, -2.8, 0.3, 0.1, 0.2),
       0.2},
      {"base, a quarter", Vector6d(0.0, -0.4, 0.3, -1.5, -1.6, 0.0), Vector6d(3.0, -0.5, 0.8, 0.4, 0.2, 3.0), 0.25},
      {"stretched, a third", Vector6d(1.0, -0.1, 0.1, 0.0, 1.5, 0.0), Vector6d(-1.5, 2.8, -2.9, 1.0, 0.0, 0.5), 1.0 / 3},
  };
  const math::Transform3d flange;
  const auto momentum = [&](const Q& from, const Vector6d& speeds) {
    return kinematics::computeMomentum(arm.link, *arm.model, from + speeds * dt, from, flange,
                                       readings.payload.getCenterOfGravity(), readings.payload.getMass(), dt);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.positions = Q(c.positions);
    target.scalableSpeeds = c.speeds * 3.0;
    // The last command one step back along the motion at the scale asked.
    readings.commandedPositions = target.positions + target.scalableSpeeds * (-c.share * dt);
    readings.commandedSpeeds = target.scalableSpeeds * c.share;
    const double m = c.share * momentum(target.positions, target.scalableSpeeds);
    limits.setMaxMomentum(m);
    const ComplianceResult r = check(calc, 1.0, 2);
    EXPECT_EQ(r.getReason(), safety::reason::kMomentum);
    const Vector6d out = target.scalableSpeeds * r.getScale();
    const double leaving = momentum(target.positions, out);
    const double arriving = momentum(readings.commandedPositions, out);
    EXPECT_LE(leaving, m + 1e-9);
    EXPECT_LE(arriving, m + 1e-9);
    EXPECT_GE(std::max(leaving, arriving), m - 1e-6 * m);
  }
}

}  // namespace
