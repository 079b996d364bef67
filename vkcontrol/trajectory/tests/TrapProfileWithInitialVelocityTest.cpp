/*
 * Checks a one-dimensional move that starts at a given velocity and ends at rest on its target,
 * then two small numeric helpers. The move is planned from p0, p1, vi, V and A as a stop, a ramp,
 * a cruise and a brake, and setDuration can then stretch it. Worked examples and error texts come
 * first. After them checkProfile samples a planned profile from end to end, and the stretch and
 * random tests call it on what they build. The closing tests cover the search for a path point at
 * a given chord and a quadratic root finder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "math/Vector3d.h"
#include "vkcontrol/trajectory/ChordSearch.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"
#include "vkcontrol/trajectory/TrapProfileWithInitialVelocity.h"

using trajectory::TrapProfileWithInitialVelocity;

TEST(TrapProfileWithInitialVelocity, Examples) {
  struct Row {
    const char* name;
    double p0, p1, vi, V, A;
    // Expected durations of the four phases in the order they run, then the signed cruise
    // velocity. For the opposing start, stopping from -1 at A = 1 takes 1 s and drifts to -0.5,
    // which leaves 3.5 to go. Ramp and brake cover 0.5 each, so the cruise at speed 1 lasts 2.5 s.
    double stop, ramp, cruise, brake, peak;
  };
  // Peak speed of the triangle: ramp and brake together cover v * v / A, so a distance of 0.5 at A
  // = 1 gives v = sqrt(0.5), below V = 1.
  const double r = std::sqrt(0.5);
  const Row rows[] = {
      {"trapezoid with zero cruise", 0, 1, 0, 1, 1, 0, 1, 0, 1, 1},
      {"triangle", 0, 0.5, 0, 1, 1, 0, r, 0, r, r},
      {"opposing start brakes first", 0, 3, -1, 1, 1, 1, 1, 2.5, 1, 1},
      {"fast start brakes down to V", 0, 10, 2, 1, 1, 0, 1, 8, 1, 1},
      {"pure braking", 0, 2, 2, 1, 1, 0, 0, 0, 2, 2},
      {"negative direction", 1, -1, 0, 1, 1, 0, 1, 1, 1, -1},
      {"at rest on the target", 0.25, 0.25, 0, 1, 1, 0, 0, 0, 0, 0},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.name);
    const TrapProfileWithInitialVelocity p(w.p0, w.p1, w.vi, w.V, w.A);
    EXPECT_NEAR(p.getStopDuration(), w.stop, 1e-12);
    EXPECT_NEAR(p.getRampDuration(), w.ramp, 1e-12);
    EXPECT_NEAR(p.getCruiseDuration(), w.cruise, 1e-12);
    EXPECT_NEAR(p.getBrakeDuration(), w.brake, 1e-12);
    EXPECT_NEAR(p.getCruiseVelocity(), w.peak, 1e-12);
    EXPECT_NEAR(p.getDuration(), w.stop + w.ramp + w.cruise + w.brake, 1e-12);
    EXPECT_NEAR(p.getPos(p.getDuration()), w.p1, 1e-12);
    // The final velocity has to be exactly zero, with no rounding residue, while the position gets
    // a tolerance.
    EXPECT_EQ(p.getVel(p.getDuration()), 0.0);
    // Before t = 0 the profile is extended backwards at the constant speed vi, so one second
    // earlier it stands at p0 - vi. After the end it stays on the target.
    EXPECT_EQ(p.getVel(-1.0), w.vi);
    EXPECT_NEAR(p.getPos(-1.0), w.p0 - w.vi, 1e-15);
    EXPECT_NEAR(p.getPos(p.getDuration() + 5.0), w.p1, 1e-12);
  }
  // The pure braking profile is in its last phase from t = 0.
  const TrapProfileWithInitialVelocity braking(0, 2, 2, 1, 1);
  // Braking from 2 at A = 1 covers 2 * 2 / 2 = 2, the whole distance. The three earlier phases are
  // therefore empty, and the peak stays 2 although V is 1.
  EXPECT_EQ(braking.getStopEnd(), 0.0);
  EXPECT_EQ(braking.getRampEnd(), 0.0);
  EXPECT_EQ(braking.getCruiseEnd(), 0.0);
  EXPECT_DOUBLE_EQ(braking.getVel(0.5), 1.5);
  EXPECT_DOUBLE_EQ(braking.getAcc(0.0), -1.0);
}

TEST(TrapProfileWithInitialVelocity, Errors) {
  const double nan = std::nan("");
  // Returns the message of the out_of_range exception, or an empty string if the constructor
  // accepts the limits. An exception of another type is not caught and fails the test.
  auto ctorError = [](double V, double A) -> std::string {
    try {
      TrapProfileWithInitialVelocity(0, 1, 0, V, A);
    } catch (const std::out_of_range& e) {
      return e.what();
    }
    return "";
  };
  const std::string vText = "TrapProfileWithInitialVelocity: V must be > 0.";
  const std::string aText = "TrapProfileWithInitialVelocity: A must be > 0.";
  EXPECT_EQ(ctorError(0, 1), vText);
  EXPECT_EQ(ctorError(-1, 1), vText);
  // NaN has to be refused like zero and negative limits. A check written as V <= 0 would let it
  // pass, since comparisons with NaN are false.
  EXPECT_EQ(ctorError(nan, 1), vText);
  EXPECT_EQ(ctorError(1, 0), aText);
  EXPECT_EQ(ctorError(1, nan), aText);

  // This move takes 2 s, one to ramp up and one to brake. A negative duration is an invalid
  // argument, while 1.5 is a legal number that is merely too short, hence the different exception
  // types.
  TrapProfileWithInitialVelocity p(0, 1, 0, 1, 1);
  try {
    p.setDuration(-0.5);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TrapProfileWithInitialVelocity: new duration is negative.");
  }
  try {
    p.setDuration(1.5);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(),
                 "TrapProfileWithInitialVelocity: the duration cannot be changed to something smaller than it is.");
  }
  EXPECT_EQ(p.getDuration(), 2.0);  // unchanged after the refusals
  // Start and target coincide and vi is 0, so the duration is 0 and there is no motion that could
  // be slowed down.
  TrapProfileWithInitialVelocity still(1, 1, 0, 1, 1);
  try {
    still.setDuration(1.0);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TrapProfileWithInitialVelocity: 0-duration trajectories cannot be resized");
  }
}

namespace {

// Checks the profile over its duration: ends at p1 at rest, continuous
// position and velocity, the limits, no negative phase.
void checkProfile(const TrapProfileWithInitialVelocity& p, double p1, double vi, double V, double A) {
  EXPECT_GE(p.getStopDuration(), 0.0);
  EXPECT_GE(p.getRampDuration(), 0.0);
  EXPECT_GE(p.getCruiseDuration(), 0.0);
  EXPECT_GE(p.getBrakeDuration(), 0.0);
  const double T = p.getDuration();
  // Stops the helper here if the duration is NaN or infinite, because the sample times below are
  // derived from it. The assertion leaves only this function; the calling test goes on.
  ASSERT_TRUE(std::isfinite(T));
  const double scale = std::max({1.0, std::fabs(p1), std::fabs(p.getPos(0.0))});
  EXPECT_NEAR(p.getPos(T), p1, 1e-9 * scale);
  EXPECT_EQ(p.getVel(T), 0.0);
  // A start faster than V is legal and is braked down, so the speed bound is the larger of V and
  // the start speed.
  const double vmax = std::max(V, std::fabs(vi));
  const int n = 2000;
  const double dt = T / n;
  double prevPos = p.getPos(0.0), prevVel = p.getVel(0.0);
  EXPECT_NEAR(prevVel, vi, 1e-12 * std::max(1.0, std::fabs(vi)));
  for (int i = 1; i <= n; ++i) {
    const double t = i * dt;
    const double pos = p.getPos(t), vel = p.getVel(t);
    EXPECT_LE(std::fabs(vel), vmax * (1 + 1e-12));
    // The acceleration jumps at phase edges, so it is read in the middle of each step, and its
    // bound is the same in every phase.
    EXPECT_LE(std::fabs(p.getAcc(t - 0.5 * dt)), A * (1 + 1e-9));
    // Continuity: steps bounded by the speed and acceleration limits.
    ASSERT_LE(std::fabs(pos - prevPos), vmax * dt * (1 + 1e-9) + 1e-12 * scale) << "t " << t;
    ASSERT_LE(std::fabs(vel - prevVel), A * dt * (1 + 1e-9) + 1e-12) << "t " << t;
    prevPos = pos;
    prevVel = vel;
  }
}

}  // namespace

// Stretches at the edges of the two shapes. A profile planned as pure
// braking whose distance misses the braking distance by less than 1e-12
// keeps braking to rest and then waits, however little time is added.
TEST(TrapProfileWithInitialVelocity, StretchEdgeCases) {
  struct Row {
    const char* name;
    double p0, p1, vi, V, A, extra;
  };
  const Row rows[] = {
      {"nearly pure braking, short, just above the end", 0, 2 - 4e-13, 2, 1, 1, 1e-14},
      {"nearly pure braking, long, just above the end", 0, 2 + 4e-13, 2, 1, 1, 1e-14},
      {"nearly pure braking, short, 1e-12 more", 0, 2 - 9e-13, 2, 1, 1, 1e-12},
      {"nearly pure braking, short, 1e-9 more", 0, 2 - 9e-13, 2, 1, 1, 1e-9},
      {"nearly pure braking, backwards", 0, -2 + 4e-13, -2, 1, 1, 1e-15},
      {"pure braking, the same duration", 0, 2, 2, 1, 1, 0},
      {"pure braking, one second more", 0, 2, 2, 1, 1, 1},
      {"trapezoid, doubled", 0, 1, 0, 1, 1, 2},
      {"fast start, brake to a lower cruise", 0, 10, 2, 1, 1, 5},
      {"opposing start", 0, 3, -1, 1, 1, 0.5},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.name);
    TrapProfileWithInitialVelocity p(w.p0, w.p1, w.vi, w.V, w.A);
    // The new duration is built from the planned one, so it is never smaller and setDuration has
    // no reason to refuse it. The expected time is compared relative to its size once it exceeds 1
    // s.
    const double newT = p.getDuration() + w.extra;
    p.setDuration(newT);
    EXPECT_NEAR(p.getDuration(), newT, 1e-12 * std::max(1.0, newT));
    checkProfile(p, w.p1, w.vi, w.V, w.A);
  }
}

TEST(TrapProfileWithInitialVelocity, RandomProfilesAndStretches) {
  // The fixed seed makes a failing case repeatable, and the trace below prints its inputs.
  std::mt19937 rng(44);
  std::uniform_real_distribution<double> pos(-2.0, 2.0), vel(-2.0, 2.0), lim(0.2, 2.0), stretch(0.0, 3.0);
  for (int k = 0; k < 400; ++k) {
    const double p0 = pos(rng), p1 = pos(rng), vi = vel(rng), V = lim(rng), A = lim(rng);
    SCOPED_TRACE(::testing::Message() << k << ": " << p0 << " " << p1 << " " << vi << " " << V << " " << A);
    TrapProfileWithInitialVelocity p(p0, p1, vi, V, A);
    checkProfile(p, p1, vi, V, A);
    // Stretches by a factor between 1 and 4. Every tenth case keeps the factor at exactly 1, so
    // setting the unchanged duration is covered too.
    const double newT = p.getDuration() * (1.0 + (k % 10 == 0 ? 0.0 : stretch(rng)));
    p.setDuration(newT);
    EXPECT_NEAR(p.getDuration(), newT, 1e-9 * std::max(1.0, newT));
    checkProfile(p, p1, vi, V, A);
  }
}

TEST(ChordSearch, StartAndEndOnArcAndLine) {
  trajectory::LinePositionPath line(math::Vector3d(0.1, 0.2, 0.3), math::Vector3d(0.5, -0.2, 0.3));
  trajectory::CircularPositionPath arc;
  // Half a circle of radius 0.4. Along it the distance from the start grows steadily up to the
  // diameter of 0.8, so the chord of 0.3 used below belongs to a single point, as it does on the
  // straight line.
  arc.fromThreePoints(math::Vector3d(0.4, 0, 0), math::Vector3d(0, 0.4, 0), math::Vector3d(-0.4, 0, 0));
  const trajectory::PositionPath* paths[] = {&line, &arc};
  for (const trajectory::PositionPath* path : paths) {
    const double L = path->getLength();
    const math::Vector3d start = path->getPosition(0.0), end = path->getPosition(L);
    const double s0 = trajectory::pathParameterAtChordFromStart(*path, 0.0);
    EXPECT_LE((path->getPosition(s0) - start).norm(), 1e-7);
    const double e0 = trajectory::pathParameterAtChordFromEnd(*path, 0.0);
    EXPECT_LE((path->getPosition(e0) - end).norm(), 1e-7);
    // An interior chord.
    const double x = 0.3;
    EXPECT_NEAR((path->getPosition(trajectory::pathParameterAtChordFromStart(*path, x)) - start).norm(), x, 1e-7);
    EXPECT_NEAR((path->getPosition(trajectory::pathParameterAtChordFromEnd(*path, x)) - end).norm(), x, 1e-7);
    // Beyond the largest distance: the last of 51 midpoints, at the far end.
    double hi = 0.0, lo = 0.0, s = 0.0;
    hi = L;
    // Replays a bisection that moves its lower bound up at every step because the chord is never
    // reached. The comparison is exact, so the search has to use the same midpoint formula and the
    // same 51 steps.
    for (int i = 0; i < 51; ++i) {
      s = (lo + hi) / 2;
      lo = s;
    }
    EXPECT_EQ(trajectory::pathParameterAtChordFromStart(*path, 10.0), s);
    lo = 0.0;
    hi = L;
    // The mirrored case: the upper bound moves down each time, which leaves s at L divided by 2 to
    // the power 51, close to 0 but not 0.
    for (int i = 0; i < 51; ++i) {
      s = (lo + hi) / 2;
      hi = s;
    }
    EXPECT_EQ(trajectory::pathParameterAtChordFromEnd(*path, 10.0), s);
  }
}

// The value -1 reports that there is no usable root: both roots negative (-2 and -3 for 1, 5, 6),
// no real root, or nothing to solve. With a = 0 the equation is linear, so 2x - 3 = 0 gives 1.5.
TEST(SmallestNonNegativeRoot, TableWithTheLinearCase) {
  struct Row {
    double a, b, c, expected;
  };
  const Row rows[] = {
      {1, 0, -4, 2}, {1, -3, 2, 2}, {1, 5, 6, -1}, {1, 0, 4, -1}, {-1, 0, 4, 2},
      {0, 2, -3, 1.5},  // linear root
      {0, 2, 3, -1},    // negative linear root
      {0, 0, 3, -1},    // no root
      {0, 0, 0, -1},    // NaN
  };
  for (const Row& r : rows)
    EXPECT_EQ(trajectory::smallestNonNegativeRoot(r.a, r.b, r.c), r.expected) << r.a << " " << r.b << " " << r.c;
}
