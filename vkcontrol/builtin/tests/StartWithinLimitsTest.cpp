// The look-ahead of a move started from a moving state: every stepped cycle
// within a_max T of speed change and a_max T^2 / 2 of position beyond the
// speed before (or a step with the new speed), the first measured from the
// arm's speed now; over at most the horizon, or the move's duration.

#include <gtest/gtest.h>

#include <limits>
#include <string>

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

// peakOf leaves out what ends before `from` (a move's entry blend), steps
// a move's last part from `fineFrom` on finer (a stop at the end shorter
// than the coarse steps, which they would average away), and finds the
// largest speed against the speed limits too.
TEST(AccelerationProbe, LeavesOutTheEntrySeesAShortStopAndFindsTheFastestSpeed) {
  const Vector6d aMax(40.0, 40.0, 40.0, 40.0, 40.0, 40.0);
  const Vector6d vMax(3.0, 3.0, 3.0, 3.0, 3.0, 3.0);
  const runtime::Setpoint rest = moving(0.0);
  const double D = 1.5;
  // Joint 0: 60 rad/s^2 over the first 10 ms; joint 3: 0.6 rad/s, braked
  // at 60 rad/s^2 over the last 10 ms.
  const auto move = [&]() {
    return [t = 0.0, D](double dt, runtime::Setpoint& sp) mutable {
      constexpr int kSub = 64;
      for (int i = 0; i < kSub; ++i) {
        const double h = dt / kSub;
        const double mid = t + h / 2;
        if (mid < 0.01) sp.speeds[0] += 60.0 * h;
        if (mid < 0.1) sp.speeds[3] += 6.0 * h;
        if (mid > D - 0.01) sp.speeds[3] -= 60.0 * h;
        t += h;
      }
    };
  };
  const AccelerationProbe::Peak all = AccelerationProbe::peakOf(rest, aMax, &vMax, D, move(), 0.0, D);
  EXPECT_GE(all.ratio, 60.0 / 40.0 * 0.3) << "the entry's spike, averaged over a coarse step";
  const AccelerationProbe::Peak coarse = AccelerationProbe::peakOf(rest, aMax, &vMax, D, move(), 0.02, D);
  EXPECT_LT(coarse.ratio, 1.0) << "the stop at the end averaged away";
  const AccelerationProbe::Peak fine = AccelerationProbe::peakOf(rest, aMax, &vMax, D, move(), 0.02, D - 0.01);
  EXPECT_NEAR(fine.ratio, 60.0 / 40.0, 1e-9);
  EXPECT_GT(fine.time, D - 0.01);
  EXPECT_NEAR(fine.speedRatio, 0.6 / 3.0, 1e-3);
  EXPECT_LE(fine.speedTime, D - 0.01 + 1e-12);
  EXPECT_EQ(AccelerationProbe::peakOf(rest, aMax, nullptr, D, move(), 0.02, D - 0.01).speedRatio, 0.0);
}

// A tool path whose speed goes from s0 at a / k^2 to v / k (the move
// stretched by k), and the joints it drives: joint 1's acceleration kappa s^2
// (its share of a tight arc at the path's speed s), joint 2's speed c s.
struct ArcModel {
  double s0, a, v, kappa, c, D;
  double k = 1.0;
  double t = 0.0;
  double speed(double at) const {
    const double target = v / k;
    const double acc = a / (k * k);
    return s0 <= target ? std::fmin(s0 + acc * at, target) : std::fmax(s0 - acc * at, target);
  }
  // The speed of the path stretched by `stretch` where the path as asked
  // is at the time `at`.
  double pathSpeed(double stretch, double at) const {
    ArcModel asked = *this;
    asked.k = 1.0;
    double x = 0.0;
    const int n = 4096;
    for (int i = 0; i < n; ++i) x += asked.speed((i + 0.5) * at / n) * at / n;
    const double target = v / stretch;
    const double acc = a / (stretch * stretch);
    return s0 <= target ? std::fmin(std::sqrt(s0 * s0 + 2.0 * acc * x), target)
                        : std::fmax(std::sqrt(std::fmax(0.0, s0 * s0 - 2.0 * acc * x)), target);
  }
  builtin::MoveStretch::Span plan(double stretch) {
    k = stretch;
    t = 0.0;
    builtin::MoveStretch::Span span;
    span.duration = D * k;
    return span;
  }
  void step(double dt, runtime::Setpoint& sp) {
    constexpr int kSub = 64;
    for (int i = 0; i < kSub; ++i) {
      const double h = dt / kSub;
      const double s = speed(t + h / 2);
      sp.speeds[1] += kappa * s * s * h;
      t += h;
    }
    sp.speeds[2] = c * speed(t);
  }
};

// The stretch that keeps the joints within 0.9 of a_max (and 0.85 of their
// speed limit), without slowing them much below it: from rest, and from a
// moving start (the path leaving at its start speed whatever the stretch);
// a start too fast for the arc ahead is told by a peak above a_max; a move
// that fits is left as it is.
TEST(MoveStretch, SlowsAMoveUntilItsJointsFitTheirLimits) {
  const Vector6d aMax(40.0, 40.0, 40.0, 40.0, 40.0, 40.0);
  const Vector6d vMax(3.0, 3.0, 3.0, 3.0, 3.0, 3.0);
  struct Case {
    const char* what;
    double s0, kappa, c;
    bool speeds;
    bool fits;
  };
  // The path runs at 1 m/s: kappa 80 asks twice a_max, c 6 twice the speed
  // limit.
  const Case cases[] = {
      {"fits already", 0.0, 20.0, 1.0, false, true},
      {"from rest, its acceleration", 0.0, 80.0, 0.0, false, true},
      {"from rest, its speed", 0.0, 0.0, 6.0, true, true},
      {"from a moving start, its acceleration", 0.4, 80.0, 0.0, false, true},
      {"from a moving start, its speed", 0.4, 0.0, 6.0, true, true},
      {"from a start too fast for the arc", 0.8, 80.0, 0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArcModel model{c.s0, 4.0, 1.0, c.kappa, c.c, 1.0};
    runtime::Setpoint start = moving(0.0);
    start.speeds[2] = c.c * c.s0;
    const builtin::MoveStretch fit = builtin::MoveStretch::fit(
        start, aMax, 0.9, c.speeds ? &vMax : nullptr, 0.85, c.s0 > 0.0, [&](double k) { return model.plan(k); },
        [&](double dt, runtime::Setpoint& sp) { model.step(dt, sp); },
        [&](double k, double t) { return model.pathSpeed(k, t); });
    EXPECT_EQ(model.k, fit.k) << "left planned with the stretch found";
    // The plan left, probed afresh.
    model.plan(fit.k);
    const AccelerationProbe::Peak after = AccelerationProbe::peakOf(
        start, aMax, &vMax, model.D * fit.k, [&](double dt, runtime::Setpoint& sp) { model.step(dt, sp); }, 0.0,
        model.D * fit.k);
    if (std::string(c.what) == "fits already") {
      EXPECT_EQ(fit.k, 1.0);
    } else if (!c.fits) {
      EXPECT_GT(fit.peak, 1.0);
    } else if (c.speeds) {
      EXPECT_LE(after.speedRatio, 0.85 * (1.0 + 1e-9));
      EXPECT_GT(after.speedRatio, 0.8);
    } else {
      EXPECT_LE(after.ratio, 0.9 * (1.0 + 1e-3));
      EXPECT_GT(after.ratio, 0.8);
      EXPECT_LE(fit.peak, 0.9 * (1.0 + 1e-3));
    }
  }
}

}  // namespace
