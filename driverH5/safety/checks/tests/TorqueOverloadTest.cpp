// Torque overload calculator, rate bounds and the power model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"

namespace {

using math::Q;
using math::Vector6d;
using safety::TorqueOverloadCalculatorH5;

// Builds calculators around one test arm. make() passes on the payload, parameter set, tables and
// wrench limit as they stand at the call, so a test changes those members first and then makes its
// calculator. The arm's joints and dynamics go in as pointers, so no calculator may outlive the
// fixture.
class TorqueOverloadTest : public ::testing::Test {
 protected:
  TorqueOverloadTest() {
    // Two different limits, so that a ratio taken with another joint's limit shows up between the
    // first three joints and the last three.
    for (int j = 0; j < 6; ++j) arm.joints.joints[j].torque_max = j < 3 ? 150.0 : 28.0;
    // The tables get their default limits before any test body runs. A test with its own parameter
    // set overwrites them through initLimits.
    safety::initDefaultLimits(tables);
  }
  TorqueOverloadCalculatorH5 make(bool stopActive, int32_t safetyMode = 1) {
    dev::safetymode::SafetyStatus status;
    // The safety mode is handed over at construction, so comparing modes takes one calculator per
    // mode.
    status.safetyMode = safetyMode;
    return TorqueOverloadCalculatorH5(&arm.joints, payload, Vector6d(), arm.dynamics.get(), stopActive, status, set,
                                      tables, wrenchLimit);
  }

  kintest::TestArm arm;
  configuration::PayloadData payload{1.5, math::Vector3d(0.0, 0.0, 0.05)};
  safety::LoadParameterSet set;
  safety::LoadParameterTables tables;
  std::optional<safety::ToolWrenchLimit> wrenchLimit;
  const Q q{Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4)};
};

// The factors do not multiply: a stop gives 1.2 whether relaxed or not. Joint 0 with 150 gets 165
// when relaxed and 180 in a stop, not 198 for both.
TEST_F(TorqueOverloadTest, TorqueLimitsRiseInAStopAndWhenRelaxed) {
  struct Case {
    bool stop, relaxed;
    double factor;
  } cases[] = {{false, false, 1.0}, {false, true, 1.1}, {true, false, 1.2}, {true, true, 1.2}};
  for (const Case& c : cases) {
    const Vector6d l = make(c.stop).getTorqueLimits(c.relaxed);
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(l[j], arm.joints.joints[j].torque_max * c.factor) << j;
  }
}

TEST_F(TorqueOverloadTest, TorqueOnlyRatiosAndTheWorstJoint) {
  TorqueOverloadCalculatorH5 calc = make(false);
  const Vector6d qd(0.5, -0.4, 0.3, 0.8, -0.6, 0.2);
  const Vector6d qdd(2.0, -3.0, 1.0, -4.0, 2.0, 1.0);
  // The reference torques come straight from the dynamics, with the same payload the calculator
  // was made with.
  const Vector6d torques = arm.dynamics->getTorques(q, qd, qdd, payload, Vector6d(), true, true);
  const safety::JointOverloads r = calc.computeJointOverloads(q, qd, qdd, true, false, false);
  int worst = 0;
  for (int j = 0; j < 6; ++j) {
    // The ratio keeps the torque's sign, and the divisor is the plain limit because neither a stop
    // nor relaxation applies.
    EXPECT_NEAR(r.values[j], torques[j] / arm.joints.joints[j].torque_max, 1e-12) << j;
    // Code 2 marks the torque limit as the source of the ratio.
    EXPECT_EQ(r.codes[j], 2) << j;
    // Compared by magnitude, since a large negative torque loads a joint as much as a positive
    // one.
    if (std::fabs(r.values[j]) > std::fabs(r.values[worst])) worst = j;
  }
  // The worst joint by magnitude, reported as that magnitude.
  const safety::Overload o = calc.getWorstJointOverload(q, qd, qdd, true, false, false);
  EXPECT_DOUBLE_EQ(o.value, std::fabs(r.values[worst]));
  EXPECT_EQ(o.code, 2);
}

TEST_F(TorqueOverloadTest, OverloadDuringAStop) {
  // With gravity set to zero the torques come from the motion alone, so a shorter stop can be
  // compared with a longer one without a constant holding torque in both.
  arm.link.gravity = math::Vector3d();
  TorqueOverloadCalculatorH5 calc = make(false);
  // Standing still: nothing to stop.
  const safety::Overload none = calc.overloadDuringStop(0.3, 0.0, q, Vector6d(), true, true);
  // No overload is reported as value 0 with code -1, which names no source.
  EXPECT_EQ(none.value, 0.0);
  EXPECT_EQ(none.code, -1);
  // A harder stop needs more torque.
  const Vector6d v(1.0, -0.8, 0.9, 1.5, -1.2, 1.0);
  // The deceleration is the speed over the stopping time: 10 v for 0.1 s against 2.5 v for 0.4 s.
  const safety::Overload quick = calc.overloadDuringStop(0.1, 0.0, q, v, true, true);
  const safety::Overload slow = calc.overloadDuringStop(0.4, 0.0, q, v, true, true);
  EXPECT_GT(quick.value, slow.value);
  EXPECT_GT(slow.value, 0.0);
  EXPECT_EQ(quick.code, 2);
  // The position checker's question is the relaxed torque-only stop.
  EXPECT_DOUBLE_EQ(calc.stopOverloadRatio(q, v, 0.4), slow.value);
  // The average of the worst overloads at the start, the half-energy point
  // and the end.
  const double h = 0.4 * (1.0 - std::sqrt(0.5));
  // The constant deceleration that brings v to zero in exactly 0.4 s: -2.5 v.
  const Vector6d a = v * (-1.0 / 0.4);
  // All three points share the same deceleration; only position and speed change. The end position
  // uses 0.5 * 0.4 * 0.4 = 0.08 as the factor of a. Each point picks its own worst joint before
  // the mean is taken.
  const double expected = (calc.getWorstJointOverload(q, v, a, true, false, true).value +
                           calc.getWorstJointOverload(q + (v * h + a * (0.5 * h * h)), v * std::sqrt(0.5), a, true,
                                                      false, true)
                               .value +
                           calc.getWorstJointOverload(q + (v * 0.4 + a * 0.08), Vector6d(), a, true, false, true).value) /
                          3.0;
  EXPECT_NEAR(slow.value, expected, 1e-12);
}

TEST_F(TorqueOverloadTest, HeadroomAndSourcesByStopAndSafetyMode) {
  TorqueOverloadCalculatorH5 calc = make(false);
  // Band B +- A inside the limits: the dynamic torque over the headroom on
  // its side.
  const Vector6d r = calc.torqueHeadroomRatios(Vector6d(10.0), Vector6d(5, -5, 0, 2, -2, 1), Vector6d(20.0), false);
  // Joints 4 to 6 have their upper side clamped at 28.
  const double expected[6] = {0.5, 0.5, 0.0, 2.0 / 8.0, 2.0 / 10.0, 1.0 / 8.0};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(r[j], expected[j], 1e-12) << j;

  // A valid set with a tiny moment ellipsoid: the load source dominates in
  // the checked modes and stays out in the others.
  set.valid = true;
  set.margins = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  set.loadValues = {10000, 10000, 10000, 0.01, 0.01, 0.01};
  // Must follow the changes to the set and precede make(): the tables are filled from the set as
  // it is at this call.
  safety::initLimits(tables, set);
  const Vector6d qd(0.5, -0.4, 0.3, 0.8, -0.6, 0.2);
  const Vector6d qdd(0.5, -0.5, 0.5, -0.5, 0.5, 0.5);
  // The modes in which the load source takes part, and modes in which it must not.
  struct Case {
    int32_t mode;
    bool loadCounts;
  } cases[] = {{1, true}, {2, true}, {5, true}, {7, true}, {23, true}, {4, false}, {8, false}, {9, false}, {11, false}};
  for (const Case& c : cases) {
    TorqueOverloadCalculatorH5 moded = make(false, c.mode);
    const safety::JointOverloads o = moded.computeJointOverloads(q, qd, qdd, false, false, false);
    // Code 63 is the load source. It has to win on all six joints or on none, so one deviating
    // joint fails the case.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(o.codes[j] == 63, c.loadCounts) << c.mode << " joint " << j;
  }
}

TEST_F(TorqueOverloadTest, TorqueOverloadScaleOfTheLimiter) {
  arm.link.gravity = math::Vector3d();
  TorqueOverloadCalculatorH5 calc = make(false);
  const Vector6d v(1.0, -0.8, 0.9, 1.5, -1.2, 1.0);
  // No time to stop in: scale 0 with the stop's reason, the calculator not
  // asked to divide by the time.
  const safety::ComplianceResult none =
      safety::torqueOverloadScale(q, v, Vector6d(), calc, safety::StoppingTime(0.0, 6), 0.8, 1.0, 2, true, true);
  // The reason 6 is the one carried by the stopping time, so the caller learns which limit left no
  // time.
  EXPECT_EQ(none.getScale(), 0.0);
  EXPECT_EQ(none.getReason(), 6);
  // Standing still: nothing to stop.
  EXPECT_EQ(safety::torqueOverloadScale(q, Vector6d(), Vector6d(), calc, safety::StoppingTime(0.0, 6), 0.8, 1.0, 2,
                                        true, true)
                .getReason(),
            1);
  // A hard stop: a / curve(o) for the speeds at the scale a = s / x.
  const safety::StoppingTime stop(0.02, 7);
  // The scale 0.4 over the request 0.8 gives a = 0.5, so the stop is evaluated from half the
  // speeds.
  const safety::Overload o = calc.overloadDuringStop(0.02, 0.0, q, v * 0.5, true, true);
  // The result 0.5 / o lies below 1 only for an overload above 0.5. Without this the checks below
  // would not see a limited scale.
  ASSERT_GT(o.value, 0.5);
  const safety::ComplianceResult r =
      safety::torqueOverloadScale(q, v, Vector6d(), calc, stop, 0.4, 0.8, 2, true, true);
  EXPECT_DOUBLE_EQ(r.getScale(), 0.5 / o.value);
  EXPECT_EQ(r.getReason(), 7);
  // The index carries the code of the overload's source, here the torque limit.
  EXPECT_EQ(r.getIndex(), 2);
}

// The upper bound is (limit - x) / steps and the lower one -(limit + x) / steps, each size held
// between floor and ceiling. For x = 4 that is (8 - 4) / 4 = 1 and -(8 + 4) / 4 = -3. At 7.9 only
// 0.025 is left upwards, so the floor 0.5 applies; at -20, already past the limit, the way back is
// capped at 3 and the floor still allows 0.5 further out.
TEST(RateBounds, BoundsOfTheNextChange) {
  safety::RateBoundModel m;
  m.steps = 4.0;
  m.limits = Vector6d(8.0);
  m.floors = Vector6d(0.5);
  m.ceilings = Vector6d(3.0);
  const safety::Bounds6 b = safety::rateBounds(m, Vector6d(0.0, 4.0, -4.0, 7.9, -20.0, 20.0));
  const double upper[6] = {2.0, 1.0, 3.0, 0.5, 3.0, 0.5};
  const double lower[6] = {-2.0, -3.0, -1.0, -3.0, -0.5, -3.0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(b.upper[i], upper[i]) << i;
    EXPECT_DOUBLE_EQ(b.lower[i], lower[i]) << i;
  }
  // These bounds ignore the present value: +-8 / 4 = +-2.
  const safety::Bounds6 l = safety::limitsToBounds(m);
  EXPECT_DOUBLE_EQ(l.lower[0], -2.0);
  EXPECT_DOUBLE_EQ(l.upper[5], 2.0);
}

TEST(PowerModel, RatioAlgorithmsAndSearchableFunction) {
  // The ratio is the total power over 346 - 46 = 300. The total is the joints' power p, a loss of
  // 2 i * i with i = (46 + p) / 48, and a constant 46.
  safety::PowerModelParameters m{2.0, 346.0, 46.0, 0};
  const Vector6d still;
  const double idle = (46.0 / 48.0) * (46.0 / 48.0) * 2.0 + 46.0;
  // Torque without speed makes no joint power, so only the idle part is left: about 47.84 / 300 =
  // 0.159.
  EXPECT_DOUBLE_EQ(safety::powerRatio(m, still, Vector6d(10.0)), idle / 300.0);
  // Braking power counts as 0.
  EXPECT_DOUBLE_EQ(safety::powerRatio(m, Vector6d(1.0), Vector6d(-10.0)), idle / 300.0);
  const Vector6d qd(1.0, 0, 0, 0, 0, 0);
  const Vector6d tau(10.0, 0, 0, 0, 0, 0);
  // Algorithm 0 takes 1.5 times torque times speed: 1.5 * 10 * 1 = 15.
  const double p0 = 15.0;
  const double i0 = (46.0 + p0) / 48.0;
  EXPECT_DOUBLE_EQ(safety::powerRatio(m, qd, tau), (p0 + i0 * i0 * 2.0 + 46.0) / 300.0);
  m.algorithm = 1;
  // Algorithm 1 adds 65.6 to the torque before multiplying by the speed, so joint power no longer
  // follows the torque in proportion.
  const double p1 = 1.0 * (10.0 + 65.6);
  const double i1 = (46.0 + p1) / 48.0;
  EXPECT_DOUBLE_EQ(safety::powerRatio(m, qd, tau), (p1 + i1 * i1 * 2.0 + 46.0) / 300.0);
  m.algorithm = 7;
  // An unknown algorithm throws and names its number; there is no fall back to a default model.
  try {
    safety::powerRatio(m, qd, tau);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown power calculation algorithm: 7");
  }

  m.algorithm = 0;
  // Gives the power ratio minus 1 at a given scale, so a search looks for its zero, where the
  // limit is exactly met. Only the constant part of the torque is set, so the scale acts through
  // the speed.
  safety::CalculatePowerOverloadSearchableFunction f(m, qd, Vector6d(), tau, Vector6d(), Vector6d());
  EXPECT_DOUBLE_EQ(f.evaluate(0.0), idle / 300.0 - 1.0);
  EXPECT_DOUBLE_EQ(f.evaluate(1.0), safety::powerRatio(m, qd, tau) - 1.0);
  // Each evaluation counts, which lets a search be held to a number of steps.
  EXPECT_EQ(f.getEvaluationCount(), 2);
}

TEST(TorqueModelRatios, Alternatives) {
  safety::RateBoundModel rate;
  rate.steps = 2.0;
  rate.limits = Vector6d(10.0);
  rate.floors = Vector6d(1.0);
  rate.ceilings = Vector6d(100.0);
  // Both signs and a zero, to exercise the upper bound, the lower bound and a joint with no
  // torque.
  const Vector6d tau(4.0, -4.0, 0.0, 1.0, -1.0, 2.0);
  // Window |tau| / (10 / 2); bounds upper (10 - tau) / 2, lower -(10 + tau) / 2,
  // each at least 1.
  const Vector6d rateExpected(std::max(0.8, 4.0 / 3.0), std::max(0.8, 4.0 / 3.0), 0.0, std::max(0.2, 1.0 / 4.5),
                              std::max(0.2, 1.0 / 4.5), std::max(0.4, 2.0 / 4.0));
  struct Case {
    const char* name;
    safety::TorqueModel model;
    Vector6d expected;
  };
  // An absent or disabled model gives zero ratios. The two rate models agree here because the
  // bounds are tighter than the window: for 4, 4 / 3 beats 4 / 5. The payload-mass bound is 1 + 1
  // * 2.0 = 3 for the mass 2.0 passed below, so 4 gives 4 / 3.
  const Case cases[] = {
      {"absent", {{}, true}, Vector6d()},
      {"disabled", {safety::RateBoundTorqueModel{rate}, false}, Vector6d()},
      {"rate bound", {safety::RateBoundTorqueModel{rate}, true}, rateExpected},
      {"windowed", {safety::WindowedRateBoundTorqueModel{rate}, true}, rateExpected},
      {"payload mass", {safety::PayloadMassTorqueModel{Vector6d(1.0), Vector6d(1.0)}, true},
       Vector6d(4.0 / 3.0, 4.0 / 3.0, 0.0, 1.0 / 3.0, 1.0 / 3.0, 2.0 / 3.0)},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(safety::torqueModelRatios(c.model, tau, 2.0)[i], c.expected[i], 1e-12) << c.name << " " << i;
}

// A torque model tighter than the torque limits becomes the joint's source;
// of two equal models the first is reported.
TEST_F(TorqueOverloadTest, TorqueModelsAsSources) {
  set.margins = {0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  const Vector6d qd(0.2, -0.3, 0.4, 0.1, 0.2, 0.3);
  // Run once with equal models and once with the second one tighter.
  for (const int second : {0, 1}) {
    // The mass factor is zero, so the bound is 0.01 whatever the payload. It is tiny against
    // limits of 150, which makes the model's ratio dominate.
    set.firstTorqueModel = {safety::PayloadMassTorqueModel{Vector6d(0.01), Vector6d()}, true};
    set.secondTorqueModel = {safety::PayloadMassTorqueModel{Vector6d(second ? 0.005 : 0.01), Vector6d()}, true};
    TorqueOverloadCalculatorH5 calc = make(false);
    const safety::JointOverloads r = calc.computeJointOverloads(q, qd, Vector6d(), false, true, false);
    // Half the bound doubles the ratio, so the second model (51) wins at 0.005. At equal bounds
    // the ratios tie and the first (50) stays.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r.codes[j], second ? 51 : 50) << j;
  }
}

// A kept stop is returned only for the very inputs and calculator context it
// was evaluated with; every other question is evaluated afresh, with the
// numbers a calculator without the memo gives.
TEST_F(TorqueOverloadTest, KeptStopsMatchFreshOnesAndStayWithTheirContext) {
  // Compares the bytes of the value, not the numbers, so even 0.0 and -0.0 count as different.
  auto sameBits = [](const safety::Overload& a, const safety::Overload& b) {
    return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.code == b.code;
  };
  const Vector6d v(1.0, -0.8, 0.9, 1.5, -1.2, 1.0);
  struct Question {
    double T, s;
    Q q;
    Vector6d v;
    bool torqueOnly, relaxed;
  };
  Q nudged = q;
  // The smallest possible change of one angle. A memo that compared with a tolerance would wrongly
  // return the kept stop.
  nudged.angles[3] = std::nextafter(q.angles[3], 1.0);
  Vector6d vNudged = v;
  vNudged[5] = std::nextafter(v[5], 2.0);
  // Each entry after the first changes exactly one input of the first: relaxed, torqueOnly, T, s,
  // position or speed.
  const Question questions[] = {
      {0.3, 0.0, q, v, false, true},       {0.3, 0.0, q, v, false, false},   {0.3, 0.0, q, v, true, true},
      {std::nextafter(0.3, 1.0), 0.0, q, v, false, true}, {0.3, 0.2, q, v, false, true},
      {0.3, 0.0, nudged, v, false, true},  {0.3, 0.0, q, vNudged, false, true}};

  safety::StopOverloadMemo memo;
  TorqueOverloadCalculatorH5 kept = make(false);
  // The context is the pointer and the tag given here, together with what the calculator was made
  // with.
  kept.useMemo(&memo, this, 0);
  TorqueOverloadCalculatorH5 fresh = make(false);
  for (const Question& c : questions) {
    const safety::Overload expected = fresh.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed);
    EXPECT_TRUE(sameBits(kept.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed), expected));
  }
  // Each question differs from every other in one input: none was a hit.
  EXPECT_EQ(memo.hits(), 0u);
  // Asked again in the same order, all seven must still be there: a later question may not push
  // out an earlier one.
  for (const Question& c : questions) {
    const safety::Overload expected = fresh.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed);
    EXPECT_TRUE(sameBits(kept.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed), expected));
  }
  EXPECT_EQ(memo.hits(), 7u);

  // Calculators of another context: the same question, their own answer.
  const Question& c = questions[0];
  // The first context's answer, kept as the reference for each return to it below.
  const safety::Overload first = fresh.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed);
  struct Context {
    const char* name;
    std::function<void()> change;
    bool stop;
    int32_t mode;
    std::uint64_t tag;
  };
  // Each entry changes one part of the context. The load tag case leaves the calculator's own
  // inputs alone, so its answer is the same as before, yet the kept one must not be used.
  const Context contexts[] = {
      {"payload", [&] { payload.setMass(2.5); }, false, 1, 0},
      {"stop", [] {}, true, 1, 0},
      {"safety mode", [] {}, false, 8, 0},
      {"load tag", [] {}, false, 1, 1},
      {"tool wrench limit", [&] { wrenchLimit = safety::ToolWrenchLimit{math::Transform3d(), Vector6d(40.0), true}; },
       false, 1, 0},
  };
  for (const Context& k : contexts) {
    const configuration::PayloadData savedPayload = payload;
    const std::optional<safety::ToolWrenchLimit> savedLimit = wrenchLimit;
    k.change();
    // Made after the change, so that it sees the altered payload or wrench limit.
    TorqueOverloadCalculatorH5 other = make(k.stop, k.mode);
    other.useMemo(&memo, this, k.tag);
    TorqueOverloadCalculatorH5 otherFresh = make(k.stop, k.mode);
    // The count only matters as a difference: if it stays the same, the question was evaluated and
    // not looked up.
    const unsigned hits = memo.hits();
    const safety::Overload expected = otherFresh.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed);
    EXPECT_TRUE(sameBits(other.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed), expected)) << k.name;
    EXPECT_EQ(memo.hits(), hits) << k.name;
    // Restored so that the next entry again differs from the first context in one respect only.
    payload = savedPayload;
    wrenchLimit = savedLimit;
    // Back in the first context, the entries of the other one are gone, and
    // the answer is the first one's again.
    EXPECT_TRUE(sameBits(kept.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed), first)) << k.name;
    // No hit although this calculator asked the same question before: the memo holds the stops of
    // one context at a time, and switching drops the others.
    EXPECT_EQ(memo.hits(), hits) << k.name;
  }
  // A cleared memo keeps nothing.
  memo.clear();
  // Read after the clear, so the check holds whether or not clearing resets the counter. The
  // loop's last call had stored this very question, so without the clear it would be a hit.
  const unsigned hits = memo.hits();
  EXPECT_TRUE(sameBits(kept.overloadDuringStop(c.T, c.s, c.q, c.v, c.torqueOnly, c.relaxed), first));
  EXPECT_EQ(memo.hits(), hits);
}

}  // namespace
