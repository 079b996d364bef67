// Torque and power search: the acceleration and power intervals, the
// combination with its ignore bits, and the selection of the result.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/TorquePowerSearch.h"

namespace {

using math::Vector6d;
using safety::ComplianceResult;
using safety::Interval;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const Interval kEmpty(Interval::Bounds{kNaN, kNaN}, 1);

TEST(TorquePowerSearch, AccelerationInterval) {
  const Vector6d aMax(50.0);  // 0.1 rad/s per 2 ms cycle
  Vector6d qd;
  qd[0] = 1.0;
  Vector6d w;
  w[0] = 0.5;
  Interval i = safety::accelerationInterval(qd, Vector6d(), w, aMax, 0.002);
  EXPECT_NEAR(i.getLower(), 0.4, 1e-12);
  EXPECT_NEAR(i.getUpper(), 0.6, 1e-12);
  EXPECT_EQ(i.getLowerReason(), 3);
  EXPECT_EQ(i.getUpperReason(), 3);
  // A joint far above its reachable speeds allows only [1, 1].
  w[0] = 5.0;
  i = safety::accelerationInterval(qd, Vector6d(), w, aMax, 0.002);
  EXPECT_EQ(i.getLower(), 1.0);
  EXPECT_EQ(i.getUpperReason(), 1);  // an end of [0, 1] carries no limit
  // Joints that admit no common scale: the untagged [0, 1].
  qd[1] = 1.0;
  Vector6d w2 = w;
  w2[0] = 0.2;
  w2[1] = 0.8;
  i = safety::accelerationInterval(qd, Vector6d(), w2, aMax, 0.002);
  EXPECT_EQ(i.getLower(), 0.0);
  EXPECT_EQ(i.getUpper(), 1.0);
  EXPECT_EQ(i.getLowerReason(), 1);
  // Still joints set nothing.
  i = safety::accelerationInterval(Vector6d(), Vector6d(), w, aMax, 0.002);
  EXPECT_EQ(i.getUpper(), 1.0);
}

TEST(TorquePowerSearch, PowerInterval) {
  // Power 1.5 * 100 * s + 46 over a limit of 121: exactly met at s = 0.5.
  const safety::PowerModelParameters model{0.0, 121.0, 0.0, 0};
  Vector6d qd;
  qd[0] = 1.0;
  Vector6d t0;
  t0[0] = 100.0;
  safety::CalculatePowerOverloadSearchableFunction f(model, qd, Vector6d(), t0, Vector6d(), Vector6d());
  const safety::PowerInterval p = safety::powerInterval(Interval(), f);
  ASSERT_TRUE(p.limitMet);
  EXPECT_EQ(p.interval.getLower(), 0.0);
  EXPECT_NEAR(p.interval.getUpper(), 0.5, 1e-3);
  EXPECT_EQ(p.interval.getUpperReason(), 4);
  EXPECT_LE(f.getEvaluationCount(), 20);

  // Within the limit at the acceleration interval's upper end: [0, 1].
  safety::CalculatePowerOverloadSearchableFunction low(model, qd, Vector6d(), t0, Vector6d(), Vector6d());
  const safety::PowerInterval within = safety::powerInterval(Interval(0.0, 0.3, 3), low);
  EXPECT_TRUE(within.limitMet);
  EXPECT_EQ(within.interval.getUpper(), 1.0);

  // Even standing still exceeds the limit by more than 0.1 %.
  const safety::PowerModelParameters tight{0.0, 40.0, 0.0, 0};
  safety::CalculatePowerOverloadSearchableFunction over(tight, qd, Vector6d(), t0, Vector6d(), Vector6d());
  EXPECT_FALSE(safety::powerInterval(Interval(), over).limitMet);
}

TEST(TorquePowerSearch, ExternalAxisInterval) {
  const std::array<double, 6> none{};
  const std::array<double, 6> vMax{1.0, 0.0, 1.0, 1.0, 1.0, 1.0};
  // Nothing moves: [0, 1].
  EXPECT_EQ(safety::externalAxisInterval(none, none, vMax, 6, 1.0, 0.002).getUpper(), 1.0);
  std::array<double, 6> p{};
  p[0] = 1.0;
  // At its limit without acceleration: t = f = (c - dt) / c.
  Interval i = safety::externalAxisInterval(p, none, vMax, 6, 1.0, 0.002);
  EXPECT_NEAR(i.getUpper(), 0.998, 1e-12);
  EXPECT_EQ(i.getUpperReason(), 15);
  // Accelerating: the root of the deceleration within one cycle.
  std::array<double, 6> acc{};
  acc[0] = 10.0;
  i = safety::externalAxisInterval(p, acc, vMax, 6, 1.0, 0.002);
  EXPECT_NEAR(i.getUpper(), (std::sqrt(4.0 * 0.002 * 10.0 * 0.998 + 1.0) - 1.0) / (2.0 * 0.002 * 10.0), 1e-12);
  // An axis without a speed limit sets no ratio: nothing to slow down.
  std::array<double, 6> q{};
  q[1] = 3.0;
  EXPECT_EQ(safety::externalAxisInterval(q, none, vMax, 6, 1.0, 0.002).getUpper(), 1.0);
}

TEST(TorquePowerSearch, TorqueBand) {
  const Vector6d l(100.0);
  const std::array<double, 6> margins{0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
  const Vector6d t(50.0, 95.0, -95.0, 50.0, 50.0, 50.0);
  const Vector6d vMax(2.0);
  Vector6d w;
  w[3] = 1.0;  // half its maximum speed: derated by 5 %
  w[4] = 1.5;  // three quarters: by 10 %
  w[5] = 0.4;  // below a quarter: not derated
  // In a safety stop: the whole range.
  safety::Bounds6 b = safety::torqueBandBounds(l, t, margins, true, true, w, vMax);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b.lower[i], -100.0);
    EXPECT_EQ(b.upper[i], 100.0);
  }
  b = safety::torqueBandBounds(l, t, margins, false, false, w, vMax);
  const double lower[6] = {30, 75, -100, 30, 30, 30};
  const double upper[6] = {70, 100, -75, 70, 70, 70};
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(b.lower[i], lower[i]) << i;
    EXPECT_DOUBLE_EQ(b.upper[i], upper[i]) << i;
  }
  const Vector6d t2(50.0, 95.0, -95.0, 90.0, 90.0, 90.0);
  b = safety::torqueBandBounds(l, t2, margins, false, true, w, vMax);
  EXPECT_DOUBLE_EQ(b.upper[1], 100.0);  // still: not derated
  EXPECT_DOUBLE_EQ(b.upper[3], 100.0 * (1.0 - 0.09999999999999998 * 0.5));
  EXPECT_DOUBLE_EQ(b.upper[4], 100.0 * (1.0 - 0.09999999999999998));
  EXPECT_DOUBLE_EQ(b.upper[5], 100.0);

  // 20 + 100 s inside [30, 70]: s in [0.1, 0.5], both ends tagged 2.
  safety::QuadraticBand6 torques;
  for (int i = 0; i < 6; ++i) {
    torques.c[i] = 50.0;
    torques.b[i] = 0.0;
    torques.a[i] = 0.0;
    b.lower[i] = 30.0;
    b.upper[i] = 70.0;
  }
  torques.c[0] = 20.0;
  torques.b[0] = 100.0;
  const Interval i2 = safety::torqueBandInterval(torques, b);
  EXPECT_NEAR(i2.getLower(), 0.1, 1e-12);
  EXPECT_NEAR(i2.getUpper(), 0.5, 1e-12);
  EXPECT_EQ(i2.getLowerReason(), 2);
  EXPECT_EQ(i2.getUpperReason(), 2);
}

TEST(TorquePowerSearch, CombinationBitsAndTags) {
  const double s = 0.7;
  struct Case {
    const char* what;
    void (*edit)(safety::TorquePowerIntervals&);
    double lower, upper;
    int32_t lowerReason, upperReason;
    uint32_t bits;
  } cases[] = {
      {"all [0, 1]", [](safety::TorquePowerIntervals&) {}, 0.0, 1.0, 1, 1, 0},
      {"tool wrench interval empty", [](safety::TorquePowerIntervals& i) { i.toolWrench = kEmpty; }, 0.0, 1.0, 1, 1,
       1},
      {"torque band met: its bounds", [](safety::TorquePowerIntervals& i) { i.torqueBand = Interval(0.2, 0.6, 2); },
       0.2, 0.6, 2, 2, 0},
      {"torque band missed: pinned at the scale (60)",
       [](safety::TorquePowerIntervals& i) { i.torqueBand = kEmpty; }, 0.7, 0.7, 60, 60, 2},
      {"1 % band disjoint: pinned at R's lower end (56)",
       [](safety::TorquePowerIntervals& i) {
         i.torqueBand = Interval(0.2, 0.6, 2);
         i.onePercentBand = Interval(0.8, 0.9, 56);
       },
       0.2, 0.2, 56, 56, 4},
      {"models and load disjoint: ignored",
       [](safety::TorquePowerIntervals& i) {
         i.torqueBand = Interval(0.2, 0.3, 2);
         i.firstModel = Interval(0.5, 0.6, 50);
         i.secondModel = Interval(0.5, 0.6, 51);
         i.load = Interval(0.5, 0.6, 63);
       },
       0.2, 0.3, 2, 2, 8 + 16 + 32},
      {"power below R: R's lower end tagged 4",
       [](safety::TorquePowerIntervals& i) {
         i.torqueBand = Interval(0.5, 0.8, 2);
         i.power = Interval(0.0, 0.3, 4);
       },
       0.5, 0.5, 4, 4, 64},
      {"acceleration above R: R kept",
       [](safety::TorquePowerIntervals& i) {
         i.torqueBand = Interval(0.1, 0.3, 2);
         i.acceleration = Interval(0.5, 0.9, 3);
       },
       0.1, 0.3, 2, 2, 128},
      {"power and acceleration narrow R",
       [](safety::TorquePowerIntervals& i) {
         i.acceleration = Interval(0.3, 0.9, 3);
         i.power = Interval(0.0, 0.6, 4);
       },
       0.3, 0.6, 3, 4, 0},
      {"external axes empty", [](safety::TorquePowerIntervals& i) { i.externalAxes = kEmpty; }, 0.0, 1.0, 1, 1, 1024},
      {"external axes narrow", [](safety::TorquePowerIntervals& i) { i.externalAxes = Interval(0.0, 0.4, 15); }, 0.0,
       0.4, 1, 15, 0},
  };
  for (const Case& c : cases) {
    safety::TorquePowerIntervals in;
    c.edit(in);
    const safety::CombinedInterval b = safety::combineIntervals(in, s);
    EXPECT_NEAR(b.interval.getLower(), c.lower, 1e-12) << c.what;
    EXPECT_NEAR(b.interval.getUpper(), c.upper, 1e-12) << c.what;
    EXPECT_EQ(b.interval.getLowerReason(), c.lowerReason) << c.what;
    EXPECT_EQ(b.interval.getUpperReason(), c.upperReason) << c.what;
    EXPECT_EQ(b.ignoredBits, c.bits) << c.what;
  }
}

TEST(TorquePowerSearch, Selection) {
  const ComplianceResult p = ComplianceResult::withError(0.5, 2, 8, 1);
  const ComplianceResult h(0.8, 54);
  const auto select = [&](const Interval& b, uint32_t bits, const ComplianceResult& held, bool reset) {
    return safety::selectTorquePowerResult(safety::CombinedInterval{b, bits}, p, held, reset);
  };
  // All [0, 1]: the smaller input, the collected bits (none).
  ComplianceResult r = select(Interval(), 0, h, false);
  EXPECT_EQ(r.getScale(), 0.5);
  EXPECT_EQ(r.getReason(), 8);
  EXPECT_EQ(r.getReasonBits(), 0u);
  EXPECT_EQ(r.getErrorCode(), 2);
  // Above B: B's upper end with its tag.
  r = select(Interval(0.1, 0.3, 1, -1, 2, 4), 64, h, false);
  EXPECT_EQ(r.getScale(), 0.3);
  EXPECT_EQ(r.getReason(), 2);
  EXPECT_EQ(r.getIndex(), 4);
  EXPECT_EQ(r.getReasonBits(), 64u);
  EXPECT_EQ(r.getErrorCode(), 2);
  // Below B: raised to its lower end, with its lower tag.
  r = select(Interval(0.6, 0.9, 3, 2, 4, -1), 0, h, false);
  EXPECT_EQ(r.getScale(), 0.6);
  EXPECT_EQ(r.getReason(), 3);
  EXPECT_EQ(r.getIndex(), 2);
  // ...unless the held result lies below B as well: the held one, bit 256.
  r = select(Interval(0.85, 0.9, 3), 0, h, false);
  EXPECT_EQ(r.getScale(), 0.8);
  EXPECT_EQ(r.getReason(), 54);
  EXPECT_EQ(r.getReasonBits(), 256u);
  // The reset rule: the speed-like result itself.
  r = select(Interval(0.6, 0.9, 3), 2, h, true);
  EXPECT_EQ(r.getScale(), 0.5);
  EXPECT_EQ(r.getReason(), 8);
  EXPECT_EQ(r.getReasonBits(), 2u);
  // Equal scales of p and h: p.
  r = select(Interval(), 0, ComplianceResult(0.5, 54), false);
  EXPECT_EQ(r.getReason(), 8);
}

}  // namespace
