// movep driven cycle by cycle against the real computed target and blend
// builder on the test arm: the constant-speed chain and its hand-over in
// the same cycle, the blend warnings, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "exceptions/ScriptExceptions.h"
#include "math/Constants.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/Servoc.h"
#include "vkcontrol/builtin/Servoj.h"
#include "vkcontrol/builtin/Servol.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;

// Joint position from which the tests place the arm, moving or at rest. The fixture derives its
// start pose from it, so goals written as offsets depend on this value.
const Vector6d kQ0 = zztest::kHome;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the first three components of a pose or twist only, so a turning tool adds nothing to the
// speed it returns.
double linearNorm(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]).norm(); }

// A limiter under the test's control. It reports no limiting until a test sets the public flag,
// which lets the change fall between two chosen cycles.
class ScriptedLimiting : public builtin::IMotionLimiting {
 public:
  bool isLimiting() override { return limiting; }
  bool limiting = false;
};

// Puts one movep, one thread and one arm at rest at kQ0 behind a cycle driver. The tests differ in
// the arguments they push and in the state they prepare before the call.
class MovepTest : public ::testing::Test {
 protected:
  // The driver receives the address of the compliance's scale, so a test that changes
  // compliance.scale between cycles reaches the running move. The start pose is read after
  // placeArm because it comes from the setpoint that placeArm leaves in the target.
  MovepTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    move.setMotionLimiting(&limiter);
    env.placeArm(kQ0);
    start = env.toolPose(env.target.getSetpoint());
  }

  // Goals are offsets in metres from the pose captured in start, not from where the tool is now.
  // After a first leg that ends short of its corner, poseAt still counts from the original start.
  Vector6d poseAt(const Vector3d& offset) const { return movetest::translatedPose(start, offset); }
  // Pushes the pose first and the numbers in the order a, v, r. The count given to the driver has
  // to be one more than the length of the list: three numbers go with 4. The lambda holds copies,
  // so temporaries may be passed.
  static std::function<void(runtime::ValueStack&)> poseArgs(const Vector6d& pose, std::vector<double> numbers) {
    return [pose, numbers](runtime::ValueStack& s) {
      s.pushPose(pose);
      for (double x : numbers) s.pushFloat(x);
    };
  }
  // One control cycle; the device clock moves on with it.
  movetest::CycleRecord cycle() {
    // The clock moves before the driver runs, so a start made through callInCycle right after the
    // last cycle still sees the time at which the earlier move ended. The hand-over tests depend
    // on this.
    env.clock.time += CycleDriver::kPeriod;
    return driver.cycle();
  }
  // The bound keeps a move that never finishes from hanging the suite. In that case the result is
  // false and the caller's ASSERT_TRUE ends the test.
  bool runToEnd(int bound = 100000) {
    for (int i = 0; i < bound && !driver.finished(); ++i) cycle();
    return driver.finished();
  }
  // Reads the commanded setpoint through the arm's kinematics, so the tests measure where the tool
  // was sent and not what path the move planned.
  Vector3d toolPosition() { return env.toolPose(env.target.getSetpoint()).translation; }
  static Vector3d position(const Vector6d& pose) { return Vector3d(pose[0], pose[1], pose[2]); }

  // The order of these members matters, because they are initialised as declared: move takes its
  // configuration from env, and driver takes move, env, thread and the compliance's scale.
  movetest::ContinuationEnvironment env;
  movetest::FakeMoveCompliance compliance;
  ScriptedLimiting limiter;
  runtime::Thread thread;
  builtin::movep move;
  CycleDriver driver;
  math::Transform3d start;
};

// The line is about 0.112 m long. Reaching 0.2 m/s at 1.0 m/s² takes 0.2² / (2 * 1.0) = 0.02 m,
// and braking takes as much again, so there is room to cruise and the peak speed can be compared
// with v.
TEST_F(MovepTest, WithoutRadiusFromRestALineAcceleratesToVAndStopsAtTheTarget) {
  const Vector6d target = poseAt(Vector3d(0.1, 0.05, 0.0));
  EXPECT_FALSE(driver.call(poseArgs(target, {1.0, 0.2, 0.0}), 4));
  EXPECT_FALSE(move.isActivePathComposite());
  EXPECT_EQ(move.getBlendEntryDistance(), 0.0);
  ASSERT_TRUE(runToEnd());
  EXPECT_LT((toolPosition() - position(target)).norm(), 1e-5);
  EXPECT_LT(linearNorm(env.toolTwist(env.target.getSetpoint())), 1e-3);
  // The peak is searched over the recorded cycles because the last setpoint is already at rest.
  // The same pass checks that each cycle wrote the same target code.
  double fastest = 0.0;
  for (const movetest::CycleRecord& r : driver.records()) {
    EXPECT_EQ(r.setpoint.targetCode, 12);
    fastest = std::max(fastest, linearNorm(env.toolTwist(r.setpoint)));
  }
  EXPECT_NEAR(fastest, 0.2, 2e-3);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
  // Comparing the whole list checks the number of unlocks as well: a second release at the end of
  // the move would fail here.
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
  EXPECT_DOUBLE_EQ(env.endTime, env.clock.time);
  EXPECT_LT((env.storedPose - target).norm(), 1e-12);
  EXPECT_TRUE(env.messages.messages.empty());
}

// A turn too small for the braking orientation profile still comes to rest
// with the path: no joint keeps a speed when the move finishes.
TEST_F(MovepTest, WithoutRadiusASmallTurnEndsAtRestWithThePath) {
  math::Transform3d end = start;
  end.translation = end.translation + Vector3d(0.1, 0.05, 0.0);
  // The turn is multiplied on the right, so it is about the tool's own z axis. At 0.004 rad it is
  // small beside the 0.112 m of travel.
  end.rotation = start.rotation * math::rotationVectorToMatrix(Vector3d(0.0, 0.0, 0.004));
  const Vector6d target = end.toPose();
  EXPECT_FALSE(driver.call(poseArgs(target, {1.0, 0.2, 0.0}), 4));
  ASSERT_TRUE(runToEnd());
  const runtime::Setpoint& last = env.target.getSetpoint();
  double speed = 0.0;
  // The largest joint speed is checked, not the tool speed, since a leftover rotation could keep
  // joints moving while the tool point stands still.
  for (unsigned j = 0; j < 6; ++j) speed = std::max(speed, std::fabs(last.speeds[j]));
  EXPECT_LT(speed, 1e-6);
  const math::Transform3d reached = env.toolPose(last);
  EXPECT_LT((reached.translation - end.translation).norm(), 1e-5);
  EXPECT_LT(math::rotationDistance(reached.rotation, end.rotation, 1.0), 1e-5);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

// The two cases reach the same result for different reasons: 0.05 mm counts as already there even
// without a radius, and 20 mm lies inside the 50 mm radius, so no line is left before the blend
// would begin.
TEST_F(MovepTest, ATargetAtTheToolOrInsideTheRadiusFinishesInTheStartAndChargesFifteen) {
  for (const auto& [offset, r] : {std::pair{5e-5, 0.0}, std::pair{0.02, 0.05}}) {
    // Cleared on each pass, so that the comparison with a single unlock below counts this call
    // alone.
    env.unlocks.clear();
    thread.beginCycle(CycleDriver::kPeriod);
    EXPECT_TRUE(driver.call(poseArgs(poseAt(Vector3d(offset, 0, 0)), {1.0, 0.2, r}), 4)) << offset;
    EXPECT_EQ(driver.instructionsAtStart(), builtin::movep::kFinishedAtStartInstructions);
    // A move that finishes in its start writes no setpoint, yet it has taken the robot and must
    // give it back, as the next check shows.
    EXPECT_FALSE(env.target.isUpdated());
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
  }
}

// A first movep to A with a radius hands over, in the same cycle, to a
// second one to B: the speed is held and the blend leaves the corner at the
// distance at which the first ended.
class MovepChainTest : public MovepTest {
 protected:
  // With a = 2.0 this speed is reached within 0.2² / (2 * 2.0) = 0.01 m, well before the first leg
  // ends, so the hand-over takes place at full speed.
  static constexpr double kV = 0.2;
  // On the 0.15 m leg to A the first move ends after 0.12 m, with 0.03 m left to the corner.
  static constexpr double kR = 0.03;
  // Runs the first move to its end and leaves the clock there, so that the caller can start the
  // second in the same cycle. The records are cleared so that later invariants cover the second
  // move only.
  void firstLeg(const Vector6d& a) {
    driver.call(poseArgs(a, {2.0, kV, kR}), 4);
    ASSERT_TRUE(runToEnd());
    endOfFirst = env.target.getSetpoint();
    driver.clearRecords();
  }
  // A copy, because the second move overwrites the setpoint held by the target.
  runtime::Setpoint endOfFirst;
};

// The two legs meet at a right angle, so a second move that ignored the first would have to stop
// at the corner or jump. The checks go from the end of the first leg through the start and first
// cycle of the second to its target.
TEST_F(MovepChainTest, TheSecondMoveTakesOverInTheSameCycleAtTheSpeedOfTheFirst) {
  const Vector6d a = poseAt(Vector3d(0.15, 0.0, 0.0));
  const Vector6d b = poseAt(Vector3d(0.15, 0.15, 0.0));
  firstLeg(a);
  EXPECT_NEAR((env.toolPose(endOfFirst).translation - position(a)).norm(), kR, 1e-6);
  EXPECT_NEAR(linearNorm(env.toolTwist(endOfFirst)), kV, 1e-3) << "still cruising";
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});

  // Same cycle: no clock tick between the end and the next start.
  EXPECT_FALSE(driver.callInCycle(poseArgs(b, {2.0, kV, 0.0}), 4));
  // A composite path has an entry blend before its line. The blend's distance must equal what the
  // first move left open, otherwise the path would not begin where the tool is.
  EXPECT_TRUE(move.isActivePathComposite());
  EXPECT_NEAR(move.getBlendEntryDistance(), kR, 1e-6);
  EXPECT_TRUE(env.messages.messages.empty()) << "an announced blend warns of nothing";
  const movetest::CycleRecord first = cycle();
  EXPECT_NEAR(linearNorm(env.toolTwist(first.setpoint)), kV, 2e-3) << "no drop of the tool speed";
  // After one cycle the move is still on the entry blend, which the tag of the first motion
  // segment shows.
  EXPECT_EQ(env.target.getMotionInfo().firstSegment().motionTag, builtin::movep::BLEND_MOTION_ID);
  ASSERT_TRUE(runToEnd());
  EXPECT_LT((toolPosition() - position(b)).norm(), 1e-5);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

// B is 0.02 m from the corner and has a radius of 0.03 m, so the whole second leg lies inside its
// own exit blend. The call then reports itself finished and warns instead of throwing.
TEST_F(MovepChainTest, ATargetWithinItsOwnRadiusOfTheCornerIsSkippedWithAWarning) {
  const Vector6d a = poseAt(Vector3d(0.15, 0.0, 0.0));
  firstLeg(a);
  // The first leg has already recorded its unlock. Without this the final comparison would see two
  // entries.
  env.unlocks.clear();
  EXPECT_TRUE(driver.callInCycle(poseArgs(poseAt(Vector3d(0.15, 0.02, 0.0)), {2.0, kV, 0.03}), 4));
  ASSERT_EQ(env.messages.messages.size(), 1u);
  EXPECT_EQ(env.messages.messages[0].getCode(), 171u);
  EXPECT_EQ(env.messages.messages[0].getSubCode(), 9u);
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
}

// The first leg ends at x = 0.12 still moving towards +x, and the new target lies at x = -0.1. An
// entry blend cannot reverse the direction while holding the speed, so the start is refused with
// an exception.
TEST_F(MovepChainTest, TurningBackAlongTheMotionCannotKeepTheSpeed) {
  firstLeg(poseAt(Vector3d(0.15, 0.0, 0.0)));
  EXPECT_THROW(driver.callInCycle(poseArgs(poseAt(Vector3d(-0.1, 0.0, 0.0)), {2.0, kV, 0.0}), 4),
               runtime_exception::movepReversingException);
}

TEST_F(MovepTest, AJointMoveWithAPendingBlendHandsOverThroughTheBlendBuilder) {
  builtin::movej joint(&env.arm.conf, &blendtest::toolConf());
  joint.setMoveCompliance(&compliance);
  // A second driver on the same environment, target, thread and scale, so the joint move and the
  // movep command one arm in turn. It needs its own loop below because runToEnd steps only the
  // fixture's driver.
  CycleDriver jointDriver(joint, env, env.target, thread, &compliance.scale);
  const Vector6d q1 = kQ0 + Vector6d(0.3, -0.2, 0.2, 0.0, 0.0, 0.0);
  jointDriver.call(movetest::jointGoal(q1, {1.2, 0.8, 0.0, 0.03}), 5);
  for (int i = 0; i < 100000 && !jointDriver.finished(); ++i) {
    env.clock.time += CycleDriver::kPeriod;
    jointDriver.cycle();
  }
  // Checked before the movep starts: without a pending blend the test would pass through an
  // ordinary start and prove nothing about the builder.
  ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
  // The corner is the joint move's goal, which the tool has not reached because of the 0.03
  // radius. The blend distance expected below is therefore the gap between p0 and this point.
  const math::Transform3d corner = kinematics::forwardKinematics(math::Q(q1), env.arm.tcp, env.arm.links);
  const Vector3d p0 = toolPosition();
  math::Transform3d goal = corner;
  goal.translation = goal.translation + Vector3d(0.0, 0.0, 0.08);

  EXPECT_FALSE(driver.callInCycle(poseArgs(goal.toPose(), {1.0, 0.2, 0.0}), 4));
  // The start of the movep consumes the pending blend. If it stayed pending, a following move
  // could take the same corner a second time.
  EXPECT_FALSE(env.target.getBlendBuilder().isBlendPending()) << "taken over";
  EXPECT_NEAR(move.getBlendEntryDistance(), (p0 - corner.translation).norm(), 1e-9);
  EXPECT_TRUE(env.messages.messages.empty());
  ASSERT_TRUE(runToEnd());
  EXPECT_LT((toolPosition() - goal.translation).norm(), 1e-5);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

// The servoc stops at its radius of 0.02 m before the corner. The movep has to find that corner
// from a move of another kind, so the distance is compared with a wider tolerance than in the
// movep chain.
TEST_F(MovepTest, AServocThatEndedInThisCycleIsTheCornerOfTheNextMovep) {
  builtin::servoc servo(&env.arm.conf, &blendtest::toolConf());
  servo.setMoveCompliance(&compliance);
  CycleDriver servoDriver(servo, env, env.target, thread, &compliance.scale);
  const Vector6d corner = poseAt(Vector3d(0.08, 0.0, 0.0));
  servoDriver.call(poseArgs(corner, {1.0, 0.2, 0.02}), 4);
  for (int i = 0; i < 100000 && !servoDriver.finished(); ++i) {
    env.clock.time += CycleDriver::kPeriod;
    servoDriver.cycle();
  }
  ASSERT_TRUE(servoDriver.finished());
  // Started without a clock tick, since the corner is offered to a move that begins in the cycle
  // in which the servoc ended.
  EXPECT_FALSE(driver.callInCycle(poseArgs(poseAt(Vector3d(0.08, 0.08, 0.0)), {1.0, 0.2, 0.0}), 4));
  EXPECT_NEAR(move.getBlendEntryDistance(), 0.02, 2e-4);
  EXPECT_TRUE(env.messages.messages.empty());
  ASSERT_TRUE(runToEnd());
}

TEST_F(MovepTest, AMoveStartedWhileAFrameIsTrackedMovesWithTheFrameAndHandsTheTrackingBack) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  ON_CALL(env.clock, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(env.clock, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  belt.track();
  belt.advance();
  // Later displacements are taken relative to this value, because the belt has already advanced
  // once before the move starts and the target refers to that moment.
  const Vector3d atStart = belt.displacement();
  const Vector6d target = poseAt(Vector3d(0.06, 0.03, 0.0));
  ASSERT_FALSE(driver.call(poseArgs(target, {1.0, 0.2, 0.0}), 4));
  EXPECT_EQ(env.trackedFrame, "belt") << "the move posts the frame it carries";
  // While the move carries the frame itself the tracker must be idle, or the belt's motion would
  // be added twice.
  EXPECT_FALSE(belt.tracker.isTracking());
  EXPECT_TRUE(env.storedFrame.valid);

  bool finished = false;
  // The loop is written out because the belt has to advance before each arm cycle, which runToEnd
  // does not do.
  for (int i = 0; i < 20000 && !finished; ++i) {
    belt.advance();
    const movetest::CycleRecord r = cycle();
    finished = r.finished;
    for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.speeds[j]));
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""})) << "handed back once, at the end";
  EXPECT_TRUE(belt.tracker.isTracking());
  // The goal travels with the belt: the tool must end at the programmed position plus the belt's
  // displacement since the start.
  const Vector3d expected = position(target) + (belt.displacement() - atStart);
  EXPECT_LT((toolPosition() - expected).norm(), 1e-4);
  // Keeps the test meaningful. With a belt that hardly moved, a move that ignored the frame could
  // also end within the 0.1 mm allowed above.
  EXPECT_GT((belt.displacement() - atStart).norm(), 0.01) << "the belt moved a good way";
  EXPECT_EQ(env.unlocks.back(), 1);
}

TEST_F(MovepTest, ASingleSteppingThreadMovesWithoutBlendRadius) {
  // Set before the call, since the radius is already dropped when the start returns. The 0.03
  // passed below is read back as 0, and the tool reaches the target instead of ending 30 mm before
  // it.
  env.stepping = true;
  const Vector6d target = poseAt(Vector3d(0.08, 0.0, 0.0));
  driver.call(poseArgs(target, {1.0, 0.2, 0.03}), 4);
  EXPECT_EQ(move.getBlendRadius(), 0.0);
  ASSERT_TRUE(runToEnd());
  EXPECT_LT((toolPosition() - position(target)).norm(), 1e-5);
}

TEST_F(MovepTest, ACallRefusedByAnotherThreadsLockLeavesTheRunningMoveAsItWas) {
  const Vector6d running = poseAt(Vector3d(0.08, 0.0, 0.0));
  driver.call(poseArgs(running, {1.0, 0.2, 0.0}), 4);
  cycle();
  runtime::Thread other(nullptr, nullptr, 2, 0x1000, false);
  // The second driver uses the same move object under another thread, so a start that stored its
  // arguments before asking for the lock would overwrite those of the running move.
  CycleDriver second(move, env, env.target, other, &compliance.scale);
  EXPECT_THROW(second.call(poseArgs(poseAt(Vector3d(0.0, 0.1, 0.0)), {2.0, 0.5, 0.0}), 4),
               runtime_exception::lockRobotException);
  EXPECT_EQ(env.lockHolder, &thread);
  // Still 0.2 and not the 0.5 of the refused call. The run to the old target below shows that the
  // path was kept as well.
  EXPECT_DOUBLE_EQ(move.getArguments().v, 0.2);
  ASSERT_TRUE(runToEnd());
  EXPECT_LT((toolPosition() - position(running)).norm(), 1e-5);
}

// The tool moves along y while the target lies along x. A right-angle turn that begins 1 mm from
// the corner has a radius of 1 mm, so 0.03 m/s needs 0.03² / 0.001 = 0.9 m/s² across the path; at
// 0.2 m/s it would be 40 m/s².
TEST_F(MovepTest, AMovingStartWithoutBlendWarnsKeepsTheLockAndRunsOnWithAOneMillimetreBlend) {
  // Slow enough for the joints to make the turn within their limits.
  env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.0, 0.03, 0.0)));
  EXPECT_FALSE(driver.call(poseArgs(poseAt(Vector3d(0.1, 0.0, 0.0)), {1.0, 0.2, 0.0}), 4));
  ASSERT_EQ(env.messages.messages.size(), 1u);
  EXPECT_EQ(env.messages.messages[0].getSubCode(), 10u);
  // No unlock may be recorded yet. The single one expected after the run belongs to the end of the
  // move.
  EXPECT_TRUE(env.unlocks.empty()) << "the warning keeps the lock of the running move";
  EXPECT_EQ(env.lockHolder, &thread);
  EXPECT_DOUBLE_EQ(move.getBlendEntryDistance(), 0.001);
  EXPECT_TRUE(move.isActivePathComposite());
  const movetest::CycleRecord first = cycle();
  EXPECT_NEAR(linearNorm(env.toolTwist(first.setpoint)), 0.03, 5e-3) << "started from the current speed";
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

TEST_F(MovepTest, AMovingStartWhoseOneMillimetreBlendTheJointsCannotTurnIsRefusedAsReversing) {
  // Back along the motion at 0.1 m/s, and 135 degrees off it at 0.2 m/s.
  for (const auto& [speed, goal] : {std::pair{Vector3d(0.1, 0.0, 0.0), Vector3d(-0.1, 0.0, 0.0)},
                                    std::pair{Vector3d(0.0, 0.2, 0.0), Vector3d(0.07, -0.07, 0.0)}}) {
    // Each pass places the arm afresh with its own start speed, so the second case does not
    // inherit the state of the first refusal.
    env.placeArm(kQ0, env.jointSpeedsFor(kQ0, speed));
    EXPECT_THROW(driver.call(poseArgs(poseAt(goal), {1.0, 0.2, 0.0}), 4), runtime_exception::movepReversingException);
  }
}

// A corner ahead or to the side that the 1 mm blend cannot turn at speed
// (0.2 m/s, the target at 35, 45 and 90 degrees to the motion) is not
// refused: the move starts and first brings the arm to rest (on the stop
// steps, which the whole-program case of movep from motion plays and checks
// to the target).
TEST_F(MovepTest, AMovingStartToACornerTheOneMillimetreBlendCannotTurnIsNotRefused) {
  for (const double degrees : {35.0, 45.0, 90.0}) {
    SCOPED_TRACE(degrees);
    const double angle = degrees * math::PI / 180.0;
    env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.0, 0.2, 0.0)));
    // The angle is measured from the motion along y: 90 degrees gives (0.08, 0) and 45 degrees
    // about (0.057, 0.057), each 0.08 m away.
    const Vector6d goal = poseAt(Vector3d(0.08 * std::sin(angle), 0.08 * std::cos(angle), 0.0));
    // Starts as true, so that a call that throws leaves it true and the check below fails too.
    bool finished = true;
    EXPECT_NO_THROW(finished = driver.call(poseArgs(goal, {1.0, 0.2, 0.0}), 4));
    EXPECT_FALSE(finished);
    EXPECT_EQ(env.lockHolder, &thread) << "the move holds the robot while the arm comes to rest";
  }
}

// Exactly back along the motion is a reversal at any speed, refused before
// a path is built (at 0.02 m/s the 1 mm blend's turn would be within the
// joints' limits, but no arc turns the tool round).
TEST_F(MovepTest, ATargetStraightBackAlongASlowMotionIsRefusedAsReversing) {
  env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.02, 0.0, 0.0)));
  EXPECT_THROW(driver.call(poseArgs(poseAt(Vector3d(-0.08, 0.0, 0.0)), {1.2, 0.02, 0.0}), 4),
               runtime_exception::movepReversingException);
}

// From a tool that moves and turns (0.1 m/s, 0.5 rad/s about z), a target
// straight ahead or to the side keeping the present orientation: the
// rotation is handed over within the joints' acceleration limits, every
// cycle, and the move ends at its target.
TEST_F(MovepTest, AMovingAndTurningStartHandsTheRotationOverWithinTheJointsAcceleration) {
  const Vector6d aMax = env.arm.conf.getJointAccelerationLimits();
  for (const Vector3d& offset : {Vector3d(0.08, 0.0, 0.0), Vector3d(0.0, 0.08, 0.0)}) {
    SCOPED_TRACE(offset[1]);
    const Vector6d qd =
        kinematics::inverseVelocity(math::Q(kQ0), Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.5), env.arm.tcp, env.arm.links);
    env.placeArm(kQ0, qd);
    start = env.toolPose(env.target.getSetpoint());
    // The records must start with this pass, because the comparison below pairs the first of them
    // with the start speeds.
    driver.clearRecords();
    EXPECT_FALSE(driver.call(poseArgs(poseAt(offset), {1.2, 0.1, 0.0}), 4));
    ASSERT_TRUE(runToEnd());
    // Seeding with the start speeds brings the step into the first cycle under the limit, which is
    // where a rotation dropped at the start would show as a jump.
    Vector6d previous = qd;
    for (std::size_t i = 0; i < driver.records().size(); ++i) {
      const Vector6d& speeds = driver.records()[i].setpoint.speeds;
      for (unsigned j = 0; j < 6; ++j) {
        // Within one cycle a joint speed may change by at most its acceleration limit times the
        // period. The added 1e-9 only absorbs rounding.
        EXPECT_LE(std::fabs(speeds[j] - previous[j]), aMax[j] * CycleDriver::kPeriod + 1e-9)
            << "cycle " << i << " joint " << j;
      }
      previous = speeds;
    }
    EXPECT_LT((toolPosition() - position(poseAt(offset))).norm(), 1e-4);
  }
}

// The motion needs no corner when it already points along the line, so no blend piece is built and
// the move accelerates from 0.1 to 0.2 m/s on a single segment.
TEST_F(MovepTest, AStartSpeedThatAlreadyPointsAtTheTargetGivesOneStraightLine) {
  env.placeArm(kQ0, env.jointSpeedsFor(kQ0, Vector3d(0.1, 0.0, 0.0)));
  driver.call(poseArgs(poseAt(Vector3d(0.1, 0.0, 0.0)), {1.0, 0.2, 0.0}), 4);
  EXPECT_FALSE(move.isActivePathComposite());
  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

// The first cycle passes with the limiter idle, so the exception in the second comes from the
// check made while the move runs and not from its start.
TEST_F(MovepTest, AnyCycleWithTheLimiterActiveFailsTheMove) {
  driver.call(poseArgs(poseAt(Vector3d(0.1, 0, 0)), {1.0, 0.2, 0.0}), 4);
  cycle();
  limiter.limiting = true;
  EXPECT_THROW(cycle(), runtime_exception::trajectoryIsScaledException);
}

TEST_F(MovepTest, AccelerationsAndSpeedsThatAreNotPositiveNumbersAreRefusedBeforeTheLock) {
  // The last value is above zero but still refused, so the limit is a small threshold and not a
  // plain comparison with zero.
  const double bad[] = {0.0, -1.0, 1e-16};
  for (double x : bad) {
    EXPECT_THROW(driver.call(poseArgs(poseAt(Vector3d(0.1, 0, 0)), {x, 0.2, 0.0}), 4),
                 runtime_exception::moveArgumentErrorException)
        << "a = " << x;
    EXPECT_THROW(driver.call(poseArgs(poseAt(Vector3d(0.1, 0, 0)), {1.0, x, 0.0}), 4),
                 runtime_exception::moveArgumentErrorException)
        << "v = " << x;
    // A null holder shows that the refusal came before the robot was taken, so the script has
    // nothing to release.
    EXPECT_EQ(env.lockHolder, nullptr);
  }
  // Values that are not finite: refused by the call with the value.
  for (double x : {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(driver.call(poseArgs(poseAt(Vector3d(0.1, 0, 0)), {x, 0.2, 0.0}), 4),
                 runtime_exception::invalidArgumentValueException)
        << "a = " << x;
    EXPECT_THROW(driver.call(poseArgs(poseAt(Vector3d(0.1, 0, 0)), {1.0, x, 0.0}), 4),
                 runtime_exception::invalidArgumentValueException)
        << "v = " << x;
    EXPECT_EQ(env.lockHolder, nullptr);
  }
}

TEST_F(MovepTest, HalvedAndHaltedSafetyScalesStretchTheMoveWithoutNaN) {
  driver.call(poseArgs(poseAt(Vector3d(0.05, 0, 0)), {1.0, 0.2, 0.0}), 4);
  // The planned duration at full scale, read before any cycle runs. It is the reference for the
  // stretched time below.
  const double T = move.getDuration();
  // A zero, a NaN and a tiny scale must all act as a halt: the cycle is used up and a setpoint is
  // written, but the path does not advance. If NaN reached the path time, each later setpoint
  // would be NaN.
  for (double s : {0.0, kNaN, 1e-12}) {
    compliance.scale = s;
    const movetest::CycleRecord r = cycle();
    EXPECT_TRUE(r.updated) << s;
    EXPECT_EQ(r.used, CycleDriver::kPeriod) << s;
  }
  compliance.scale = 0.5;
  ASSERT_TRUE(runToEnd());
  double used = 0.0;
  // Sums the time each cycle used instead of counting cycles, because the last one may need only
  // part of its period. At scale 0.5 the path takes twice its time, so a T of 0.45 s would give
  // 0.9 s plus the three halted periods.
  for (const movetest::CycleRecord& r : driver.records()) used += r.used;
  EXPECT_NEAR(used, 3 * CycleDriver::kPeriod + 2.0 * T, 1e-6);
  EXPECT_EQ(driver.invariants(3.0, 1e-6), "");
}

// Fixes the exact text: six decimals for the position, five for the rotation, and no radius entry
// because r is 0.
TEST_F(MovepTest, PrintShowsThePoseTheLimitsTheRadiusOnlyWhenPositiveAndTheFrame) {
  driver.call(poseArgs(Vector6d(0.3, -0.2, 0.4, 0.0, 3.0, 0.0), {1.2, 0.25, 0.0}), 4);
  std::ostringstream out;
  move.print(out);
  EXPECT_EQ(out.str(), "movep(p[0.300000, -0.200000, 0.400000, 0.00000, 3.00000, 0.00000], a=1.2, v=0.25, "
                       "ref_frame=base)");
}

TEST(MotionBuiltinFactoryTest, TheStreamingAndConstantSpeedMovesAreMadeByName) {
  builtin::BuiltinFactory factory;
  struct Case {
    const char* name;
    std::int32_t id;
  };
  for (const Case& c : {Case{"movep", builtin::movep::ID}, Case{"servoj", builtin::servoj::ID},
                        Case{"servoc", builtin::servoc::ID}, Case{"servol", builtin::servol::ID}}) {
    // The factory returns a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<runtime::builtin_fun> b(factory.create(c.id));
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(b->name, c.name);
  }
  std::unique_ptr<runtime::builtin_fun> servol(factory.create(builtin::servol::ID));
  // The cast to a reference throws if the factory made another type, so a wrong mapping fails here
  // rather than being read as a servol.
  EXPECT_FALSE(dynamic_cast<builtin::servol&>(*servol).hasDynamics()) << "no components: no torque limit";
}

}  // namespace
