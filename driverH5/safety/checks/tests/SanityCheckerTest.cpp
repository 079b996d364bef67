// The setpoint sanity checks: their codes (invalid number, position jump,
// inconsistency, sudden stop, acceleration), the stop over the reaction and
// braking time, and the extrapolation of a setpoint.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/SanityChecker.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"

namespace {

using math::Q;
using math::Vector6d;
using runtime::SanityChecker;
using runtime::Setpoint;

class SanityChecks : public checkstest::ComplianceFixture {
 protected:
  SanityChecks() : checker(&joints, nullptr, &setup, 0.002) {}

  Setpoint at(const Q& positions, const Vector6d& speeds) const {
    Setpoint s;
    s.positions = positions;
    s.speeds = speeds;
    s.modified = true;
    return s;
  }

  // One check with the last target at q, moving at lastQd; consistency
  // check off unless asked.
  bool check(const Setpoint& s, const Vector6d& lastQd, bool stopping, bool controlling, int32_t argument = 1) {
    return checker.checkSetpoint(s, stopping, q, lastQd, controlling, *compliance, argument, q);
  }

  SanityChecker checker;
};

TEST_F(SanityChecks, CodesOfTheSingleChecks) {
  // v_max 3 rad/s: a step of 3 * 0.002 + 0.05 = 0.056 rad; a_max 10: a
  // sudden stop from 1.041 * 10 * 0.008 = 0.08328 rad/s.
  const double step = 0.056;
  const double stop = 1.041 * 10.0 * 0.008;
  EXPECT_NEAR(checker.getSanityLimits().getMaxPositionStep()[0], step, 1e-15);
  EXPECT_NEAR(checker.getSanityLimits().getMaxSpeedStepLong()[0], stop, 1e-15);
  const Vector6d still;
  struct Case {
    const char* what;
    Setpoint setpoint;
    Vector6d lastQd;
    Q actual;
    bool controlling;
    bool sane;
    int32_t code;
  };
  Setpoint nan = at(q, still);
  nan.speeds[2] = std::nan("");
  Setpoint nanAndJump = at(q + Vector6d(0, 0, 0, 0.1, 0, 0), still);
  nanAndJump.accelerations[1] = std::nan("");
  const Q jumped = q + Vector6d(0, 0, 0, step + 1e-6, 0, 0);
  const Vector6d fast(0.5, 0, 0, 0, 0, 0);
  // 4 a_max = 40 rad/s^2, 0.08 rad/s per cycle.
  const Vector6d accelerated(0.5 + 0.0801, 0, 0, 0, 0, 0);
  const Case cases[] = {
      {"a NaN speed", nan, still, q, false, false, 5},
      {"a jump from the last target only", at(jumped, still), still, jumped.interpolate(q, 0.01), false, true, 0},
      {"a jump from both", at(jumped, still), still, q, false, false, 1},
      {"the later code wins", nanAndJump, still, q, false, false, 1},
      {"a stop from exactly the sudden-stop speed", at(q, still), Vector6d(stop, 0, 0, 0, 0, 0), q, false, true, 0},
      {"a stop from above it", at(q, still), Vector6d(0, 0, stop * 1.001, 0, 0, 0), q, false, false, 3},
      {"a sudden stop while controlling", at(q, still), Vector6d(0, 0, -stop * 1.001, 0, 0, 0), q, true, false, 3},
      {"speeding up beyond 4 a_max", at(q, accelerated), fast, q, true, false, 7},
      {"the same when not controlling", at(q, accelerated), fast, q, false, true, 0},
      {"up to 4 a_max", at(q, Vector6d(0.5 + 0.0799, 0, 0, 0, 0, 0)), fast, q, true, true, 0},
      {"any deceleration", at(q, Vector6d(-3.0, 0, 0, 0, 0, 0)), Vector6d(2.9, 0, 0, 0, 0, 0), q, true, true, 0},
      {"braking hard to a crawl", at(q, Vector6d(0.001, 0, 0, 0, 0, 0)), Vector6d(2.9, 0, 0, 0, 0, 0), q, true, true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SanityChecker fresh(&joints, nullptr, &setup, 0.002);
    EXPECT_EQ(fresh.checkSetpoint(c.setpoint, false, q, c.lastQd, c.controlling, *compliance, 1, c.actual), c.sane);
    EXPECT_EQ(fresh.getSanityError(), c.code);
  }
}

// A NaN or infinite joint angle is kept by math::Q as a saturated
// revolution count with a finite total angle; it is an invalid number all
// the same, as are infinite speeds and accelerations.
TEST_F(SanityChecks, SaturatedJointsAndInfinitiesAreInvalidNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const Vector6d still;
  Q nanJoint = q;
  nanJoint.setTotalAngle(1, std::nan(""));
  Q infJoint = q;
  infJoint.setTotalAngle(4, -inf);
  Setpoint infSpeed = at(q, still);
  infSpeed.speeds[0] = inf;
  Setpoint infAcceleration = at(q, still);
  infAcceleration.accelerations[5] = -inf;
  EXPECT_FALSE(checker.hasInvalidValue(at(q, still)));
  EXPECT_TRUE(checker.hasInvalidValue(at(nanJoint, still)));
  EXPECT_TRUE(checker.hasInvalidValue(at(infJoint, still)));
  EXPECT_TRUE(checker.hasInvalidValue(infSpeed));
  EXPECT_TRUE(checker.hasInvalidValue(infAcceleration));
}

TEST_F(SanityChecks, InconsistentSpeedOnTheSecondCycle) {
  const Setpoint s = at(q, Vector6d(0, 1.0, 0, 0, 0, 0));
  const Vector6d lastQd(0, 1.0, 0, 0, 0, 0);
  EXPECT_TRUE(check(s, lastQd, false, true, 0));
  EXPECT_FALSE(check(s, lastQd, false, true, 0));
  EXPECT_EQ(checker.getSanityError(), 2);
  // The code stays after a passing check.
  EXPECT_TRUE(check(at(q, Vector6d()), Vector6d(), false, true, 0));
  EXPECT_EQ(checker.getSanityError(), 2);
}

TEST_F(SanityChecks, StopWithinReactionAndBrakingTime) {
  // The full joint speed limit is allowed for the 80 cycles of the reaction
  // time, then falls to 0 over 400 cycles.
  const Vector6d limit(3.0, 0, 0, 0, 0, 0);
  for (int cycle = 1; cycle <= 80; ++cycle) ASSERT_TRUE(check(at(q, limit), limit, true, false)) << cycle;
  EXPECT_FALSE(check(at(q, limit), limit, true, false));
  EXPECT_EQ(checker.getSanityError(), 4);
  EXPECT_EQ(checker.getStopCycles(), 81u);
  // Cycle 280: half the limit is allowed.
  while (checker.getStopCycles() < 279) check(at(q, Vector6d()), Vector6d(), true, false);
  EXPECT_TRUE(check(at(q, limit * 0.5), limit * 0.5, true, false));
  EXPECT_FALSE(check(at(q, limit * 0.501), limit * 0.501, true, false));
  // From cycle 480 on nothing above 1e-6 rad/s.
  while (checker.getStopCycles() < 480) check(at(q, Vector6d()), Vector6d(), true, false);
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(check(at(q, Vector6d(1e-5, 0, 0, 0, 0, 0)), Vector6d(1e-5, 0, 0, 0, 0, 0), true, false));
    EXPECT_EQ(checker.getSanityError(), 4);
    EXPECT_TRUE(check(at(q, Vector6d(1e-7, 0, 0, 0, 0, 0)), Vector6d(1e-7, 0, 0, 0, 0, 0), true, false));
  }
  // A cycle while the program runs starts the count again.
  EXPECT_TRUE(check(at(q, limit), limit, false, false));
  EXPECT_EQ(checker.getStopCycles(), 0u);
  EXPECT_TRUE(check(at(q, limit), limit, true, false));

  // A speed the limiter holds at the limit, a rounding error above it, is
  // the limit; one measurably above it is not stopping.
  SanityChecker held(&joints, nullptr, &setup, 0.002);
  const Vector6d rounded(std::nextafter(3.0, 4.0), 0, 0, 0, 0, 0);
  EXPECT_TRUE(held.checkSetpoint(at(q, rounded), true, q, rounded, false, *compliance, 1, q));
  const Vector6d above(3.0 + 1e-6, 0, 0, 0, 0, 0);
  EXPECT_FALSE(held.checkSetpoint(at(q, above), true, q, above, false, *compliance, 1, q));
  EXPECT_EQ(held.getSanityError(), 4);

  // Not stopping hidden by an acceleration beyond 4 a_max.
  const Vector6d faster(3.5, 0, 0, 0, 0, 0);
  SanityChecker fresh(&joints, nullptr, &setup, 0.002);
  for (int cycle = 0; cycle < 100; ++cycle) fresh.checkSetpoint(at(q, limit), true, q, limit, true, *compliance, 1, q);
  EXPECT_FALSE(fresh.checkSetpoint(at(q, faster), true, q, limit, true, *compliance, 1, q));
  EXPECT_EQ(fresh.getSanityError(), 7);
}

TEST_F(SanityChecks, Extrapolation) {
  Setpoint joint = at(q, Vector6d());
  joint.accelerations = Vector6d(1, -2, 3, 0, 0, 0);
  joint.targetCode = 0;
  const Setpoint j = runtime::extrapolateSetpoint(joint, math::Transform3d(), compliance->getLinks(), 0.002);
  EXPECT_TRUE(j.positions.isClose(q, 1e-15));
  checkstest::expectNear(j.speeds, Vector6d(0.002, -0.004, 0.006, 0, 0, 0), 1e-15, "qd'");
  EXPECT_EQ(j.accelerations, joint.accelerations);
  EXPECT_EQ(j.targetCode, 55);
  EXPECT_EQ(j.index, -1);
  EXPECT_TRUE(j.modified);

  Setpoint moving = at(q, Vector6d(0.1, 0.2, 0, 0, 0, 0));
  moving.targetCode = 0;
  const Setpoint m = runtime::extrapolateSetpoint(moving, math::Transform3d(), compliance->getLinks(), 0.002);
  EXPECT_NEAR(m.positions.getTotalAngle(0), q.getTotalAngle(0) + 0.0002, 1e-15);

  // A Cartesian motion follows its TCP velocity.
  Setpoint linear = at(q, Vector6d(0.1, 0.2, -0.1, 0.05, 0, 0));
  linear.targetCode = 11;
  const Setpoint c = runtime::extrapolateSetpoint(linear, math::Transform3d(), compliance->getLinks(), 0.002);
  EXPECT_EQ(c.targetCode, 56);
  EXPECT_TRUE(c.modified);
  const Vector6d expected = q.toVector() + linear.speeds * 0.002;
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(c.positions.getTotalAngle(i), expected[i], 1e-3) << i;
  checkstest::expectNear(c.speeds, linear.speeds, 0.05, "qd'");
}

}  // namespace
