#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "driverH5/dev/Joints.h"
#include "driverH5/dev/tests/JointsTestSupport.h"

namespace {

using namespace dev::jointmode;
using dev::controldatabridge::RobotCommand;
using jointstest::Status;
using V6 = math::Vector6d;

class JointCommandTest : public jointstest::JointsFixture {
 protected:
  bool fill(bool limitOff = false) { return joints.fillJointCommand(command, compliance, payload, wrench, limitOff); }

  RobotCommand command;
  configuration::PayloadData payload{1.5, math::Vector3d(0.0, 0.0, 0.05)};
  V6 wrench{1, 2, 3, 0.1, 0.2, 0.3};
};

TEST_F(JointCommandTest, EstimatedAccelerationsAreClampedToTheJointLimitsUnlessLimitingIsOff) {
  const math::Q q;
  joints.setTarget(q, V6(0.05, -0.05, 0.01, 0.2, -0.2, 0.0), false);
  fill();
  // 0.05 / 0.002 = 25 > 10; 0.01 / 0.002 = 5 stays; 0.2 / 0.002 = 100 > 20.
  EXPECT_EQ(joints.getTargetAccelerations(0), V6(10.0, -10.0, 5.0, 20.0, -20.0, 0.0));
  EXPECT_EQ(joints.getTargetAccelerations(1), joints.getTargetAccelerations(0));
  EXPECT_EQ(command.targetAccelerations, joints.getTargetAccelerations(1));
  EXPECT_EQ(filter.resets, 0);

  joints.setTarget(q, V6(), false);
  fill(true);
  EXPECT_NEAR(joints.getTargetAccelerations(0)[0], -25.0, 1e-9);
  EXPECT_NEAR(joints.getTargetAccelerations(0)[3], -100.0, 1e-9);
}

TEST_F(JointCommandTest, TheCycleAfterGivenAccelerationsEndTakesTheResetPathOnce) {
  const math::Q q;
  const V6 speeds(0.01, 0.01, 0.01, 0.01, 0.01, 0.01);
  const V6 accelerations(1, 2, 3, 4, 5, 6);
  joints.setTargetWithAcceleration(q, speeds, accelerations, false);
  fill();
  EXPECT_EQ(command.jointControlMode, 171);
  EXPECT_EQ(filter.resets, 0);
  // Estimated, then again at the target with the commanded accelerations.
  ASSERT_EQ(dynamics.calls.size(), 2u);
  EXPECT_EQ(dynamics.calls[1].qdd, accelerations);

  joints.setTarget(q, V6(0.02, 0.02, 0.02, 0.02, 0.02, 0.02), false);
  fill();
  EXPECT_EQ(command.jointControlMode, 139);
  EXPECT_EQ(filter.resets, 1);
  EXPECT_EQ(joints.getTargetAccelerations(0), V6());
  EXPECT_EQ(joints.getTargetAccelerations(1), V6());

  fill();
  EXPECT_EQ(filter.resets, 1);
  EXPECT_EQ(joints.getTargetAccelerations(0), V6());  // same speeds as the cycle before
}

TEST_F(JointCommandTest, DirectAndTorqueModesResetEveryCycleAndRecomputeAtTheTarget) {
  math::Q q;
  q.setJoint(1, 0.5, 1);
  const V6 speeds(0.1, 0, 0, 0, 0, 0);
  const V6 accelerations(3, 0, 0, 0, 0, 0);
  for (int c = 0; c < 3; ++c) {
    joints.setTargetWithAccelerationDirect(q, speeds, accelerations, false);
    fill();
  }
  EXPECT_EQ(command.jointControlMode, 239);
  EXPECT_EQ(filter.resets, 3);
  EXPECT_EQ(dynamics.calls.size(), 6u);
  // At the actual position with zero target accelerations, then at the
  // target with the commanded ones.
  EXPECT_EQ(dynamics.calls[4].q, joints.getActualPositions());
  EXPECT_EQ(dynamics.calls[4].qdd, V6());
  EXPECT_EQ(dynamics.calls[5].q, q);
  EXPECT_EQ(dynamics.calls[5].qd, speeds);
  EXPECT_EQ(dynamics.calls[5].qdd, accelerations);

  for (bool bit7 : {true, false}) {
    SCOPED_TRACE(bit7);
    dynamics.calls.clear();
    const V6 torques(1, -1, 2, -2, 3, -3);
    joints.setTargetWithTorques(q, speeds, torques, bit7, false);
    fill();
    EXPECT_EQ(command.jointControlMode, bit7 ? 136 : 8);
    EXPECT_EQ(command.torqueCommands, torques);
    ASSERT_EQ(dynamics.calls.size(), 2u);
    EXPECT_EQ(dynamics.calls[1].qdd, V6());
  }
  EXPECT_EQ(filter.resets, 5);
}

TEST_F(JointCommandTest, TheTargetMomentIsClampedToOnePointTwoTimesTheLimitAtTheActualAndOneTimesAtTheTarget) {
  dynamics.useTable = true;
  for (int j = 0; j < 6; ++j) {
    dynamics.table[5][j] = (j % 2 ? -2.0 : 2.0) * jointConf.torqueMax[j];
    dynamics.table[0][j] = 100.0 + j;  // the other terms are passed on
    dynamics.table[j][6] = 7.0 * j;
  }
  joints.setTarget(math::Q(), V6(), false);
  fill();
  for (int j = 0; j < 6; ++j) {
    EXPECT_DOUBLE_EQ(joints.getTargetMoment()[j], (j % 2 ? -1.2 : 1.2) * jointConf.torqueMax[j]);
    EXPECT_DOUBLE_EQ(joints.getDynamicsTerm1()[j], 100.0 + j);
    EXPECT_DOUBLE_EQ(joints.getDynamicsTerm7()[j], 7.0 * j);
  }
  joints.setTargetWithTorques(math::Q(), V6(), V6(), false);
  fill();
  for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(joints.getTargetMoment()[j], (j % 2 ? -1.0 : 1.0) * jointConf.torqueMax[j]);
}

TEST_F(JointCommandTest, TheCurrentWindowComesFromTheForceLimitationThroughTheJointModels) {
  compliance.bounds = V6(10, 20, 30, 40, 50, 60);
  joints.setTarget(math::Q(), V6(), false);
  fill();
  // Torque / (torque constant 0.1 x gear ratio 100).
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(joints.getCurrentWindow()[j], j + 1.0, 1e-12);
}

TEST_F(JointCommandTest, TheCommandCarriesTheTargetsPayloadWrenchAndTheNewTargetFlagOnce) {
  math::Q q;
  q.setJoint(0, 1.0, 2);
  const V6 speeds(0.001, 0, 0, 0, 0, 0);
  joints.setTarget(q, speeds, true);
  joints.setTarget(q, speeds, false);  // the flag is ORed in
  fill();
  EXPECT_EQ(command.oneShot, 1);
  EXPECT_EQ(command.targetPositions, q);
  EXPECT_EQ(command.targetSpeeds, speeds);
  EXPECT_EQ(command.torqueCommands, V6());
  EXPECT_EQ(command.payload, payload);
  EXPECT_EQ(command.dynamicsVector, wrench);
  EXPECT_EQ(command.jointCommandWord, 1);
  EXPECT_EQ(command.jointWord10, dynamics.gravityTorques(q, payload));
  EXPECT_EQ(joints.getActiveCommandMode(), 139);
  fill();
  EXPECT_EQ(command.oneShot, 0);
}

TEST_F(JointCommandTest, TheArmIsMovingWithTargetSpeedsActualSpeedsOrTorques) {
  struct Case {
    V6 targetSpeeds;
    float actualSpeed;
    bool torque;
    bool moving;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {V6(), 0.049f, false, false},
      {V6(), -0.049f, false, false},
      {V6(), 0.06f, false, true},
      {V6(0, 0, 0, 0, 0, 1e-9), 0.0f, false, true},
      {V6(0, 0, nan, 0, 0, 0), 0.0f, false, true},
      {V6(), 0.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actualSpeed);
    Status s;
    s.mode(RUNNING).word(4, c.actualSpeed);
    cycleAll(s);
    if (c.torque)
      joints.setTargetWithTorques(math::Q(), c.targetSpeeds, V6(), false);
    else
      joints.setTarget(math::Q(), c.targetSpeeds, false);
    EXPECT_EQ(fill(), c.moving);
    EXPECT_EQ(joints.isMoving(), c.moving);
  }
}

TEST_F(JointCommandTest, SpeedTargetsStepFromTheTypeZeroTarget) {
  math::Q q;
  q.setJoint(2, 6.2, -1);
  joints.setTarget(q, V6(), false);
  fill();
  joints.setTargetSpeeds(V6(), true);
  EXPECT_EQ(joints.getCommandedPosition(), joints.getTargetPositions(0));
  joints.setTargetSpeeds(V6(0, 0, 50.0, 0, 0, 0), false);
  EXPECT_NEAR(joints.getCommandedPosition().getTotalAngle(2), q.getTotalAngle(2) + 0.1, 1e-12);
  EXPECT_EQ(joints.getRequestedCommandMode(), 139);
}

TEST_F(JointCommandTest, TargetsTakenFromACommandKeepTheirTurnsNearTheTargets) {
  math::Q q;
  q.setJoint(0, 0.1, 3);
  q.setJoint(1, 6.2, -2);
  joints.setTarget(q, V6(0.01, 0, 0, 0, 0, 0), false);
  fill();
  RobotCommand other;
  other.targetPositions.setJoint(0, 6.25, 0);  // just below a full turn: one turn back
  other.targetPositions.setJoint(1, 0.05, 7);  // just above: one turn on
  const int resets = filter.resets;
  joints.takeTargetsFromCommand(other);
  for (int type = 0; type < 2; ++type) {
    EXPECT_EQ(joints.getTargetPositions(type).revolutions[0], 2);
    EXPECT_DOUBLE_EQ(joints.getTargetPositions(type).angles[0], 6.25);
    EXPECT_EQ(joints.getTargetPositions(type).revolutions[1], -1);
    EXPECT_EQ(joints.getTargetSpeeds(type), V6());
    EXPECT_EQ(joints.getTargetAccelerations(type), V6());
  }
  EXPECT_EQ(filter.resets, resets + 1);
}

TEST_F(JointCommandTest, OnlyTargetTypesZeroAndOneExist) {
  for (int type : {-1, 2}) {
    SCOPED_TRACE(type);
    try {
      joints.getTargetSpeeds(type);
      FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid target type");
    }
    EXPECT_THROW(joints.getTargetPositions(type), std::invalid_argument);
    EXPECT_THROW(joints.getTargetAccelerations(type), std::invalid_argument);
  }
}

}  // namespace

namespace {

// The read and send of one control cycle while the bus is lost: the
// runtime's target is taken in, then held.
class LostBusTest : public JointCommandTest {
 protected:
  void lostCycle(const math::Q& runtimeTarget, const V6& runtimeSpeeds) {
    cycleNone();  // no state: the entries are not received
    joints.holdStill();
    joints.setTarget(runtimeTarget, runtimeSpeeds, true);
    fill();
    joints.holdStill();
  }
};

math::Q along(double angle) {
  math::Q q;
  q.setJoint(0, angle, 0);
  return q;
}

}  // namespace

// Nothing carries out a target or measures a speed while the bus is lost:
// the targets stay where the arm's last state found them (those published
// with it: neither the target sent after it nor one the runtime steps to in
// the loss's first cycle), with zero speeds, and the actual speeds and
// accelerations read 0 in every cycle, with no drop from the last measured
// speed. A later loss holds the targets of its own start.
TEST_F(LostBusTest, TargetsHeldWhereTheLastStateFoundThemAndNoSpeedRead) {
  const V6 turning(0.5, 0, 0, 0, 0, 0);
  Status s;
  s.mode(RUNNING).word(3, 1.0f).word(4, 0.5f);
  cycleAll(s);
  joints.setTarget(along(1.0), turning, true);
  fill();
  const math::Q held = joints.getTargetPositions(1);
  // The last cycle with a state: its target is sent, and the bus is lost.
  cycleAll(s);
  joints.setTarget(along(1.001), turning, true);
  fill();
  ASSERT_DOUBLE_EQ(joints.getActualSpeeds()[0], 0.5);
  ASSERT_NE(joints.getTargetPositions(1), held);

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    lostCycle(along(1.0 + 0.001 * k), turning);
    for (int type : {0, 1}) {
      EXPECT_EQ(joints.getTargetPositions(type), held);
      EXPECT_EQ(joints.getTargetSpeeds(type), V6());
      EXPECT_EQ(joints.getTargetAccelerations(type), V6());
    }
    EXPECT_EQ(joints.getActualSpeeds(), V6());
    EXPECT_EQ(joints.getActualAccelerations(), V6());
    const dev::Joints::PublishedState published = joints.getPublishedState();
    EXPECT_EQ(published.actualSpeeds, V6());
    EXPECT_EQ(published.targetPositions[1], held);
    EXPECT_EQ(published.targetSpeeds[1], V6());
  }

  // Joined again: the next loss holds the targets of its own last state.
  joints.releaseHold();
  cycleAll(s);
  joints.setTarget(along(1.5), turning, true);
  fill();
  const math::Q later = joints.getTargetPositions(1);
  ASSERT_NE(later, held);
  cycleAll(s);
  joints.setTarget(along(1.501), turning, true);
  fill();
  lostCycle(along(1.6), turning);
  EXPECT_EQ(joints.getTargetPositions(1), later);
}

// The clients' packages of a cycle carry the targets its read left (they are
// collected before the cycle's fill): a loss holds those of the last cycle
// before it, whether or not that cycle had a state, and whether or not the
// cycle that finds the loss has one, so that the first package of the loss
// shows the target of the last package before it, neither a step behind
// nor a step ahead.
TEST_F(LostBusTest, HeldTargetsAreThoseTheLastCycleBeforeTheLossPublished) {
  const V6 turning(0.5, 0, 0, 0, 0, 0);
  Status s;
  s.mode(RUNNING).word(3, 1.0f).word(4, 0.5f);
  struct Case {
    const char* what;
    bool lastCycleHasState;
    bool lossCycleHasState;
  };
  const Case cases[] = {
      {"states up to the loss", true, false},
      {"the last cycle before the loss without a state", false, false},
      {"the loss found in a cycle with a state", true, true},
  };
  double at = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    joints.releaseHold();
    for (int k = 0; k < 2; ++k) {
      cycleAll(s);
      joints.setTarget(along(at += 0.001), turning, true);
      fill();
    }
    // The last cycle before the loss: its package carries what its read left.
    if (c.lastCycleHasState) {
      cycleAll(s);
    } else {
      cycleNone();
    }
    const math::Q published = joints.getPublishedState().targetPositions[1];
    joints.setTarget(along(at += 0.001), turning, true);
    fill();
    ASSERT_NE(joints.getTargetPositions(1), published);
    // The cycle that finds the loss.
    if (c.lossCycleHasState) {
      cycleAll(s);
    } else {
      cycleNone();
    }
    joints.holdStill();
    EXPECT_EQ(joints.getPublishedState().targetPositions[1], published);
    joints.setTarget(along(at += 0.001), turning, true);
    fill();
    joints.holdStill();
    lostCycle(along(at + 0.001), turning);
    EXPECT_EQ(joints.getTargetPositions(1), published);
    EXPECT_EQ(joints.getTargetPositions(0), published);
  }
}
