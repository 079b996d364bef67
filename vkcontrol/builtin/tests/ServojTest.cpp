// servoj and the servo base, driven cycle by cycle against the real
// computed target on the test arm.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/Servoj.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;

const Vector6d kQ0 = zztest::kHome;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// q, then as many of a, v, t, lookahead_time, gain as given.
std::function<void(runtime::ValueStack&)> servoArgs(const Vector6d& q, std::vector<double> numbers = {}) {
  return [q, numbers](runtime::ValueStack& s) {
    s.pushNumberList(q);
    for (double x : numbers) s.pushFloat(x);
  };
}

class ServojTest : public ::testing::Test {
 protected:
  ServojTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        other(nullptr, nullptr, 2, 0x1000, false),
        servo(&env.arm.conf, &blendtest::toolConf()),
        driver(servo, env, env.target, thread, &compliance.scale) {
    servo.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
  }

  movetest::ContinuationEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  runtime::Thread other;
  builtin::servoj servo;
  CycleDriver driver;
};

// A call that starts part way into a cycle nothing has driven yet (the
// program slept up to here while the arm still moved) first carries the arm
// on at its speed over the part before it: the cycle's step then agrees with
// the speed the arm had, and not with a fraction of it.
TEST_F(ServojTest, ACallStartedInsideAnUndrivenCycleWhileTheArmMovesKeepsTheWholeCyclesStep) {
  const Vector6d qd(0.3, 0.0, -0.2, 0.0, 0.0, 0.0);
  env.placeArm(kQ0, qd);
  const math::Q q0 = env.target.getSetpoint().positions;
  env.target.startCycle();  // a cycle nobody has written yet
  const double T = CycleDriver::kPeriod;
  // The target where the arm is headed, so that the law changes the speed
  // little.
  const movetest::CycleRecord r = driver.callMidCycle(servoArgs(kQ0 + qd * 0.1), 1, 0.0008);
  ASSERT_TRUE(r.updated);
  const Vector6d dq = r.setpoint.positions.toVector() - q0.toVector();
  // 40 rad/s^2 with its jerk ramp: the position-step bound of the cycle.
  const double bound = 40.0 * T * T / 2 + (40.0 / 0.05) * T * T * T / 6;
  for (unsigned j = 0; j < 6; ++j) EXPECT_LE(std::fabs(dq[j] - qd[j] * T), bound) << j;
}

TEST_F(ServojTest, ADefaultCallWritesOneSetpointOfTheLawAndKeepsTheContinuation) {
  const Vector6d q = kQ0 + Vector6d(1e-4, -2e-4, 0.0, 0.0, 0.0, 3e-4);
  EXPECT_FALSE(driver.call(servoArgs(q), 1));
  EXPECT_EQ(env.lockHolder, &thread);
  EXPECT_DOUBLE_EQ(servo.getLookaheadTime(), 0.1);
  EXPECT_DOUBLE_EQ(servo.getGain(), 300.0);
  EXPECT_TRUE(env.servoContinuing);
  EXPECT_FALSE(env.target.isUpdated()) << "nothing is written at start";

  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.writes, 1);
  EXPECT_DOUBLE_EQ(r.used, CycleDriver::kPeriod);
  EXPECT_EQ(r.setpoint.targetCode, builtin::servoj::MOTION_ID);
  EXPECT_EQ(r.setpoint.index, -1);
  // At rest and with the reference at q after one period: a = gain * (q - q0).
  for (unsigned j = 0; j < 6; ++j) {
    const double a = 300.0 * (q[j] - kQ0[j]);
    EXPECT_NEAR(r.setpoint.accelerations[j], a, 1e-9) << j;
    EXPECT_NEAR(r.setpoint.speeds[j], a * 0.002, 1e-12) << j;
    // Moved by the mean of the two speeds over the period.
    EXPECT_NEAR(r.setpoint.positions.toVector()[j], kQ0[j] + a * 0.002 * 0.002 / 2.0, 1e-12) << j;
  }
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{2});
  EXPECT_EQ(env.lockHolder, nullptr);
  EXPECT_TRUE(env.servoContinuing);
  EXPECT_TRUE(env.auxiliary.target.isClose(math::Q(q), 1e-15));
}

TEST_F(ServojTest, LookaheadAndGainAreClampedAndNaNGoesToTheLowerBound) {
  struct Case {
    double lookahead, gain, expectedLookahead, expectedGain;
  };
  const Case cases[] = {{0.01, 5000.0, 0.03, 2000.0}, {0.5, 10.0, 0.2, 100.0},
                        {kNaN, kNaN, 0.03, 100.0},    {0.05, 700.0, 0.05, 700.0}};
  for (const Case& c : cases) {
    env.placeArm(kQ0);
    driver.call(servoArgs(kQ0, {1.0, 1.0, 0.002, c.lookahead, c.gain}), 6);
    EXPECT_DOUBLE_EQ(servo.getLookaheadTime(), c.expectedLookahead) << c.lookahead;
    EXPECT_DOUBLE_EQ(servo.getGain(), c.expectedGain) << c.gain;
    driver.runToEnd();
  }
}

TEST_F(ServojTest, ACallContinuesFromThePreviousTargetOnlyWhenItIsNearThePrediction) {
  const Vector6d q1 = kQ0 + Vector6d(0.05, 0.0, 0.0, 0.0, 0.0, 0.0);
  driver.call(servoArgs(q1), 1);
  ASSERT_TRUE(driver.runToEnd());
  // Near: within 0.2 rad of setpoint + speed * lookahead.
  driver.call(servoArgs(q1 + Vector6d(0.01, 0, 0, 0, 0, 0)), 1);
  EXPECT_TRUE(servo.getPreviousTarget().isClose(math::Q(q1), 1e-15));
  ASSERT_TRUE(driver.runToEnd());

  // Far: the stored target is more than 0.2 rad away; the reference starts
  // at the setpoint.
  env.auxiliary.target = math::Q(kQ0 + Vector6d(0.5, 0, 0, 0, 0, 0));
  const runtime::Setpoint now = env.target.getSetpoint();
  driver.call(servoArgs(q1), 1);
  EXPECT_TRUE(servo.getPreviousTarget().isClose(now.positions, 1e-15));
  ASSERT_TRUE(driver.runToEnd());

  // A release with state 0 (another motion) clears the continuation.
  env.unlockRobot(0);
  const runtime::Setpoint at = env.target.getSetpoint();
  env.auxiliary.target = at.positions;
  driver.call(servoArgs(q1), 1);
  EXPECT_TRUE(servo.getPreviousTarget().isClose(at.positions, 1e-15));
}

TEST_F(ServojTest, TheAccelerationLimitScalesEveryJointByOneFactor) {
  // Joint 2 far away: its acceleration is capped at a_max = 10 and the
  // others keep their proportion to it.
  const Vector6d q = kQ0 + Vector6d(0.001, 0.0, 1.0, 0.0, 0.0, -0.002);
  driver.call(servoArgs(q), 1);
  const movetest::CycleRecord r = driver.cycle();
  const Vector6d a = r.setpoint.accelerations;
  EXPECT_NEAR(std::fabs(a[2]), 10.0, 1e-9);
  EXPECT_NEAR(a[0] / a[2], 0.001 / 1.0, 1e-9);
  EXPECT_NEAR(a[5] / a[2], -0.002 / 1.0, 1e-9);
}

TEST_F(ServojTest, TheSpeedFactorNeverReversesOrAmplifiesAndLetsAFastJointSlowDown) {
  // Joint 0 at its limit, pushed further: no joint changes speed.
  {
    Vector6d qd;
    qd[0] = 3.0;
    env.placeArm(kQ0, qd);
    const Vector6d q = kQ0 + qd * 0.1 + Vector6d(0.01, 0.002, 0, 0, 0, 0);
    driver.call(servoArgs(q), 1);
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_NEAR((r.setpoint.speeds - qd).norm(), 0.0, 1e-15);
  }
  // Joint 0 above its limit and slowing down, joint 1 speeding up a little:
  // both increments keep their sign, none is larger than the law gives.
  {
    Vector6d qd;
    qd[0] = 3.5;
    env.placeArm(kQ0, qd);
    // Reference behind the prediction on joint 0, ahead on joint 1.
    const Vector6d q = kQ0 + Vector6d(0.3, 1e-4, 0, 0, 0, 0);
    driver.call(servoArgs(q), 1);
    const movetest::CycleRecord r = driver.cycle();
    const Vector6d delta = r.setpoint.speeds - qd;
    EXPECT_LT(delta[0], 0.0) << "the fast joint slows down";
    EXPECT_LT(std::fabs(r.setpoint.speeds[0]), 3.5);
    EXPECT_GE(delta[1], 0.0) << "never reversed";
    for (unsigned j = 0; j < 6; ++j) EXPECT_LE(std::fabs(r.setpoint.accelerations[j]), 10.0 + 1e-9) << j;
  }
}

TEST_F(ServojTest, ACallWithoutServoTimeEndsAtOnceWithoutNegativeTimeAndReleasesTheRobot) {
  for (double t : {0.0, -1.0}) {
    env.unlocks.clear();
    driver.call(servoArgs(kQ0 + Vector6d(0.01, 0, 0, 0, 0, 0), {1.0, 1.0, t}), 4);
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_TRUE(r.finished) << t;
    EXPECT_FALSE(r.updated) << t;
    EXPECT_EQ(r.used, 0.0) << t;
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{2}) << t;
    EXPECT_EQ(env.lockHolder, nullptr);
  }
}

TEST_F(ServojTest, TheSafetyScaleStretchesTheCallAndAHaltedScaleUsesTheCycleWithoutNaN) {
  compliance.scale = 0.5;
  driver.call(servoArgs(kQ0 + Vector6d(0.001, 0, 0, 0, 0, 0)), 1);
  EXPECT_FALSE(driver.cycle().finished);
  const movetest::CycleRecord second = driver.cycle();
  EXPECT_TRUE(second.finished);
  EXPECT_DOUBLE_EQ(second.used, CycleDriver::kPeriod);

  for (double halted : {0.0, kNaN, -1.0}) {
    compliance.scale = halted;
    driver.call(servoArgs(kQ0), 1);
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_EQ(r.used, CycleDriver::kPeriod) << halted;
    EXPECT_FALSE(r.finished);
    EXPECT_FALSE(r.updated);
    compliance.scale = 1.0;
    ASSERT_TRUE(driver.runToEnd());
  }
}

TEST_F(ServojTest, FreedriveAndAnotherThreadsLockRefuseTheCallAndLeaveTheRunningOneAlone) {
  env.specialMode = 1;
  EXPECT_THROW(driver.call(servoArgs(kQ0), 1), runtime_exception::trajectoryInstructionInFreedriveModeException);
  EXPECT_EQ(env.lockHolder, nullptr);
  env.specialMode = 0;

  const Vector6d running = kQ0 + Vector6d(0.01, 0, 0, 0, 0, 0);
  driver.call(servoArgs(running, {1.0, 1.0, 0.01}), 4);
  driver.cycle();
  CycleDriver second(servo, env, env.target, other, &compliance.scale);
  EXPECT_THROW(second.call(servoArgs(kQ0 + Vector6d(0, 0.3, 0, 0, 0, 0), {1.0, 1.0, 0.5}), 4),
               runtime_exception::lockRobotException);
  EXPECT_EQ(env.lockHolder, &thread);
  EXPECT_TRUE(servo.getArguments().q.isClose(math::Q(running), 1e-15));
  EXPECT_DOUBLE_EQ(servo.getArguments().t, 0.01);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(driver.records().size(), 5u);
}

TEST_F(ServojTest, TargetsAndTimesThatAreNotNumbersAreRefusedWhenPopped) {
  EXPECT_THROW(driver.call(servoArgs(Vector6d(kNaN, 0, 0, 0, 0, 0)), 1),
               runtime_exception::invalidArgumentValueException);
  EXPECT_THROW(driver.call(servoArgs(kQ0, {1.0, 1.0, kNaN}), 4), runtime_exception::invalidArgumentValueException);
  EXPECT_EQ(env.lockHolder, nullptr);
}

TEST_F(ServojTest, PrintShowsTheTargetAndTheServoTime) {
  driver.call(servoArgs(Vector6d(0.5, 0, 0, 0, 0, 7.0), {1.0, 1.0, 0.008}), 4);
  std::ostringstream out;
  servo.print(out);
  EXPECT_EQ(out.str().rfind("servoj([0 0.5, ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("1 0.716815"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("], 0.008)"), std::string::npos) << out.str();
}

}  // namespace
