// The configured power limit met by a ramp of the time scale, cycle by cycle
// through the torque and power search: a shoulder move whose plan runs into
// a low limit, and a joint moving at constant speed whose power is above the
// limit at once. Each cycle's speeds are the plan's at the scale found, the
// power is the arm's by its inverse dynamics (the accelerations those speeds
// ask for included).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Vector6d;
using safety::ComplianceResult;

constexpr double kDt = 0.002;
constexpr double kMaxAcceleration = 40.0;
// The largest fall of the scale in one cycle while the arm moves.
constexpr double kLargestFall = 0.02;
constexpr double kRounding = 1e-9;
// The power the search computes (from its torque polynomial) and the one
// here (from the torques themselves) agree to this share of the limit.
constexpr double kPowerRounding = 1e-6;

// Joints with acceleration limits, and torque limits far above what the
// moves here ask for.
class JointsWithAccelerations : public cfgtest::FakeJointConf {
 public:
  JointsWithAccelerations() {
    for (int i = 0; i < 6; ++i) joints[i].torque_max = 1e4;
  }
  Vector6d getJointAccelerationLimits() const override {
    return Vector6d(kMaxAcceleration, kMaxAcceleration, kMaxAcceleration, kMaxAcceleration, kMaxAcceleration,
                    kMaxAcceleration);
  }
};

struct ConfiguredPower : safety::SafetyLimitsH5 {
  ConfiguredPower(const safety::SafetyLimitsH5& limits, double power) : SafetyLimitsH5(limits), power(power) {}
  double getMaxPower() const override { return power; }
  double power;
};

// A joint move planned in its own time: the acceleration ramps to a = 12 in
// 15 ms (jerk limited), holds, turns to -a around the middle and ramps back
// to 0, so the joint is at rest again at the end.
struct ShoulderPlan {
  static constexpr double a = 12.0;
  static constexpr double ramp = 0.015;
  static constexpr double half = 0.2;
  static double accelerationAt(double t) {
    const double points[6][2] = {{0.0, 0.0},          {ramp, a},          {half - ramp, a},
                                 {half + ramp, -a},   {2 * half - ramp, -a}, {2 * half, 0.0}};
    if (t <= 0.0 || t >= 2 * half) return 0.0;
    for (int k = 1; k < 6; ++k) {
      if (t <= points[k][0]) {
        const double f = (t - points[k - 1][0]) / (points[k][0] - points[k - 1][0]);
        return points[k - 1][1] + f * (points[k][1] - points[k - 1][1]);
      }
    }
    return 0.0;
  }
  // Advances the plan's position and speed of the joint by dt of its time.
  void advance(double dt) {
    constexpr int kSteps = 20;
    const double h = dt / kSteps;
    for (int k = 0; k < kSteps; ++k) {
      const double mid = accelerationAt(time + 0.5 * h);
      position += speed * h + 0.5 * mid * h * h;
      speed += mid * h;
      time += h;
    }
  }
  bool done() const { return time >= 2 * half; }
  double time = 0.0;
  double position = 0.0;
  double speed = 0.0;
};

class PowerScaleRamp : public ::testing::Test {
 protected:
  PowerScaleRamp()
      : links(arm.links()),
        spheres(checkstest::threeSpheres()),
        state(&spheres, &links, 0.09),
        calculator(&joints, configuration::PayloadData(), Vector6d(), arm.dynamics.get(), false,
                   dev::safetymode::SafetyStatus(), checkstest::noLoadParameters(), tables, std::nullopt) {
    safety::initDefaultLimits(tables);
    // The torque band spans the joints' whole torque range.
    load.margins.fill(2.0);
    limits.setMaxJointSpeed({3.0, 3.0, 3.0, 3.0, 3.0, 3.0});
  }

  std::unique_ptr<safety::TrajectoryLimiterH5> freshLimiter() {
    return std::make_unique<safety::TrajectoryLimiterH5>(arm.dynamics.get(),
                                                         safety::PowerModelParameters{0.5, 1e6, 0.0, 1}, &joints,
                                                         &arm.link, &state, arm.model.get(), nullptr, settings, nullptr);
  }

  // The scale of one cycle: the target at the plan's positions and speeds
  // (time scale 1), reached from the last commanded ones.
  double scaleOf(safety::TrajectoryLimiterH5& limiter, const Q& q, const Vector6d& qd, const Vector6d& qdd, const Q& commandedQ, const Vector6d& w,
                 double s, double maxPower, const ComplianceResult& r = ComplianceResult()) {
    safety::TrajectoryTarget target;
    target.positions = q;
    target.scalableSpeeds = qd;
    target.accelerations = qdd;
    readings.commandedPositions = commandedQ;
    readings.commandedSpeeds = w;
    const ConfiguredPower configured(limits, maxPower);
    return limiter
        .computeTorqueAndPowerScale(target, r, ComplianceResult(), readings, configured, settings,
                                    std::nullopt, load, calculator, tables, s)
        .getScale();
  }

  // The mechanical power of commanded speeds v at q, reached from w in one
  // cycle.
  double powerOf(const Q& q, const Vector6d& v, const Vector6d& w) {
    const Vector6d t = arm.dynamics->getTorques(q, v, (v - w) * (1.0 / kDt), configuration::PayloadData(),
                                                Vector6d(), true, true);
    double p = 0.0;
    for (int i = 0; i < 6; ++i) p += std::fabs(t[i] * v[i]);
    return p;
  }

  kintest::TestArm arm;
  JointsWithAccelerations joints;
  kinematics::CalibLinks links;
  safety::SafetySpheres spheres;
  safety::SafetyKinematicState state;
  safety::ComplianceSettings settings;
  safety::LoadParameterTables tables;
  safety::TorqueOverloadCalculatorH5 calculator;
  safety::SafetyLimitsH5 limits{"test", nullptr, false};
  safety::DeviceReadings readings;
  safety::LoadParameterSet load;
};

// The upper arm near the horizontal and the forearm stretched: gravity
// holds most of the shoulder's torque.
const Vector6d kStart(0.3, -0.25, 0.1, -0.7, 1.2, 0.4);

Q shoulderAt(double offset) {
  Vector6d q = kStart;
  q[1] += offset;
  return Q(q);
}

Vector6d shoulderSpeed(double v) { return Vector6d(0.0, v, 0.0, 0.0, 0.0, 0.0); }

// The shoulder move under limits from a small share of its power at full
// speed to more than half of it: every cycle within the joints' acceleration
// limit and the power limit, the scale falling by no more than 0.02 a cycle
// (it may start low while the arm is still at rest), the shoulder's speed
// turning from rising to falling at most twice (no saw), and the move ends.
TEST_F(PowerScaleRamp, AMoveRunsIntoALowLimitSmoothly) {
  // The shoulder lifts the arm: it moves the way its torque at rest turns.
  const double holding = arm.dynamics->getTorques(shoulderAt(0.0), Vector6d(), Vector6d(),
                                                  configuration::PayloadData(), Vector6d(), true, true)[1];
  ASSERT_GT(std::fabs(holding), 10.0);
  const double sign = holding > 0.0 ? 1.0 : -1.0;
  const auto at = [&](double offset) { return shoulderAt(sign * offset); };
  const auto speedOf = [&](double v) { return shoulderSpeed(sign * v); };
  double freePeak = 0.0;
  {
    ShoulderPlan plan;
    double w = 0.0;
    while (!plan.done()) {
      plan.advance(kDt);
      freePeak = std::max(freePeak, powerOf(at(plan.position), speedOf(plan.speed), speedOf(w)));
      w = plan.speed;
    }
  }
  ASSERT_GT(freePeak, 1.0);
  for (const double share : {0.02, 0.05, 0.1, 0.25, 0.6}) {
    SCOPED_TRACE(share);
    const double limit = share * freePeak;
    const std::unique_ptr<safety::TrajectoryLimiterH5> limiter = freshLimiter();
    ShoulderPlan plan;
    plan.advance(0.0);
    double s = 1.0;
    double w = 0.0;
    double commanded = 0.0;
    int turns = 0;
    int trend = 0;
    double worstExcess = -std::numeric_limits<double>::infinity();
    double worstFall = 0.0;
    int cycles = 0;
    for (; cycles < 20000 && !plan.done(); ++cycles) {
      const double scale = scaleOf(*limiter, at(plan.position), speedOf(plan.speed),
                                   speedOf(ShoulderPlan::accelerationAt(plan.time)), at(commanded), speedOf(w), s,
                                   limit);
      ASSERT_TRUE(scale >= 0.0 && scale <= 1.0) << scale;
      const double v = scale * plan.speed;
      if (w != 0.0) worstFall = std::max(worstFall, s - scale);
      EXPECT_LE(std::fabs(v - w), kMaxAcceleration * kDt + kRounding) << "cycle " << cycles;
      worstExcess = std::max(worstExcess, powerOf(at(plan.position), speedOf(v), speedOf(w)) - limit);
      const double d = std::fabs(v) - std::fabs(w);
      const int now = d > 1e-9 ? 1 : (d < -1e-9 ? -1 : 0);
      if (now != 0) {
        if (trend == 1 && now == -1 && scale < 0.999) ++turns;
        trend = now;
      }
      commanded = plan.position;
      w = v;
      s = scale;
      plan.advance(scale * kDt);
    }
    EXPECT_TRUE(plan.done()) << "the move did not end in " << cycles << " cycles";
    EXPECT_LE(worstFall, kLargestFall + kRounding);
    EXPECT_LE(worstExcess, kPowerRounding * limit) << "limit " << limit << " W";
    EXPECT_LE(turns, 2);
  }
}

// A joint already moving at constant speed whose power is above the limit
// at once (a stream, whose future the limiter does not know): the scale
// ramps down by no more than 0.02 a cycle, the power is back within the
// limit within 10 cycles and stays there, and the scale settles where the
// power meets the limit.
TEST_F(PowerScaleRamp, ALimitExceededAtOnceIsMetByARamp) {
  const double speed = 1.5;
  const Q q = shoulderAt(0.0);
  const double atFull = powerOf(q, shoulderSpeed(speed), shoulderSpeed(speed));
  ASSERT_GT(atFull, 1.0);
  for (const double share : {0.95, 0.85}) {
    SCOPED_TRACE(share);
    const double limit = share * atFull;
    const std::unique_ptr<safety::TrajectoryLimiterH5> limiter = freshLimiter();
    double s = 1.0;
    double w = speed;
    int lastAbove = -1;
    for (int k = 0; k < 100; ++k) {
      const double scale = scaleOf(*limiter, q, shoulderSpeed(speed), Vector6d(), q, shoulderSpeed(w), s, limit);
      EXPECT_LE(s - scale, kLargestFall + kRounding) << "cycle " << k;
      const double v = scale * speed;
      if (powerOf(q, shoulderSpeed(v), shoulderSpeed(w)) > limit + kPowerRounding * limit) lastAbove = k;
      w = v;
      s = scale;
    }
    EXPECT_LT(lastAbove, 10);
    EXPECT_NEAR(powerOf(q, shoulderSpeed(w), shoulderSpeed(w)), limit, 0.01 * limit);
  }
}

// The ramp bounds what the power limit asks, not what the other limits ask:
// a lower scale from them (here 0.9 where the power alone would allow
// 0.98) is kept, as far down as the joints' accelerations allow (0.84 at
// 0.5 rad/s), while the power limit binds.
TEST_F(PowerScaleRamp, OtherLimitsStillTakeTheScaleDownFaster) {
  const double speed = 0.5;
  const Q q = shoulderAt(0.0);
  const double limit = 0.95 * powerOf(q, shoulderSpeed(speed), shoulderSpeed(speed));
  const double lowest = (speed - kMaxAcceleration * kDt) / speed;
  for (const double other : {0.9, 0.5}) {
    const std::unique_ptr<safety::TrajectoryLimiterH5> limiter = freshLimiter();
    const double scale = scaleOf(*limiter, q, shoulderSpeed(speed), Vector6d(), q, shoulderSpeed(speed), 1.0, limit,
                                 ComplianceResult::withError(other, 0, 8, -1));
    EXPECT_NEAR(scale, std::max(other, lowest), 1e-9) << other;
  }
}

}  // namespace
