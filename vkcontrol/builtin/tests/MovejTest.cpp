// The joint move and its blending, driven cycle by cycle against the real
// computed target and blend builder on the test arm.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/FrameTrackingBuiltins.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/builtin/OptiMove.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;
using movetest::jointGoal;

const Vector6d kQ0 = zztest::kHome;
const Vector6d kQ1 = zztest::kHome + Vector6d(0.4, -0.2, 0.3, 0.1, -0.2, 0.3);
// Close to kQ1, so that a blend out of kQ0 -> kQ1 can be larger than the
// following move.
const Vector6d kQ2 = kQ1 + Vector6d(0.08, 0.05, -0.04, 0.0, 0.02, 0.0);

class MovejTest : public ::testing::Test {
 protected:
  MovejTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        other(nullptr, nullptr, 2, 0x1000, false),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
  }

  double tcpDistance(const Vector6d& a, const Vector6d& b) {
    const math::Transform3d ta = kinematics::forwardKinematics(a, env.arm.tcp, env.arm.links);
    const math::Transform3d tb = kinematics::forwardKinematics(b, env.arm.tcp, env.arm.links);
    return (ta.translation - tb.translation).norm();
  }
  double largestDifference(const math::Q& a, const Vector6d& b) {
    double m = 0.0;
    for (unsigned j = 0; j < 6; ++j) m = std::max(m, std::fabs(a.toVector()[j] - b[j]));
    return m;
  }
  double totalUsed() const {
    double sum = 0.0;
    for (const movetest::CycleRecord& r : driver.records()) sum += r.used;
    return sum;
  }

  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  runtime::Thread other;
  builtin::movej move;
  CycleDriver driver;
};

TEST_F(MovejTest, VersionOneReplaysItsTrapezoidAndItsLastCycleUsesLessThanThePeriod) {
  env.motionVersion = 1;
  EXPECT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
  EXPECT_EQ(move.getMotionDescriptor().id, 9);
  trajectory::TrapTrajectory reference;
  reference.plan(kQ0, kQ1, 1.2, 1.2, 0.8);
  ASSERT_TRUE(driver.runToEnd());

  const auto& records = driver.records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(std::ceil(reference.getDuration() / CycleDriver::kPeriod)));
  for (std::size_t k = 0; k < records.size(); ++k) {
    const double t = std::min((k + 1) * CycleDriver::kPeriod, reference.getDuration());
    EXPECT_LT(largestDifference(records[k].setpoint.positions, reference.getPos(t)), 1e-12) << k;
    EXPECT_LT((records[k].setpoint.speeds - reference.getVel(t)).norm(), 1e-12) << k;
    EXPECT_EQ(records[k].setpoint.targetCode, 9);
    EXPECT_EQ(records[k].setpoint.index, reference.getPhase(t));
  }
  EXPECT_LT(records.back().used, CycleDriver::kPeriod);
  EXPECT_GT(records.back().used, 0.0);
  EXPECT_NEAR(totalUsed(), reference.getDuration(), 1e-12);
  EXPECT_EQ(driver.invariants(0.8 + 1e-9, 1e-5), "");
  ASSERT_FALSE(env.unlocks.empty());
  EXPECT_EQ(env.unlocks.back(), 1);
  EXPECT_EQ(env.lockHolder, nullptr);
}

TEST_F(MovejTest, VersionTwoStretchesItsLimitsToALongerTimeAndKeepsThemForAShorterOne) {
  env.motionVersion = 2;
  driver.call(jointGoal(kQ1, {1000.0, 1000.0}), 3);
  const auto free = move.getJerkLimits();
  const double T = move.getDuration();
  ASSERT_GT(T, 0.0);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9);
  EXPECT_EQ(driver.invariants(3.0, 1e-4), "");

  // Back at the start, the same object, a time twice as long.
  env.placeArm(kQ0);
  driver.call(jointGoal(kQ1, {1.0, 1.0, 2.0 * T}), 4);
  const auto slow = move.getJerkLimits();
  const double k = 0.5;
  EXPECT_NEAR(slow.v, free.v * k, 1e-12 * free.v);
  EXPECT_NEAR(slow.aStart, free.aStart * k * k, 1e-12 * free.aStart);
  EXPECT_NEAR(slow.aEnd, free.aEnd * k * k, 1e-12 * free.aEnd);
  EXPECT_NEAR(slow.jStart, free.jStart * k * k * k, 1e-12 * free.jStart);
  EXPECT_NEAR(slow.jEnd, free.jEnd * k * k * k, 1e-12 * free.jEnd);
  EXPECT_NEAR(move.getDuration(), 2.0 * T, 1e-9);

  // A time shorter than the limits need changes nothing.
  env.placeArm(kQ0);
  driver.call(jointGoal(kQ1, {1.0, 1.0, 0.5 * T}), 4);
  EXPECT_DOUBLE_EQ(move.getJerkLimits().v, free.v);
  EXPECT_DOUBLE_EQ(move.getJerkLimits().jEnd, free.jEnd);
  EXPECT_DOUBLE_EQ(move.getDuration(), T);
}

// A jerk-limited move ramps its acceleration in the larger of 0.01 s and
// the ramp times of its joints' loads: 0.05 s at the full torque limit, as
// at the full acceleration limit, and in proportion below.
TEST_F(MovejTest, TheJerkRampTakesAsLongAsTheJointTorqueAtStartNeeds) {
  zztest::FakeCompliance torques;
  compliance.limits = &torques;
  zztest::TcpDevice device;
  env.device = &device;
  const Vector6d limits = env.arm.conf.getJointTorqueLimits();
  struct Case {
    double torqueFraction;
    double rampTime;
  };
  for (const Case& c : {Case{0.0, 0.01}, Case{0.5, 0.025}, Case{1.0, 0.05}}) {
    SCOPED_TRACE(c.torqueFraction);
    torques.torques = limits * c.torqueFraction;
    env.placeArm(kQ0);
    ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
    const builtin::movej_base::JerkLimits& l = move.getJerkLimits();
    ASSERT_GT(l.aStart, 0.5);
    EXPECT_NEAR(l.aStart / l.jStart, c.rampTime, 1e-12);
    EXPECT_NEAR(l.aEnd / l.jEnd, c.rampTime, 1e-12);
    ASSERT_TRUE(driver.runToEnd());
  }
}

TEST_F(MovejTest, AMoveAlreadyAtItsTargetFinishesInItsStartAndChargesTheThread) {
  for (std::uint32_t version : {1u, 2u}) {
    env.motionVersion = version;
    env.unlocks.clear();
    EXPECT_TRUE(driver.call(jointGoal(kQ0 + Vector6d(1e-10, 0, 0, 0, 0, 0), {1.0, 1.0}), 3)) << version;
    EXPECT_TRUE(move.isAlreadyAtTarget());
    EXPECT_EQ(driver.instructionsAtStart(), builtin::kFinishedAtStartInstructions);
    EXPECT_FALSE(env.target.isUpdated()) << "no setpoint is written without frame tracking";
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
    EXPECT_EQ(env.lockHolder, nullptr);
  }
  // 5e-7 rad is the same position for version 2, a move for version 1.
  for (std::uint32_t version : {1u, 2u}) {
    env.motionVersion = version;
    env.placeArm(kQ0);
    const bool finished = driver.call(jointGoal(kQ0 + Vector6d(0, 0, 5e-7, 0, 0, 0), {1.0, 1.0}), 3);
    EXPECT_EQ(finished, version == 2) << version;
    if (!finished) driver.runToEnd();
  }
}

TEST_F(MovejTest, TheSafetyScaleStretchesTheMoveAndAScaleOfZeroHoldsItWithoutNaN) {
  env.motionVersion = 1;
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  const double T = move.getDuration();
  compliance.scale = 0.5;
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), 2.0 * T, 1e-9);
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-12);
  EXPECT_EQ(driver.invariants(0.8 + 1e-9, 1e-5), "");

  env.placeArm(kQ0);
  driver.clearRecords();
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  compliance.scale = 1.0;
  driver.cycle();
  driver.cycle();
  const runtime::Setpoint held = env.target.getSetpoint();
  for (double halted : {0.0, std::numeric_limits<double>::quiet_NaN(), -1.0}) {
    compliance.scale = halted;
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_EQ(r.used, CycleDriver::kPeriod) << halted;
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.updated) << "the halted move still writes its setpoint";
    EXPECT_LT(largestDifference(r.setpoint.positions, held.positions.toVector()), 1e-15);
  }
  compliance.scale = 1.0;
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-12);
  EXPECT_EQ(driver.invariants(0.8 + 1e-9, 1e-5), "");
}

// A first move kQ0 -> kQ1 with an exit radius leaves a pending blend; the
// second kQ1 -> kQ2 then meets the incoming radius.
class MovejBlendTest : public MovejTest {
 protected:
  void blendOutOfFirstMove(double radius) {
    driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, radius}), 5);
    ASSERT_TRUE(driver.runToEnd());
    ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
    driver.clearRecords();
  }
};

TEST_F(MovejBlendTest, VersionOneRefusesOverlappingRadiiWithAWarningAndSkipsTheMove) {
  env.motionVersion = 1;
  const double d1 = tcpDistance(kQ0, kQ1);
  const double d2 = tcpDistance(kQ1, kQ2);
  ASSERT_GT(d1, 1.3 * d2);
  struct Case {
    double incoming, own;  // factors of d2
    std::uint32_t code;    // 0: no overlap
  };
  for (const Case c : {Case{0.0, 1.5, 5}, Case{0.0, 1.0, 0}, Case{1.2, 0.1, 4}, Case{0.6, 0.5, 6}}) {
    SCOPED_TRACE(c.code);
    env.placeArm(kQ0);
    env.target.getBlendBuilder().clearBlendPending();
    if (c.incoming > 0.0) {
      blendOutOfFirstMove(c.incoming * d2);
    } else {
      env.placeArm(kQ1);
    }
    env.queue.messages.clear();
    env.unlocks.clear();
    const bool finished = driver.call(jointGoal(kQ2, {1.2, 0.8, 0.0, c.own * d2}), 5);
    if (c.code == 0) {
      EXPECT_FALSE(finished);
      EXPECT_TRUE(move.isBlendExitPlanned()) << "a radius equal to the move is no overlap";
      EXPECT_TRUE(env.queue.messages.empty());
      continue;
    }
    EXPECT_TRUE(finished);
    ASSERT_EQ(env.queue.messages.size(), 1u);
    const message::RobotDriverMessage::Fields f = env.queue.messages[0].getFields();
    EXPECT_EQ(f.code, 171u);
    EXPECT_EQ(f.subCode, c.code);
    EXPECT_EQ(static_cast<std::uint8_t>(f.source), 253u);
    EXPECT_EQ(f.reportLevel, 2);
    EXPECT_EQ(f.timestamp, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
    EXPECT_FALSE(env.target.getSkipBlend());
    EXPECT_EQ(env.target.getBlendBuilder().isBlendPending(), c.incoming > 0.0)
        << "a skipped move leaves a pending blend pending";
  }

  // A full queue drops the warning and still releases the robot.
  env.placeArm(kQ1);
  env.target.getBlendBuilder().clearBlendPending();
  env.queue.full = true;
  env.queue.messages.clear();
  env.unlocks.clear();
  EXPECT_TRUE(driver.call(jointGoal(kQ2, {1.2, 0.8, 0.0, 1.5 * d2}), 5));
  EXPECT_TRUE(env.queue.messages.empty());
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
}

TEST_F(MovejBlendTest, VersionTwoFitsBothRadiiIntoTheMoveAndBlendsThrough) {
  env.motionVersion = 2;
  const double d2 = tcpDistance(kQ1, kQ2);
  blendOutOfFirstMove(2.0 / 3.0 * d2);
  EXPECT_FALSE(driver.call(jointGoal(kQ2, {1.2, 0.8, 0.0, 0.5 * d2}), 5));
  // m = min(r, p) = d2 / 2, c = d2 - min(d2 / 2, m) = d2 / 2.
  EXPECT_NEAR(move.getUsedBlendRadius(), 0.5 * d2, 1e-12);
  EXPECT_NEAR(env.target.getBlendBuilder().getBlendRadius(), 0.5 * d2, 1e-12);
  EXPECT_TRUE(move.isBlendEntry());
  EXPECT_GT(move.getBlendInTime(), 0.0);
  EXPECT_FALSE(env.target.getBlendBuilder().isBlendPending()) << "the entry consumed the blend";
}

TEST_F(MovejBlendTest, TheExitComesAtTheTcpDistanceTimeAndStoresTheRadiusOfTheArgument) {
  env.motionVersion = 2;
  const double d1 = tcpDistance(kQ0, kQ1);
  driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, d1}), 5);
  // Version 2 keeps the exit inside the move: r used = d1 - 0.01.
  EXPECT_NEAR(move.getUsedBlendRadius(), d1 - 0.01, 1e-12);
  ASSERT_TRUE(move.isBlendExitPlanned());
  const double exitTime = trajectory::timeAtTcpDistanceFromEnd(move.getTrajectory().get(), d1 - 0.01,
                                                               env.arm.tcp, env.arm.links);
  EXPECT_DOUBLE_EQ(move.getDuration(), exitTime);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), exitTime, 1e-12);
  const trajectory::BlendTrajectoryH5& blend = env.target.getBlendBuilder();
  EXPECT_TRUE(blend.isBlendPending());
  EXPECT_DOUBLE_EQ(blend.getBlendRadius(), d1);
  EXPECT_NEAR(tcpDistance(env.target.getSetpoint().positions.toVector(), kQ1), d1 - 0.01, 1e-4);
  EXPECT_GT(env.target.getSetpoint().speeds.norm(), 0.01) << "the move hands over in motion";
  EXPECT_EQ(driver.invariants(3.0, 1e-4), "");

  // The next move enters the blend without stopping and ends at its target.
  driver.clearRecords();
  EXPECT_FALSE(driver.call(jointGoal(kQ2, {1.2, 0.8}), 3));
  EXPECT_FALSE(move.isStartedInMotion());
  EXPECT_TRUE(move.isBlendEntry());
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ2), 1e-9);
  EXPECT_LT(env.target.getSetpoint().speeds.norm(), 1e-9);
  EXPECT_EQ(driver.invariants(3.0, 1e-3), "");
}

TEST_F(MovejBlendTest, AProgramStopHandsThePlannedBlendOverAtTheCurrentPoint) {
  env.motionVersion = 2;
  driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, 0.05}), 5);
  ASSERT_TRUE(move.isBlendExitPlanned());
  for (int i = 0; i < 40; ++i) driver.cycle();
  const movetest::CycleRecord stop = driver.cycle(true);
  EXPECT_TRUE(stop.finished);
  const trajectory::BlendTrajectoryH5& blend = env.target.getBlendBuilder();
  ASSERT_TRUE(blend.isBlendPending());
  const double radius = blend.getBlendRadius();
  EXPECT_NEAR(radius, 0.05, 0.001);
  // The waypoint lies that far from where the own trajectory is now.
  const Vector6d now = move.getTrajectory().get().getPos(move.getElapsedTime());
  EXPECT_NEAR(tcpDistance(blend.waypointJointAngles().toVector(), now), radius, 1e-9);
}

TEST_F(MovejTest, AThreadThatIsSteppingNeverBlendsOut) {
  env.stepping = true;
  driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, 0.05}), 5);
  EXPECT_EQ(move.getUsedBlendRadius(), 0.0);
  EXPECT_FALSE(move.isBlendExitPlanned());
}

TEST_F(MovejTest, StartedWhileMovingItFirstStopsThenStartsAgainFromRest) {
  // Exactly 0.01 rad/s does not count as moving.
  env.placeArm(kQ0, Vector6d(0.01, 0, 0, 0, 0, 0));
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  EXPECT_FALSE(move.isStartedInMotion());

  env.placeArm(kQ0, Vector6d(0.3, 0.0, -0.1, 0.0, 0.0, 0.0));
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  EXPECT_TRUE(move.isStartedInMotion());
  int stopCycles = 0;
  while (move.isStartedInMotion()) {
    const movetest::CycleRecord r = driver.cycle();
    ++stopCycles;
    EXPECT_EQ(r.setpoint.targetCode, 13) << "a joint stop step";
    EXPECT_TRUE(r.updated);
    ASSERT_LT(stopCycles, 1000);
  }
  EXPECT_TRUE(move.isRestartPending());
  EXPECT_LT(env.target.getSetpoint().speeds.norm(), 1e-12);
  const math::Q rest = env.target.getSetpoint().positions;
  // The cycle after the stop restarts the move from the standstill.
  const movetest::CycleRecord first = driver.cycle();
  EXPECT_FALSE(move.isRestartPending());
  EXPECT_EQ(first.setpoint.targetCode, 67);
  EXPECT_LT(largestDifference(rest, env.target.getPreviousSetpoint().positions.toVector()), 1e-15);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9);
  EXPECT_EQ(driver.invariants(3.0, 1e-4), "");
}

// A move called where another motion ended inside the cycle: its stop step
// gets only the rest of that cycle, so the cycle carries one period of
// motion (the other motion's part and the stop's), not one and a half.
TEST_F(MovejTest, StartedInsideACycleWhileMovingItsStopStepTakesOnlyTheRestOfTheCycle) {
  const Vector6d v(0.6, 0.0, -0.3, 0.0, 0.0, 0.0);
  const double T = CycleDriver::kPeriod;
  for (double remaining : {0.0005, 0.0013, T}) {
    env.placeArm(kQ0, v);  // the setpoint the last cycle ended with
    // This cycle: the other motion moved on for T - remaining and ended.
    env.placeArm(kQ0 + v * (T - remaining), v);
    driver.clearRecords();
    const movetest::CycleRecord r = driver.callMidCycle(jointGoal(kQ1, {1.2, 0.8}), 3, remaining);
    ASSERT_TRUE(move.isStartedInMotion() || move.isRestartPending()) << remaining;
    EXPECT_EQ(r.used, remaining);
    EXPECT_EQ(r.setpoint.targetCode, 13) << "a joint stop step";
    // Over the whole cycle the arm moved one period at most at speed v, and
    // no less than one period at the stop's deceleration.
    const Vector6d step = r.setpoint.positions.toVector() - kQ0;
    const Vector6d dv = r.setpoint.speeds - v;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_LE(std::fabs(step[j]), std::fabs(v[j]) * T + 1e-12) << remaining << " joint " << j;
      if (remaining < T) {
        EXPECT_NEAR(step[j], v[j] * T + 0.5 * dv[j] * remaining, 1e-12) << remaining << " joint " << j;
      }
    }
    EXPECT_LT(r.setpoint.speeds.norm(), v.norm());
    // The stop goes on from there and the move ends at its target.
    ASSERT_TRUE(driver.runToEnd());
    EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9);
    EXPECT_EQ(driver.invariants(3.0, 1e-4), "") << remaining;
  }
}

TEST_F(MovejTest, ASecondCallBehavesLikeTheFirstAndAnotherThreadsCallCannotTouchTheRunningMove) {
  driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, 0.0}), 5);
  ASSERT_TRUE(driver.runToEnd());
  const std::vector<movetest::CycleRecord> first = driver.records();

  env.placeArm(kQ0);
  driver.clearRecords();
  driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, 0.0}), 5);
  driver.cycle();
  ASSERT_EQ(env.lockHolder, &thread);
  const std::vector<movetest::CycleRecord> firstCycle = driver.records();

  // Another thread calls the same object while the move runs.
  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  jointGoal(kQ2, {3.0, 3.0, 0.0, 0.1})(stack);
  env.setCurrentThread(&other);
  move.givenArgumentCount = 5;
  move.popArguments(stack);
  bool otherFinished = false;
  EXPECT_THROW(move.init(otherFinished), runtime_exception::lockRobotException);
  env.setCurrentThread(&thread);

  ASSERT_TRUE(driver.runToEnd());
  const auto& second = driver.records();
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(largestDifference(second[k].setpoint.positions, first[k].setpoint.positions.toVector()), 0.0) << k;
  }
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9);
  EXPECT_EQ(firstCycle[0].setpoint.targetCode, first[0].setpoint.targetCode);
}

TEST_F(MovejTest, ACallRefusedByTheLockDoesNotRedirectAMoveThatRestartsAfterItsStop) {
  env.placeArm(kQ0, Vector6d(0.3, 0.0, 0.0, 0.0, 0.0, 0.0));
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  ASSERT_TRUE(move.isStartedInMotion());
  driver.cycle();

  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  jointGoal(kQ2, {3.0, 3.0, 0.0, 0.0})(stack);
  env.setCurrentThread(&other);
  move.givenArgumentCount = 5;
  move.popArguments(stack);
  bool otherFinished = false;
  EXPECT_THROW(move.init(otherFinished), runtime_exception::lockRobotException);
  env.setCurrentThread(&thread);

  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9) << "the restart plans the first call";
  EXPECT_EQ(move.getSpeed(), 0.8);
}

TEST_F(MovejTest, AMoveEndingWhileAnotherThreadHoldsTheRobotLeavesThatLockAlone) {
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  driver.cycle();
  env.lockHolder = &other;
  env.unlocks.clear();
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_TRUE(env.unlocks.empty());
  EXPECT_EQ(env.lockHolder, &other);
}

TEST_F(MovejTest, ArgumentsOutsideTheirRangesAreRefused) {
  struct Case {
    double a, v, t;
  };
  for (const Case c : {Case{0.0, 1.0, 0.0}, Case{1.0, 0.0, 0.0}, Case{1.0, 1.0, -0.1}, Case{-1.0, 1.0, 0.0},
                       Case{1.0, 3e-16, 0.0}}) {
    for (std::uint32_t version : {1u, 2u}) {
      env.motionVersion = version;
      env.unlocks.clear();
      EXPECT_THROW(driver.call(jointGoal(kQ1, {c.a, c.v, c.t}), 4), runtime_exception::moveArgumentErrorException)
          << c.a << " " << c.v << " " << c.t;
      env.unlockRobot(0);
    }
  }
  // Values that are not finite are refused by the call itself, naming the
  // argument and its value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case c : {Case{nan, 1.0, 0.0}, Case{1.0, inf, 0.0}, Case{1.0, 1.0, -nan}, Case{-inf, 1.0, 0.0}}) {
    env.unlocks.clear();
    EXPECT_THROW(driver.call(jointGoal(kQ1, {c.a, c.v, c.t}), 4), runtime_exception::invalidArgumentValueException)
        << c.a << " " << c.v << " " << c.t;
    env.unlockRobot(0);
  }
  EXPECT_THROW(driver.call([](runtime::ValueStack& s) { s.pushInt(3); }, 1),
               runtime_exception::moveArgumentTypeException);
}

// A call that leaves a or v out takes the configured default (the test arm's
// are both 0): the refusal names the configured value it was given, so the
// user sees that the configuration, not the call, is at fault.
TEST_F(MovejTest, ARefusedDefaultSpeedOrAccelerationNamesTheConfiguredDefault) {
  struct Case {
    std::vector<double> numbers;
    std::int32_t given;
    const char* message;
  };
  const Case cases[] = {
      {{}, 1,
       "movej: Arguments 'a' and 'v' must be positive (the configured a_joint_default is 0 and v_joint_default is "
       "0)"},
      {{1.2}, 2, "movej: Arguments 'a' and 'v' must be positive (the configured v_joint_default is 0)"},
      {{1.2, -1.0}, 3, "movej: Arguments 'a' and 'v' must be positive"},
  };
  for (const Case& c : cases) {
    env.unlocks.clear();
    try {
      driver.call(jointGoal(kQ1, c.numbers), c.given);
      ADD_FAILURE() << c.given << " arguments passed";
    } catch (const runtime_exception::moveArgumentErrorException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.getPayload(), "move_argument_error:movej:");
    }
    env.unlockRobot(0);
  }
}

// A joint move started while the frame tracker follows a moving belt plans
// relative to the belt, carries every setpoint along with it, and hands the
// tracking back to the tracker with its last setpoint, once.
TEST_F(MovejTest, AMoveStartedWhileAFrameIsTrackedMovesWithTheFrameAndHandsTheTrackingBack) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  belt.track();
  belt.advance();
  const math::Vector3d atCall = belt.displacement();

  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    env.motionVersion = version;
    env.placeArm(kQ0);
    env.postedFrames.clear();
    belt.offsetter.selections.clear();
    if (!belt.tracker.isTracking()) belt.track();
    const math::Vector3d start = belt.displacement();
    ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
    EXPECT_EQ(env.trackedFrame, "belt") << "the move posts the frame it carries";
    EXPECT_FALSE(belt.tracker.isTracking()) << "the runtime's own tracking ended";
    EXPECT_FALSE(move.isStartedInMotion()) << "at rest relative to the belt";
    EXPECT_EQ(env.target.getSetpoint().targetCode, move.getMotionDescriptor().id);

    int cycles = 0;
    bool finished = false;
    std::size_t stillPosted = 0;
    while (!finished && cycles < 20000) {
      belt.advance();
      const movetest::CycleRecord r = driver.cycle();
      finished = r.finished;
      if (!finished && env.trackedFrame == "belt") ++stillPosted;
      for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.speeds[j]));
      ++cycles;
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(stillPosted, static_cast<std::size_t>(cycles - 1));
    // Handed back exactly once, in the last cycle.
    EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
    EXPECT_TRUE(env.trackedFrame.empty());
    EXPECT_TRUE(belt.tracker.isTracking());
    EXPECT_EQ(belt.tracker.getFrameName(), "belt");
    ASSERT_FALSE(belt.offsetter.selections.empty());
    EXPECT_EQ(belt.offsetter.selections.back(), motion_control::FRAME_TRACKER_INDEX);

    // The target was carried with the belt: the tool ends where the target
    // is now, and at rest relative to the belt (its last speeds are those
    // the tracker does not add itself: none).
    const runtime::Setpoint& last = env.target.getSetpoint();
    const math::Vector3d tool = kinematics::forwardKinematics(last.positions, env.arm.tcp, env.arm.links).translation;
    const math::Vector3d expected =
        kinematics::forwardKinematics(kQ1, env.arm.tcp, env.arm.links).translation + (belt.displacement() - start);
    EXPECT_LT((tool - expected).norm(), 1e-6);
    EXPECT_GT((belt.displacement() - atCall).norm(), 0.01) << "the belt moved a good way";
    EXPECT_LT(last.speeds.norm(), 1e-6);
    EXPECT_EQ(move.getPreviousFrameSpeed().norm(), 0.0) << "no frame is posted after the hand-back";
    EXPECT_EQ(env.unlocks.back(), 1);
  }
}

// Two blended moves under tracking: the first hands the frame back with its
// blend, the second takes both over again and ends at its target carried by
// the belt since its own start. A tracker that already follows the belt
// refuses the pending blend.
TEST_F(MovejTest, BlendedMovesUnderTrackingEndAtTheCarriedTargetAndAFollowingTrackerRefusesTheBlend) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  belt.track();
  belt.advance();
  const math::Vector3d atFirst = belt.displacement();
  const math::Vector3d corner = kinematics::forwardKinematics(kQ1, env.arm.tcp, env.arm.links).translation;
  ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, 0.02}), 5));
  EXPECT_TRUE(move.isBlendExitPlanned());
  bool finished = false;
  for (int i = 0; i < 20000 && !finished; ++i) {
    belt.advance();
    finished = driver.cycle().finished;
  }
  ASSERT_TRUE(finished);
  ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
  EXPECT_TRUE(env.target.getBlendBuilder().waypointIsPose()) << "kept relative to the belt";
  EXPECT_TRUE(belt.tracker.isTracking());

  belt.advance();
  const math::Vector3d atSecond = belt.displacement();
  ASSERT_FALSE(driver.call(jointGoal(kQ2, {1.2, 0.8}), 3));
  EXPECT_TRUE(move.isBlendEntry());
  EXPECT_EQ(env.trackedFrame, "belt");
  bool blended = false;
  finished = false;
  double largestStep = 0.0;
  double nearestToCorner = std::numeric_limits<double>::infinity();
  Vector6d before = env.target.getSetpoint().positions.toVector();
  for (int i = 0; i < 20000 && !finished; ++i) {
    belt.advance();
    const movetest::CycleRecord r = driver.cycle();
    finished = r.finished;
    blended = blended || env.target.getMotionTag() != -1;
    for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.positions.toVector()[j]));
    largestStep = std::max(largestStep, largestDifference(r.setpoint.positions, before));
    before = r.setpoint.positions.toVector();
    // Relative to the belt the tool rounds the corner within the radius.
    const math::Vector3d tool =
        kinematics::forwardKinematics(r.setpoint.positions, env.arm.tcp, env.arm.links).translation;
    nearestToCorner = std::min(nearestToCorner, (tool - (belt.displacement() - atFirst) - corner).norm());
  }
  EXPECT_LT(nearestToCorner, 0.02);
  // The second move's own trajectory starts at the corner carried by the
  // belt up to that move's start.
  const math::Vector3d ownStart =
      kinematics::forwardKinematics(move.getTrajectory().getBase()->getPos(0.0), env.arm.tcp, env.arm.links)
          .translation;
  EXPECT_LT((ownStart - (corner + (atSecond - atFirst))).norm(), 1e-6);
  // The blend continues from where the first move left the arm: no jump.
  EXPECT_LT(largestStep, 0.01);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(blended);
  const math::Vector3d tool =
      kinematics::forwardKinematics(env.target.getSetpoint().positions, env.arm.tcp, env.arm.links).translation;
  const math::Vector3d expected =
      kinematics::forwardKinematics(kQ2, env.arm.tcp, env.arm.links).translation + (belt.displacement() - atSecond);
  EXPECT_LT((tool - expected).norm(), 1e-6);
  EXPECT_TRUE(env.trackedFrame.empty());

  // A pending blend while the tracker already follows the belt.
  env.target.getBlendBuilder().setBlendPending(true);
  belt.tracker.update(kinematics::forwardKinematics(kQ2, env.arm.tcp, env.arm.links), Vector6d(), 1.0, false);
  ASSERT_TRUE(belt.tracker.isFollowing());
  env.unlocks.clear();
  EXPECT_THROW(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3),
               runtime_exception::frameTrackingUnsupportedBlendEntryException);
  EXPECT_TRUE(env.trackedFrame.empty());
}

// A tracker that already moves the tool along with the belt: the start is
// re-solved at the tool pose the tracker commands. A safety halt (scale 0)
// under tracking holds the move without failing and without NaN.
TEST_F(MovejTest, AFollowingTrackerReSolvesTheStartAndAHaltedScaleHoldsTheTrackedMove) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  belt.track();
  for (int i = 0; i < 50; ++i) belt.advance();
  belt.tracker.update(kinematics::forwardKinematics(kQ0, env.arm.tcp, env.arm.links), Vector6d(), 1.0, false);
  ASSERT_TRUE(belt.tracker.isFollowing());
  const math::Transform3d commanded = belt.tracker.getTrackedToolPose();
  ASSERT_GT((commanded.translation - kinematics::forwardKinematics(kQ0, env.arm.tcp, env.arm.links).translation).norm(),
            1e-3);

  ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
  const math::Transform3d start =
      kinematics::forwardKinematics(env.target.getSetpoint().positions, env.arm.tcp, env.arm.links);
  EXPECT_LT((start.translation - commanded.translation).norm(), 1e-8);

  for (int i = 0; i < 20; ++i) {
    belt.advance();
    driver.cycle();
  }
  compliance.scale = 0.0;
  for (int i = 0; i < 5; ++i) {
    belt.advance();
    movetest::CycleRecord r;
    ASSERT_NO_THROW(r = driver.cycle());
    EXPECT_DOUBLE_EQ(r.used, CycleDriver::kPeriod);
    for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.speeds[j]));
  }
  compliance.scale = 1.0;
  bool finished = false;
  for (int i = 0; i < 20000 && !finished; ++i) {
    belt.advance();
    finished = driver.cycle().finished;
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(env.trackedFrame.empty());
}

// Under tracking a move already at its target still hands the frame back,
// with a setpoint of its own.
TEST_F(MovejTest, ATrackedMoveAlreadyAtItsTargetHandsTheTrackingBackInItsStart) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  belt.track();
  belt.advance();
  EXPECT_TRUE(driver.call(jointGoal(kQ0, {1.2, 0.8}), 3));
  EXPECT_TRUE(env.target.isUpdated());
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  EXPECT_TRUE(belt.tracker.isTracking());
  EXPECT_EQ(belt.offsetter.selections.back(), motion_control::FRAME_TRACKER_INDEX);
  EXPECT_LT(env.target.getSetpoint().speeds.norm(), 1e-9) << "the tracker adds the belt's motion itself";

  // A tracked start that fails after taking the frame over gives it back.
  env.postedFrames.clear();
  env.unlockRobot(0);
  math::Transform3d unreachable;
  unreachable.translation = math::Vector3d(5.0, 5.0, 5.0);
  EXPECT_ANY_THROW(driver.call(
      [&](runtime::ValueStack& s) {
        s.pushPose(unreachable.toPose());
        s.pushFloat(1.2);
        s.pushFloat(0.8);
      },
      3));
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  EXPECT_TRUE(belt.tracker.isTracking());
  EXPECT_EQ(belt.tracker.getFrameName(), "belt");
}

// The calling thread's tracking value is 0 while a move carries the
// tracked frame and comes back when the move hands the frame back: at its
// end, when it ends in its start, and when its start fails after taking the
// frame over.
TEST_F(MovejTest, TheThreadsTrackingValueIsClearedWhileTheMoveCarriesTheFrame) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  EXPECT_EQ(thread.getTrackingValue(), runtime::Thread::DEFAULT_PRIORITY);
  thread.setTrackingValue(63);

  // Without a tracked frame the value is left alone.
  ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
  EXPECT_EQ(thread.getTrackingValue(), 63);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(thread.getTrackingValue(), 63);

  env.placeArm(kQ0);
  belt.track();
  belt.advance();
  ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
  EXPECT_EQ(thread.getTrackingValue(), 0);
  bool finished = false;
  for (int i = 0; i < 20000 && !finished; ++i) {
    belt.advance();
    finished = driver.cycle().finished;
    if (!finished) {
      ASSERT_EQ(thread.getTrackingValue(), 0) << i;
    }
  }
  ASSERT_TRUE(finished);
  EXPECT_TRUE(env.trackedFrame.empty());
  EXPECT_EQ(thread.getTrackingValue(), 63);
  EXPECT_EQ(other.getTrackingValue(), runtime::Thread::DEFAULT_PRIORITY);

  // Ends in its start: handed back at once.
  env.placeArm(kQ0);
  ASSERT_TRUE(belt.tracker.isTracking());
  EXPECT_TRUE(driver.call(jointGoal(kQ0, {1.2, 0.8}), 3));
  EXPECT_TRUE(env.trackedFrame.empty());
  EXPECT_EQ(thread.getTrackingValue(), 63);

  // A start that fails after taking the frame over.
  ASSERT_TRUE(belt.tracker.isTracking());
  math::Transform3d unreachable;
  unreachable.translation = math::Vector3d(5.0, 5.0, 5.0);
  EXPECT_ANY_THROW(driver.call(
      [&](runtime::ValueStack& s) {
        s.pushPose(unreachable.toPose());
        s.pushFloat(1.2);
        s.pushFloat(0.8);
      },
      3));
  EXPECT_TRUE(env.trackedFrame.empty());
  EXPECT_EQ(thread.getTrackingValue(), 63);
}

// With the path offset on, a tracker that already follows the belt has
// commanded the runtime's tracking motion: the move starts where that motion
// is in this cycle, the device's target moved on by its speeds for the
// period.
TEST_F(MovejTest, AFollowingTrackerWithThePathOffsetStartsAtTheRuntimesTrackingSetpoint) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  const Vector6d speeds(0.01, -0.02, 0.015, 0.0, 0.01, 0.0);
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getTargetJointSpeeds(::testing::_)).WillByDefault(::testing::Return(speeds));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  belt.track();
  for (int i = 0; i < 5; ++i) belt.advance();
  belt.tracker.update(kinematics::forwardKinematics(kQ0, env.arm.tcp, env.arm.links), Vector6d(), 1.0, false);
  ASSERT_TRUE(belt.tracker.isFollowing());
  belt.pathOffset.enable();
  ASSERT_TRUE(belt.pathOffset.isEnabled());

  const runtime::Setpoint tracking = builtin::world_model::frameTrackingSetpoint(env, 0.0);
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_NEAR(tracking.positions.toVector()[j], kQ0[j] + speeds[j] * 0.002, 1e-12) << j;
  }
  EXPECT_EQ(tracking.speeds, speeds);
  EXPECT_EQ(tracking.originDetail[1], 78);

  ASSERT_FALSE(driver.call(jointGoal(kQ1, {1.2, 0.8}), 3));
  EXPECT_EQ(env.target.getSetpoint().positions, tracking.positions);
  const Vector6d own = move.getTrajectory().getBase()->getPos(0.0);
  for (unsigned j = 0; j < 6; ++j) EXPECT_EQ(own[j], tracking.positions.toVector()[j]) << j;
  ASSERT_FALSE(belt.offsetter.selections.empty());
  EXPECT_EQ(belt.offsetter.selections.front(), motion_control::PATH_OFFSET_INDEX);
}

TEST_F(MovejTest, APoseGoalIsSolvedNearTheStart) {
  const math::Transform3d pose = kinematics::forwardKinematics(kQ1, env.arm.tcp, env.arm.links);
  driver.call(
      [&](runtime::ValueStack& s) {
        s.pushPose(pose.toPose());
        s.pushFloat(1.2);
        s.pushFloat(0.8);
      },
      3);
  EXPECT_EQ(move.getTargetKind(), builtin::POSE_TARGET);
  EXPECT_LT(largestDifference(move.getTargetJointPositions(), kQ1), 1e-6);
}

TEST_F(MovejTest, ANamedGoalIsTheWorldModelFramesPoseInTheBase) {
  motiontest::ScriptedFrames frames;
  frames.poses["pick"] = kinematics::forwardKinematics(kQ1, env.arm.tcp, env.arm.links);
  motiontest::ScriptedActinState state;
  zztest::TcpDevice device;
  ON_CALL(device, getWorldModelFrames()).WillByDefault(::testing::ReturnRef(frames));
  ON_CALL(device, getActinState()).WillByDefault(::testing::ReturnRef(state));
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  env.device = &device;
  auto named = [](const char* goal) {
    return [goal](runtime::ValueStack& s) {
      s.pushString(goal);
      s.pushFloat(1.2);
      s.pushFloat(0.8);
    };
  };
  driver.call(named("pick"), 3);
  EXPECT_EQ(move.getTargetKind(), builtin::NAMED_TARGET);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-6);
  // A frame the world model does not hold is refused when popped.
  EXPECT_ANY_THROW(driver.call(named("nowhere"), 3));
}

// A struct goal names its pose and the frame the pose is given in; a third
// member is refused with the struct's text.
TEST_F(MovejTest, AStructGoalTakesItsPoseInItsFrame) {
  motiontest::ScriptedFrames frames;
  math::Transform3d table;
  table.translation = math::Vector3d(0.1, -0.05, 0.02);
  frames.poses["table"] = table;
  motiontest::ScriptedActinState state;
  zztest::TcpDevice device;
  ON_CALL(device, getWorldModelFrames()).WillByDefault(::testing::ReturnRef(frames));
  ON_CALL(device, getActinState()).WillByDefault(::testing::ReturnRef(state));
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  env.device = &device;
  runtime::IdentifierList ids;
  const Vector6d inTable =
      (table.inverse() * kinematics::forwardKinematics(kQ1, env.arm.tcp, env.arm.links)).toPose();
  auto goal = [&](const char* frame, bool extra) {
    return [&ids, inTable, frame, extra](runtime::ValueStack& s) {
      const std::vector<std::string> names = extra ? std::vector<std::string>{"pose", "frame", "speed"}
                                                   : std::vector<std::string>{"pose", "frame"};
      s.pushStruct(static_cast<std::uint32_t>(names.size()), &ids);
      const std::uint32_t header = s.size() - 1;
      s.pushPose(inTable);
      s.pushString(frame);
      if (extra) s.pushFloat(1.0);
      for (std::uint32_t i = 0; i < names.size(); ++i) {
        runtime::struct_val::of(s.refAt(header)).getMember(i).setNameIndex(ids.intern(names[i]));
      }
      s.finalizeStruct();
      s.pushFloat(1.2);
      s.pushFloat(0.8);
    };
  };
  driver.call(goal("table", false), 3);
  EXPECT_EQ(move.getTargetKind(), builtin::POSE_TARGET);
  EXPECT_LT(largestDifference(move.getTargetJointPositions(), kQ1), 1e-6);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-6);

  env.unlockRobot(0);
  EXPECT_THROW(driver.call(goal("table", true), 3), runtime_exception::gotAnUnexpectedKeywordArgumentException);
  EXPECT_ANY_THROW(driver.call(goal("nowhere", false), 3));
}

// A frame that hangs below the flange is where the tool will be at the
// start of the move: the device's target tool pose while the computed
// target holds no waypoint.
TEST_F(MovejTest, ANamedGoalBelowTheFlangeIsTakenAtTheToolsWaypoint) {
  motiontest::ScriptedFrames frames;
  motiontest::ScriptedActinState state;
  state.belowFlange = {"gripper"};
  frames.poses["gripper"] = math::Transform3d();
  zztest::TcpDevice device;
  ON_CALL(device, getWorldModelFrames()).WillByDefault(::testing::ReturnRef(frames));
  ON_CALL(device, getActinState()).WillByDefault(::testing::ReturnRef(state));
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getTargetTcpPose(0))
      .WillByDefault(::testing::Return(kinematics::forwardKinematics(kQ1, env.arm.tcp, env.arm.links).toPose()));
  env.device = &device;
  driver.call(
      [](runtime::ValueStack& s) {
        s.pushString("gripper");
        s.pushFloat(1.2);
        s.pushFloat(0.8);
      },
      3);
  EXPECT_LT(largestDifference(move.getTargetJointPositions(), kQ1), 1e-6);
}

TEST_F(MovejTest, ThePrintFormShowsTimeAndRadiusOnlyWhenSet) {
  env.motionVersion = 1;
  driver.call(jointGoal(kQ1, {1.2, 0.8}), 3);
  std::ostringstream plain;
  move.print(plain);
  EXPECT_EQ(plain.str().rfind("movej(", 0), 0u);
  EXPECT_NE(plain.str().find(", aStart=1.2, aEnd=1.2, v=0.8)"), std::string::npos) << plain.str();

  env.placeArm(kQ0);
  driver.call(jointGoal(kQ1, {1.2, 0.8, 0.0, 0.05}), 5);
  std::ostringstream withRadius;
  move.print(withRadius);
  EXPECT_NE(withRadius.str().find(", v=0.8, r=0.05)"), std::string::npos) << withRadius.str();
  EXPECT_EQ(withRadius.str().find(", t="), std::string::npos);
}

TEST_F(MovejTest, TheRuntimesOwnJointMoveRunsWithoutAScriptThread) {
  builtin::JointMove runtimeMove(&env.arm.conf, &blendtest::toolConf());
  runtimeMove.builtin().setMoveCompliance(&compliance);
  runtimeMove.setEnvironment(&env);
  env.setCurrentThread(nullptr);
  runtimeMove.configure(math::Q(kQ1), 0.2, 0.1, 0.0, 0.0);
  env.target.startCycle();
  ASSERT_FALSE(runtimeMove.start());
  int cycles = 0;
  bool done = false;
  while (!done && cycles < 100000) {
    env.target.startCycle();
    done = runtimeMove.step(CycleDriver::kPeriod);
    ++cycles;
  }
  ASSERT_TRUE(done);
  EXPECT_LT(largestDifference(env.target.getSetpoint().positions, kQ1), 1e-9);
  EXPECT_EQ(env.unlocks.back(), 1);
}

TEST(MovejFactoryTest, TheFactoryMakesTheJointMoveWithItsArguments) {
  builtin::BuiltinFactory factory;
  std::unique_ptr<runtime::builtin_fun> made(factory.create(builtin::movej::ID));
  ASSERT_NE(dynamic_cast<builtin::movej*>(made.get()), nullptr);
  EXPECT_EQ(made->name, "movej");
  EXPECT_EQ(made->requiredArgumentCount, 1);
  EXPECT_EQ(made->optionalArgumentCount, 4);
  EXPECT_EQ(made->argumentNames, (std::vector<std::string>{"goal", "a", "v", "t", "r"}));
  EXPECT_TRUE(made->runsWithoutLock());
  EXPECT_FALSE(made->allowedInRestrictedPrograms());
}

TEST(MovejFactoryTest, TheJointMotionRecordOfTheParameterSetReachesTheJointAndLinearMoves) {
  movetest::MotionEnvironment env;
  const math::Vector6d torques = env.arm.conf.getJointTorqueLimits();
  // What a move was made with: its parameters and the torque limits of its
  // jerk bound.
  const auto parametersOf = [](runtime::builtin_fun* made) -> std::pair<builtin::JointMoveParameters, math::Vector6d> {
    if (auto* j = dynamic_cast<builtin::movej_base*>(made)) return {j->getJointMoveParameters(), j->getJerkTorqueLimits()};
    if (auto* l = dynamic_cast<builtin::movel_base*>(made)) return {l->getJointMoveParameters(), l->getJerkTorqueLimits()};
    ADD_FAILURE() << made->name << " is neither a joint nor a linear move";
    return {};
  };
  const std::int32_t ids[] = {builtin::movej::ID, builtin::movel::ID, builtin::optimovej::ID, builtin::optimovel::ID};
  struct Case {
    const char* what;
    std::optional<configuration::JointMotionParameters> record;
    math::Vector6d divisors;
    double floor;
  };
  const Case cases[] = {
      {"no record: the defaults", std::nullopt, math::Vector6d(0.05), 0.01},
      {"a record", configuration::JointMotionParameters{{0.02, 0.03, 0.04, 0.06, 0.07, 0.08}, 0.025},
       math::Vector6d(0.02, 0.03, 0.04, 0.06, 0.07, 0.08), 0.025},
  };
  for (const Case& c : cases) {
    configuration::ParametersConfig parameters;
    parameters.jointMotion = c.record;
    builtin::BuiltinFactory factory(&env.arm.conf, nullptr, parameters, &blendtest::toolConf(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
    for (std::int32_t id : ids) {
      std::unique_ptr<runtime::builtin_fun> made(factory.create(id));
      ASSERT_NE(made, nullptr) << id;
      const auto [p, limits] = parametersOf(made.get());
      EXPECT_EQ(p.torqueDivisors, c.divisors) << c.what << ", " << made->name;
      EXPECT_EQ(p.floor, c.floor) << c.what << ", " << made->name;
      for (unsigned j = 0; j < 6; ++j) EXPECT_EQ(limits[j], torques[j] / c.divisors[j]) << c.what << ", " << made->name;
    }
  }
}

}  // namespace

namespace {

// A script with two joint moves, the first blending into the second, run by
// the script machine on the real compiler, one 2 ms cycle at a time.
TEST(MovejScriptTest, AProgramOfBlendedJointMovesRunsToItsTargetAndEnds) {
  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  env.placeArm(kQ0);
  builtintest::Scripts scripts;
  scripts.factory.probes[builtin::movej::ID] = [&]() -> runtime::builtin_fun* {
    auto* m = new builtin::movej(&env.arm.conf, &blendtest::toolConf());
    m->setMoveCompliance(&compliance);
    return m;
  };
  auto list = [](const Vector6d& q) {
    std::ostringstream out;
    out.precision(17);
    out << "[" << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3] << ", " << q[4] << ", " << q[5] << "]";
    return out.str();
  };
  const std::string body = "  movej(" + list(kQ1) + ", a=1.2, v=0.8, r=0.02)\n  movej(" + list(kQ2) +
                           ", 1.2, 0.8)\n  a = 1";
  compiler::ProgramPtr program =
      compiler::compileProgram("def p():\n" + body + "\nend\n", false, &scripts.factory, &scripts.shared, nullptr, 1);
  ASSERT_NE(program, nullptr);
  program->prepareRun();
  int cycles = 0;
  bool blended = false;
  while (!program->isTerminated() && cycles < 20000) {
    env.target.startCycle();
    program->step(0.002, &env);
    blended = blended || env.target.getMotionTag() != -1;
    ++cycles;
  }
  ASSERT_TRUE(program->isTerminated());
  EXPECT_TRUE(blended) << "the second move played the blend";
  double largest = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    largest = std::max(largest, std::fabs(env.target.getSetpoint().positions.toVector()[j] - kQ2[j]));
  }
  EXPECT_LT(largest, 1e-9);
  EXPECT_TRUE(env.queue.messages.empty());
  EXPECT_EQ(builtintest::valueOf(*program, "a").number, 1.0);
}

}  // namespace
