// servol driven cycle by cycle against the real computed target and the
// test arm's dynamics: the tracking law, its error caps, the limit loop and
// its bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"
#include "math/Constants.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/Servol.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"
#include "vkcontrol/runtime/IMotionRest.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;

const Vector6d kQ0 = zztest::kHome;

std::function<void(runtime::ValueStack&)> servolArgs(const Vector6d& pose, double t) {
  return [pose, t](runtime::ValueStack& s) {
    s.pushPose(pose);
    s.pushFloat(t);
  };
}

class ServolTest : public ::testing::Test {
 protected:
  ServolTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        servo(&env.arm.conf, &blendtest::toolConf(), env.arm.test.dynamics.get()),
        driver(servo, env, env.target, thread, &compliance.scale) {
    servo.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
    start = env.toolPose(env.target.getSetpoint());
  }
  Vector6d poseAt(const Vector3d& offset) const { return movetest::translatedPose(start, offset); }

  movetest::ContinuationEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  builtin::servol servo;
  CycleDriver driver;
  math::Transform3d start;
};

TEST_F(ServolTest, TheArmFollowsTheReferenceTowardsTheTargetOneSetpointACycle) {
  const Vector6d target = poseAt(Vector3d(0.01, -0.005, 0.0));
  EXPECT_FALSE(driver.call(servolArgs(target, 0.2), 2));
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(driver.records().size(), 100u);
  EXPECT_EQ(driver.invariants(3.0, 1e-9), "");
  for (const movetest::CycleRecord& r : driver.records()) EXPECT_EQ(r.setpoint.targetCode, 18);
  const Vector3d end = env.toolPose(env.target.getSetpoint()).translation;
  const Vector3d goal(target[0], target[1], target[2]);
  EXPECT_LT((end - goal).norm(), 0.5 * (start.translation - goal).norm()) << "tracked at least half the way";
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_EQ(env.lockHolder, nullptr);

  // A target at the start pose holds a resting arm where it is.
  env.placeArm(kQ0);
  driver.clearRecords();
  driver.call(servolArgs(start.toPose(), 0.02), 2);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(env.target.getSetpoint().speeds.norm(), 1e-9);
}

// The last call of a stream whose time ends inside a cycle leaves the rest
// of that cycle to the runtime, played at the speed the call ended with: a
// sleep or the program's end after it would otherwise leave the cycle's
// position lagging its speed.
TEST_F(ServolTest, ACallEndingInsideACycleHandsTheRestOfTheCycleOverAtItsEndSpeed) {
  driver.call(servolArgs(poseAt(Vector3d(0.002, 0.0, 0.0)), 0.0051), 2);
  ASSERT_TRUE(driver.runToEnd());
  ASSERT_EQ(driver.records().size(), 3u);
  EXPECT_NEAR(driver.records().back().used, 0.0011, 1e-12);
  const runtime::Setpoint last = env.target.getSetpoint();
  ASSERT_GT(last.speeds.norm(), 0.0);
  runtime::IMotionRest* rest = env.target.getMotionRest();
  ASSERT_NE(rest, nullptr);
  const double left = rest->takeHandOverTimeLeft();
  EXPECT_NEAR(left, 0.0009, 1e-12);
  runtime::Setpoint out;
  ASSERT_TRUE(rest->stepRest(left, out));
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_NEAR(out.positions.toVector()[j], last.positions.toVector()[j] + last.speeds[j] * left, 1e-15) << j;
    EXPECT_EQ(out.speeds[j], last.speeds[j]) << j;
  }
  EXPECT_FALSE(rest->hasRest()) << "from the next cycle on the arm brakes as after any move";
}

TEST_F(ServolTest, AFarTargetIsCappedAndTheLimitLoopBringsEveryJointWithinItsLimits) {
  // 1 m away and 0.5 rad turned within one cycle.
  math::Transform3d far = start;
  far.translation = far.translation + Vector3d(1.0, 0.0, 0.0);
  far.rotation = far.rotation * trajectory::axisAngleMatrix(Vector3d(1, 0, 0), 0.5);
  driver.call(servolArgs(far.toPose(), 0.002), 2);
  const movetest::CycleRecord r = driver.cycle();
  // The call's time is used up but ends only in the next cycle, which
  // writes nothing and lets the robot go.
  EXPECT_FALSE(r.finished);
  const movetest::CycleRecord last = driver.cycle();
  EXPECT_TRUE(last.finished);
  EXPECT_FALSE(last.updated);
  EXPECT_EQ(last.used, 0.0);
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_GT(servo.getLimitPasses(), 1);
  EXPECT_LE(servo.getLastRatio(), 1.0 + 1e-12);
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_LE(std::fabs(r.setpoint.accelerations[j]), 10.0 * (1.0 + 1e-12)) << j;
    EXPECT_LE(std::fabs(r.setpoint.speeds[j]), 3.0) << j;
  }
}

TEST_F(ServolTest, TheLimitLoopIsBoundedWhenTheCarriedSpeedAloneExceedsALimit) {
  Vector6d qd;
  qd[0] = 4.0;  // above v_max = 3: no scaling of the correction helps
  env.placeArm(kQ0, qd);
  driver.call(servolArgs(poseAt(Vector3d(0.01, 0, 0)), 0.004), 2);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(servo.getLimitPasses(), builtin::servol::kMaxLimitPasses);
  EXPECT_GT(servo.getLastRatio(), 1.0);
  EXPECT_TRUE(r.updated) << "the last candidate is used";
  EXPECT_TRUE(driver.runToEnd(10));
}

// A stream of one-cycle calls at its limit meets the bound in every call:
// the warning is logged once for the stream, and once more for a stream
// that starts anew.
TEST_F(ServolTest, TheLimitLoopWarningIsLoggedOnceForAStreamAtItsLimit) {
  const char* warning = "joint limits still exceeded after";
  utility::LogCapture capture;
  Vector6d qd;
  qd[0] = 4.0;
  env.placeArm(kQ0, qd);
  const Vector6d goal = poseAt(Vector3d(0.01, 0, 0));
  for (int call = 0; call < 10; ++call) {
    driver.call(servolArgs(goal, 0.002), 2);
    ASSERT_TRUE(driver.runToEnd(5));
    ASSERT_EQ(servo.getLimitPasses(), builtin::servol::kMaxLimitPasses) << "call " << call;
  }
  EXPECT_EQ(capture.count(warning), 1u);

  env.placeArm(kQ0, qd);
  driver.call(servolArgs(goal, 0.002), 2);
  ASSERT_TRUE(driver.runToEnd(5));
  EXPECT_EQ(capture.count(warning), 2u) << "a new stream is told again";
}

TEST_F(ServolTest, ACallWithoutServoTimeEndsWithoutSetpointOrNegativeTimeAndReleasesTheRobot) {
  for (double t : {0.0, -0.5}) {
    env.unlocks.clear();
    driver.call(servolArgs(poseAt(Vector3d(0.01, 0, 0)), t), 2);
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_TRUE(r.finished) << t;
    EXPECT_FALSE(r.updated) << t;
    EXPECT_EQ(r.used, 0.0) << t;
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0}) << t;
  }
  Vector6d nan = start.toPose();
  nan[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(driver.call(servolArgs(nan, 0.1), 2), runtime_exception::invalidArgumentValueException);
}

TEST_F(ServolTest, PoseDifferenceIsThePositionDifferenceAndTheRotationFromBToA) {
  const Vector6d a(0.3, 0.2, 0.1, 0.0, 0.0, 0.4);
  const Vector6d b(0.1, 0.2, 0.4, 0.0, 0.0, 0.1);
  const Vector6d d = builtin::servol::poseDifference(a, b);
  EXPECT_NEAR(d[0], 0.2, 1e-15);
  EXPECT_NEAR(d[2], -0.3, 1e-15);
  EXPECT_NEAR(d[5], 0.3, 1e-12);
  EXPECT_NEAR(std::hypot(d[3], d[4]), 0.0, 1e-12);
  // Across the flip of the rotation vector (just below and just above pi
  // about one axis, the second as the controller gives it: just below pi
  // about the other way) the rotation between them is small.
  const Vector3d axis = Vector3d(0.3, -0.8, 0.52).normalized();
  const Vector3d below = axis * (math::PI - 0.001);
  const Vector3d above = axis * -(math::PI - 0.001);
  const Vector6d across = builtin::servol::poseDifference(Vector6d(0, 0, 0, above[0], above[1], above[2]),
                                                          Vector6d(0, 0, 0, below[0], below[1], below[2]));
  EXPECT_NEAR(Vector3d(across[3], across[4], across[5]).norm(), 0.002, 1e-12);
}

TEST_F(ServolTest, AStreamOfOneCycleCallsTurnsTheToolByWhatItAsksAndSettles) {
  // 200 calls of one cycle, each 5e-5 rad further about the tool's z axis
  // from the start pose (its rotation vector 0.025 rad short of pi), then
  // 300 calls at the last pose: the tool ends turned by 0.01 rad and at
  // rest, every cycle within the joint limits.
  const math::Transform3d s0 = start;
  math::Transform3d goal = s0;
  for (int i = 1; i <= 500; ++i) {
    const int k = std::min(i, 200);
    goal.rotation = s0.rotation * math::rotationVectorToMatrix(Vector3d(0, 0, 5e-5 * k));
    driver.call(servolArgs(goal.toPose(), 0.002), 2);
    ASSERT_TRUE(driver.runToEnd()) << i;
  }
  // (The driver ends each call in a cycle of its own, without a setpoint.)
  for (const movetest::CycleRecord& r : driver.records()) {
    EXPECT_LT(r.setpoint.speeds.norm(), 0.1) << "a speed the stream of 0.025 rad/s does not ask for";
  }
  const math::Transform3d end = env.toolPose(env.target.getSetpoint());
  EXPECT_NEAR(math::rotationDistance(s0.rotation, end.rotation, 1.0), 0.01, 1e-6);
  EXPECT_LT(math::rotationDistance(goal.rotation, end.rotation, 1.0), 1e-6);
  EXPECT_LT((end.translation - s0.translation).norm(), 1e-6);
  EXPECT_LT(env.target.getSetpoint().speeds.norm(), 1e-4);
}

}  // namespace
