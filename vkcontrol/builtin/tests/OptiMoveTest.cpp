// The limit-scaled joint and linear moves: their fractions, the limits they
// derive (through the recording compliance of the move-limit tests), and
// their runs on the test arm.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/OptiMove.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/ProfileBasedJointTrajectory.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;
using movetest::jointGoal;

const Vector6d kQ0 = zztest::kHome;
// Differs from kQ0 in each joint, by at most 0.4 rad, so the synchronised speed depends on the
// limits and distances of all six.
const Vector6d kQ1 = zztest::kHome + Vector6d(0.4, -0.2, 0.3, 0.1, -0.2, 0.3);

// Holds both moves side by side on one arm and one thread, each with its own driver, so that a
// test can apply the same expectations to the joint and the linear form.
class OptiMoveTest : public ::testing::Test {
 protected:
  OptiMoveTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        other(nullptr, nullptr, 2, 0x1000, false),
        joint(&env.arm.conf, &blendtest::toolConf()),
        line(&env.arm.conf, &blendtest::toolConf()),
        jointDriver(joint, env, env.target, thread, &compliance.scale),
        lineDriver(line, env, env.target, thread, &compliance.scale) {
    joint.setMoveCompliance(&compliance);
    line.setMoveCompliance(&compliance);
    // The torque evaluation of the checker: at its limit for every probe.
    compliance.limits = &torques;
    // The device's tool offset is copied from the arm so that both describe the same tool. The
    // start and goal poses below are computed with that offset too.
    device.tcp = env.arm.tcp;
    env.device = &device;
    env.placeArm(kQ0);
    start = kinematics::forwardKinematics(kQ0, env.arm.tcp, env.arm.links);
    // The goal keeps the start orientation and shifts the tool by about 0.122 m, so the linear
    // move is a pure translation.
    lineGoal = start;
    lineGoal.translation = start.translation + math::Vector3d(0.1, 0.05, -0.05);
  }

  // With no numbers only the pose is pushed, and the move then fills in its default fractions. The
  // count given to the driver must be one more than the length of the list.
  std::function<void(runtime::ValueStack&)> poseGoal(const math::Transform3d& pose, std::vector<double> numbers = {}) {
    return [pose, numbers](runtime::ValueStack& s) {
      s.pushPose(pose.toPose());
      for (double x : numbers) s.pushFloat(x);
    };
  }
  // The value a joint move's acceleration takes at fraction 1.0, read from the configuration so
  // that the tests do not repeat its numbers.
  double largestAccelerationLimit() const {
    double m = 0.0;
    for (double a : env.arm.conf.getJointAccelerationLimits()) m = std::max(m, a);
    return m;
  }
  // Returns the worst joint, so one comparison bounds the error of all six.
  double largestDifference(const math::Q& a, const Vector6d& b) const {
    double m = 0.0;
    for (unsigned j = 0; j < 6; ++j) m = std::max(m, std::fabs(a.toVector()[j] - b[j]));
    return m;
  }

  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  zztest::FakeCompliance torques;
  zztest::TcpDevice device;
  runtime::Thread thread;
  // Never drives a move. It only holds the robot lock in the test of a goal at the start.
  runtime::Thread other;
  builtin::optimovej joint;
  builtin::optimovel line;
  CycleDriver jointDriver;
  CycleDriver lineDriver;
  math::Transform3d start;
  math::Transform3d lineGoal;
};

TEST_F(OptiMoveTest, FractionsOutsideTheUnitIntervalAreRefusedAccelerationFirst) {
  struct Case {
    // The case with a = -0.1 and v = 0.0 has two bad fractions and expects the message to name a,
    // which fixes the order of the checks. The pair 1.0, 1.0 shows that the upper end of the
    // interval is included.
    double a, v;
    const char* argument;  // null: accepted
    const char* value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case c : {Case{0.0, 0.5, "a", "0.000000"}, Case{1.5, 0.5, "a", "1.500000"},
                       Case{-0.1, 0.0, "a", "-0.100000"}, Case{nan, 0.5, "a", "nan"}, Case{0.5, 0.0, "v", "0.000000"},
                       Case{0.5, nan, "v", "nan"}, Case{1.0, 1.0, nullptr, nullptr}}) {
    for (const char* function : {"optimovej", "optimovel"}) {
      SCOPED_TRACE(std::string(function) + " " + std::to_string(c.a) + " " + std::to_string(c.v));
      // The accepted case leaves the arm at its goal, and a goal at the start finishes before the
      // fractions are checked. Each pass therefore has to begin at kQ0 again.
      env.placeArm(kQ0);
      // Index 8 is the last letter of the nine-letter names, j or l, and selects the driver here
      // and the arguments in the lambda below.
      CycleDriver& driver = function[8] == 'j' ? jointDriver : lineDriver;
      auto call = [&] {
        return function[8] == 'j' ? driver.call(jointGoal(kQ1, {c.a, c.v}), 3)
                                  : driver.call(poseGoal(lineGoal, {c.a, c.v}), 3);
      };
      if (c.argument == nullptr) {
        EXPECT_FALSE(call());
        EXPECT_TRUE(driver.runToEnd());
        continue;
      }
      // Caught by hand because the message is compared as well as the type. An exception of
      // another type leaves the test body and fails the test.
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const runtime_exception::zorezazuInvalidArgumentValueException& e) {
        const std::string expected = std::string("Function '") + function + "' attempted to set argument '" +
                                     c.argument + "' to invalid value ('" + c.value +
                                     "') - only values in the interval (0.0, 1.0] are valid";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      }
      // Leaves the robot free for the next pass, whichever of the two moves made the refused call.
      env.unlockRobot(0);
    }
  }
}

TEST_F(OptiMoveTest, AGoalAtTheStartFinishesWithoutTheFractionCheckOrTheRobot) {
  // Begins a new target cycle first, so that the check that nothing was updated speaks of these
  // two calls only.
  env.target.startCycle();
  // Both fractions lie outside the interval, yet the call returns finished: the comparison of goal
  // and start comes before the check of the fractions.
  EXPECT_TRUE(jointDriver.call(jointGoal(kQ0, {5.0, -1.0}), 3));
  EXPECT_EQ(jointDriver.instructionsAtStart(), builtin::kFinishedAtStartInstructions);
  EXPECT_TRUE(lineDriver.call(poseGoal(start, {5.0, -1.0}), 3));
  EXPECT_EQ(lineDriver.instructionsAtStart(), builtin::kFinishedAtStartInstructions);
  EXPECT_TRUE(env.unlocks.empty()) << "the robot was never taken";
  EXPECT_EQ(env.lockHolder, nullptr);
  EXPECT_FALSE(env.target.isUpdated());

  // While another thread holds the robot, such a call meets the lock like
  // any other and leaves the holder's move alone.
  env.lockRobot(&other);
  EXPECT_THROW(jointDriver.call(jointGoal(kQ0, {0.5, 0.5}), 3), runtime_exception::lockRobotException);
  EXPECT_THROW(lineDriver.call(poseGoal(start, {0.5, 0.5}), 3), runtime_exception::lockRobotException);
  EXPECT_EQ(env.lockHolder, &other);
}

TEST_F(OptiMoveTest, TheJointMoveScalesItsLimitsByTheFractionsAndCapsBlendEndsAt071) {
  jointDriver.call(jointGoal(kQ1, {1.0, 1.0}), 3);
  // Kept as the reference for the rest of the test, where smaller fractions and the cap are
  // expected as multiples of the values at fraction 1.0.
  const double aFull = joint.getStartAcceleration();
  const double vFull = joint.getSpeed();
  EXPECT_DOUBLE_EQ(aFull, largestAccelerationLimit());
  EXPECT_DOUBLE_EQ(joint.getEndAcceleration(), largestAccelerationLimit());
  // The synchronised speed under the speed limits less 0.2 rad/s.
  Vector6d limits = env.arm.conf.getJointSpeedLimits();
  for (double& s : limits) s -= 0.2;
  // The speed at full fraction depends on the pair of positions as well as on the limits, so the
  // expectation is computed for the same start and goal as the call.
  EXPECT_DOUBLE_EQ(vFull, trajectory::maxSynchronizedSpeed(kQ0, kQ1, limits, 1.0));
  ASSERT_TRUE(jointDriver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9);
  EXPECT_EQ(jointDriver.invariants(10.0, 1e-3), "");

  // The defaults: 0.3 of each.
  env.placeArm(kQ0);
  // Only the goal is pushed, so both fractions come from the defaults. The expected values are 0.3
  // times the references taken above.
  jointDriver.call(jointGoal(kQ1), 1);
  EXPECT_NEAR(joint.getStartAcceleration(), 0.3 * aFull, 1e-12);
  EXPECT_NEAR(joint.getSpeed(), 0.3 * vFull, 1e-12);
  ASSERT_TRUE(jointDriver.runToEnd());

  // An exit radius caps the end, a pending blend the start.
  env.placeArm(kQ0);
  // The radius of 0.02 affects the end alone: the start is from rest and keeps the full fraction,
  // while the end becomes the smaller of 1.0 and 0.71.
  jointDriver.call(jointGoal(kQ1, {1.0, 1.0, 0.02}), 4);
  EXPECT_DOUBLE_EQ(joint.getStartAcceleration(), aFull);
  EXPECT_DOUBLE_EQ(joint.getEndAcceleration(), 0.71 * aFull);
  ASSERT_TRUE(jointDriver.runToEnd());
  ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
  // The mirrored case: the start now enters through the blend left by the move before and is
  // capped, while the end has no radius and returns to the full value.
  jointDriver.call(jointGoal(kQ0, {1.0, 1.0}), 3);
  EXPECT_TRUE(joint.isBlendEntry());
  EXPECT_DOUBLE_EQ(joint.getStartAcceleration(), 0.71 * aFull);
  EXPECT_DOUBLE_EQ(joint.getEndAcceleration(), aFull);
  ASSERT_TRUE(jointDriver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ0), 1e-9);
}

TEST_F(OptiMoveTest, TheLinearMoveScalesItsLimitsByTheFractionsAndCapsBlendEndsAt071) {
  lineDriver.call(poseGoal(lineGoal, {1.0, 1.0}), 3);
  const double aFull = line.getStartAcceleration();
  const double vFull = line.getSpeed();
  // For the linear move the reference at fraction 1.0 is the probe acceleration along the path,
  // not a joint limit as in the joint move.
  EXPECT_DOUBLE_EQ(aFull, trajectory::kPathProbeAcceleration);
  EXPECT_GT(line.getStartJerk(), 0.0);
  ASSERT_TRUE(lineDriver.runToEnd());
  EXPECT_LT((kinematics::forwardKinematics(env.target.getSetpoint().positions, env.arm.tcp, env.arm.links)
                 .translation -
             lineGoal.translation)
                .norm(),
            1e-6);
  EXPECT_EQ(lineDriver.invariants(10.0, 1e-3), "");

  env.placeArm(kQ0);
  lineDriver.call(poseGoal(lineGoal, {0.5, 0.5, 0.02}), 4);
  EXPECT_DOUBLE_EQ(line.getStartAcceleration(), 0.5 * aFull);
  // The cap is a maximum and not a further factor: multiplying would give 0.5 * 0.71 = 0.355 of
  // the full value, but the smaller of 0.5 and 0.71 is 0.5.
  EXPECT_DOUBLE_EQ(line.getEndAcceleration(), 0.5 * aFull) << "0.5 is below the cap";
  EXPECT_LT(line.getSpeed(), vFull);
  ASSERT_TRUE(lineDriver.runToEnd());

  env.placeArm(kQ0);
  // The run before ended with a radius and left its blend pending. The arm has since been placed
  // back at kQ0, so that corner no longer fits and must not become the entry of the next move.
  env.target.getBlendBuilder().clearBlendPending();
  lineDriver.call(poseGoal(lineGoal, {1.0, 1.0, 0.02}), 4);
  EXPECT_DOUBLE_EQ(line.getEndAcceleration(), 0.71 * aFull);
  ASSERT_TRUE(lineDriver.runToEnd());
  // Starts while the blend of the previous run is still pending, so the start acceleration is
  // capped although the call itself gives no radius.
  lineDriver.call(poseGoal(start, {1.0, 1.0}), 3);
  EXPECT_TRUE(line.isBlendEntry());
  EXPECT_DOUBLE_EQ(line.getStartAcceleration(), 0.71 * aFull);
  ASSERT_TRUE(lineDriver.runToEnd());
}

TEST_F(OptiMoveTest, BothAreJerkLimitedUnderEitherVersionAndPrintAsTheirBase) {
  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    // Set before the calls, because each start picks its trajectory type. Both versions have to
    // give the jerk-limited one.
    env.motionVersion = version;
    env.placeArm(kQ0);
    jointDriver.call(jointGoal(kQ1, {0.5, 0.5}), 3);
    EXPECT_EQ(joint.getMotionDescriptor().id, 65);
    EXPECT_TRUE(joint.getTrajectory().holds<trajectory::JerkLimitedJointTrajectory>());
    std::ostringstream j;
    joint.print(j);
    std::ostringstream a;
    // The expected part of the text is built from the move's own values with an equally plain
    // stream, so the test fixes labels and order without writing out numbers.
    a << ", aStart=" << joint.getStartAcceleration() << ", aEnd=" << joint.getEndAcceleration()
      << ", v=" << joint.getSpeed();
    // Searching backwards from position 0 can match only at the beginning, so this tests the
    // prefix: the text shows the base move's name.
    EXPECT_EQ(j.str().rfind("movej(", 0), 0u) << j.str();
    EXPECT_NE(j.str().find(a.str()), std::string::npos) << j.str();
    ASSERT_TRUE(jointDriver.runToEnd());

    env.placeArm(kQ0);
    lineDriver.call(poseGoal(lineGoal, {0.5, 0.5}), 3);
    EXPECT_EQ(line.getMotionDescriptor().id, 66);
    EXPECT_EQ(line.getTrajectory()->getProfile().index(), 2u);
    std::ostringstream l;
    line.print(l);
    EXPECT_EQ(l.str().rfind("movel(", 0), 0u) << l.str();
    ASSERT_TRUE(lineDriver.runToEnd());
  }
}

// Does by hand what the driver's call otherwise does: set the arguments, begin the target's cycle,
// provide thread and environment, then init. The driver can still run the move to its end, as it
// works on the same object.
TEST_F(OptiMoveTest, TheArgumentsSetWithoutTheStackRunTheSameMove) {
  joint.setJointTarget(math::Q(kQ1), 0.5, 0.5, 0.0);
  env.target.startCycle();
  env.setCurrentThread(&thread);
  // The environment has to be in place before init, which plans from the arm's present state and
  // needs the robot for the current thread.
  joint.setEnvironment(&env);
  bool finished = false;
  joint.init(finished);
  EXPECT_FALSE(finished);
  EXPECT_DOUBLE_EQ(joint.getAccelerationFraction(), 0.5);
  ASSERT_TRUE(jointDriver.runToEnd());

  env.placeArm(kQ0);
  // The linear form takes a target object and a frame name besides the fractions. The thread set
  // above is still current, so only the environment is given again.
  line.setArguments(builtin::optimovel::Target(lineGoal.toPose()), 0.5, 0.5, 0.0, "base");
  env.target.startCycle();
  line.setEnvironment(&env);
  line.init(finished);
  EXPECT_FALSE(finished);
  EXPECT_EQ(line.getTargetKind(), builtin::POSE_TARGET);
  ASSERT_TRUE(lineDriver.runToEnd());
}

TEST(OptiMoveFactoryTest, TheFactoryMakesBothWithTheirArguments) {
  builtin::BuiltinFactory factory;
  for (std::int32_t id : {builtin::optimovej::ID, builtin::optimovel::ID}) {
    // The unique_ptr takes over the object that the factory returns, so each pass of the loop
    // frees its own.
    std::unique_ptr<runtime::builtin_fun> made(factory.create(id));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, builtin::builtinName(id));
    EXPECT_EQ(made->requiredArgumentCount, 1);
    EXPECT_EQ(made->optionalArgumentCount, 3);
    // The four names cover the one required and the three optional arguments, in the order in
    // which a script passes them.
    EXPECT_EQ(made->argumentNames, (std::vector<std::string>{"goal", "a", "v", "r"}));
    runtime::ValueStack heap("Program HEAP", nullptr, 0x100, false);
    made->pushDefaultArguments(heap);
    // Values come off the stack in reverse order, so the radius of 0.0 is read first, then v and a
    // with 0.3 each.
    EXPECT_EQ(heap.popFloat(), 0.0);
    EXPECT_EQ(heap.popFloat(), 0.3);
    EXPECT_EQ(heap.popFloat(), 0.3);
  }
}

}  // namespace
