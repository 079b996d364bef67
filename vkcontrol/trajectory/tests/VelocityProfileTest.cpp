// The trapezoid, half-trapezoid and rectangle profiles: continuity, end at
// the distance, exact fit to a duration, their shapes (the trapezoid with
// its cruise, the triangle whose peak stays below the cruise speed and the
// edge between them; the accelerating and the decelerating half-trapezoid
// as mirror images; the rectangle's constant speed, also outside its
// duration), the error pairs and the zero-distance cases.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "exceptions/RuntimeException.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/TrapHalfProfile.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/tests/TestSupport.h"

namespace {

using trajectory::RectProfile;
using trajectory::TrapHalfProfile;
using trajectory::TrapProfile;
using trajectory::VelocityProfile;

// One profile to build and the bounds it has to keep. The profiles have different types, so a case
// holds a function that builds one and hands it on.
struct ProfileCase {
  std::string name;
  // Takes the checks as a callback and runs them on a temporary profile. The reference is valid
  // only during that call and must not be kept.
  std::function<void(const std::function<void(const VelocityProfile&)>&)> build;
  double distance;
  double maxSpeed;  // bound of |speed|
  double maxAcc;    // bound of |acceleration|
  double duration;  // expected exactly; < 0: not checked
};

// The triangle fitted shorter shows why the bounds are widened. Unfitted it lasts about 0.949 s,
// so fitting it to 0.5 s multiplies speeds by about 1.9 and accelerations by about 3.6. The peak
// rises to 1.2 and the acceleration to 7.2, above the 1 and 2 passed in but inside the 3 and 12
// allowed.
std::vector<ProfileCase> profileCases() {
  // Stretching by k multiplies speeds by k and accelerations by k^2; the
  // bounds below allow for the stretch where a case fits a duration.
  return {
      {"trapezoid", [](auto f) { f(TrapProfile(2.0, 1.0, 2.0, 1.0, 0.0, false)); }, 2.0, 1.0, 2.0, -1},
      {"triangle", [](auto f) { f(TrapProfile(0.3, 1.0, 2.0, 1.0, 0.0, false)); }, 0.3, 1.0, 2.0, -1},
      {"trapezoid fitted longer", [](auto f) { f(TrapProfile(2.0, 1.0, 2.0, 1.0, 5.3, true)); }, 2.0, 1.0, 2.0, 5.3},
      {"triangle fitted shorter", [](auto f) { f(TrapProfile(0.3, 1.0, 2.0, 1.0, 0.5, true)); }, 0.3, 3.0, 12.0, 0.5},
      {"accelerating half", [](auto f) { f(TrapHalfProfile(1.0, 0.8, 1.5, true, 0.0, false)); }, 1.0, 0.8, 1.5, -1},
      {"decelerating half", [](auto f) { f(TrapHalfProfile(1.0, 0.8, 1.5, false, 0.0, false)); }, 1.0, 0.8, 1.5, -1},
      {"short decelerating half", [](auto f) { f(TrapHalfProfile(0.1, 0.8, 1.5, false, 0.0, false)); }, 0.1, 0.8,
       1.5, -1},
      {"decelerating half fitted", [](auto f) { f(TrapHalfProfile(1.0, 0.8, 1.5, false, 3.7, true)); }, 1.0, 0.8, 1.5,
       3.7},
      {"accelerating half fitted", [](auto f) { f(TrapHalfProfile(1.0, 0.8, 1.5, true, 1.0, true)); }, 1.0, 2.0, 7.0,
       1.0},
      {"rectangle by speed", [](auto f) { f(RectProfile(1.5, 0.6, 0.0, false)); }, 1.5, 0.6, 0.0, 2.5},
      {"rectangle by duration", [](auto f) { f(RectProfile(1.5, 0.0, 0.7, true)); }, 1.5, 1.5 / 0.7, 0.0, 0.7},
  };
}

TEST(VelocityProfiles, ContinuousEndAtTheirDistanceAndFitTheirDuration) {
  for (const ProfileCase& c : profileCases()) {
    c.build([&](const VelocityProfile& p) {
      const double T = p.getDuration();
      if (c.duration >= 0.0) {
        // A requested duration has to come back bit for bit, so it cannot be the rounded sum of
        // stretched phase times.
        EXPECT_EQ(T, c.duration) << c.name;  // exactly
      }
      EXPECT_EQ(p.getProfileOrder(), 1) << c.name;
      EXPECT_NEAR(p.getPos(0.0), 0.0, 1e-12) << c.name;
      EXPECT_NEAR(p.getPos(T), c.distance, 1e-12) << c.name;
      // Sampled finely, no jump in position or speed beyond what the
      // speed and acceleration bounds allow.
      const int steps = 4000;
      // The step follows the duration of the profile, so short and long ones get equally many
      // samples. The bounds for each step scale with it.
      const double h = T / steps;
      for (int i = 0; i < steps; ++i) {
        const double t = i * h;
        EXPECT_LE(std::fabs(p.getPos(t + h) - p.getPos(t)), c.maxSpeed * h * (1 + 1e-9) + 1e-12) << c.name << " t=" << t;
        EXPECT_LE(std::fabs(p.getVel(t + h) - p.getVel(t)), c.maxAcc * h * (1 + 1e-9) + 1e-12) << c.name << " t=" << t;
        EXPECT_LE(std::fabs(p.getVel(t)), c.maxSpeed * (1 + 1e-9)) << c.name << " t=" << t;
        EXPECT_LE(std::fabs(p.getAcc(t)), c.maxAcc * (1 + 1e-9)) << c.name << " t=" << t;
      }
      // The speed integrates to the distance (midpoint rule).
      double integral = 0.0;
      // Ties getVel to getPos: a speed that keeps all bounds but belongs to another motion would
      // give the wrong area. The tolerance leaves room for the steps that contain a corner of the
      // speed curve.
      for (int i = 0; i < steps; ++i) integral += p.getVel((i + 0.5) * h) * h;
      EXPECT_NEAR(integral, c.distance, 1e-5) << c.name;
      // getTimeFromPos is not implemented by these profiles.
      try {
        (void)p.getTimeFromPos(0.5);
        ADD_FAILURE() << c.name << ": no exception";
      } catch (const runtime::RuntimeException& e) {
        EXPECT_STREQ(e.what(), "Unknown error: The velocity profile does not have getTimeFromPos() implemented.")
            << c.name;
      }
    });
  }
}

TEST(TrapProfile, TrapezoidTriangleAndTheEqualityEdge) {
  // a = 2, d = 1, v = 1: da = 0.25, dmin = 0.75.
  const TrapProfile trap(2.0, 1.0, 2.0, 1.0, 0.0, false);
  // Reaching speed 1 at 2 takes 0.5 s and covers 0.25. Braking at 1 takes 1 s and covers 0.5. The
  // remaining 1.25 is cruised at speed 1, so the end is at 0.5 + 1.25 + 1 = 2.75.
  EXPECT_DOUBLE_EQ(trap.getAccelerationEndTime(), 0.5);
  EXPECT_DOUBLE_EQ(trap.getDecelerationStartTime(), 0.5 + 1.25);
  EXPECT_DOUBLE_EQ(trap.getDuration(), 2.75);
  EXPECT_DOUBLE_EQ(trap.getCruiseVel(), 1.0);
  EXPECT_EQ(trap.getAccelerationEnd(), trap.getAccelerationEndTime());
  EXPECT_EQ(trap.getDecelerationStart(), trap.getDecelerationStartTime());

  // The distance exactly equal to accelerating plus decelerating: triangle.
  const TrapProfile edge(0.75, 1.0, 2.0, 1.0, 0.0, false);
  // Here the cruise has no length, so both phase times must be exactly equal even though the full
  // speed is just reached.
  EXPECT_EQ(edge.getAccelerationEndTime(), edge.getDecelerationStartTime());
  EXPECT_NEAR(edge.getCruiseVel(), 1.0, 1e-15);

  // A triangle reports its lowered peak speed.
  const TrapProfile tri(0.3, 1.0, 2.0, 1.0, 0.0, false);
  // For distance D the triangle has t1 = sqrt(2 D d / (a(a + d))), here sqrt(0.1), about 0.316.
  // The peak is 2 * t1, about 0.632, and braking at half the rate takes 2 * t1.
  const double t1 = std::sqrt(0.6 / 6.0);
  EXPECT_DOUBLE_EQ(tri.getAccelerationEndTime(), t1);
  EXPECT_DOUBLE_EQ(tri.getDuration(), t1 + 2.0 * t1);
  EXPECT_DOUBLE_EQ(tri.getCruiseVel(), 2.0 * t1);
}

TEST(TrapProfile, PhasesAndOutsideTheProfile) {
  const TrapProfile p(2.0, 1.0, 2.0, 1.0, 0.0, false);
  struct Row {
    double t;
    int phase;
    double acc;
  };
  // A phase includes its starting time, so 0.5 already counts as cruise and 1.75 as braking. The
  // end at 2.75 still reports the braking acceleration. Only beyond it does the value drop to 0,
  // while the phase stays 2.
  const Row rows[] = {{-1.0, 0, 0.0}, {0.0, 0, 2.0}, {0.5, 1, 0.0}, {1.75, 2, -1.0}, {2.75, 2, -1.0}, {3.0, 2, 0.0}};
  for (const Row& r : rows) {
    EXPECT_EQ(p.getPhase(r.t), r.phase) << r.t;
    EXPECT_EQ(p.getAcc(r.t), r.acc) << r.t;
  }
  EXPECT_EQ(p.getPos(-1.0), 0.0);
  EXPECT_EQ(p.getVel(-1.0), 0.0);
  // Past the end the position is exactly the distance, while the speed there may carry a tiny
  // rounding residue.
  EXPECT_EQ(p.getPos(10.0), 2.0);
  EXPECT_NEAR(p.getVel(10.0), 0.0, 1e-15);
}

TEST(TrapProfile, FitStretchesTimeAndKeepsTheShape) {
  const TrapProfile plain(2.0, 1.0, 2.0, 1.0, 0.0, false);
  const TrapProfile fitted(2.0, 1.0, 2.0, 1.0, 5.5, true);
  // Ratio of old to new duration. Times are divided by it, speeds multiplied by it and
  // accelerations by its square: 2.75 s become 5.5 s, the speed 1 becomes 0.5 and the acceleration
  // 2 becomes 0.5.
  const double k = plain.getDuration() / 5.5;  // 0.5
  EXPECT_EQ(fitted.getDuration(), 5.5);
  EXPECT_DOUBLE_EQ(fitted.getAccelerationEndTime(), plain.getAccelerationEndTime() / k);
  EXPECT_DOUBLE_EQ(fitted.getDecelerationStartTime(), plain.getDecelerationStartTime() / k);
  EXPECT_DOUBLE_EQ(fitted.getCruiseVel(), plain.getCruiseVel() * k);
  EXPECT_DOUBLE_EQ(fitted.getAcc(0.1), 2.0 * k * k);
  // The fitted profile passes the same positions, only later: where the plain one is at time t,
  // the fitted one is at t / k.
  for (double t : {0.3, 1.9, 4.2}) EXPECT_NEAR(fitted.getPos(t / k), plain.getPos(t), 1e-12) << t;
  // A fit to a duration of 0 or less is ignored.
  for (double T : {0.0, -1.0}) {
    const TrapProfile ignored(2.0, 1.0, 2.0, 1.0, T, true);
    EXPECT_EQ(ignored.getDuration(), plain.getDuration()) << T;
    EXPECT_EQ(ignored.getCruiseVel(), plain.getCruiseVel()) << T;
  }
}

TEST(TrapHalfProfile, DeceleratingHalfStartsAtCruiseAndEndsAtRest) {
  const TrapHalfProfile down(1.0, 0.8, 1.5, false, 0.0, false);
  const TrapHalfProfile up(1.0, 0.8, 1.5, true, 0.0, false);
  const double t1 = 0.8 / 1.5;
  // Speeding up takes 0.8 / 1.5, about 0.533 s, and covers about 0.213. The other 0.787 at speed
  // 0.8 takes about 0.983 s, so the half ends at about 1.517 s.
  const double end = (1.0 - 0.5 * 1.5 * t1 * t1) / 0.8 + t1;
  EXPECT_DOUBLE_EQ(up.getDuration(), end);
  EXPECT_DOUBLE_EQ(down.getDuration(), end);
  EXPECT_DOUBLE_EQ(down.getVel(0.0), down.getCruiseVel());
  EXPECT_DOUBLE_EQ(down.getCruiseVel(), 0.8);
  EXPECT_NEAR(down.getVel(end), 0.0, 1e-15);
  EXPECT_LT(down.getAcc(end - 0.01), 0.0);
  // The cruise of this half comes first and lasts until about 0.983 s, so there is no acceleration
  // at 0.1 yet.
  EXPECT_EQ(down.getAcc(0.1), 0.0);  // still cruising
  // Mirror image of the accelerating half.
  for (double t : {0.0, 0.4, 1.0, end}) {
    // Position is mirrored about the distance and time about the end, while the speed is only read
    // backwards and keeps its sign.
    EXPECT_NEAR(down.getPos(t), 1.0 - up.getPos(end - t), 1e-15) << t;
    EXPECT_NEAR(down.getVel(t), up.getVel(end - t), 1e-15) << t;
  }
  // Outside: before 0 still at 0 (cruising in), after the end at rest at D.
  EXPECT_NEAR(down.getPos(-1.0), 0.0, 1e-15);
  EXPECT_EQ(down.getPos(end + 1.0), 1.0);
  EXPECT_EQ(down.getVel(end + 1.0), 0.0);
  EXPECT_EQ(down.getAcc(end + 1.0), 0.0);
  // Phases and the swapped phase times.
  EXPECT_EQ(up.getPhase(t1 / 2), 0);
  EXPECT_EQ(up.getPhase(t1), 1);
  EXPECT_EQ(up.getPhase(end + 1.0), 1);
  EXPECT_EQ(down.getPhase(end / 2), 0);
  EXPECT_EQ(down.getPhase(end), 1);
  EXPECT_DOUBLE_EQ(up.getAccelerationEndTime(), t1);
  EXPECT_DOUBLE_EQ(up.getDecelerationStartTime(), end);
  EXPECT_DOUBLE_EQ(down.getAccelerationEndTime(), end);
  EXPECT_DOUBLE_EQ(down.getDecelerationStartTime(), t1);
}

TEST(RectProfile, ConstantSpeedWithoutClamping) {
  // The last argument selects whether the speed or the duration is used. The value 99 goes to the
  // one that must be ignored, so using it by mistake would show at once.
  const RectProfile bySpeed(1.5, 0.6, 99.0, false);
  EXPECT_DOUBLE_EQ(bySpeed.getDuration(), 2.5);
  EXPECT_DOUBLE_EQ(bySpeed.getVel(-3.0), 0.6);
  // Past its 2.5 s the profile keeps going: 3.5 s at 0.6 gives 2.1, beyond the distance of 1.5.
  EXPECT_DOUBLE_EQ(bySpeed.getPos(3.5), 2.1);
  EXPECT_DOUBLE_EQ(bySpeed.getPos(-1.0), -0.6);
  EXPECT_EQ(bySpeed.getAcc(1.0), 0.0);
  EXPECT_EQ(bySpeed.getPhase(1.0), 0);
  const RectProfile byDuration(1.5, 99.0, 3.0, true);
  EXPECT_EQ(byDuration.getDuration(), 3.0);
  EXPECT_DOUBLE_EQ(byDuration.getVel(0.0), 0.5);
}

TEST(VelocityProfiles, ErrorPairs) {
  struct Row {
    const char* name;
    std::function<void()> build;
    // The first number names the profile family, 2 for the rectangle and 3 for the half, and the
    // second the cause. For the rectangle 1 is the speed and 2 the duration. For the half 1 is the
    // acceleration and 2 the speed.
    int id, error;
  };
  // Values such as 1e-17 count as zero, since dividing by them would give absurd times. The half
  // refuses a zero acceleration even when there is no distance to cover, whereas the rectangle
  // accepts bad values for a negligible distance, as the next test shows.
  const Row rows[] = {
      {"rectangle without speed", [] { RectProfile(0.5, 0.0, 0.0, false); }, 2, 1},
      {"rectangle with a tiny speed", [] { RectProfile(0.5, -1e-17, 0.0, false); }, 2, 1},
      {"rectangle with zero duration", [] { RectProfile(0.5, 1.0, 0.0, true); }, 2, 2},
      {"rectangle with a negative duration", [] { RectProfile(2e-9, 1.0, -1.0, true); }, 2, 2},
      {"half with zero acceleration", [] { TrapHalfProfile(1.0, 1.0, 0.0, true, 0.0, false); }, 3, 1},
      {"half with zero acceleration, no distance", [] { TrapHalfProfile(0.0, 1.0, 1e-17, false, 0.0, false); }, 3, 1},
      {"half with zero speed", [] { TrapHalfProfile(1.0, 0.0, 1.0, true, 0.0, false); }, 3, 2},
      {"decelerating half with zero speed", [] { TrapHalfProfile(1.0, 1e-17, 1.0, false, 2.0, true); }, 3, 2},
  };
  for (const Row& r : rows) {
    try {
      r.build();
      ADD_FAILURE() << r.name << ": no exception";
    } catch (const runtime::RuntimeException& e) {
      // Both numbers appear as 3:2 in the readable message and again in the payload, where a
      // further colon follows them. Changing this format affects both texts.
      const std::string code = std::to_string(r.id) + ":" + std::to_string(r.error);
      EXPECT_EQ(std::string(e.what()),
                "Cannot generate a valid velocity profile for the requested movement (error code: " + code + ")")
          << r.name;
      EXPECT_EQ(e.getPayload(), "velocity_profile_error:" + code + ":") << r.name;
    }
  }
}

TEST(VelocityProfiles, ZeroDistanceIsAtRestNeverNaN) {
  struct Row {
    const char* name;
    std::function<void(const std::function<void(const VelocityProfile&)>&)> build;
    // Without a fit a zero distance takes no time. A positive requested duration is kept, so the
    // profile simply rests for that long.
    double duration;
  };
  const Row rows[] = {
      {"trapezoid", [](auto f) { f(TrapProfile(0.0, 1.0, 1.0, 1.0, 0.0, false)); }, 0.0},
      {"trapezoid fitted", [](auto f) { f(TrapProfile(0.0, 1.0, 1.0, 1.0, 2.0, true)); }, 2.0},
      {"trapezoid fitted to 0", [](auto f) { f(TrapProfile(0.0, 1.0, 1.0, 1.0, 0.0, true)); }, 0.0},
      {"accelerating half", [](auto f) { f(TrapHalfProfile(0.0, 1.0, 1.0, true, 0.0, false)); }, 0.0},
      {"decelerating half fitted", [](auto f) { f(TrapHalfProfile(0.0, 1.0, 1.0, false, 1.5, true)); }, 1.5},
      {"rectangle", [](auto f) { f(RectProfile(0.0, 1.0, 5.0, false)); }, 0.0},
      {"rectangle by duration", [](auto f) { f(RectProfile(0.0, 0.0, 5.0, true)); }, 5.0},
      {"rectangle, negative distance", [](auto f) { f(RectProfile(-1.0, 1.0, 5.0, true)); }, 5.0},
      // Below the 1e-9 threshold no error is raised; such a profile rests.
      {"rectangle, negligible distance in no time", [](auto f) { f(RectProfile(1e-10, 0.0, 0.0, true)); }, 0.0},
      {"rectangle, negligible distance at no speed", [](auto f) { f(RectProfile(1e-10, 0.0, 0.0, false)); }, 0.0},
  };
  for (const Row& r : rows) {
    r.build([&](const VelocityProfile& p) {
      EXPECT_EQ(p.getDuration(), r.duration) << r.name;
      // Samples before, at, inside, at the end of and after the duration. The comparisons are
      // exact, and a NaN from dividing zero by zero would fail them because it equals nothing.
      for (double t : {-1.0, 0.0, r.duration / 2, r.duration, r.duration + 1.0}) {
        EXPECT_EQ(p.getPos(t), 0.0) << r.name << " t=" << t;
        EXPECT_EQ(p.getVel(t), 0.0) << r.name << " t=" << t;
        EXPECT_EQ(p.getAcc(t), 0.0) << r.name << " t=" << t;
      }
      // The cast yields a null pointer for a profile without the three-phase interface, and these
      // checks are then skipped. For the others the phase times must be real numbers even though
      // no phase has any motion.
      if (const auto* three = dynamic_cast<const trajectory::ThreePhaseVelocityProfile*>(&p)) {
        EXPECT_EQ(three->getCruiseVel(), 0.0) << r.name;
        EXPECT_FALSE(std::isnan(three->getAccelerationEndTime())) << r.name;
        EXPECT_FALSE(std::isnan(three->getDecelerationStartTime())) << r.name;
      }
    });
  }
}

}  // namespace
