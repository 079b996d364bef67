// Jerk- and snap-limited profiles and the profile-based joint trajectories
// over them: case selection, continuity, limits, inversion, refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include "exceptions/RuntimeException.h"
#include "vkcontrol/trajectory/JerkLimitedProfile.h"
#include "vkcontrol/trajectory/JointTrajectoryVariant.h"
#include "vkcontrol/trajectory/ProfileBasedJointTrajectory.h"
#include "vkcontrol/trajectory/SnapLimitedProfile.h"

namespace {

using trajectory::JerkLimitedProfile;
using trajectory::SnapLimitedProfile;

struct JerkCase {
  const char* name;
  double D, V, Aa, Ad, Ja, Jd;
  // The letter tells how the peak is formed: 'A' has a cruise, 'B' has none but both sides reach
  // their acceleration limit, in 'C' one side does, in 'D' neither. 'A' does not mean the
  // acceleration limits are reached: with V = 0.2 and jerk 10 the acceleration peaks at sqrt(0.2 *
  // 10) = 1.41, below 2.
  char expectedCase;
};

// With V 1, accelerations 2 and jerks 10 the limit speeds are 0.4: a no-cruise
// profile at the limits covers 0.7, a triangular one 0.16. Unequal jerks
// make one side reach its limit while the other stays triangular.
const JerkCase kJerkCases[] = {
    {"both limits and a cruise", 2.0, 1.0, 2.0, 2.0, 10.0, 10.0, 'A'},
    {"both limits, no cruise", 0.4, 1.0, 2.0, 2.0, 10.0, 10.0, 'B'},
    {"acceleration side triangular", 0.08, 1.0, 2.0, 2.0, 10.0, 40.0, 'C'},
    {"deceleration side triangular", 0.08, 1.0, 2.0, 2.0, 40.0, 10.0, 'C'},
    {"neither limit", 0.1, 1.0, 2.0, 2.0, 10.0, 10.0, 'D'},
    {"speed limits the acceleration", 3.0, 0.2, 2.0, 3.0, 10.0, 10.0, 'A'},
};

TEST(JerkLimitedProfile, CasesReachTheDistanceContinuouslyWithinTheLimits) {
  for (const JerkCase& c : kJerkCases) {
    const JerkLimitedProfile p(c.D, c.V, c.Aa, c.Ad, c.Ja, c.Jd);
    EXPECT_EQ(p.getCase(), c.expectedCase) << c.name;
    EXPECT_EQ(p.getProfileOrder(), 2);
    const double T = p.getDuration();
    // Exact comparison on purpose: the end state is the requested distance at rest, not a sum that
    // carries rounding.
    EXPECT_EQ(p.getPos(T), c.D) << c.name;
    EXPECT_EQ(p.getVel(T), 0.0) << c.name;
    EXPECT_EQ(p.getPos(-1.0), 0.0) << c.name;
    // The table joins up: every boundary state is where the previous phase
    // ends (to rounding).
    const auto& t = p.times();
    // Seven phases have eight boundary states, 0 to 7. Phases 0 to 2 speed up, 3 cruises and 4 to
    // 6 brake.
    for (int k = 1; k <= 7; ++k) {
      // The last double before the boundary is still evaluated by the phase that ends there. At
      // t[k] itself the next phase answers, and a gap between the two would go unseen.
      const double before = std::nextafter(t[k], 0.0);
      EXPECT_NEAR(p.getPos(before), p.positions()[k], 1e-12) << c.name << " boundary " << k;
      EXPECT_NEAR(p.getVel(before), p.speeds()[k], 1e-12) << c.name << " boundary " << k;
      EXPECT_NEAR(p.getAcc(before), p.accelerations()[k], 1e-12) << c.name << " boundary " << k;
      // Equal times are allowed, because a phase that a case does not need has zero length.
      EXPECT_GE(t[k], t[k - 1]);
    }
    const double h = T / 2000.0;
    for (int i = 0; i <= 2000; ++i) {
      const double x = i * h;
      EXPECT_LE(p.getVel(x), c.V * (1 + 1e-9)) << c.name << " t=" << x;
      // The move must not run backwards, apart from rounding.
      EXPECT_GE(p.getVel(x), -1e-12) << c.name << " t=" << x;
      EXPECT_LE(p.getAcc(x), c.Aa * (1 + 1e-9)) << c.name << " t=" << x;
      // The deceleration limit is given as a positive number, so the lower bound is its negative.
      EXPECT_GE(p.getAcc(x), -c.Ad * (1 + 1e-9)) << c.name << " t=" << x;
    }
    EXPECT_EQ(p.getCruiseVel(), p.speeds()[3]);
    EXPECT_EQ(p.getAccelerationEndTime(), t[3]);
    EXPECT_EQ(p.getDecelerationStartTime(), t[4]);
    // At the end the phase is 7, one past the last moving phase; before the start it is 0.
    EXPECT_EQ(p.getPhase(T), 7);
    EXPECT_EQ(p.getPhase(-1.0), 0);
  }
  // Case A reaches the speed limit; the triangular sides of case C keep
  // their peak below the acceleration limit.
  EXPECT_EQ(JerkLimitedProfile(2.0, 1.0, 2.0, 2.0, 10.0, 10.0).getCruiseVel(), 1.0);
  const JerkLimitedProfile c(0.08, 1.0, 2.0, 2.0, 10.0, 40.0);
  // Entry 1 is the peak of the speeding-up side and entry 5 that of the braking side. Braking
  // reaches its limit from a speed of 2 * 2 / 40 = 0.1, but speeding up would need 2 * 2 / 10 =
  // 0.4.
  EXPECT_LT(c.accelerations()[1], 2.0);
  EXPECT_EQ(c.accelerations()[5], -2.0);
}

// Over random moves (seeded) every phase ends where the next begins, to
// rounding. Case C finds its peak by bisection; its residual used to show as
// a position step of up to 2e-5 where the two sides meet.
TEST(JerkLimitedProfile, RandomMovesJoinAtEveryBoundary) {
  // The standard fixes the output of this engine for a given seed, so a failing move number can be
  // reproduced. The moves also depend on the order of the draws below.
  std::mt19937_64 engine(5);
  // Dropping 11 of the 64 bits leaves 53, which a double holds exactly; scaled by 2^-53 they lie
  // in [0, 1).
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(engine() >> 11) * 0x1.0p-53; };
  int caseC = 0;
  for (int i = 0; i < 5000; ++i) {
    // Drawn evenly in the logarithm, so that short moves, where the acceleration limits are not
    // reached, come up as readily as long ones.
    const double D = std::exp(uniform(std::log(1e-4), std::log(5.0)));
    const double V = uniform(0.05, 3.0), Aa = uniform(0.2, 10.0), Ad = uniform(0.2, 10.0);
    const double Ja = uniform(1.0, 100.0), Jd = uniform(1.0, 100.0);
    const JerkLimitedProfile p(D, V, Aa, Ad, Ja, Jd);
    caseC += p.getCase() == 'C';
    const auto& t = p.times();
    for (int k = 1; k <= 7; ++k) {
      const double before = std::nextafter(t[k], 0.0);
      // The tolerances grow with the size of the move and its limits, since rounding does too.
      // ASSERT stops at the first bad boundary instead of reporting thousands.
      ASSERT_NEAR(p.getPos(before), p.positions()[k], 1e-12 * std::max(1.0, D)) << i << " boundary " << k;
      ASSERT_NEAR(p.getVel(before), p.speeds()[k], 1e-12 * std::max(1.0, V)) << i << " boundary " << k;
      ASSERT_NEAR(p.getAcc(before), p.accelerations()[k], 1e-11 * std::max({1.0, Aa, Ad})) << i << " boundary " << k;
    }
    ASSERT_EQ(p.getPos(p.getDuration()), D);
  }
  // Makes sure that the draws really exercise the bisected case; without this the loop could pass
  // while hardly visiting it.
  EXPECT_GT(caseC, 100);
}

// Takes a time inside a phase, computes its position and asks for the time back.
TEST(JerkLimitedProfile, TimeFromPosInvertsPosInEveryPhase) {
  for (const JerkCase& c : kJerkCases) {
    const JerkLimitedProfile p(c.D, c.V, c.Aa, c.Ad, c.Ja, c.Jd);
    const auto& t = p.times();
    for (int k = 0; k < 7; ++k) {
      const double length = t[k + 1] - t[k];
      // An empty phase has no inner points, and its boundary belongs to its neighbours.
      if (length <= 0.0) continue;
      // The cruise-side phases are bisected: 20 halvings of the phase.
      const double tolerance = (k == 2 || k == 4) ? length * std::ldexp(1.0, -20) + 1e-9 : 1e-8;
      for (double f : {0.1, 0.5, 0.9}) {
        const double time = t[k] + f * length;
        const double s = p.getPos(time);
        EXPECT_NEAR(p.getTimeFromPos(s), time, tolerance) << c.name << " phase " << k << " f " << f;
        // The speed never exceeds V, so a time error e shifts the position by at most e * V.
        EXPECT_NEAR(p.getPos(p.getTimeFromPos(s)), s, tolerance * c.V) << c.name << " phase " << k;
      }
    }
    // Positions before the start map to time 0, and the full distance maps to exactly the
    // duration.
    EXPECT_EQ(p.getTimeFromPos(-1.0), 0.0);
    EXPECT_EQ(p.getTimeFromPos(c.D), p.getDuration());
  }
}

TEST(JerkLimitedProfile, ShortMovesAndZeroDistance) {
  // Neither limit: the peak speed grows with D^(2/3) and the constant
  // acceleration phases vanish.
  const JerkLimitedProfile small(0.01, 1.0, 2.0, 2.0, 10.0, 10.0);
  const JerkLimitedProfile larger(0.08, 1.0, 2.0, 2.0, 10.0, 10.0);
  ASSERT_EQ(small.getCase(), 'D');
  ASSERT_EQ(larger.getCase(), 'D');
  // The distances differ by a factor of 8, and 8^(2/3) = 4. Both lie below 0.16, so both have
  // triangular sides and the law holds.
  EXPECT_NEAR(larger.getCruiseVel() / small.getCruiseVel(), 4.0, 1e-12);
  EXPECT_NEAR(small.times()[2], small.times()[1], 1e-12);
  EXPECT_NEAR(small.times()[6], small.times()[5], 1e-12);

  // With no distance the duration is 0, and each getter must return a plain 0 before, at and after
  // that instant rather than the result of a division by zero.
  const JerkLimitedProfile zero(0.0, 1.0, 2.0, 2.0, 10.0, 10.0);
  EXPECT_EQ(zero.getDuration(), 0.0);
  for (double x : {-1.0, 0.0, 1.0}) {
    EXPECT_EQ(zero.getPos(x), 0.0);
    EXPECT_EQ(zero.getVel(x), 0.0);
    EXPECT_EQ(zero.getAcc(x), 0.0);
  }
}

TEST(SnapLimitedProfile, FifteenPhasesJoinUpWithinTheLimits) {
  struct Row {
    const char* name;
    double D, V, Aa, Ad, Ja, Jd, Sa, Sd;
    // The jerk expected after any lowering, which can be less than Ja and Jd. In the second row 20
    // * 20 / 100 = 4 exceeds the acceleration 2, so sqrt(200) = 14.1 replaces 20.
    double peakJerk;
  };
  const Row rows[] = {
      {"jerk limits reached", 2.0, 1.0, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0, 10.0},
      // J * J / S > A: the jerk is lowered to sqrt(S * A) on both sides.
      {"jerk lowered", 2.0, 1.0, 2.0, 2.0, 20.0, 20.0, 100.0, 100.0, std::sqrt(200.0)},
  };
  for (const Row& r : rows) {
    const SnapLimitedProfile p(r.D, r.V, r.Aa, r.Ad, r.Ja, r.Jd, r.Sa, r.Sd);
    EXPECT_EQ(p.getProfileOrder(), 3);
    const double T = p.getDuration();
    EXPECT_EQ(p.getPos(T), r.D) << r.name;
    EXPECT_NEAR(p.getVel(T), 0.0, 1e-12) << r.name;
    EXPECT_NEAR(p.getCruiseVel(), r.V, 1e-12) << r.name;
    const auto& t = p.times();
    // Fifteen phases: seven to speed up, the cruise between boundaries 7 and 8, and seven to
    // brake.
    for (int k = 1; k <= 15; ++k) {
      const double before = std::nextafter(t[k], 0.0);
      EXPECT_NEAR(p.getPos(before), p.positions()[k], 1e-9) << r.name << " boundary " << k;
      EXPECT_NEAR(p.getVel(before), p.speeds()[k], 1e-9) << r.name << " boundary " << k;
      EXPECT_NEAR(p.getAcc(before), p.accelerations()[k], 1e-9) << r.name << " boundary " << k;
      EXPECT_NEAR(p.getJerk(before), p.jerks()[k], 1e-9) << r.name << " boundary " << k;
    }
    double maxJerk = 0.0;
    double maxAcc = 0.0;
    for (int i = 0; i <= 4000; ++i) {
      // Computed from i instead of by adding a step, so no error builds up and the last sample
      // falls on the end.
      const double x = T * i / 4000.0;
      maxJerk = std::max(maxJerk, std::fabs(p.getJerk(x)));
      maxAcc = std::max(maxAcc, std::fabs(p.getAcc(x)));
      EXPECT_LE(p.getVel(x), r.V * (1 + 1e-12)) << r.name;
    }
    // The lowered jerk peaks at a single instant: take the table too.
    for (double j : p.jerks()) maxJerk = std::max(maxJerk, std::fabs(j));
    // Checks the peak from both sides: the jerk must reach the expected value as well as not
    // exceed it.
    EXPECT_NEAR(maxJerk, r.peakJerk, 1e-9) << r.name;
    // One comparison covers both sides because Aa and Ad are equal in each row.
    EXPECT_NEAR(maxAcc, r.Aa, 1e-9) << r.name;
    EXPECT_EQ(p.getAccelerationEndTime(), t[7]);
    EXPECT_EQ(p.getDecelerationStartTime(), t[8]);
    EXPECT_EQ(p.getPhase(T), 15);
  }
}

// This profile exists only with full phases. At acceleration 2, jerk 10 and snap 100 a side needs
// a speed of 2 * (0.2 + 0.1) = 0.6, so 0.5 is refused. At speed 1 a side lasts 0.5 + 0.2 + 0.1 =
// 0.8 s and covers 0.4, so a distance of 0.5 leaves no room to cruise between two of them.
TEST(SnapLimitedProfile, Refusals) {
  struct Row {
    const char* name;
    // Building is put off until the loop calls it inside the try block; the exceptions come from
    // the constructor itself in all but the last row.
    std::function<void()> build;
    const char* text;
  };
  const Row rows[] = {
      {"speed too low for constant acceleration", [] { SnapLimitedProfile(2.0, 0.5, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0); },
       "Unknown error: SnapLimitedProfile: Constant acceleration segment missing."},
      {"deceleration side too", [] { SnapLimitedProfile(2.0, 0.5, 20.0, 2.0, 10.0, 10.0, 100.0, 100.0); },
       "Unknown error: SnapLimitedProfile: Constant acceleration segment missing."},
      {"too short to cruise", [] { SnapLimitedProfile(0.5, 1.0, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0); },
       "Unknown error: SnapLimitedProfile: Constant velocity segment missing."},
      {"no time from position",
       [] { SnapLimitedProfile(2.0, 1.0, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0).getTimeFromPos(1.0); },
       "Unknown error: SnapLimitedProfile does not support getTimeFromPos()"},
  };
  for (const Row& r : rows) {
    try {
      r.build();
      ADD_FAILURE() << r.name << ": no exception";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_STREQ(e.what(), r.text) << r.name;
    }
  }
}

TEST(ProfileBasedJointTrajectory, FarthestJointFollowsTheProfileAndEndsAtTheTarget) {
  const math::Vector6d q0(0.1, -1.0, 0.5, 0.0, 2.0, -0.3);
  const math::Vector6d q1(0.6, -1.2, 1.5, 0.0, 1.9, -0.3);
  // D is the largest joint change, here 1.0 on the third joint, and dq holds the changes relative
  // to it: 0.5, -0.2, 1, 0, -0.1, 0. One profile over D then moves all joints in step.
  const auto [dq, D] = trajectory::JerkLimitedJointTrajectory::directionAndDistance(q0, q1);
  EXPECT_EQ(D, 1.0);
  const JerkLimitedProfile jerk(D, 1.0, 2.0, 2.0, 10.0, 10.0);
  const SnapLimitedProfile snap(D, 1.0, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0);
  const trajectory::JerkLimitedJointTrajectory jt(q0, dq, jerk);
  const trajectory::SnapLimitedJointTrajectory st(q0, dq, snap);

  for (const trajectory::ThreePhaseJointTrajectory* t :
       {static_cast<const trajectory::ThreePhaseJointTrajectory*>(&jt),
        static_cast<const trajectory::ThreePhaseJointTrajectory*>(&st)}) {
    const double T = t->getDuration();
    // The joints that do not move are checked as well; their factor is 0 and they must stay put.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(t->getPos(T)[i], q1[i], 1e-12);
    EXPECT_NEAR(t->getJointDistance(), (q1 - q0).norm(), 1e-12);
    // The factor 1.0 is the third joint's share of D, so its cruise speed is that of the profile
    // itself. The address comparison picks the profile that belongs to t.
    EXPECT_EQ(t->getCruiseVel()[2], 1.0 * (t == &jt ? jerk.getCruiseVel() : snap.getCruiseVel()));
  }
  for (double x : {0.1, 0.4, 0.9}) {
    EXPECT_EQ(jt.getVel(x)[2], jerk.getVel(x));  // the farthest joint
    EXPECT_EQ(jt.getAcc(x)[2], jerk.getAcc(x));
    // The first joint travels half as far, so it has half the speed. The comparison is not exact
    // because 0.6 - 0.1 is rounded.
    EXPECT_NEAR(jt.getVel(x)[0], 0.5 * jerk.getVel(x), 1e-15);
    EXPECT_EQ(jt.getPhase(x), jerk.getPhase(x));
    // The combined state must agree exactly with the three separate getters.
    const trajectory::JointTrajectoryState s = st.getState(x);
    EXPECT_EQ(s.pos, st.getPos(x));
    EXPECT_EQ(s.vel, st.getVel(x));
    EXPECT_EQ(s.acc, st.getAcc(x));
  }
  EXPECT_EQ(jt.getProfileOrder(), 2);
  EXPECT_EQ(st.getProfileOrder(), 3);
  EXPECT_EQ(jt.getAccelerationEnd(), jerk.getAccelerationEndTime());
  EXPECT_EQ(st.getDecelerationStart(), snap.getDecelerationStartTime());
  EXPECT_THROW(jt.printOn(std::cout), runtime::RuntimeException);

  // Their places in the containers.
  trajectory::JointTrajectoryVariant joint = jt;
  EXPECT_EQ(joint.index(), 5u);
  joint = st;
  EXPECT_EQ(joint.index(), 6u);
  trajectory::ThreePhaseJointTrajectoryVariant threePhase = jt;
  // The same type has a different index in each container, 5 there and 2 here, so an index means
  // something only together with its container.
  EXPECT_EQ(threePhase.index(), 2u);
  threePhase = st;
  EXPECT_EQ(threePhase.index(), 3u);
  EXPECT_EQ(threePhase.get().getDuration(), snap.getDuration());
}

}  // namespace
