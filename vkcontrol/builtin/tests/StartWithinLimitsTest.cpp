// The look-ahead of a move started from a moving state: every stepped cycle
// within a_max T of speed change and a_max T^2 / 2 of position beyond the
// speed before (or a step with the new speed), the first measured from the
// arm's speed now; over at most the horizon, or the move's duration.

#include <gtest/gtest.h>

#include <limits>

#include "vkcontrol/builtin/StartWithinLimits.h"

namespace {

using builtin::AccelerationProbe;
using builtin::StartLookAhead;
using math::Vector6d;

constexpr double T = StartLookAhead::kCycle;

runtime::Setpoint moving(double speed) {
  runtime::Setpoint sp;
  sp.positions = math::Q(Vector6d(0.1, -1.0, 1.0, 0.0, 0.5, 0.0));
  sp.speeds = Vector6d(speed, 0.0, 0.0, 0.0, 0.0, 0.0);
  return sp;
}

// A joint 0 that changes its speed by `change` every cycle, moving by the
// mean of its two speeds (or by the new one with `newSpeedStep`).
auto ramp(double change, bool newSpeedStep = false) {
  return [change, newSpeedStep](double dt, runtime::Setpoint& sp) {
    const double before = sp.speeds[0];
    sp.speeds[0] = before + change;
    const double step = newSpeedStep ? sp.speeds[0] * dt : (before + sp.speeds[0]) / 2.0 * dt;
    sp.positions = sp.positions + Vector6d(step, 0.0, 0.0, 0.0, 0.0, 0.0);
  };
}

TEST(StartLookAhead, EachCycleIsHeldToTheJointsAccelerationLimit) {
  const Vector6d aMax(40.0, 40.0, 40.0, 40.0, 40.0, 40.0);
  struct Case {
    const char* what;
    double change;
    bool newSpeedStep;
    bool within;
  };
  const Case cases[] = {
      {"at the limit, by the mean speed", 40.0 * T, false, true},
      {"just above the limit", 40.0 * T * 1.001, false, false},
      {"slowing at the limit", -40.0 * T, false, true},
      {"a step with the new speed", 0.05, true, true},
  };
  for (const Case& c : cases) {
    StartLookAhead look(moving(1.0), aMax);
    EXPECT_EQ(look.run(0.05, ramp(c.change, c.newSpeedStep)), c.within) << c.what;
  }
  // A position step off both speeds (a jump), and a speed that is not a
  // number, are refused.
  StartLookAhead jump(moving(1.0), aMax);
  EXPECT_FALSE(jump.run(0.05, [](double, runtime::Setpoint& sp) {
    sp.positions = sp.positions + Vector6d(1e-3, 0.0, 0.0, 0.0, 0.0, 0.0);
  }));
  StartLookAhead nan(moving(1.0), aMax);
  EXPECT_FALSE(nan.run(0.05, [](double, runtime::Setpoint& sp) {
    sp.speeds[3] = std::numeric_limits<double>::quiet_NaN();
  }));
}

TEST(StartLookAhead, LooksAtMostOverTheHorizonOrTheMovesDuration) {
  const Vector6d aMax(40.0, 40.0, 40.0, 40.0, 40.0, 40.0);
  for (const auto& [duration, cycles] : {std::pair{1.0, 50}, std::pair{0.007, 4}, std::pair{0.0, 0}}) {
    int steps = 0;
    StartLookAhead look(moving(0.0), aMax);
    EXPECT_TRUE(look.run(duration, [&](double dt, runtime::Setpoint&) {
      ++steps;
      EXPECT_LE(dt, T + 1e-15);
    }));
    EXPECT_EQ(steps, cycles) << duration;
  }
}

// A joint whose acceleration at motion time t is accel(t), stepped exactly
// (its speed the integral, by the trapezoid rule over fine sub-steps).
template <class Accel>
auto accelerating(unsigned joint, Accel accel) {
  return [joint, accel, t = 0.0](double dt, runtime::Setpoint& sp) mutable {
    constexpr int kSub = 64;
    for (int i = 0; i < kSub; ++i) {
      const double h = dt / kSub;
      sp.speeds[joint] += (accel(t) + accel(t + h)) / 2.0 * h;
      t += h;
    }
  };
}

TEST(AccelerationProbe, FindsTheLargestAccelerationOfAMoveToItsJointsLimit) {
  const Vector6d aMax(40.0, 40.0, 20.0, 40.0, 40.0, 40.0);
  const runtime::Setpoint rest = moving(0.0);
  // A constant acceleration, on a joint with a lower limit.
  EXPECT_NEAR(AccelerationProbe::peakRatio(rest, aMax, 0.3, accelerating(2, [](double) { return -15.0; })), 0.75,
              1e-12);
  // A ramp to 50 rad/s^2 at the end of a 0.3 s move: the probe's steps are
  // several cycles long, and the ramp is carried on to the end of the last.
  const double ramped = AccelerationProbe::peakRatio(rest, aMax, 0.3, accelerating(0, [](double t) {
                                                       return 50.0 * t / 0.3;
                                                     }));
  EXPECT_NEAR(ramped, 1.25, 1e-9);
  // A step of the acceleration (a profile's switch from speeding up to
  // slowing down) is not carried on as a ramp: the largest is its own, or,
  // where the switch falls inside a probe step, at most half the change of
  // the mean from that step to the next above it.
  const double switched = AccelerationProbe::peakRatio(rest, aMax, 0.3, accelerating(1, [](double t) {
                                                         return t < 0.15 ? 30.0 : -30.0;
                                                       }));
  EXPECT_GE(switched, 0.75 - 1e-12);
  EXPECT_LT(switched, 0.76);
  // A long move is stepped in at most kMaxSteps steps.
  int steps = 0;
  AccelerationProbe::peakRatio(rest, aMax, 20.0, [&](double, runtime::Setpoint&) { ++steps; });
  EXPECT_EQ(steps, AccelerationProbe::kMaxSteps);
  // No move, and a speed that is not a number.
  EXPECT_EQ(AccelerationProbe::peakRatio(rest, aMax, 0.0, accelerating(0, [](double) { return 99.0; })), 0.0);
  EXPECT_EQ(AccelerationProbe::peakRatio(rest, aMax, 0.1,
                                         [](double, runtime::Setpoint& sp) {
                                           sp.speeds[4] = std::numeric_limits<double>::quiet_NaN();
                                         }),
            std::numeric_limits<double>::infinity());
}

}  // namespace
