// servoc driven cycle by cycle against the real computed target on the test
// arm: the path choice, the early end at the blend radius, the skip warning
// and what the speed profile makes of unusual accelerations.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/Servoc.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;

// Each test pushes servoc's arguments on a value stack, lets the driver start the call, and then
// reads what the start decided or runs cycles that write setpoints into env.target. Tool poses
// come back through the forward kinematics of the current setpoint, so the checks see what the
// joints do to the tool. A second call in a test starts at the setpoint the first one left, unless
// placeArm sets a new one.
const Vector6d kQ0 = zztest::kHome;

double linearNorm(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]).norm(); }

class ServocTest : public ::testing::Test {
 protected:
  ServocTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        servo(&env.arm.conf, &blendtest::toolConf()),
        driver(servo, env, env.target, thread, &compliance.scale) {
    servo.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
    start = env.toolPose(env.target.getSetpoint());
  }

  // The start pose moved by offset (same orientation).
  Vector6d poseAt(const Vector3d& offset) const { return movetest::translatedPose(start, offset); }
  // The numbers follow the pose in the order a, v, r, and the count given to driver.call includes
  // the pose: {1.0, 0.2, 0.02} goes with 4. The lambda copies both, so it does not depend on the
  // caller's temporaries.
  std::function<void(runtime::ValueStack&)> poseArgs(const Vector6d& pose, std::vector<double> numbers = {}) {
    return [pose, numbers](runtime::ValueStack& s) {
      s.pushPose(pose);
      for (double x : numbers) s.pushFloat(x);
    };
  }
  Vector3d toolPosition() { return env.toolPose(env.target.getSetpoint()).translation; }

  movetest::ContinuationEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  builtin::servoc servo;
  CycleDriver driver;
  math::Transform3d start;
};

TEST_F(ServocTest, FromRestALineRampsTowardsVAndReachesTheTargetWithoutBraking) {
  const Vector6d target = poseAt(Vector3d(0.05, 0.0, 0.0));
  EXPECT_FALSE(driver.call(poseArgs(target, {1.0, 0.2}), 3));
  EXPECT_FALSE(servo.isOnArc());
  EXPECT_LT((env.storedPose - target).norm(), 1e-15);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT((toolPosition() - Vector3d(target[0], target[1], target[2])).norm(), 1e-5);
  // At a = 1 the ramp to 0.2 takes 0.2 s and 0.2 * 0.2 / 2 = 0.02 of the 0.05 path, so the tool
  // has its full speed well before the target.
  const double arrival = linearNorm(env.toolTwist(env.target.getSetpoint()));
  EXPECT_GT(arrival, 0.19) << "no braking at the end";
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
  for (const movetest::CycleRecord& r : driver.records()) EXPECT_EQ(r.setpoint.targetCode, 16);
  // Comparing the whole list checks for one single release, with state 0, which in this
  // environment also clears the servo continuation.
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  // isMoveContinuationCurrent compares this time with the clock to within 0.001, so a call made
  // right now would count as a continuation.
  EXPECT_DOUBLE_EQ(env.endTime, env.clock.time);
}

TEST_F(ServocTest, ABlendRadiusEndsTheCallThatFarFromTheTarget) {
  const Vector6d target = poseAt(Vector3d(0.0, 0.06, 0.0));
  driver.call(poseArgs(target, {1.0, 0.2, 0.02}), 4);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR((toolPosition() - Vector3d(target[0], target[1], target[2])).norm(), 0.02, 2e-4);
  // The next call starts from that moving setpoint.
  const Vector6d next = poseAt(Vector3d(0.0, 0.06, 0.04));
  // The tool is near (0, 0.04, 0) and moves along y, while the new target lies 0.02 further along
  // y and 0.04 along z, about 63 degrees off the motion.
  driver.call(poseArgs(next, {1.0, 0.2}), 3);
  EXPECT_TRUE(servo.isOnArc()) << "moving sideways to the new target: an arc tangent to the motion";
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT((toolPosition() - Vector3d(next[0], next[1], next[2])).norm(), 1e-4);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

// The path and the first rotation are settled when the call starts, so no cycle is run here and
// the arm is placed anew before each call.
TEST_F(ServocTest, MovingTowardsTheTargetKeepsAStraightLine) {
  env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.1, 0.0, 0.0)));
  driver.call(poseArgs(poseAt(Vector3d(0.05, 0.0, 0.0)), {1.0, 0.2}), 3);
  EXPECT_FALSE(servo.isOnArc());
  EXPECT_EQ(servo.getFirstRotation().getAngle(), 0.0) << "no rotation to continue";
  env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.1, 0.0, 0.0)));
  driver.call(poseArgs(poseAt(Vector3d(0.05, 0.01, 0.0)), {1.0, 0.2}), 3);
  EXPECT_TRUE(servo.isOnArc()) << "about 11 degrees off the motion";

  // A rotation of 0.2 rad/s is continued for half the motion; one below
  // 0.01 rad/s is not.
  for (double rate : {0.2, 0.005}) {
    const Vector6d twist(0.0, 0.0, 0.0, 0.0, 0.0, rate);
    env.placeArm(kQ0, kinematics::inverseVelocity(math::Q(kQ0), twist, env.arm.tcp, env.arm.links));
    driver.call(poseArgs(poseAt(Vector3d(0.05, 0.0, 0.0)), {1.0, 0.2}), 3);
    // With 0.05 to go from linear rest, the profile has 0.2 s of ramp and 0.03 / 0.2 = 0.15 s at
    // speed; half of that is 0.175 s, so 0.2 rad/s gives a rotation of 0.035 rad.
    const double half = servo.getPositionMotion().profileDuration() / 2.0;
    EXPECT_NEAR(servo.getFirstRotation().getAngle(), rate > 0.01 ? rate * half : 0.0, 1e-9) << rate;
  }
}

TEST_F(ServocTest, ATargetInsideTheRadiusIsSkippedWithALowPriorityWarningEvenWhenTheQueueIsFull) {
  for (bool full : {false, true}) {
    env.messages.full = full;
    env.messages.lowPriority.clear();
    env.unlocks.clear();
    const Vector6d target = poseAt(Vector3d(0.01, 0.0, 0.0));
    EXPECT_TRUE(driver.call(poseArgs(target, {1.0, 0.2, 0.05}), 4));
    EXPECT_TRUE(servo.wasSkipped());
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
    EXPECT_TRUE(env.messages.messages.empty()) << "not on the normal queue";
    // A full queue refuses the push without recording it, so that pass can only check that the
    // skip itself goes on: finished in the start, released once, target stored.
    if (!full) {
      ASSERT_EQ(env.messages.lowPriority.size(), 1u);
      EXPECT_EQ(env.messages.lowPriority[0].getCode(), 171u);
      EXPECT_EQ(env.messages.lowPriority[0].getSubCode(), 3u);
    }
    EXPECT_LT((env.storedPose - target).norm(), 1e-15);
  }
}

TEST_F(ServocTest, ATargetAtTheToolFinishesInTheStartWithoutWarningEvenWithAnotherOrientation) {
  math::Transform3d turned = start;
  // Multiplying on the right turns the tool by 0.5 rad about its own z axis. The distance of 5e-5
  // alone ends the call in its start, so this turn is not carried out.
  turned.rotation = turned.rotation * trajectory::axisAngleMatrix(Vector3d(0, 0, 1), 0.5);
  turned.translation = turned.translation + Vector3d(5e-5, 0, 0);
  EXPECT_TRUE(driver.call(poseArgs(turned.toPose(), {1.0, 0.2}), 3));
  EXPECT_FALSE(servo.wasSkipped());
  EXPECT_TRUE(env.messages.lowPriority.empty());
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
}

TEST_F(ServocTest, TheSpeedProfileDecidesWhatZeroAndNegativeAccelerationsMake) {
  const Vector6d target = poseAt(Vector3d(0.05, 0.0, 0.0));
  // A negative acceleration counts by its magnitude.
  driver.call(poseArgs(target, {1.0, 0.2}), 3);
  const double positive = servo.getMotionEnd();
  driver.call(poseArgs(target, {-1.0, 0.2}), 3);
  EXPECT_DOUBLE_EQ(servo.getMotionEnd(), positive);
  // No acceleration from rest: a profile without ramp, the call ends in its
  // first cycle and the arm stays where it is.
  driver.call(poseArgs(target, {0.0, 0.2}), 3);
  EXPECT_DOUBLE_EQ(servo.getMotionEnd(), 0.0);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_LT((toolPosition() - start.translation).norm(), 1e-12);
  EXPECT_EQ(env.unlocks.back(), 0);
  // A negative target speed never covers the distance forwards: the
  // profile's own error leaves the start.
  EXPECT_THROW(driver.call(poseArgs(target, {1.0, -0.1}), 3), std::out_of_range);
}

TEST_F(ServocTest, AJointTargetStoresItsForwardKinematicsAndPrintsAsJoints) {
  const Vector6d q = kQ0 + Vector6d(0.02, 0.0, 0.0, 0.0, 0.0, 0.0);
  driver.call([q](runtime::ValueStack& s) {
    s.pushNumberList(q);
    s.pushFloat(1.0);
    s.pushFloat(0.2);
  }, 3);
  const Vector6d expected = kinematics::forwardKinematics(math::Q(q), env.arm.tcp, env.arm.links).toPose();
  EXPECT_LT((env.storedPose - expected).norm(), 1e-12);
  std::ostringstream out;
  servo.print(out);
  // rfind with position 0 matches only at the beginning, so this tests a prefix. The closing
  // bracket right after v in the next check shows that no radius is printed when none was given.
  EXPECT_EQ(out.str().rfind("servoc([0 ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find(", a=1, v=0.2)"), std::string::npos) << out.str();
  ASSERT_TRUE(driver.runToEnd());

  driver.call(poseArgs(poseAt(Vector3d(0.1, 0, 0)), {1.0, 0.2, 0.01}), 4);
  std::ostringstream withRadius;
  servo.print(withRadius);
  EXPECT_NE(withRadius.str().find(", r=0.01)"), std::string::npos) << withRadius.str();
}

}  // namespace

namespace {

// A call started while the tool moves away from its target does not loop
// round on an arc: the arm first brakes to rest, every joint within its
// acceleration limit, and the call then runs straight to the target.
TEST_F(ServocTest, ACallStartedMovingAwayFromItsTargetFirstBrakesToRestAndThenGoesStraight) {
  env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.05, 0.0, 0.0)));
  start = env.toolPose(env.target.getSetpoint());
  const Vector6d target = poseAt(Vector3d(-0.01, 0.0, 0.0));
  EXPECT_FALSE(driver.call(poseArgs(target, {1.0, 0.2}), 3));
  EXPECT_TRUE(servo.isStoppingFirst());
  const math::Vector6d aMax = env.arm.conf.getJointAccelerationLimits();
  runtime::Setpoint before = env.target.getSetpoint();
  bool rested = false;
  // 5000 cycles of 2 ms are 10 s, a bound that keeps a call which never finishes from hanging the
  // test; the assertion after the loop then reports it.
  for (int i = 0; i < 5000 && !driver.finished(); ++i) {
    const movetest::CycleRecord r = driver.cycle();
    for (unsigned j = 0; j < 6; ++j) {
      // The bound is on the change from one cycle to the next, so before has to follow each cycle;
      // a limit of 10 would allow 10 * 0.002 = 0.02.
      EXPECT_LE(std::fabs(r.setpoint.speeds[j] - before.speeds[j]), aMax[j] * CycleDriver::kPeriod + 1e-9)
          << "cycle " << i << " joint " << j;
    }
    // Rest may last a single cycle before the arm sets off again, so it is remembered once seen.
    rested = rested || r.setpoint.speeds.isZero();
    before = r.setpoint;
  }
  ASSERT_TRUE(driver.finished());
  EXPECT_TRUE(rested) << "the arm came to rest before it went on";
  EXPECT_FALSE(servo.isOnArc());
  EXPECT_LT((toolPosition() - Vector3d(target[0], target[1], target[2])).norm(), 1e-5);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

}  // namespace
