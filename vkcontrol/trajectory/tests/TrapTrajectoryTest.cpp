// Synchronised trapezoid, half and constant-speed joint trajectories: the
// planned times and coefficients, phase boundaries, sampling outside
// [0, t3], the standard-error texts and the printed form.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "vkcontrol/trajectory/RectTrajectory.h"
#include "vkcontrol/trajectory/TrapHalfTrajectory.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/tests/TestSupport.h"

namespace {

using math::Vector6d;
using trajectory::RectTrajectory;
using trajectory::TrapHalfTrajectory;
using trajectory::TrapTrajectory;

// Compares joint by joint, so a failure names the joint. A tolerance of 0 demands equal values,
// and a NaN fails at any tolerance.
void expectNear(const Vector6d& actual, const Vector6d& expected, double tol, const std::string& what) {
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << what << " joint " << i;
}

const Vector6d kZero(0.0);
// The largest displacement is 1, reached by joint 0 and, backwards, by joint 5, so the limits
// passed to plan apply to those joints unscaled. Joint 1 moves half as far, and the other three
// have to stay still.
const Vector6d kEnd(1.0, 0.5, 0.0, 0.0, 0.0, -1.0);

TEST(TrapTrajectoryPlan, TimesAndCruiseOfTrapezoidsAndTriangles) {
  struct Row {
    const char* name;
    double a, b, v;
    double t1, t2, t3;
  };
  // Without a cruise the peak a * t1 is braked away in a * t1 / b. For a distance of 1 this gives
  // t1 = sqrt(2b / (a(a + b))), here sqrt(2 / 6). Braking at half the rate takes twice as long, so
  // the end is at 3 * t1.
  const double tri = std::sqrt(2.0 / 6.0);
  // In the trapezoid, speeding up to 0.5 and braking take 0.5 s and cover 0.125 each. The
  // remaining 0.75 at speed 0.5 takes 1.5 s, which gives 0.5, 2.0 and 2.5. In the other rows t1
  // equals t2 and the cruise is empty.
  const Row rows[] = {
      {"trapezoid", 1.0, 1.0, 0.5, 0.5, 2.0, 2.5},
      {"triangle", 1.0, 1.0, 2.0, 1.0, 1.0, 2.0},
      {"unequal limits triangle", 2.0, 1.0, 10.0, tri, tri, 3.0 * tri},
      {"exactly reaching the speed", 1.0, 1.0, 1.0, 1.0, 1.0, 2.0},
  };
  for (const Row& r : rows) {
    TrapTrajectory t;
    t.plan(kZero, kEnd, r.a, r.b, r.v);
    EXPECT_NEAR(t.t1, r.t1, 1e-12) << r.name;
    EXPECT_NEAR(t.t2, r.t2, 1e-12) << r.name;
    EXPECT_NEAR(t.t3, r.t3, 1e-12) << r.name;
    EXPECT_EQ(t.getDuration(), t.t3) << r.name;
    EXPECT_EQ(t.getAccelerationEndTime(), t.t1) << r.name;
    EXPECT_EQ(t.getDecelerationStartTime(), t.t2) << r.name;
    // Every joint follows the leading one in proportion to its displacement
    // and arrives at t3 at rest.
    const double peak = r.a * t.t1;
    // The speed really reached is a * t1. In a triangle it lies below the requested v, and the
    // reported cruise velocity has to follow it.
    expectNear(t.getCruiseVel(), kEnd * peak, 1e-12, r.name);
    expectNear(t.getPos(t.t3), kEnd, 1e-12, r.name);
    expectNear(t.getVel(t.t3), kZero, 1e-12, r.name);
    expectNear(t.qddStart, kEnd * r.a, 0.0, r.name);
    expectNear(t.qddDeceleration, kEnd * -r.b, 0.0, r.name);
    // The cruise coefficients extrapolate the cruise line back to t = 0.
    expectNear(t.qCruiseBegin + t.qdCruise * t.t1, t.getPos(t.t1), 1e-12, r.name);
  }
}

TEST(TrapTrajectoryPlan, TrapezoidJointsCruiseInProportion) {
  TrapTrajectory t;
  t.plan(kZero, kEnd, 1.0, 1.0, 0.5);
  // Time 1.0 lies in the cruise between 0.5 and 2.0. Joint 1 covers half the leading distance and
  // so runs at half of 0.5, and joint 5 runs at full speed in the negative direction.
  EXPECT_DOUBLE_EQ(t.getVel(1.0)[1], 0.25);
  EXPECT_DOUBLE_EQ(t.getVel(1.0)[5], -0.5);
  EXPECT_DOUBLE_EQ(t.getVel(1.0)[0], 0.5);
  EXPECT_EQ(t.getVel(1.0)[2], 0.0);
}

TEST(TrapTrajectoryPlan, IsContinuousAndStartsAtRest) {
  TrapTrajectory t;
  // Joint 4 leads here with a displacement of -2, so the leading joint is chosen by magnitude, and
  // joint 5 does not move at all. The start is not the origin, which shows up a forgotten offset.
  const Vector6d start(0.3, -2.0, 7.0, 0.0, 1.0, -0.5);
  const Vector6d end(1.1, -2.5, 7.2, 0.4, -1.0, -0.5);
  t.plan(start, end, 1.5, 0.8, 0.6);
  expectNear(t.getPos(0.0), start, 0.0, "start");
  expectNear(t.getVel(0.0), kZero, 0.0, "start speed");
  // Within this step a joint moves at most 0.6 * 1e-7 and its speed changes by at most 1.5e-7.
  // Both are well under the tolerance of 1e-6, so only a real jump at a phase edge fails.
  const double h = 1e-7;
  for (double edge : {t.t1, t.t2, t.t3}) {
    expectNear(t.getPos(edge - h), t.getPos(edge), 1e-6, "position at a phase edge");
    expectNear(t.getVel(edge - h), t.getVel(edge), 1e-6, "velocity at a phase edge");
  }
  expectNear(t.getPos(t.t3), end, 1e-12, "end");
}

TEST(TrapTrajectoryPlan, ZeroLengthMoveIsAtRestWithZeroTimes) {
  TrapTrajectory t;
  t.plan(kEnd, kEnd, 1.0, 1.0, 0.5);  // planned over a former plan
  t.plan(kEnd, kEnd, 1.0, 1.0, 0.5);
  // The leading displacement is 0 here, and dividing by it would give NaN. The plan has to produce
  // zero times instead, and any sample time then returns the start position at rest.
  EXPECT_EQ(t.t1, 0.0);
  EXPECT_EQ(t.t2, 0.0);
  EXPECT_EQ(t.getDuration(), 0.0);
  for (double time : {-1.0, 0.0, 0.5, 3.0}) {
    expectNear(t.getPos(time), kEnd, 0.0, "position");
    expectNear(t.getVel(time), kZero, 0.0, "velocity");
  }
  trajtest::CerrCapture cerr;
  expectNear(t.getAcc(0.0), kZero, 0.0, "acceleration");
  EXPECT_EQ(t.getJointDistance(), 0.0);
}

TEST(TrapTrajectorySampling, PhaseBoundariesAndOutsideTheMove) {
  TrapTrajectory t;
  t.plan(kZero, kEnd, 1.0, 1.0, 0.5);
  EXPECT_EQ(t.getPhase(-0.1), 0);
  // The largest double below t1 still belongs to phase 0 while t1 itself opens phase 1, so each
  // phase includes its start and excludes its end. Times outside the move fall into the first or
  // the last phase.
  EXPECT_EQ(t.getPhase(std::nextafter(t.t1, 0.0)), 0);
  EXPECT_EQ(t.getPhase(t.t1), 1);
  EXPECT_EQ(t.getPhase(t.t2), 2);
  EXPECT_EQ(t.getPhase(10.0), 2);

  trajtest::CerrCapture cerr;
  EXPECT_EQ(t.getAcc(t.t1), t.qddCruise);
  EXPECT_EQ(t.getAcc(t.t2), t.qddDeceleration);
  EXPECT_EQ(t.getAcc(t.t3), t.qddDeceleration);
  // Times from 0 up to and including t3 must not write anything to the error stream. The check has
  // to come before the two calls below that do.
  EXPECT_EQ(cerr.text(), "");
  expectNear(t.getPos(-1.0), kZero, 0.0, "before 0");
  expectNear(t.getVel(-1.0), kZero, 0.0, "before 0");
  expectNear(t.getPos(100.0), kEnd, 1e-12, "well after t3");
  EXPECT_EQ(t.getVel(100.0), t.getVel(t.t3));

  // Outside the move the acceleration is zero and each call writes one line, while position and
  // velocity are held at the nearer end without a message.
  EXPECT_EQ(t.getAcc(-0.25), kZero);
  EXPECT_EQ(t.getAcc(3.5), kZero);
  const auto lines = cerr.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TrapTrajectory getAcc too far t:-0.25 < 0 ");
  EXPECT_EQ(lines[1], "TrapTrajectory::getAcc too far t:3.5 > t3:2.5");
}

TEST(TrapTrajectoryPrint, TwelveFieldLines) {
  TrapTrajectory t;
  t.plan(kZero, kEnd, 1.0, 1.0, 0.5);
  std::ostringstream os;
  // With three significant digits and forced decimal points, 0.5 prints as 0.500 and 0 as 0.00
  // inside the vectors. The times print without forced points, hence 0.5 and 2 in the last lines.
  os.precision(3);
  t.printOn(os);
  const auto lines = trajtest::splitLines(os.str());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "qStart = [0.00, 0.00, 0.00, 0.00, 0.00, 0.00]");
  EXPECT_EQ(lines[2], "qddStart = [1.00, 0.500, 0.00, 0.00, 0.00, -1.00]");
  EXPECT_EQ(lines[4], "qdCruise = [0.500, 0.250, 0.00, 0.00, 0.00, -0.500]");
  // A search that may match only at position 0 is a prefix test. It checks the label and leaves
  // the numbers open.
  EXPECT_EQ(lines[7].rfind("qdDecelerationBegin = [", 0), 0u);
  EXPECT_EQ(lines[9], "t1 = 0.5");
  EXPECT_EQ(lines[10], "t2 = 2");
  EXPECT_EQ(lines[11], "t3 = 2.5");
  // The showpoint flag is restored.
  EXPECT_FALSE(os.flags() & std::ios_base::showpoint);
}

TEST(TrapHalfTrajectory, AcceleratingAndDeceleratingHalves) {
  struct Row {
    const char* name;
    double v;
    double t3;
    double t1;
  };
  // D = 1, a = 1: the cruise is reached at v when 0.5 v^2 <= 1.
  const Row rows[] = {{"with cruise", 0.5, 0.5 + (1.0 - 0.125) / 0.5, 0.5},
                      {"without cruise", 2.0, std::sqrt(2.0), std::sqrt(2.0)}};
  for (const Row& r : rows) {
    TrapHalfTrajectory up;
    up.init(kZero, kEnd, 1.0, r.v, true);
    EXPECT_NEAR(up.t3, r.t3, 1e-12) << r.name;
    EXPECT_NEAR(up.t1, r.t1, 1e-12) << r.name;
    expectNear(up.getPos(0.0), kZero, 0.0, r.name);
    expectNear(up.getVel(0.0), kZero, 0.0, r.name);
    expectNear(up.getPos(up.t3), kEnd, 1e-12, r.name);
    expectNear(up.getVel(up.t3), kEnd * (1.0 * up.t1), 1e-12, r.name);

    TrapHalfTrajectory down;
    // The decelerating half stores an accelerating plan from qB to qA and reads it at t3 - t. Its
    // duration and t1 therefore equal those of the accelerating half.
    down.init(kZero, kEnd, 1.0, r.v, false);
    EXPECT_NEAR(down.t3, r.t3, 1e-12) << r.name;
    // Leaves qA at cruise speed and comes to rest at qB.
    expectNear(down.getPos(0.0), kZero, 1e-12, r.name);
    expectNear(down.getVel(0.0), kEnd * (1.0 * down.t1), 1e-12, r.name);
    expectNear(down.getPos(down.t3), kEnd, 0.0, r.name);
    expectNear(down.getVel(down.t3), kZero, 0.0, r.name);
    // Reversed time: the velocity is negated, the acceleration is not, so
    // in its last part the acceleration is that of the accelerating half
    // from qB to qA, pointing back towards qA.
    trajtest::CerrCapture cerr;
    // Time t3 - 0.01 reads the stored plan at 0.01, inside its acceleration phase. The capture
    // above has to outlive this call in case it writes a message.
    expectNear(down.getAcc(down.t3 - 0.01), (kZero - kEnd) * 1.0, 1e-12, r.name);
    // Phases are those of the stored (accelerating) plan, not reversed.
    EXPECT_EQ(down.getPhase(0.0), 0) << r.name;
  }
  // With cruise the speed magnitude is speed * |delta_i| / D at t = 0.
  TrapHalfTrajectory down;
  down.init(kZero, kEnd, 1.0, 0.5, false);
  EXPECT_NEAR(down.getVel(0.0)[1], 0.25, 1e-15);
  // After t3 it stays at qB; before 0 it extrapolates its start speed back.
  trajtest::CerrCapture cerr;
  expectNear(down.getPos(down.t3 + 1.0), kEnd, 0.0, "after t3");
  // Time is reversed before the range check, so t3 + 1 arrives as -1. The message therefore
  // reports a time before 0 although the caller asked for one after the end.
  EXPECT_EQ(down.getAcc(down.t3 + 1.0), kZero);
  EXPECT_EQ(cerr.lines().size(), 1u);
  EXPECT_EQ(cerr.lines()[0], "TrapTrajectory getAcc too far t:-1 < 0 ");
}

TEST(TrapHalfTrajectory, PrintsRaiseLast) {
  for (bool raise : {true, false}) {
    TrapHalfTrajectory t;
    t.init(kZero, kEnd, 1.0, 0.5, raise);
    std::ostringstream os;
    t.printOn(os);
    const auto lines = trajtest::splitLines(os.str());
    // The twelve lines of the full trapezoid come first and the direction flag is added as the
    // thirteenth.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0].rfind("qStart = [", 0), 0u);
    EXPECT_EQ(lines[12], raise ? "raise = true" : "raise = false");
  }
}

TEST(TrapHalfTrajectory, ZeroLengthHalfIsAtRest) {
  for (bool raise : {true, false}) {
    TrapHalfTrajectory t;
    t.init(kEnd, kEnd, 1.0, 0.5, raise);
    EXPECT_EQ(t.getDuration(), 0.0);
    expectNear(t.getPos(0.0), kEnd, 0.0, "position");
    // With t3 = 0 the reversed half reads its plan at -1, which still has to give the resting
    // position.
    expectNear(t.getPos(1.0), kEnd, 0.0, "position later");
    expectNear(t.getVel(0.0), kZero, 0.0, "velocity");
  }
}

TEST(RectTrajectory, ConstantSpeedEverywhere) {
  const Vector6d end(0.2, 0.1, 0.0, 0.0, 0.0, 0.0);
  // The largest joint displacement sets the duration, 0.2 / 0.1 = 2 s. The joint distance checked
  // further down is the Euclidean length of the displacement, about 0.224.
  RectTrajectory r(kZero, end, 0.1);
  EXPECT_DOUBLE_EQ(r.getDuration(), 2.0);
  EXPECT_EQ(r.t1, r.t3);
  EXPECT_EQ(r.t2, r.t3);
  // Positions are not held at the ends: one second after the end the move has gone on to 0.3, and
  // one second before the start it is at -0.1.
  expectNear(r.getPos(3.0), Vector6d(0.3, 0.15, 0, 0, 0, 0), 1e-15, "after the end");
  expectNear(r.getPos(-1.0), Vector6d(-0.1, -0.05, 0, 0, 0, 0), 1e-15, "before 0");
  expectNear(r.getVel(5.0), Vector6d(0.1, 0.05, 0, 0, 0, 0), 1e-15, "velocity");
  EXPECT_EQ(r.getAcc(-3.0), kZero);
  EXPECT_NEAR(r.getJointDistance(), end.norm(), 1e-15);

  std::ostringstream os;
  r.printOn(os);
  const auto lines = trajtest::splitLines(os.str());
  ASSERT_EQ(lines.size(), 6u);
  // The stream keeps its default of six significant digits, so with forced decimal points 0 prints
  // as 0.00000 and 0.05 as 0.0500000.
  EXPECT_EQ(lines[0], "qStart = [0.00000, 0.00000, 0.00000, 0.00000, 0.00000, 0.00000]");
  EXPECT_EQ(lines[1], "qdStart = [0.100000, 0.0500000, 0.00000, 0.00000, 0.00000, 0.00000]");
  EXPECT_EQ(lines[2].rfind("qddStart = [", 0), 0u);
  EXPECT_EQ(lines[3], "t1 = 2");
  EXPECT_EQ(lines[5], "t3 = 2");

  // Zero length: at rest, duration 0.
  r.init(end, end, 0.1);
  EXPECT_EQ(r.getDuration(), 0.0);
  expectNear(r.getPos(4.0), end, 0.0, "zero length");
}

}  // namespace
