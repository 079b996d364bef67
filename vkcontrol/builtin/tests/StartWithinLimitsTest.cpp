// The look-ahead of a move started from a moving state: every stepped cycle
// within a_max T of speed change and a_max T^2 / 2 of position beyond the
// speed before (or a step with the new speed), the first measured from the
// arm's speed now; over at most the horizon, or the move's duration.

#include <gtest/gtest.h>

#include <limits>

#include "vkcontrol/builtin/StartWithinLimits.h"

namespace {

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

}  // namespace
