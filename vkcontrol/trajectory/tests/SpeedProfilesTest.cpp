// Target-speed, six-axis target-speed, cruise and stop profiles: inversion of
// getPos, the forms each init chooses, the guards and the error texts.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "exceptions/RuntimeException.h"
#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/trajectory/CruiseVelProfile.h"
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

namespace {

using trajectory::CruiseVelProfile;
using trajectory::TargetLinearVelProfile;
using trajectory::TargetStopProfile;
using trajectory::TargetVelProfile;
using trajectory::VelocityProfile;

// getPos(getTimeFromPos(s)) == s over [0, D] and the time lies in the
// profile's window.
void expectInverts(const VelocityProfile& p, double D, double start, double end, const std::string& name) {
  // The 41 samples include both 0 and D, where a phase boundary or a zero speed makes inversion
  // hardest.
  for (int i = 0; i <= 40; ++i) {
    const double s = D * i / 40.0;
    const double t = p.getTimeFromPos(s);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next row.
    ASSERT_TRUE(std::isfinite(t)) << name << " s=" << s;
    EXPECT_NEAR(p.getPos(t), s, 1e-9) << name << " s=" << s;
    EXPECT_GE(t, start - 1e-12) << name << " s=" << s;
    EXPECT_LE(t, end + 1e-9) << name << " s=" << s;
  }
}

TEST(TargetVelProfile, TimeFromPosInvertsPosForEveryForm) {
  struct Row {
    const char* name;
    double D, A, vs, vt, t0;
  };
  const Row rows[] = {
      {"ramp up then cruise", 2.0, 1.0, 0.2, 1.0, 0.5},
      {"ramp down then cruise", 1.0, 2.0, 1.0, 0.5, 0.0},
      {"ends inside the ramp", 0.1, 1.0, 0.0, 1.0, 0.0},
      {"constant speed", 1.0, 1.0, 0.5, 0.5, 0.2},
      {"ramp ends at the distance", 0.5, 1.0, 0.0, 1.0, 0.0},
  };
  for (const Row& r : rows) {
    TargetVelProfile p;
    p.init(r.D, r.A, r.vs, r.vt, r.t0);
    // The distance is covered at t0 + tf; the duration is tf - t0.
    const double end = p.getTimeFromPos(r.D);
    EXPECT_NEAR(p.getPos(end), r.D, 1e-12) << r.name;
    EXPECT_NEAR(p.getDuration(), end - 2.0 * r.t0, 1e-12) << r.name;
    EXPECT_EQ(p.getPos(r.t0), 0.0) << r.name;
    // Before its start the profile reports the start speed, not 0.
    EXPECT_EQ(p.getVel(r.t0 - 1.0), r.vs) << r.name;
    EXPECT_EQ(p.getProfileOrder(), 1);
    expectInverts(p, r.D, r.t0, end, r.name);
  }
  // The distance ends inside the ramp: the target speed is never reached.
  TargetVelProfile inRamp;
  // From rest at acceleration 1, covering 0.1 takes sqrt(2 * 0.1) = 0.447 s and ends at speed
  // 0.447. A full ramp to speed 1 would need a distance of 0.5.
  inRamp.init(0.1, 1.0, 0.0, 1.0, 0.0);
  EXPECT_EQ(inRamp.getRampEndTime(), inRamp.getDuration());
  EXPECT_NEAR(inRamp.getVel(inRamp.getDuration() - 1e-9), std::sqrt(0.2), 1e-8);
  EXPECT_LT(inRamp.getVel(inRamp.getDuration() - 1e-9), 1.0);
  // At its end and past it the profile goes on at the speed it reached: a
  // step evaluated there must not jump to the target speed.
  EXPECT_NEAR(inRamp.getVel(inRamp.getDuration()), std::sqrt(0.2), 1e-8);
  EXPECT_NEAR(inRamp.getVel(inRamp.getDuration() + 0.01), std::sqrt(0.2), 1e-8);
  EXPECT_NEAR(inRamp.getPos(inRamp.getDuration() + 0.01), 0.1 + 0.01 * std::sqrt(0.2), 1e-9);
  // The requested speed is still reported even though the profile does not reach it.
  EXPECT_EQ(inRamp.getTargetSpeed(), 1.0);
  // Ramp and phases of the full form.
  TargetVelProfile full;
  full.init(2.0, 1.0, 0.2, 1.0, 0.5);
  // The ramp takes (1 - 0.2) / 1 = 0.8 s and starts at 0.5. The instant 1.3 already belongs to the
  // cruise, phase 1.
  EXPECT_DOUBLE_EQ(full.getRampEndTime(), 1.3);
  EXPECT_EQ(full.getAcc(0.9), 1.0);
  EXPECT_EQ(full.getPhase(0.9), 0);
  EXPECT_EQ(full.getPhase(1.3), 1);
  EXPECT_EQ(full.getVel(10.0), 1.0);
}

// Each row would lead to a division by zero or a near endless ramp: at speed 0 the distance is
// never covered, and with 1e-13 the ramp from 0.2 to 1 would last 8e12 s. The profile gets
// duration 0 instead, and its getters must stay finite before, at and after it.
TEST(TargetVelProfile, DegenerateInputsGiveAFiniteZeroProfile) {
  struct Row {
    const char* name;
    double D, A, vs, vt;
    double duration;
  };
  const Row rows[] = {
      {"at rest", 1.0, 1.0, 0.0, 0.0, 0.0},
      {"no distance", 0.0, 1.0, 0.0, 1.0, 0.0},
      {"no acceleration", 1.0, 0.0, 0.0, 1.0, 0.0},
      {"tiny acceleration", 1.0, 1e-13, 0.2, 1.0, 0.0},
  };
  for (const Row& r : rows) {
    TargetVelProfile p;
    p.init(r.D, r.A, r.vs, r.vt, 0.0);
    EXPECT_EQ(p.getDuration(), r.duration) << r.name;
    for (double t : {-1.0, 0.0, 0.5, 3.0}) {
      EXPECT_TRUE(std::isfinite(p.getPos(t))) << r.name << " t=" << t;
      EXPECT_TRUE(std::isfinite(p.getVel(t))) << r.name << " t=" << t;
    }
  }
}

// With a negative target speed the motion leads away from the positive distance. init refuses this
// instead of keeping a negative time.
TEST(TargetVelProfile, UnreachableDistanceThrows) {
  TargetVelProfile p;
  try {
    p.init(1.0, 1.0, 0.0, -1.0, 0.0);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(),
                 "TargetVelProfile::init - profile cruise time or final time is < 0 (t1 or t2 equals -1).");
  }
}

// The turn of a tool-speed profile from t0 to t1 is the rotation its
// angular speed makes over that time: against a fine integration of
// dR/dt = [w] R, over a ramp whose angular speed changes its axis, across
// the ramp's end and after it. With an angular speed of one direction it is
// the rotation vector of the angular way.
TEST(TargetLinearVelProfile, TheTurnBetweenTwoTimesIsTheRotationOfItsAngularSpeed) {
  TargetLinearVelProfile p;
  p.initTool(1.0, 1.2, math::Vector6d(0.05, 0, 0, 0.3, 0.0, -0.2), math::Vector6d(0, 0.1, 0, -0.18, -0.26, 0.29));
  const double T = p.getRampTime();
  // The angular change of about 0.73 at 1.2 gives a ramp of about 0.61 s, longer than the linear
  // one. The window from 0.1 to 0.3 below has to lie inside it, where the axis is still turning.
  ASSERT_GT(T, 0.4);
  const auto integrated = [&](double t0, double t1) {
    math::Rotation3d R = math::Rotation3d::identity();
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      // The speed is taken at the middle of each step, which cancels the first-order error of the
      // sum.
      const double t = t0 + (t1 - t0) * (i + 0.5) / n;
      const math::Vector6d w = p.getVel(t);
      // The new small turn is multiplied from the left, as dR/dt = [w] R demands. While the axis
      // changes, turns do not commute, so the other order would give another rotation.
      R = math::rotationVectorToMatrix(math::Vector3d(w[3], w[4], w[5]) * ((t1 - t0) / n)) * R;
    }
    return R;
  };
  // A very short step, a stretch inside the ramp, one across the ramp's end, and the whole ramp
  // with half a second after it.
  for (const auto& [t0, t1] : {std::pair{0.0, 0.002}, std::pair{0.1, 0.3}, std::pair{T - 0.001, T + 0.001},
                               std::pair{0.0, T + 0.5}}) {
    SCOPED_TRACE(testing::Message() << t0 << " to " << t1);
    // Equal rotations give the identity here, so the length of the rotation vector is the
    // remaining angle in radians.
    const math::Rotation3d diff = p.rotationBetween(t0, t1) * integrated(t0, t1).transpose();
    EXPECT_LT(math::rotationMatrixToRotationVector(diff).norm(), 1e-9);
  }
  // The times must be in order; a backward interval is refused.
  EXPECT_THROW(p.rotationBetween(0.2, 0.1), std::out_of_range);

  // Start and target angular speeds are parallel, so the axis stays fixed and turns simply add up.
  // The ramp lasts about 0.45 s, so 0.7 includes a part at constant speed.
  p.initTool(1.0, 1.0, math::Vector6d(0, 0, 0, 0.1, 0.2, 0.0), math::Vector6d(0, 0, 0, 0.3, 0.6, 0.0));
  const math::Vector6d d = p.getPos(0.7);
  const math::Rotation3d diff =
      p.rotationBetween(0.0, 0.7) * math::rotationVectorToMatrix(math::Vector3d(d[3], d[4], d[5])).transpose();
  EXPECT_LT(math::rotationMatrixToRotationVector(diff).norm(), 1e-12);
}

TEST(TargetLinearVelProfile, RampTimesAndTheInstantSwitch) {
  const math::Vector6d vs(0.0, 0.2, 0.0, 0.0, 0.0, 0.1);
  const math::Vector6d vt(1.0, -0.2, 0.5, 0.0, 0.0, 0.1);
  TargetLinearVelProfile p;
  p.initJoint(2.0, vs, vt);
  // The largest change is that of the first joint, 1.0 / 2.0 = 0.5 s. All six joints share this
  // ramp, so the others accelerate more gently.
  EXPECT_EQ(p.getRampTime(), 0.5);
  EXPECT_EQ(p.getVel(0.5), vt);
  EXPECT_EQ(p.getVel(0.25), (vs + vt) * 0.5);
  const math::Vector6d ramp = (vs + vt) * 0.25;  // mean speed times the ramp time
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(p.getPos(0.5 - 1e-12)[i], ramp[i], 1e-11);
    // One second after the ramp's end each joint has moved on by its target speed times 1 s.
    EXPECT_NEAR(p.getPos(1.5)[i], ramp[i] + vt[i], 1e-15);
  }
  EXPECT_EQ(p.getAcc(0.6), math::Vector6d());

  // Zero acceleration: the speeds switch at once.
  p.init(0.0, vs, vt);
  EXPECT_EQ(p.getRampTime(), 0.0);
  EXPECT_EQ(p.getVel(0.0), vt);
  EXPECT_EQ(p.getPos(2.0), vt * 2.0);

  // Tool speeds: the longer ramp of the two parts; a part without
  // acceleration whose speed changes makes the change instant.
  const math::Vector6d tool(0.3, 0.4, 0.0, 0.0, 0.0, 0.2);
  p.initTool(1.0, 0.1, math::Vector6d(), tool);
  // The linear part needs |(0.3, 0.4, 0)| / 1 = 0.5 s and the angular part 0.2 / 0.1 = 2 s; the
  // longer one counts for both.
  EXPECT_DOUBLE_EQ(p.getRampTime(), 2.0);
  p.initTool(1.0, 0.0, math::Vector6d(), tool);
  EXPECT_EQ(p.getRampTime(), 0.0);
  p.initTool(1.0, 0.0, math::Vector6d(), math::Vector6d(0.3, 0.4, 0.0, 0.0, 0.0, 0.0));
  // The angular acceleration is 0 here too, but the angular speed does not change, so only the
  // linear part decides: 0.5 / 1 = 0.5 s.
  EXPECT_DOUBLE_EQ(p.getRampTime(), 0.5);
  EXPECT_EQ(p.getRampDuration(), p.getRampTime());

  p.clear();
  EXPECT_EQ(p.getRampTime(), 0.0);
  EXPECT_EQ(p.getVel(1.0), math::Vector6d());
  struct Row {
    const char* text;
    std::function<void()> call;
  };
  // The profile has just been cleared, so this also shows that negative times are refused without
  // any motion set.
  const Row rows[] = {
      {"TargetLinearVelProfile::getPos - t < 0", [&] { p.getPos(-1e-9); }},
      {"TargetLinearVelProfile::getVel - t < 0", [&] { p.getVel(-1.0); }},
      {"TargetLinearVelProfile::getAcc - t < 0", [&] { p.getAcc(-1.0); }},
  };
  for (const Row& r : rows) {
    try {
      r.call();
      ADD_FAILURE() << r.text;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
  }
}

// Given both end positions, both end speeds and the time, init has to find the cruise speed and
// ramps that fit them.
TEST(CruiseVelProfile, JoinsTheStatesInTheGivenTime) {
  struct Row {
    const char* name;
    double ps, vs, pe, ve, T;
  };
  const Row rows[] = {
      {"from rest to rest", 0.0, 0.0, 1.0, 0.0, 2.0},
      {"moving start and end", 0.5, 0.3, 2.0, 0.8, 2.5},
      {"slow down and speed up again", 0.0, 1.0, 1.0, 1.0, 2.0},
      {"backwards", 1.0, -0.2, -1.0, 0.0, 3.0},
      {"nothing to do", 0.3, 0.0, 0.3, 0.0, 1.0},
      {"already at the mean speed", 0.0, 0.5, 1.0, 0.5, 2.0},
  };
  for (const Row& r : rows) {
    CruiseVelProfile p;
    p.init(r.ps, r.vs, r.pe, r.ve, r.T);
    EXPECT_EQ(p.getDuration(), r.T) << r.name;
    EXPECT_NEAR(p.getPos(0.0), r.ps, 1e-12) << r.name;
    EXPECT_NEAR(p.getVel(0.0), r.vs, 1e-12) << r.name;
    const double h = 1e-6;
    double prevPos = p.getPos(0.0);
    for (int i = 1; i <= 200; ++i) {
      const double t = r.T * i / 200.0;
      const double pos = p.getPos(t);
      ASSERT_TRUE(std::isfinite(pos)) << r.name << " t=" << t;
      // Continuous position and speed: no jumps between samples.
      EXPECT_NEAR(pos, prevPos, 0.01 * (std::fabs(p.getVel(t)) + 2.0)) << r.name << " t=" << t;
      // Over the short step h the speed may change only by about the ramp acceleration times h; a
      // jump at a phase boundary would exceed this.
      EXPECT_NEAR(p.getVel(t), p.getVel(t - h), 1e-5 + std::fabs(p.getRampAcceleration()) * 2 * h)
          << r.name << " t=" << t;
      prevPos = pos;
    }
    // Sampled just before the end, since from there on the motion is extrapolated.
    EXPECT_NEAR(p.getPos(r.T - 1e-12), r.pe, 1e-9) << r.name;
    EXPECT_NEAR(p.getVel(r.T - 1e-12), r.ve, 1e-9) << r.name;
    // One second past the end the position has moved on at the end speed for that second, for
    // example 2.0 + 0.8 = 2.8.
    EXPECT_EQ(p.getPos(r.T + 1.0), r.pe + r.ve) << r.name;
    // With no distance and no speed the position must stay exactly at the start throughout.
    if (r.ps == r.pe && r.vs == 0.0 && r.ve == 0.0) {
      for (double t : {0.1, 0.5, 0.9}) EXPECT_EQ(p.getPos(t * r.T), r.ps) << r.name;
    }
  }
  // The equal-speed case slows down to 0 and speeds up again.
  CruiseVelProfile dip;
  // At speed 1 the move would take 1 s but has 2. Slowing at -1 for 1 s covers 0.5, and speeding
  // up again covers the other 0.5. The cruise in between has no length, so the phases seen are 0
  // and 2.
  dip.init(0.0, 1.0, 1.0, 1.0, 2.0);
  EXPECT_NEAR(dip.getVel(1.0), 0.0, 1e-12);
  EXPECT_EQ(dip.getRampAcceleration(), -1.0);
  EXPECT_EQ(dip.getPhase(0.5), 0);
  EXPECT_EQ(dip.getPhase(1.5), 2);
}

TEST(CruiseVelProfile, RefusedStatesAndNoTimeFromPos) {
  struct Row {
    double ps, vs, pe, ve, T;
    int error;
  };
  // Error 0 is a negative time, 1 a start speed against the direction of travel and 2 such an end
  // speed. The sign is judged relative to the move: the backwards row above starts at -0.2 and is
  // accepted.
  const Row rows[] = {{0.0, 0.0, 1.0, 0.0, -1.0, 0}, {0.0, -0.1, 1.0, 0.0, 1.0, 1}, {0.0, 0.1, 1.0, -0.1, 1.0, 2}};
  for (const Row& r : rows) {
    try {
      CruiseVelProfile().init(r.ps, r.vs, r.pe, r.ve, r.T);
      ADD_FAILURE() << r.error;
    } catch (const runtime::RuntimeException& e) {
      EXPECT_EQ(e.getPayload(), "velocity_profile_error:6:" + std::to_string(r.error) + ":");
    }
  }
  CruiseVelProfile p;
  // A valid profile, so the exception can only come from the inversion.
  p.init(0.0, 0.0, 1.0, 0.0, 2.0);
  try {
    p.getTimeFromPos(0.5);
    ADD_FAILURE() << "no exception";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Unknown error: The velocity profile does not have getTimeFromPos() implemented.");
  }
}

TEST(TargetStopProfile, StopsExactlyAtTheDistanceAndInverts) {
  struct Row {
    const char* name;
    double D, b, vs, vt;
    // The ends of the ramp, the cruise and the stop, all counted from 0.
    double t1, t2, t3;
  };
  // Speeding up from 0.5 for tau and braking from the peak to rest must cover 1 in total: tau *
  // tau + tau + 0.125 = 1, so tau is about 0.56. The peak of 1.06 stays below the target speed of
  // 2.
  const double tau = -0.5 + std::sqrt(0.25 + 0.875);
  // In the first row the ramp covers 0.375 and the stop 0.5, which leaves 2.125 to cruise at speed
  // 1. In the second, braking at 1 would need 0.5 but only 0.3 is there, so the stop takes 2 * 0.3
  // / 1 = 0.6 s. In the last, a target speed of 0 does not prevent motion: the profile speeds up
  // for 1 s and brakes for 1 s.
  const Row rows[] = {
      {"ramp, cruise, stop", 3.0, 1.0, 0.5, 1.0, 0.5, 0.5 + 2.125, 3.625},
      {"too short: uniform stop", 0.3, 1.0, 1.0, 0.5, 0.0, 0.0, 0.6},
      {"accelerate, then stop", 1.0, 1.0, 0.5, 2.0, tau, tau, 0.5 + 2.0 * tau},
      {"zero target speed", 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 2.0},
      {"from rest to rest", 1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 2.0},
  };
  for (const Row& r : rows) {
    TargetStopProfile p;
    p.init(r.D, r.b, r.vs, r.vt);
    EXPECT_NEAR(p.getRampEndTime(), r.t1, 1e-12) << r.name;
    EXPECT_NEAR(p.getStopStartTime(), r.t2, 1e-12) << r.name;
    EXPECT_NEAR(p.getDuration(), r.t3, 1e-12) << r.name;
    EXPECT_NEAR(p.getPos(p.getDuration()), r.D, 1e-12) << r.name;
    EXPECT_NEAR(p.getVel(p.getDuration()), 0.0, 1e-12) << r.name;
    EXPECT_EQ(p.getVel(-1.0), r.vs) << r.name;
    // The speed falls to 0 at the distance, so tiny errors in position become large ones in time
    // there. The samples stop a billionth short, which with D = 1 and b = 1 is still about 4.5e-5
    // s before the end.
    expectInverts(p, r.D * (1 - 1e-9), 0.0, p.getDuration(), r.name);
    // Past the end of a stopped profile: its duration.
    EXPECT_EQ(p.getTimeFromPos(r.D + 1.0), p.getDuration()) << r.name;
  }
  // The uniform stop decelerates with one constant value from the start.
  TargetStopProfile uniform;
  uniform.init(0.3, 1.0, 1.0, 0.5);
  // This is 1.67, more than the given 1: when the room is too short, stopping at the distance
  // takes priority over the deceleration value.
  EXPECT_NEAR(uniform.getAcc(0.1), -1.0 / 0.6, 1e-12);
  EXPECT_NEAR(uniform.getAcc(0.5), -1.0 / 0.6, 1e-12);
}

TEST(TargetStopProfile, APhaseWithoutSpeedHasNoTime) {
  // A cruise at a speed below 1e-12 cannot be inverted.
  TargetStopProfile p;
  // Ramp and stop cover only about 5e-27 each, so 0.5 falls into the cruise, where the time would
  // be a division by 1e-13.
  p.init(1.0, 1.0, 0.0, 1e-13);
  try {
    p.getTimeFromPos(0.5);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TargetStopProfile::getTimeFromPos:t2 - unexpected values");
  }
}

TEST(TargetStopProfile, StretchMovesTheCruiseEndOnly) {
  TargetStopProfile p;
  p.init(3.0, 1.0, 0.5, 1.0);
  // Copied by value before the stretch, so that it can be compared afterwards.
  const TargetStopProfile::Phase phase3 = p.phase3();
  const double t1 = p.getRampEndTime();
  const double t2 = p.getStopStartTime();
  p.stretchToCruiseEnd(2.0 * t2);
  EXPECT_EQ(p.getStopStartTime(), 2.0 * t2);
  // The ramp is stretched by the same factor as the cruise end, here 2: its end moves from 0.5 to
  // 1.0, and c1 falls to half the start speed of 0.5.
  EXPECT_DOUBLE_EQ(p.getRampEndTime(), 2.0 * t1);
  EXPECT_DOUBLE_EQ(p.phase1().c1, 0.25);
  EXPECT_DOUBLE_EQ(p.phase1().c2, 0.25);
  EXPECT_EQ(p.phase3().c0, phase3.c0);
  EXPECT_EQ(p.phase3().c1, phase3.c1);
  // The duration keeps the value that init computed; the stretch does not update it.
  EXPECT_EQ(p.getDuration(), 3.625);
}

}  // namespace
