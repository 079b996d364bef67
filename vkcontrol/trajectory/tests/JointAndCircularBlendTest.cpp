// The polynomial joint-space blend, the trapezoid blend profile, the
// blend-time search functions and the circular Cartesian blend.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "math/Quaternion.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/TrapBlendProfile.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using blendtest::armLinks;
using blendtest::kHome;
using blendtest::setpointAt;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::CartCircularBlendTrajectory;
using trajectory::JointBlendBoundary;
using trajectory::JointSetpoint;
using trajectory::PolynomialJointSpaceBlend;
using trajectory::TrapBlendProfile;

// Used where the blend has no duration: a division by it would leave NaN or infinity in the
// setpoint.
bool allFinite(const Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// The speed limit is the same for the six joints, while the acceleration is one number for the
// whole boundary. Tests that need limits per joint overwrite the speeds afterwards.
JointBlendBoundary boundary(const Vector6d& q, const Vector6d& qd, const Vector6d& qdd, double speed = 1.0,
                            double acc = 2.0) {
  return JointBlendBoundary{q, qd, qdd, Vector6d(speed), acc};
}

// ---- Polynomial joint-space blend -------------------------------------------

TEST(PolynomialJointSpaceBlend, MatchesTheBoundaryStatesAtBothEnds) {
  struct Row {
    const char* name;
    JointBlendBoundary start, end;
  };
  // The third row takes the first joint from 6.2 to 6.5 rad, through a full turn at about 6.283.
  // The blend has to go the short 0.3 rad onwards and not wind back.
  const Vector6d q1 = kHome + Vector6d(0.4, -0.3, 0.2, 0.1, -0.2, 0.5);
  const Row rows[] = {
      {"rest to rest", boundary(kHome, Vector6d(), Vector6d()), boundary(q1, Vector6d(), Vector6d())},
      {"moving through", boundary(kHome, Vector6d(0.3, -0.2, 0.1, 0, 0, 0.4), Vector6d(1, 0, -1, 0, 0.5, 0)),
       boundary(q1, Vector6d(0.1, 0.2, -0.3, 0.2, 0, 0), Vector6d(0, -1, 0, 0.5, 0, 0))},
      {"across a turn", boundary(Vector6d(6.2, 0, 0, 0, 0, 0), Vector6d(0.5, 0, 0, 0, 0, 0), Vector6d()),
       boundary(Vector6d(6.5, 0, 0, 0, 0, 0), Vector6d(0.5, 0, 0, 0, 0, 0), Vector6d())},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PolynomialJointSpaceBlend blend(r.start, r.end);
    const double T = blend.getDuration();
    ASSERT_GT(T, 0.0);
    const trajectory::JointState s0 = blend.getJointState(0.0);
    // The start is compared exactly and the end within a tolerance: at t = 0 a polynomial is just
    // its constant term, while at T its terms are summed and round.
    EXPECT_EQ(s0.q, math::Q(r.start.position));
    EXPECT_EQ(s0.qd, r.start.velocity);
    EXPECT_EQ(s0.qdd, r.start.acceleration);
    const trajectory::JointState s1 = blend.sample(T);
    EXPECT_TRUE(s1.q.isClose(math::Q(r.end.position), 1e-9));
    EXPECT_TRUE(s1.qd.isClose(r.end.velocity, 1e-9));
    EXPECT_TRUE(s1.qdd.isClose(r.end.acceleration, 1e-8));
  }
}

TEST(PolynomialJointSpaceBlend, DurationIsTheSlowestJointOfTheTrapezoidBlend) {
  // Only joint 1 has speed limits; joint 2 moves and gets 0.2 of them.
  JointBlendBoundary S = boundary(kHome, Vector6d(), Vector6d(), 0.0, 1.5);
  // Together with the two lines below, the ends get different limits: 1.0 and 0.5 rad/s, 1.5 and
  // 3.0 rad/s^2. The blend plans with the larger of each pair, and the joints without a speed
  // limit get 0.2 * 1.0 = 0.2 rad/s.
  JointBlendBoundary E = boundary(kHome + Vector6d(0.1, 0.5, 0, 0, 0, 0), Vector6d(), Vector6d(), 0.0, 3.0);
  S.speeds[0] = 1.0;
  E.speeds[0] = 0.5;
  const PolynomialJointSpaceBlend blend(S, E);
  trajectory::TrapBlendTrajectory trap;
  // The reference is planned with those resulting limits and returns one time per joint. The
  // second joint has to cover 0.5 rad at no more than 0.2 rad/s, which takes at least 2.5 s, so it
  // sets the duration although the first joint has the higher limit.
  const Vector6d t3 = trap.planPerJoint(S.position, S.velocity, E.position, E.velocity,
                                        Vector6d(1.0, 0.2, 0.2, 0.2, 0.2, 0.2), Vector6d(3.0));
  // Comparing two entries is enough, since the other four joints do not move.
  EXPECT_DOUBLE_EQ(blend.getPlannedDuration(), std::max(t3[0], t3[1]));
  EXPECT_GT(t3[1], t3[0]);
  EXPECT_TRUE(blend.meetsLimits());
  EXPECT_GE(blend.getDuration(), blend.getPlannedDuration());
}

// The largest speed and acceleration of any joint, sampled every 2 ms and
// at the end.
std::pair<double, double> peaks(const PolynomialJointSpaceBlend& blend) {
  double speed = 0.0, acceleration = 0.0;
  const double T = blend.getDuration();
  // The loop has no condition because the end must be sampled too: min() pulls the last time back
  // onto T, and the break comes after the sampling. For T = 0.005 the samples lie at 0, 0.002,
  // 0.004 and 0.005.
  for (double t = 0.0;; t += 0.002) {
    const trajectory::JointState s = blend.getJointState(std::min(t, T));
    for (int i = 0; i < 6; ++i) {
      speed = std::max(speed, std::fabs(s.qd[i]));
      acceleration = std::max(acceleration, std::fabs(s.qdd[i]));
    }
    if (t >= T) break;
  }
  return {speed, acceleration};
}

// A movej into a movej (speed 1 rad/s, acceleration 2 rad/s^2, 2.4 with the
// joint pair's margin): the quintic over the trapezoid blend's time reaches
// about 1.07 rad/s and 3 rad/s^2; the blend stretches its duration to the
// shortest one within both limits.
TEST(PolynomialJointSpaceBlend, StretchesItsDurationUntilItKeepsTheLimits) {
  trajectory::TrapTrajectory first, second;
  const Vector6d qW = kHome;
  first.plan(qW - Vector6d(0.6, -0.4, 0.5, 0.2, 0.3, -0.3), qW, 2.0, 2.0, 1.0);
  second.plan(qW, qW + Vector6d(0.5, 0.5, -0.2, 0.3, 0.1, 0.2), 2.0, 2.0, 1.0);
  // The blend replaces the last 0.4 s of the first move and the first 0.4 s of the second, so it
  // cuts the corner at qW with both ends in motion.
  const double t1 = first.getDuration() - 0.4, t2 = 0.4;
  // Position, speed and acceleration are read from the move at the same instant, so the blend
  // joins it without a jump in any of them. The members are given in the order of the aggregate.
  const JointBlendBoundary S{first.getPos(t1), first.getVel(t1), first.getAcc(t1), Vector6d(1.0), 2.4};
  const JointBlendBoundary E{second.getPos(t2), second.getVel(t2), second.getAcc(t2), Vector6d(1.0), 2.4};
  const PolynomialJointSpaceBlend blend(S, E);
  ASSERT_TRUE(blend.meetsLimits());
  EXPECT_GT(blend.getDuration(), blend.getPlannedDuration());

  // The peaks come from samples, so they can lie slightly under the true maximum. The factor 1 +
  // 1e-9 below leaves room for rounding alone.
  const auto [speed, acceleration] = peaks(blend);
  EXPECT_LE(speed, 1.0 * (1 + 1e-9));
  EXPECT_LE(acceleration, 2.4 * (1 + 1e-9));
  // No longer than it needs to be: one of the limits is (nearly) reached.
  EXPECT_GT(std::max(speed / 1.0, acceleration / 2.4), 0.97);
  // Both ends still match the moves.
  EXPECT_TRUE(blend.getJointState(blend.getDuration()).q.isClose(math::Q(E.position), 1e-9));
  EXPECT_TRUE(blend.getJointState(blend.getDuration()).qd.isClose(E.velocity, 1e-9));
}

// Both rows give the end an acceleration that differs from the start's, so a blend that handed out
// its start state would be noticed. In the first row the joints are moving, which shows that no
// duration does not mean standing still.
TEST(PolynomialJointSpaceBlend, NoDurationGivesTheEndStateNeverNaN) {
  const Vector6d qd(0.2, 0, 0, 0, 0, 0);
  struct Row {
    const char* name;
    JointBlendBoundary start, end;
  };
  const Row rows[] = {
      {"equal states", boundary(kHome, qd, Vector6d()), boundary(kHome, qd, Vector6d(0.5))},
      {"tiny move", boundary(kHome, Vector6d(), Vector6d()),
       boundary(kHome + Vector6d(1e-22, 0, 0, 0, 0, 0), Vector6d(), Vector6d(0.5))},
  };
  const kinematics::Links links = armLinks();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PolynomialJointSpaceBlend blend(r.start, r.end);
    EXPECT_TRUE(blend.isDegenerate());
    EXPECT_EQ(blend.getDuration(), 0.0);
    // The step asks for 2 ms but must consume none of it, so the caller still has the whole cycle
    // for the motion that follows. The setpoint is nevertheless filled in, with the end state
    // exactly.
    const trajectory::BlendStepResult step = blend.step(0.002, setpointAt(kHome), Transform3d(), links);
    EXPECT_EQ(step.consumedTime, 0.0);
    EXPECT_TRUE(allFinite(step.setpoint.positions.toVector()));
    EXPECT_EQ(step.setpoint.positions, math::Q(r.end.position));
    EXPECT_EQ(step.setpoint.speeds, r.end.velocity);
    EXPECT_EQ(step.setpoint.accelerations, r.end.acceleration);
    EXPECT_EQ(blend.getPathLength(), 0.0);
  }
}

TEST(PolynomialJointSpaceBlend, StepsToTheEndWithItsPhaseAndOrigin) {
  const Vector6d q1 = kHome + Vector6d(0.3, 0, 0, 0, 0, 0);
  PolynomialJointSpaceBlend blend(boundary(kHome, Vector6d(), Vector6d()), boundary(q1, Vector6d(), Vector6d()));
  const double T = blend.getDuration();
  JointSetpoint previous = setpointAt(kHome);
  previous.marked = true;
  double consumed = 0.0;
  const kinematics::Links links = armLinks();
  // The count caps the loop, so a step that consumed no time before the end would fail the test
  // and not hang it.
  for (int i = 0; i < 10000 && blend.getTime() < T; ++i) {
    // A step of 30 ms will in general not divide T, so the last one is cut short. Summing the
    // consumed times shows it: they must add up to T and not to the next multiple of 0.03.
    const trajectory::BlendStepResult r = blend.step(0.03, previous, Transform3d(), links);
    consumed += r.consumedTime;
    EXPECT_EQ(r.setpoint.index, -1);
    EXPECT_EQ(r.setpoint.targetCode, PolynomialJointSpaceBlend::kOrigin);
    EXPECT_TRUE(r.setpoint.modified);
    EXPECT_TRUE(r.setpoint.marked);  // carried over
    previous = r.setpoint;
  }
  EXPECT_NEAR(consumed, T, 1e-12);
  // Once the end is reached, a further step consumes nothing, so a caller can pass its time on.
  EXPECT_EQ(blend.step(0.03, previous, Transform3d(), links).consumedTime, 0.0);
  EXPECT_TRUE(previous.positions.isClose(math::Q(q1), 1e-9));
  // The path is close to the straight joint distance and cached.
  const double length = blend.getPathLength();
  // One joint moves, by 0.3 rad, so the length may differ from that by 0.03 at most. The next line
  // asks for the very same number again.
  EXPECT_NEAR(length, 0.3, 0.3 * 0.1);
  EXPECT_EQ(blend.getPathLength(), length);
}

TEST(PolynomialJointSpaceBlend, IdentityFrameStepsLikeThePlainStep) {
  const Vector6d q1 = kHome + Vector6d(0.2, -0.1, 0, 0, 0.1, 0);
  const kinematics::Links links = armLinks();
  PolynomialJointSpaceBlend a(boundary(kHome, Vector6d(), Vector6d()), boundary(q1, Vector6d(), Vector6d()));
  // The copy has the same polynomial and the same time, so any difference after the step comes
  // from the moving frame. The start frame is set before the first such step, as the frame's
  // motion is measured from it.
  PolynomialJointSpaceBlend b = a;
  b.setStartFrame(Transform3d());
  const JointSetpoint sp = setpointAt(kHome);
  const auto plain = a.step(0.1, sp, Transform3d(), links);
  const auto moving = b.stepInMovingFrame(0.1, sp, Transform3d(), links, Transform3d(), Vector6d());
  EXPECT_TRUE(plain.setpoint.positions.isClose(moving.setpoint.positions, 1e-9));
  EXPECT_TRUE(plain.setpoint.speeds.isClose(moving.setpoint.speeds, 1e-8));
  // A frame moved by 1 cm since the start moves the tool by 1 cm.
  PolynomialJointSpaceBlend c = a;
  c.setStartFrame(Transform3d());
  // This copy was taken after the plain step, so it already stands at 0.1 s. With a time step of 0
  // it stays at that point of the path, and the frame's shift is the one thing that can move the
  // tool.
  const auto shifted = c.stepInMovingFrame(0.0, plain.setpoint, Transform3d(), links,
                                           Transform3d(Vector6d(0.01, 0, 0, 0, 0, 0)), Vector6d());
  const Vector3d p0 = kinematics::forwardKinematicsPosition(plain.setpoint.positions, Transform3d(), links);
  const Vector3d p1 = kinematics::forwardKinematicsPosition(shifted.setpoint.positions, Transform3d(), links);
  EXPECT_TRUE((p1 - p0).isClose(Vector3d(0.01, 0, 0), 1e-9));
}

// ---- Trapezoid blend profile ------------------------------------------------

TEST(TrapBlendProfile, ReachesItsDistanceAndEndSpeedContinuously) {
  // D is the distance, A the acceleration, vs and ve the speeds at the ends, vmax the limit. The
  // profile is a triangle when its peak, the root of (2 A D + vs^2 + ve^2) / 2, stays below vmax.
  // Speeding up over 0.2 from 0.1 to 0.3 gives the root of 0.25, so 0.5 against a limit of 2.0;
  // over 1.0 it gives about 1.02 against 0.5, so that row cruises.
  struct Row {
    const char* name;
    double D, A, vs, ve, vmax;
  };
  const Row rows[] = {
      {"triangle from rest", 0.1, 1.0, 0.0, 0.0, 1.0},  {"triangle speeding up", 0.2, 1.0, 0.1, 0.3, 2.0},
      {"triangle slowing", 0.2, 1.0, 0.3, 0.1, 2.0},    {"trapezoid speeding up", 1.0, 1.0, 0.1, 0.3, 0.5},
      {"trapezoid slowing", 1.0, 1.0, 0.3, 0.1, 0.5},   {"trapezoid equal ends", 1.0, 2.0, 0.2, 0.2, 0.4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TrapBlendProfile p(r.D, r.A, r.vs, r.ve, r.vmax);
    const double T = p.getDuration();
    EXPECT_NEAR(p.getPos(T), r.D, 1e-12);
    EXPECT_NEAR(p.getVel(T), r.ve, 1e-12);
    EXPECT_EQ(p.getVel(0.0), r.vs);
    // These are the times where one phase hands over to the next. The two samples are 2e-9 s
    // apart, so at these speeds and accelerations an unbroken curve changes by less than the 1e-8
    // allowed, while a jump would exceed it.
    for (double t : {p.getT1(), p.getT2()}) {
      EXPECT_NEAR(p.getPos(t - 1e-9), p.getPos(t + 1e-9), 1e-8);
      EXPECT_NEAR(p.getVel(t - 1e-9), p.getVel(t + 1e-9), 1e-8);
    }
    double peak = 0.0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, p.getVel(T * i / 100));
    // An end speed may lie above vmax in principle, so the bound is the largest of the three.
    EXPECT_LE(peak, std::max(r.vmax, std::max(r.vs, r.ve)) + 1e-12);
    // Past the end: the end speed, and the last phase's acceleration.
    EXPECT_NEAR(p.getPos(T + 1.0), r.D + r.ve, 1e-12);
    EXPECT_EQ(p.getAcc(T + 1.0), -r.A);
    // getTimeFromPos() must undo getPos(), at a quarter, half and nine tenths of the distance,
    // which fall in different phases.
    for (double s : {0.25 * r.D, 0.5 * r.D, 0.9 * r.D}) EXPECT_NEAR(p.getPos(p.getTimeFromPos(s)), s, 1e-9);
    // Beyond the distance the tool carries on at the end speed, so ve * 0.5 further takes half a
    // second more. With an end speed of zero that position equals the distance itself, and the
    // answer stays at T.
    EXPECT_NEAR(p.getTimeFromPos(r.D + r.ve * 0.5), r.ve > 0.0 ? T + 0.5 : T, 1e-9);
  }
  // Over 0.1 from rest at acceleration 1 the profile speeds up for sqrt(0.1), about 0.316 s, and
  // slows for as long. Its peak of 0.316 is below the limit of 1.0, so there is no cruise.
  EXPECT_DOUBLE_EQ(TrapBlendProfile(0.1, 1.0, 0.0, 0.0, 1.0).getDuration(), 2.0 * std::sqrt(0.1));
}

// The profile always ends at its distance: a remaining distance below
// 0.1 mm still gets its bump, and a distance too short for the speed change
// is one steeper ramp over exactly that distance, which meetsLimits()
// reports. (A profile that stops short makes the tool jump where the next
// part begins.)
TEST(TrapBlendProfile, EndsAtItsDistanceAndReportsWhatBreaksTheLimits) {
  struct Row {
    const char* name;
    double D, A, vs, ve, vmax;
    // The speed change alone needs |ve^2 - vs^2| / (2 A): 0.5^2 / 2 = 0.125 from rest to 0.5,
    // which the fourth row has exactly. With 0.01 the fifth row is too short, and so is the sixth,
    // which needs (0.25 - 0.01) / 2 = 0.12. Rest to rest with a limit of 0 cannot move at all.
    bool meets;
  };
  const Row rows[] = {
      {"cruise over 50 um", 5e-5, 1.0, 0.2, 0.2, 0.2, true},
      {"bump over 50 um past the speed change", 0.005 + 5e-5, 1.0, 0.0, 0.1, 0.1, true},
      {"rest to rest under the limit", 0.05, 1.2, 0.0, 0.0, 0.25, true},
      {"speed change using the distance exactly", 0.125, 1.0, 0.0, 0.5, 1.0, true},
      {"too short to speed up", 0.01, 1.0, 0.0, 0.5, 1.0, false},
      {"too short to slow down", 0.01, 1.0, 0.5, 0.1, 1.0, false},
      {"rest to rest without a speed limit", 0.05, 1.2, 0.0, 0.0, 0.0, false},
      {"a speed change without acceleration", 0.01, 0.0, 0.1, 0.2, 1.0, false},
      // The bump's root equation is then linear (a = 0): its root is the
      // cruise time, where the two-root formula would give -1 and a
      // negative duration.
      {"a cruise without acceleration", 0.1, 0.0, 0.2, 0.2, 0.2, true},
      {"no distance, no speed change", 0.0, 1.0, 0.2, 0.2, 0.2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TrapBlendProfile p(r.D, r.A, r.vs, r.ve, r.vmax);
    EXPECT_EQ(p.meetsLimits(), r.meets);
    // A profile that breaks the limits would fail the bounds below by design. One such ramp is
    // checked by its numbers at the end of the test.
    if (!r.meets) continue;
    const double T = p.getDuration();
    EXPECT_NEAR(p.getPos(T), r.D, 1e-15);
    EXPECT_NEAR(p.getVel(T), r.ve, 1e-12);
    for (int i = 0; i <= 100; ++i) {
      // For the row with zero acceleration this bound is exactly 0, so the cruise may not show
      // even a tiny acceleration.
      EXPECT_LE(std::fabs(p.getAcc(T * i / 100)), r.A * (1 + 1e-12));
      EXPECT_LE(p.getVel(T * i / 100), std::max({r.vmax, r.vs, r.ve}) * (1 + 1e-12));
    }
  }
  const TrapBlendProfile cruise(0.1, 0.0, 0.2, 0.2, 0.2);
  // A pure cruise: 0.1 at 0.2 takes 0.5 s, and half the distance half of that.
  EXPECT_DOUBLE_EQ(cruise.getDuration(), 0.5);
  EXPECT_DOUBLE_EQ(cruise.getTimeFromPos(0.05), 0.25);
  // The too-short ramp still ends at its distance and end speed.
  const TrapBlendProfile ramp(0.01, 1.0, 0.0, 0.5, 1.0);
  // The ramp from 0 to 0.5 has a mean speed of 0.25, so 0.01 takes 0.04 s. The acceleration is
  // then 0.5 / 0.04 = 12.5, far over the 1.0 asked for, and that is what makes meetsLimits()
  // false.
  EXPECT_DOUBLE_EQ(ramp.getDuration(), 0.04);
  EXPECT_DOUBLE_EQ(ramp.getPos(0.04), 0.01);
  EXPECT_DOUBLE_EQ(ramp.getVel(0.04), 0.5);
  EXPECT_DOUBLE_EQ(ramp.getAcc(0.02), 12.5);
}

TEST(TrapBlendProfile, NotANumberIsAScriptErrorNotTheEndOfTheProcess) {
  const double nan = std::nan("");
  const Vector3d p0(0.3, 0.1, 0.4), corner(0.35, 0.1, 0.4), end(0.35, 0.15, 0.4);
  const Vector6d v1(0.2, 0, 0, 0, 0, 0), v2(0, 0.2, 0, 0, 0, 0);
  struct Row {
    const char* name;
    // The constructors are wrapped in functions so that they run inside the try block. Called
    // while the table is being built, they would throw before any row is entered.
    std::function<void()> build;
  };
  const Row rows[] = {
      {"distance", [&] { TrapBlendProfile(nan, 1.0, 0.0, 0.0, 1.0); }},
      {"acceleration", [&] { TrapBlendProfile(0.1, nan, 0.0, 0.0, 1.0); }},
      // Out of the blend constructor, through the planning.
      {"blend acceleration",
       [&] {
         // The NaN stands in the place of the acceleration limit, the rest of the corner being
         // ordinary. The expected text still names the profile, so the exception has to come
         // through the blend's constructor unchanged.
         CartCircularBlendTrajectory(Vector6d(p0[0], p0[1], p0[2], 0, 0, 0), Vector6d(end[0], end[1], end[2], 0, 0, 0),
                                     v1, v2, 0.25, 1.0, nan, corner, 0.1, 0.0);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    try {
      // Ordered comparisons with NaN are false, so a plain range check could let it pass. Building
      // without an exception therefore counts as a failure, and an exception of another type is
      // not caught here and fails the test as well.
      r.build();
      ADD_FAILURE() << "no exception";
    } catch (const runtime_exception::runtimeErrorUnknownProblemException& e) {
      EXPECT_NE(std::string(e.what()).find("TrapBlendProfile::init() insufficient acceleration"), std::string::npos)
          << e.what();
    }
  }
}

// ---- Circular Cartesian blend -------------------------------------------------

struct Corner {
  // links is declared first because the initialisers of p0 and rot use it. Despite its name rot
  // holds a whole pose; its elements 3 to 5 are the rotation vector that pose() joins to a new
  // position. Blends whose two ends both come from pose() therefore do not turn.
  kinematics::Links links = armLinks();
  Vector3d p0 = kinematics::forwardKinematicsPosition(kHome, Transform3d(), links);
  Vector6d rot = kinematics::forwardKinematicsPose(kHome, Transform3d(), links);
  Vector6d pose(const Vector3d& p) const { return Vector6d(p[0], p[1], p[2], rot[3], rot[4], rot[5]); }
  static Vector6d vel(double x, double y, double z) { return Vector6d(x, y, z, 0, 0, 0); }
};

TEST(CartCircularBlendTrajectory, TurnsThroughAnArcThatJoinsBothLines) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  // The trailing arguments are, as the tests here use them, the linear speed limit 0.25, the
  // angular speed limit 1.0, the acceleration limit 1.2, the corner point, and last the required
  // duration, where 0.0 asks for the fastest blend.
  CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0), 0.25,
                                    1.0, 1.2, corner, 0.1, 0.0);
  EXPECT_NEAR(blend.getCornerAngle(), M_PI / 2, 1e-12);
  EXPECT_TRUE(blend.meetsLimits());
  ASSERT_FALSE(blend.hasNoArc());
  EXPECT_TRUE(blend.getArcPart().getPath().holds<trajectory::CircularPositionPath>());
  const double D = blend.getDuration();
  EXPECT_TRUE(blend.getPose(0.0).translation.isClose(c.p0, 1e-12));
  EXPECT_TRUE(blend.getPose(D).translation.isClose(end, 1e-9));
  // The path is continuous where the parts meet.
  for (double t : {blend.getFirstPart().getDuration(), blend.getArcStartTime() + blend.getArcTime()})
    EXPECT_TRUE(blend.getPose(t - 1e-7).translation.isClose(blend.getPose(t + 1e-7).translation, 1e-6));
  // A length beyond the end of the path is answered with the blend's duration and not
  // extrapolated.
  EXPECT_NEAR(blend.getTimeFromPathLength(blend.getPathLength() + 1.0), D, 1e-12);
  // The tolerance of 0.0 is meant: for a length inside the first line the blend must return that
  // part's own answer, bit for bit.
  EXPECT_NEAR(blend.getTimeFromPathLength(0.5 * blend.getFirstPart().getLength()),
              blend.getFirstPart().getProfile().get().getTimeFromPos(0.5 * blend.getFirstPart().getLength()), 0.0);

  // Stepping follows the poses; the step over the end uses only what is left.
  JointSetpoint sp = setpointAt(kHome);
  double consumed = 0.0;
  while (blend.getTime() < D) {
    const trajectory::BlendStepResult r = blend.step(0.004, sp, Transform3d(), c.links);
    consumed += r.consumedTime;
    sp = r.setpoint;
    EXPECT_EQ(sp.targetCode, CartCircularBlendTrajectory::kOrigin);
    const Vector3d at = kinematics::forwardKinematicsPosition(sp.positions, Transform3d(), c.links);
    // The joints are turned back into a tool position and compared with the pose at the blend's
    // new time after each step, so a drift that built up over the steps would be caught where it
    // starts.
    ASSERT_TRUE(at.isClose(blend.getPose(blend.getTime()).translation, 1e-8));
  }
  EXPECT_NEAR(consumed, D, 1e-12);
  EXPECT_EQ(blend.step(0.004, sp, Transform3d(), c.links).consumedTime, 0.0);
}

TEST(CartCircularBlendTrajectory, CollinearMovesBridgeInAStraightLineAtConstantSpeed) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0.05, 0, 0);
  const CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0.2, 0, 0),
                                          0.25, 1.0, 1.2, corner, 0.1, 0.0);
  // The corner angle is measured between the two legs as seen from the corner, so going straight
  // on is pi and not 0.
  EXPECT_NEAR(blend.getCornerAngle(), M_PI, 1e-12);
  ASSERT_FALSE(blend.hasNoArc());
  EXPECT_TRUE(blend.getArcPart().getPath().holds<trajectory::LinePositionPath>());
  const double s = blend.getBlendDistance(), v = blend.getBlendSpeed();
  ASSERT_GT(v, 0.0);
  // The middle part runs from s before the corner to s after it, so it is 2 s long, and at
  // constant speed v it takes 2 s / v.
  EXPECT_NEAR(blend.getArcTime(), 2.0 * s / v, 1e-9);
  // The second argument of candidateTime() is the square of the blend speed. Fed with the chosen
  // distance and speed it must give back the duration of the finished blend.
  EXPECT_NEAR(blend.candidateTime(s, v * v), blend.getDuration(), 1e-9);
}

TEST(CartCircularBlendTrajectory, WithoutAFeasibleCandidateTheToolStopsAtTheCorner) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.001, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.001, 0);
  // Far too fast for the speed limit over a millimetre.
  const CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(end), Corner::vel(1.0, 0, 0), Corner::vel(0, 1.0, 0),
                                          0.25, 1.0, 0.1, corner, 0.1, 0.0);
  // Nor can it stop there at 0.1 m/s^2: the blend says it breaks the limits
  // (the builder runs the moves one after the other instead).
  EXPECT_FALSE(blend.meetsLimits());
  EXPECT_TRUE(blend.hasNoArc());
  EXPECT_EQ(blend.getBlendSpeed(), 0.0);
  EXPECT_EQ(blend.getArcTime(), 0.0);
  // Without an arc there are two lines that meet at the corner, so the time is the sum of both,
  // and the pose at the end of the first is the corner itself.
  EXPECT_DOUBLE_EQ(blend.getDuration(), blend.getFirstPart().getDuration() + blend.getLastPart().getDuration());
  const double t1 = blend.getFirstPart().getDuration();
  EXPECT_TRUE(blend.getPose(t1).translation.isClose(corner, 1e-15));
}

TEST(CartCircularBlendTrajectory, LongerRequiredDurationStretchesTheBlend) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  const CartCircularBlendTrajectory fastest(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0),
                                            0.25, 1.0, 1.2, corner, 0.1, 0.0);
  // The same corner is planned twice, the second time with one and a half times the fastest
  // duration as its required duration. The blend meets this by going round more slowly, within 2
  // %, and still ends at the same point.
  const double T = fastest.getDuration() * 1.5;
  const CartCircularBlendTrajectory slow(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0),
                                         0.25, 1.0, 1.2, corner, 0.1, T);
  EXPECT_LT(slow.getBlendSpeed(), fastest.getBlendSpeed());
  EXPECT_NEAR(slow.getDuration(), T, 0.02 * T);
  EXPECT_TRUE(slow.getPose(slow.getDuration()).translation.isClose(end, 1e-9));
}

TEST(CartCircularBlendTrajectory, RotationBoundsTheDurationUnlessItsLimitIsTiny) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  Vector6d turned = c.pose(end);
  // The end orientation is the home orientation followed by 0.5 rad about the tool's own z axis,
  // hence the multiplication from the right.
  const math::Rotation3d R = math::rotationVectorToMatrix(Vector3d(c.rot[3], c.rot[4], c.rot[5])) *
                             math::rotationVectorToMatrix(Vector3d(0, 0, 0.5));
  const Vector6d r = Transform3d(R, end).toPose();
  turned = r;
  auto make = [&](double omegaMax) {
    return CartCircularBlendTrajectory(c.pose(c.p0), turned, Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0), 0.25,
                                       omegaMax, 1.2, corner, 0.1, 0.0);
  };
  // At 0.001 rad/s the turn of 0.5 rad would take 500 s. The blend stays under 0.9 s, so a limit
  // this small is not applied to the duration.
  const CartCircularBlendTrajectory free = make(0.001);
  const CartCircularBlendTrajectory bound = make(0.5);  // 0.5 rad at 0.5 rad/s
  EXPECT_LT(free.getDuration(), 0.9);
  // Here the turn takes 0.5 / 0.5 = 1 s, longer than the translation needs, so the rotation sets
  // the duration.
  EXPECT_NEAR(bound.getDuration(), 1.0, 0.02);
  EXPECT_TRUE(bound.getPose(bound.getDuration()).rotation.isClose(R, 1e-9));
}

// The angular speed a step hands out is the rate of the orientation the
// blend commands: over a turn of 1.5 rad it matches the orientation's change
// between neighbouring times. (Built from the rate of the unnormalised
// interpolation polynomial instead, it would be short by the polynomial's
// length, about 7 % in the middle of this turn.)
TEST(CartCircularBlendTrajectory, AngularSpeedIsTheRateOfTheCommandedOrientation) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  const math::Rotation3d R0 = math::rotationVectorToMatrix(Vector3d(c.rot[3], c.rot[4], c.rot[5]));
  // The turn is about a tilted axis, so the three components of the angular speed are tested and
  // not z alone.
  const math::Rotation3d R1 = R0 * math::rotationVectorToMatrix(Vector3d(0.3, 0.2, 1.5));
  CartCircularBlendTrajectory blend(c.pose(c.p0), Transform3d(R1, end).toPose(), Corner::vel(0.2, 0, 0),
                                    Corner::vel(0, 0.2, 0), 0.25, 3.0, 1.2, corner, 0.1, 0.0);
  ASSERT_TRUE(blend.meetsLimits());
  const double D = blend.getDuration();
  JointSetpoint sp = setpointAt(kHome);
  const double h = 1e-4;
  double largestRelative = 0.0;
  // Running from 1 to 9 keeps t - h and t + h within the blend, so the difference quotient does
  // not reach over either end.
  for (int i = 1; i < 10; ++i) {
    const double t = D * i / 10.0;
    // The step length is whatever is missing to t, so that the setpoint and the two neighbouring
    // poses below belong to the same time.
    const trajectory::BlendStepResult r = blend.step(t - blend.getTime(), sp, Transform3d(), c.links);
    sp = r.setpoint;
    const Vector6d twist = kinematics::forwardVelocity(sp.positions, sp.speeds, Transform3d(), c.links);
    const math::Rotation3d Ra = blend.getPose(t - h).rotation, Rb = blend.getPose(t + h).rotation;
    // This is a central difference: the rotation from Ra to Rb, expressed in the base frame,
    // divided by the 2 h between them. It uses the commanded poses alone and is thus independent
    // of the joint speeds that give the twist.
    const Vector3d rate = math::rotationMatrixToRotationVector(Rb * Ra.transpose()) / (2 * h);
    const Vector3d omega(twist[3], twist[4], twist[5]);
    largestRelative = std::max(largestRelative, (omega - rate).norm() / rate.norm());
  }
  EXPECT_LT(largestRelative, 1e-6);
}

TEST(CalculateBlendTimeSearchableFunction3, ARealArcAtSpeedZeroTakesForever) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(corner + Vector3d(0, 0.05, 0)), Corner::vel(0.2, 0, 0),
                                          Corner::vel(0, 0.2, 0), 0.25, 1.0, 1.2, corner, 0.1, 0.0);
  trajectory::CalculateBlendTimeSearchableFunction3 f(&blend, 1.0);
  // Infinity still compares properly with finite times, so a search for the shortest time can pass
  // over this candidate; a NaN would upset its comparisons.
  EXPECT_EQ(f.evaluate(0.01), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isfinite(f.evaluate(1e-4)));
  trajectory::CalculateBlendTimeSearchableFunction1 f1(&blend, 1.0, 0.01);
  // The argument enters as its square, so -0.1 gives the same 0.01 as 0.1 would. The result is the
  // candidate's time less the 1.0 s asked for, which makes it zero where a candidate lasts exactly
  // that long.
  EXPECT_DOUBLE_EQ(f1.evaluate(-0.1), blend.candidateTime(0.01, 0.01) - 1.0);
}

TEST(CartCircularBlendTrajectory, RestingStartWaitsForTheRotationAndRefusesLengthQueries) {
  const Corner c;
  // From rest at the corner itself, turning by 0.5 rad at 0.5 rad/s.
  const Vector3d end = c.p0 + Vector3d(0, 0.05, 0);
  const math::Rotation3d R = math::rotationVectorToMatrix(Vector3d(c.rot[3], c.rot[4], c.rot[5])) *
                             math::rotationVectorToMatrix(Vector3d(0, 0, 0.5));
  // The start is also the corner and both speeds are zero, so the first line has no length and no
  // duration. The turn needs 0.5 / 0.5 = 1 s, more than the remaining line takes.
  const CartCircularBlendTrajectory blend(c.pose(c.p0), Transform3d(R, end).toPose(), Vector6d(), Vector6d(), 0.25,
                                          0.5, 1.2, c.p0, 0.1, 0.0);
  ASSERT_TRUE(blend.meetsLimits());
  EXPECT_EQ(blend.getFirstPart().getDuration(), 0.0);
  // The line from rest to rest moves at once under the blend's speed limit
  // (a triangle of 2 sqrt(0.05 / 1.2) s), never in one jump; the wait makes
  // up the rest of the turn's second while the tool rests at the end.
  const double line = blend.getLastPart().getDuration();
  // The peak speed is sqrt(0.05 * 1.2), about 0.245 m/s, just under the limit of 0.25, so the line
  // is a triangle of about 0.408 s and the wait about 0.592 s.
  EXPECT_NEAR(line, 2.0 * std::sqrt(0.05 / 1.2), 1e-12);
  EXPECT_NEAR(blend.getFirstWait(), 1.0 - line, 1e-9);
  EXPECT_NEAR(blend.getDuration(), 1.0, 1e-9);
  // From rest at 1.2 m/s^2 the tool covers half of 1.2 * 0.002^2 in 2 ms, so the bound is twice
  // the expected distance, while a jump to the end would miss it by far.
  EXPECT_TRUE(blend.getPose(0.002).translation.isClose(c.p0, 1.2 * 0.002 * 0.002));
  EXPECT_TRUE(blend.getPose(line).translation.isClose(end, 1e-12));
  // 0.9 s lies after the end of the line and before the end of the turn: the position is final
  // while the orientation still changes.
  EXPECT_TRUE(blend.getPose(0.9).translation.isClose(end, 1e-12));
  EXPECT_TRUE(blend.getPose(blend.getDuration()).rotation.isClose(R, 1e-9));
  try {
    (void)blend.getTimeFromPathLength(0.01);
    FAIL() << "no exception";
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    // The tool stands still for part of this blend, and one path length then belongs to many
    // times, so the query is refused with an exception and not answered.
    EXPECT_NE(std::string(e.what()).find("CartCircularBlendTrajectory::getTimeFromPathLength does not currently "
                                         "support rotationally dominant blends."),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
