// The linear move and its blending, driven cycle by cycle against the real
// computed target and blend builder on the test arm.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/TrapProfile.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;

// Runs linear moves on a simulated arm one control cycle at a time and compares the recorded
// setpoints with the geometry of the requested line. A fixture owns the environment, one move
// object and a driver: a goal function fills the argument stack, the driver's call starts the
// move, and its cycles append records that the helpers turn into path deviation and total time.
// Because one move and one environment serve several runs inside a test, the loops put the arm
// back and clear pending blends, records or unlocks where a check depends on them. Most behaviour
// is tried under motion versions 1 and 2, which differ in tolerances and in how they treat blend
// radii. The closing tests cover the factory, the default arguments and a compiled script.
const Vector6d kQ0 = zztest::kHome;

// A tool configuration whose rotation weighs nothing.
class UnweightedRotationTool : public blendtest::ToolConf {
 public:
  // A goal that only turns the tool then has path length zero, which lets the rotation-only test
  // reach the zero-length case with a goal that is otherwise a real move.
  double getEquivalentRadius() const override { return 0.0; }
};

// A pose goal on the stack, then as many of a, v, t, r as given.
std::function<void(runtime::ValueStack&)> poseGoal(const math::Transform3d& pose, std::vector<double> numbers = {}) {
  // Both values are captured by copy, so the function may outlive the caller's temporaries. The
  // count given to the driver's call must be one more than the size of numbers: a goal with {1.2,
  // 0.25} is passed with 3.
  return [pose, numbers](runtime::ValueStack& s) {
    s.pushPose(pose.toPose());
    for (double x : numbers) s.pushFloat(x);
  };
}

// The perpendicular distance of p from the line through a and b.
double distanceFromLine(const math::Vector3d& p, const math::Vector3d& a, const math::Vector3d& b) {
  // The points a and b must differ, since equal points give 0/0 and a NaN direction. The result is
  // measured to the endless line, so overshooting b along the line does not show up here.
  const math::Vector3d u = (b - a) / (b - a).norm();
  const math::Vector3d d = p - a;
  // Takes away the part of d that runs along the line. With a = (0,0,0), b = (4,0,0) and p =
  // (1,2,0), u is (1,0,0), d.dot(u) is 1, the rest is (0,2,0) and the distance is 2.
  return (d - u * d.dot(u)).norm();
}

class MovelTest : public ::testing::Test {
 protected:
  // The driver gets the address of compliance.scale, so a test changes the safety scale between
  // cycles by plain assignment. The 1 given to the thread is the value the tests later expect in
  // env.unlocks.
  MovelTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
    // Must follow placeArm only in spirit: it is computed from kQ0 itself and stays fixed, so each
    // later placeArm(kQ0) brings the arm back to exactly this pose.
    start = tcpOf(kQ0);
  }

  math::Transform3d tcpOf(const Vector6d& q) const {
    return kinematics::forwardKinematics(q, env.arm.tcp, env.arm.links);
  }
  // Uses the commanded setpoint, not a measured position, so it reflects what the last cycle
  // wrote.
  math::Transform3d tcpNow() const { return tcpOf(env.target.getSetpoint().positions.toVector()); }
  // The start pose moved by dp and turned by the rotation vector dr (in the
  // tool's own frame).
  math::Transform3d shifted(const math::Vector3d& dp, const math::Vector3d& dr = math::Vector3d()) const {
    // Multiplying on the right turns about the tool's axes, and the zero translation leaves the
    // origin where it was.
    math::Transform3d goal = start * math::Transform3d(Vector6d(0.0, 0.0, 0.0, dr[0], dr[1], dr[2]));
    // The shift is added separately, in base axes, so the turn cannot bend it: dp = (0, 0.2, 0)
    // means 0.2 m along base y however the tool is oriented.
    goal.translation = start.translation + dp;
    return goal;
  }
  // Adds up the part of each period the move really used. The last cycle is usually cut short, so
  // the sum can be compared with the planned duration, while cycles times period would be too
  // long.
  double totalUsed() const {
    double sum = 0.0;
    for (const movetest::CycleRecord& r : driver.records()) sum += r.used;
    return sum;
  }
  // The largest distance of any cycle's TCP from the line start -> goal.
  double largestLineDeviation(const math::Transform3d& goal) const {
    // Looks at every record the driver still holds, so records of an earlier move have to be
    // cleared first. The goal's translation must differ from the start's.
    double worst = 0.0;
    for (const movetest::CycleRecord& r : driver.records()) {
      const math::Vector3d p = tcpOf(r.setpoint.positions.toVector()).translation;
      worst = std::max(worst, distanceFromLine(p, start.translation, goal.translation));
    }
    return worst;
  }

  // The environment, the compliance and the thread are declared ahead of the move and the driver
  // that are built from them. Members are initialised in declaration order, so moving them below
  // would hand out objects not yet constructed.
  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  builtin::movel move;
  CycleDriver driver;
  math::Transform3d start;
};

TEST_F(MovelTest, TheToolStaysOnTheLineUnderBothSteppersAndEndsAtTheTarget) {
  const math::Transform3d goal = shifted(math::Vector3d(0.12, -0.06, 0.05), math::Vector3d(0.1, -0.05, 0.08));
  struct Case {
    std::uint32_t version;
    std::int32_t id;
    std::size_t stepper;  // the stepper alternative
    double onLine, atEnd;
  };
  // Each case pairs a motion version with the descriptor id and stepper alternative it must
  // select. Version 1 is held to 1e-4 m on the line, version 2 to 1e-7 m.
  for (const Case c : {Case{1, 11, 2, 1e-4, 1e-4}, Case{2, 68, 1, 1e-7, 1e-8}}) {
    SCOPED_TRACE(c.version);
    env.motionVersion = c.version;
    env.placeArm(kQ0);
    env.unlocks.clear();
    // Without this the second pass would add the first pass's cycles to the used time and to the
    // line deviation.
    driver.clearRecords();
    // A false result means the move was started but still needs cycles. The 3 counts the goal, a
    // and v; t and r are left out.
    EXPECT_FALSE(driver.call(poseGoal(goal, {1.2, 0.25}), 3));
    EXPECT_EQ(move.getMotionDescriptor().id, c.id);
    EXPECT_TRUE(move.areTargetJointsValid());
    // The length is the plain distance, sqrt(0.12² + 0.06² + 0.05²) ≈ 0.143 m, although this goal
    // also turns the tool by about 0.137 rad.
    EXPECT_NEAR(move.getLinePath()->getLength(), (goal.translation - start.translation).norm(), 1e-12);
    ASSERT_TRUE(driver.runToEnd());
    EXPECT_EQ(move.getStepper().index(), c.stepper);
    EXPECT_LT(largestLineDeviation(goal), c.onLine);
    const math::Transform3d end = tcpNow();
    EXPECT_LT((end.translation - goal.translation).norm(), c.atEnd);
    EXPECT_TRUE(end.isClose(goal, 1e-3));
    for (const movetest::CycleRecord& r : driver.records()) EXPECT_EQ(r.setpoint.targetCode, c.id);
    EXPECT_NEAR(totalUsed(), move.getDuration(), 1e-12);
    // The move ends inside a period, so its final cycle must report less than a full one.
    EXPECT_LT(driver.records().back().used, CycleDriver::kPeriod);
    EXPECT_EQ(driver.invariants(3.0, 1e-3), "");
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
    EXPECT_EQ(env.lockHolder, nullptr);
  }
}

TEST_F(MovelTest, AGivenTimeStretchesTheTrapezoidAndANaNTimeIsRefused) {
  env.motionVersion = 1;
  const math::Transform3d goal = shifted(math::Vector3d(0.1, 0.0, 0.0));
  // A trapezoid with these a and v would need about 0.1/0.25 + 0.25/1.2 ≈ 0.61 s, so a time of 3 s
  // can only be met by stretching it.
  driver.call(poseGoal(goal, {1.2, 0.25, 3.0}), 4);
  EXPECT_NEAR(move.getDuration(), 3.0, 1e-12);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), 3.0, 1e-12);

  // A t that is not a number is refused by the call, before anything
  // moves, naming the argument and its value.
  for (std::uint32_t version : {1u, 2u}) {
    env.motionVersion = version;
    env.placeArm(kQ0);
    driver.clearRecords();
    // Copied before the call, so the later comparison can demand an exactly unchanged setpoint.
    const math::Q before = env.target.getSetpoint().positions;
    const std::string text = vktest::thrownText<runtime_exception::invalidArgumentValueException>(
        [&] { driver.call(poseGoal(goal, {1.2, 0.25, std::numeric_limits<double>::quiet_NaN()}), 4); });
    EXPECT_NE(text.find("Function 'movel' argument 't' has invalid value ('nan')"), std::string::npos) << text;
    EXPECT_EQ(env.target.getSetpoint().positions.toVector(), before.toVector());
    // Releases the lock by hand after the throw, so that the next call is not turned away because
    // of the refused one.
    env.unlockRobot(0);
  }
}

TEST_F(MovelTest, VersionTwoLowersTooFastArgumentsAndScalesALongerTime) {
  env.motionVersion = 2;
  const math::Transform3d goal = shifted(math::Vector3d(0.0, 0.2, 0.0));
  driver.call(poseGoal(goal, {1.2, 100.0}), 3);
  // Read after the start, when the requested 100 has already been lowered. The printed form must
  // show the lowered value as well.
  const double v = move.getSpeed();
  EXPECT_LT(v, 100.0) << "the joint speed limits lower v";
  std::ostringstream text;
  move.print(text);
  EXPECT_EQ(text.str().find("v=100"), std::string::npos) << text.str();
  ASSERT_TRUE(driver.runToEnd());

  // A time longer than the shortest one scales the five limits.
  env.placeArm(kQ0);
  driver.call(poseGoal(goal, {1.2, 0.25, 4.0}), 4);
  EXPECT_NEAR(move.getDuration(), 4.0, 1e-6);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT((tcpNow().translation - goal.translation).norm(), 1e-6);
}

TEST_F(MovelTest, ARotationOnlyMoveHasTheWeightedLengthAndKeepsTheToolInPlace) {
  env.motionVersion = 2;
  const double theta = 0.3;
  const math::Transform3d goal = shifted(math::Vector3d(), math::Vector3d(0.0, 0.0, theta));
  EXPECT_FALSE(driver.call(poseGoal(goal, {1.2, 0.25}), 3));
  EXPECT_FALSE(move.isZeroLength());
  // A pure turn is measured as an arc: the tool's equivalent radius times the angle, here 0.3
  // times the radius. This gives a and v a length to work on even though the tool point stays put.
  EXPECT_NEAR(move.getLinePath()->getLength(), blendtest::toolConf().getEqRadius() * theta, 1e-9);
  ASSERT_TRUE(driver.runToEnd());
  // Checks every cycle and not just the last, because a tool point that swings out and returns
  // would still end at the right pose.
  for (const movetest::CycleRecord& r : driver.records()) {
    EXPECT_LT((tcpOf(r.setpoint.positions.toVector()).translation - start.translation).norm(), 1e-6);
  }
  EXPECT_TRUE(tcpNow().isClose(goal, 1e-6));

  // Without rotation weight the same goal is no motion.
  UnweightedRotationTool tool;
  // The tool configuration is fixed at construction, so a second move object is needed, with its
  // own driver on the same environment and thread.
  builtin::movel unweighted(&env.arm.conf, &tool);
  unweighted.setMoveCompliance(&compliance);
  CycleDriver other(unweighted, env, env.target, thread, &compliance.scale);
  env.placeArm(kQ0);
  // True means the move finished within its start, so no cycle has to follow.
  EXPECT_TRUE(other.call(poseGoal(goal, {1.2, 0.25}), 3));
  EXPECT_TRUE(unweighted.isZeroLength());
}

TEST_F(MovelTest, AHaltedOrVanishingSafetyScaleHoldsTheLineWithoutWildAccelerations) {
  const math::Transform3d goal = shifted(math::Vector3d(0.1, 0.05, 0.0));
  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    env.motionVersion = version;
    env.placeArm(kQ0);
    driver.clearRecords();
    compliance.scale = 1.0;
    driver.call(poseGoal(goal, {1.2, 0.25}), 3);
    // Brings the line well under way, so the scale drops while the tool is moving and not while it
    // is at rest.
    for (int i = 0; i < 50; ++i) driver.cycle();
    // Taken once and compared with all four following cycles, so small creep adds up and must
    // still stay below 1e-8 in total.
    const runtime::Setpoint moving = env.target.getSetpoint();
    // Covers an exact stop, a NaN and two values that are not zero but so small that dividing by
    // them would blow up. The limit on the accelerations below catches such a division.
    for (double scale : {0.0, 1e-10, std::numeric_limits<double>::quiet_NaN(), 1e-13}) {
      compliance.scale = scale;
      const movetest::CycleRecord r = driver.cycle();
      // A held cycle still consumes its whole period: time passes, a setpoint is written, and the
      // move is not finished.
      EXPECT_EQ(r.used, CycleDriver::kPeriod) << scale;
      EXPECT_TRUE(r.updated);
      EXPECT_FALSE(r.finished);
      EXPECT_LT((r.setpoint.positions.toVector() - moving.positions.toVector()).norm(), 1e-8) << scale;
      EXPECT_LT(r.setpoint.accelerations.norm(), 10.0) << scale;
    }
    compliance.scale = 1.0;
    // The hold must be reversible: once the scale is 1 again, the same move has to carry on to its
    // goal without a new call.
    ASSERT_TRUE(driver.runToEnd());
    EXPECT_LT((tcpNow().translation - goal.translation).norm(), 1e-4);
  }
}

// Together the parts fix the order of checks in the start: a and v first, then the length, then t.
// Swapping the last two would make the negative t below throw.
TEST_F(MovelTest, AGoalAtTheStartFinishesInItsStartBeforeTheTimeCheck) {
  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    env.motionVersion = version;
    env.placeArm(kQ0);
    env.unlocks.clear();
    // A negative t is not refused by a move that does not move.
    EXPECT_TRUE(driver.call(poseGoal(start, {1.2, 0.25, -1.0}), 4));
    EXPECT_TRUE(move.isZeroLength());
    // A move without length plans nothing, so code that reads the trajectory has to allow for an
    // empty one.
    EXPECT_FALSE(move.getTrajectory().has_value());
    EXPECT_EQ(driver.instructionsAtStart(), builtin::kFinishedAtStartInstructions);
    EXPECT_FALSE(env.target.isUpdated()) << "no setpoint is written without frame tracking";
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
  }
  // 5e-7 m is no motion for version 2, a move for version 1.
  for (std::uint32_t version : {1u, 2u}) {
    env.motionVersion = version;
    env.placeArm(kQ0);
    const bool finished = driver.call(poseGoal(shifted(math::Vector3d(5e-7, 0.0, 0.0)), {1.2, 0.25}), 3);
    EXPECT_EQ(finished, version == 2) << version;
    if (!finished) {
      EXPECT_TRUE(driver.runToEnd());
    }
  }
  // a and v are checked before the length.
  env.placeArm(kQ0);
  env.unlockRobot(0);
  // The goal equals the start, yet a = 0 must throw; a length check placed first would let this
  // call finish quietly.
  EXPECT_THROW(driver.call(poseGoal(start, {0.0, 0.25}), 3), runtime_exception::moveArgumentErrorException);
}

TEST_F(MovelTest, ArgumentsOutsideTheirRangesAreRefused) {
  const math::Transform3d goal = shifted(math::Vector3d(0.1, 0.0, 0.0));
  struct Case {
    double a, v, t;
  };
  // Each case spoils a single argument. The speed 3e-16 is positive yet refused, so the check is
  // not a plain comparison with zero.
  for (const Case c : {Case{0.0, 1.0, 0.0}, Case{1.0, 0.0, 0.0}, Case{1.0, 1.0, -0.1}, Case{-1.0, 1.0, 0.0},
                       Case{1.0, 3e-16, 0.0}}) {
    for (std::uint32_t version : {1u, 2u}) {
      env.motionVersion = version;
      EXPECT_THROW(driver.call(poseGoal(goal, {c.a, c.v, c.t}), 4), runtime_exception::moveArgumentErrorException)
          << c.a << " " << c.v << " " << c.t;
      env.unlockRobot(0);
    }
  }
  // Values that are not finite are refused by the call itself, naming the
  // argument and its value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The -inf case is also negative, but it must raise the error for values that are not finite, so
  // that check has to come before the range check.
  for (const Case c : {Case{nan, 1.0, 0.0}, Case{1.0, inf, 0.0}, Case{1.0, 1.0, -nan}, Case{-inf, 1.0, 0.0}}) {
    env.unlocks.clear();
    EXPECT_THROW(driver.call(poseGoal(goal, {c.a, c.v, c.t}), 4), runtime_exception::invalidArgumentValueException)
        << c.a << " " << c.v << " " << c.t;
    env.unlockRobot(0);
  }
  // Caught by hand because the message is inspected too. An exception of another type passes this
  // handler and fails the test.
  try {
    driver.call([](runtime::ValueStack& s) { s.pushInt(3); }, 1);
    FAIL() << "an integer goal is refused";
  } catch (const runtime_exception::moveArgumentTypeException& e) {
    EXPECT_NE(std::string(e.what()).find("movel"), std::string::npos) << e.what();
  }
}

// A struct goal names its pose and the frame the pose is given in; after the
// start the move holds the pose in the base frame.
TEST_F(MovelTest, AStructGoalIsTakenIntoTheBaseAndAThirdMemberIsRefused) {
  motiontest::ScriptedFrames frames;
  math::Transform3d table;
  table.translation = math::Vector3d(0.1, -0.05, 0.02);
  frames.poses["table"] = table;
  motiontest::ScriptedActinState state;
  zztest::TcpDevice device;
  device.tcp = env.arm.tcp;
  // The doubles are handed out by reference, so frames and state have to live for as long as the
  // move may query the device.
  ON_CALL(device, getWorldModelFrames()).WillByDefault(::testing::ReturnRef(frames));
  ON_CALL(device, getActinState()).WillByDefault(::testing::ReturnRef(state));
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  env.device = &device;
  runtime::IdentifierList ids;
  const math::Transform3d goal = shifted(math::Vector3d(0.05, 0.05, -0.05));
  // Expresses the base goal in the table frame. The move has to undo this, since table * (table⁻¹
  // * goal) = goal, and the final position check depends on it.
  const Vector6d inTable = (table.inverse() * goal).toPose();
  // The identifier list is captured by reference and must outlive the returned function; the pose,
  // the frame name and the flag are copied.
  auto structGoal = [&](const char* frame, bool extra) {
    return [&ids, inTable, frame, extra](runtime::ValueStack& s) {
      const std::vector<std::string> names = extra ? std::vector<std::string>{"pose", "frame", "speed"}
                                                   : std::vector<std::string>{"pose", "frame"};
      s.pushStruct(static_cast<std::uint32_t>(names.size()), &ids);
      // The header's index is noted before the members are pushed above it, because the top of the
      // stack moves on with each push.
      const std::uint32_t header = s.size() - 1;
      s.pushPose(inTable);
      s.pushString(frame);
      if (extra) s.pushFloat(1.0);
      for (std::uint32_t i = 0; i < names.size(); ++i) {
        // Names are attached by position, so the order of the names must match the order of the
        // pushes: pose, frame, then the extra member.
        runtime::struct_val::of(s.refAt(header)).getMember(i).setNameIndex(ids.intern(names[i]));
      }
      s.finalizeStruct();
      // Pushed after the struct is finalised. The whole struct counts as one argument, which is
      // why the calls below pass 3.
      s.pushFloat(1.2);
      s.pushFloat(0.25);
    };
  };
  // Popped but not started: the popped frame.
  builtin::movel fresh(&env.arm.conf, &blendtest::toolConf());
  runtime::ValueStack stack("Thread STACK", nullptr, 0x4000, false);
  structGoal("table", false)(stack);
  // popArguments is called directly here, so t and r have to be on the stack as well, above a and
  // v.
  stack.pushFloat(0.0);
  stack.pushFloat(0.0);
  fresh.setEnvironment(&env);
  fresh.popArguments(stack);
  std::ostringstream popped;
  fresh.print(popped);
  EXPECT_NE(popped.str().find(", ref_frame=table)"), std::string::npos) << popped.str();

  driver.call(structGoal("table", false), 3);
  EXPECT_EQ(move.getTargetKind(), builtin::POSE_TARGET);
  std::ostringstream started;
  move.print(started);
  // The same goal printed table before the start. The start replaces both pose and frame, so later
  // readers of the move see base coordinates.
  EXPECT_NE(started.str().find(", ref_frame=base)"), std::string::npos) << started.str();
  // rfind with position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(started.str().rfind("movel([", 0), 0u) << started.str();
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT((tcpNow().translation - goal.translation).norm(), 1e-6);

  env.unlockRobot(0);
  try {
    driver.call(structGoal("table", true), 3);
    FAIL() << "a third member is refused";
  } catch (const runtime_exception::gotAnUnexpectedKeywordArgumentException& e) {
    EXPECT_NE(std::string(e.what()).find("movel"), std::string::npos) << e.what();
  }
  EXPECT_ANY_THROW(driver.call(structGoal("nowhere", false), 3));
}

TEST_F(MovelTest, ThePrintFormShowsTimeAndRadiusOnlyWhenSet) {
  env.motionVersion = 1;
  driver.call(poseGoal(shifted(math::Vector3d(0.1, 0.0, 0.0)), {1.2, 0.25}), 3);
  std::ostringstream plain;
  move.print(plain);
  EXPECT_EQ(plain.str().rfind("movel([", 0), 0u) << plain.str();
  // The text runs from v straight to ref_frame, which proves that neither t nor r is printed while
  // unset. The single argument a appears as both aStart and aEnd.
  EXPECT_NE(plain.str().find(", aStart=1.2, aEnd=1.2, v=0.25, ref_frame=base)"), std::string::npos) << plain.str();
  driver.runToEnd();

  env.placeArm(kQ0);
  const Vector6d q1 = kQ0 + Vector6d(0.1, -0.1, 0.1, 0.0, 0.0, 0.0);
  // With all five arguments given, both optional fields must appear, and ref_frame stays empty
  // because joint angles belong to no frame.
  driver.call(movetest::jointGoal(q1, {1.2, 0.25, 2.5, 0.01}), 5);
  std::ostringstream joint;
  move.print(joint);
  EXPECT_NE(joint.str().find(", v=0.25, t=2.5, r=0.01, ref_frame=)"), std::string::npos) << joint.str();
  std::ostringstream q;
  // The expected text is built with the same stream operator for joint positions, so the check
  // does not depend on number formatting.
  q << "movel(" << math::Q(q1) << ", aStart=";
  EXPECT_EQ(joint.str().rfind(q.str(), 0), 0u) << "joint targets print as joint positions: " << joint.str();
}

// A first line with an exit radius leaves a pending blend; the second line
// then meets the incoming radius.
class MovelBlendTest : public MovelTest {
 protected:
  // The first line start -> mid; the second mid -> end, short.
  MovelBlendTest() {
    // The corner is a right angle, with 0.15 m before it and 0.04 m after it. The short second
    // line is the one on which two radii can collide.
    mid = shifted(math::Vector3d(0.15, 0.0, 0.0));
    end = shifted(math::Vector3d(0.15, 0.04, 0.0));
  }
  // Leaves the arm short of mid with a blend pending and no records, so the next call meets the
  // incoming radius. The radius must fit the 0.15 m line; the largest used here is 0.048 m.
  void blendOutOfFirstLine(double radius) {
    driver.call(poseGoal(mid, {1.2, 0.25, 0.0, radius}), 5);
    ASSERT_TRUE(move.isBlendExitPlanned());
    ASSERT_TRUE(driver.runToEnd());
    ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
    driver.clearRecords();
  }
  math::Transform3d mid;
  math::Transform3d end;
};

TEST_F(MovelBlendTest, VersionOneRefusesOverlappingRadiiWithAWarningAndSkipsTheMove) {
  env.motionVersion = 1;
  const double d2 = 0.04;
  struct Case {
    double incoming, own;  // factors of d2
    std::uint32_t code;    // 0: no overlap
  };
  // With d2 = 0.04 m, an own radius of 0.06 exceeds the line (12) while exactly 0.04 is allowed.
  // An incoming 0.048 exceeds it (11), and 0.024 + 0.02 = 0.044 is too long only as a sum (13).
  for (const Case c : {Case{0.0, 1.5, 12}, Case{0.0, 1.0, 0}, Case{1.2, 0.1, 11}, Case{0.6, 0.5, 13}}) {
    SCOPED_TRACE(c.code);
    env.placeArm(kQ0);
    // The accepted case has an exit radius of its own, so without this the next pass could begin
    // with a blend left over from it.
    env.target.getBlendBuilder().clearBlendPending();
    if (c.incoming > 0.0) {
      blendOutOfFirstLine(c.incoming * d2);
    } else {
      // With no radius the first line runs right up to mid, so only the second line's own radius
      // is tested.
      driver.call(poseGoal(mid, {1.2, 0.25}), 3);
      ASSERT_TRUE(driver.runToEnd());
    }
    env.queue.messages.clear();
    env.unlocks.clear();
    const bool finished = driver.call(poseGoal(end, {1.2, 0.25, 0.0, c.own * d2}), 5);
    if (c.code == 0) {
      EXPECT_FALSE(finished);
      EXPECT_TRUE(env.queue.messages.empty());
      driver.runToEnd();
      continue;
    }
    // A refused move counts as finished and does not throw, so the program goes on. The warning in
    // the queue and the released lock are what remains of it.
    EXPECT_TRUE(finished);
    ASSERT_EQ(env.queue.messages.size(), 1u);
    const message::RobotDriverMessage::Fields f = env.queue.messages[0].getFields();
    EXPECT_EQ(f.code, 171u);
    EXPECT_EQ(f.subCode, c.code);
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{1});
    EXPECT_FALSE(env.target.getSkipBlend());
  }
}

TEST_F(MovelBlendTest, VersionTwoFitsTheRadiiAndBlendsIntoTheNextLine) {
  env.motionVersion = 2;
  const double d2 = 0.04;
  blendOutOfFirstLine(1.2 * d2);
  EXPECT_FALSE(driver.call(poseGoal(end, {1.2, 0.25, 0.0, 0.9 * d2}), 5));
  // m = max(min(r_in, r_out), 0.01) = 0.9 d2, c = d2 - min(d2 / 2, m) = d2 / 2.
  EXPECT_NEAR(move.getUsedBlendRadius(), 0.5 * d2, 1e-12);
  // The incoming radius belongs to the blend builder, so the start has to shrink it there too and
  // not just in the move.
  EXPECT_NEAR(env.target.getBlendBuilder().getBlendRadius(), 0.5 * d2, 1e-12);
  EXPECT_TRUE(move.isBlendEntry());
  EXPECT_GT(move.getBlendInTime(), 0.0);
  EXPECT_FALSE(env.target.getBlendBuilder().isBlendPending()) << "the entry consumed the blend";
  EXPECT_TRUE(env.queue.messages.empty());
}

TEST_F(MovelBlendTest, TheNextLinePlaysTheBlendAndEndsAtItsTarget) {
  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    env.motionVersion = version;
    env.placeArm(kQ0);
    env.target.getBlendBuilder().clearBlendPending();
    driver.clearRecords();
    blendOutOfFirstLine(0.01);
    // The hand-over came r of path before the target.
    EXPECT_NEAR((tcpNow().translation - mid.translation).norm(), 0.01, 1e-4);
    EXPECT_DOUBLE_EQ(env.target.getBlendBuilder().getBlendRadius(), 0.01);
    EXPECT_FALSE(driver.call(poseGoal(end, {1.2, 0.25}), 3));
    EXPECT_TRUE(move.isBlendEntry());
    // Taking over a running blend is not the same as being started in motion: the latter would
    // make the move stop first.
    EXPECT_FALSE(move.isStartedInMotion());
    bool blended = false;
    // Stepped by hand to look at the motion tag after each cycle; a tag other than -1 is taken as
    // the sign that the blend is playing. The record limit ends the loop if the move never
    // finishes.
    while (!driver.finished() && driver.records().size() < 100000) {
      driver.cycle();
      blended = blended || env.target.getMotionTag() != -1;
    }
    ASSERT_TRUE(driver.finished());
    EXPECT_TRUE(blended);
    EXPECT_LT((tcpNow().translation - end.translation).norm(), 1e-4);
    EXPECT_LT(env.target.getSetpoint().speeds.norm(), 1e-6);
    EXPECT_EQ(driver.invariants(3.0, 1e-3), "");
    // t_f - t_in + R.
    EXPECT_NEAR(totalUsed(), move.getDuration() - move.getBlendInTime() + env.target.getBlendBuilder().getDuration(),
                1e-9);
    EXPECT_LT(driver.records().back().used, CycleDriver::kPeriod);
  }
}

TEST_F(MovelBlendTest, AGivenTimeHandsTheBlendItsRemainingTimeOnBothSides) {
  env.motionVersion = 1;
  for (double t2 : {1.5, 0.0}) {
    SCOPED_TRACE(t2);
    env.placeArm(kQ0);
    env.target.getBlendBuilder().clearBlendPending();
    driver.call(poseGoal(mid, {1.2, 0.25, 2.0, 0.01}), 5);
    // Must be read before the next call, because the same move object is used and its second start
    // overwrites the duration.
    const double tf1 = move.getDuration();
    ASSERT_TRUE(driver.runToEnd());
    driver.call(poseGoal(end, {1.2, 0.25, t2}), 4);
    ASSERT_TRUE(move.isBlendEntry());
    // The exit's time left (t - t_f) plus the entry's t_in, only when both
    // moves have a time.
    const double expected = t2 > 0.0 ? (2.0 - tf1) + move.getBlendInTime() : 0.0;
    EXPECT_NEAR(env.target.getBlendBuilder().getFixedTime(), expected, 1e-12);
    ASSERT_TRUE(driver.runToEnd());
  }
}

TEST_F(MovelBlendTest, AProgramStopHandsThePlannedBlendOverOneRadiusAhead) {
  env.motionVersion = 2;
  driver.call(poseGoal(mid, {1.2, 0.25, 0.0, 0.03}), 5);
  ASSERT_TRUE(move.isBlendExitPlanned());
  for (int i = 0; i < 60; ++i) driver.cycle();
  // The argument asks for a program stop in this cycle. The move finishes at once, far from its
  // normal hand-over near mid, but still leaves the blend it had planned.
  const movetest::CycleRecord stop = driver.cycle(true);
  EXPECT_TRUE(stop.finished);
  const trajectory::BlendTrajectoryH5& blend = env.target.getBlendBuilder();
  ASSERT_TRUE(blend.isBlendPending());
  EXPECT_NEAR(blend.getBlendRadius(), 0.03, 0.001);
  // The waypoint lies that far along the line from where the line is now.
  const math::Vector6d now = move.getTrajectory()->getPose(move.getElapsedTime());
  const math::Vector3d pNow(now[0], now[1], now[2]);
  const math::Vector3d waypoint = tcpOf(blend.waypointJointAngles().toVector()).translation;
  EXPECT_NEAR((waypoint - pNow).norm(), blend.getBlendRadius(), 1e-6);
  EXPECT_LT(distanceFromLine(waypoint, start.translation, mid.translation), 1e-6);
}

TEST_F(MovelTest, AThreadThatIsSteppingNeverBlendsOut) {
  env.stepping = true;
  driver.call(poseGoal(shifted(math::Vector3d(0.1, 0.0, 0.0)), {1.2, 0.25, 0.0, 0.02}), 5);
  EXPECT_FALSE(move.isBlendExitPlanned());
  // The requested radius of 0.02 m is dropped for a stepping thread, so the move runs on to its
  // goal and leaves nothing for a following move to pick up.
  EXPECT_EQ(move.getUsedBlendRadius(), 0.0);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_FALSE(env.target.getBlendBuilder().isBlendPending());
}

TEST_F(MovelTest, StartedWhileMovingItFirstStopsThenStartsAgainFromRest) {
  env.motionVersion = 2;
  // The second vector gives the first joint a speed of 0.05, so the call finds the arm moving.
  env.placeArm(kQ0, Vector6d(0.05, 0.0, 0.0, 0.0, 0.0, 0.0));
  const math::Transform3d goal = shifted(math::Vector3d(0.0, 0.1, 0.0));
  EXPECT_FALSE(driver.call(poseGoal(goal, {1.2, 0.25}), 3));
  EXPECT_TRUE(move.isStartedInMotion());
  ASSERT_TRUE(driver.runToEnd());
  // Only the end is compared with the goal. The path is left unchecked because the arm first has
  // to come to a stop.
  EXPECT_LT((tcpNow().translation - goal.translation).norm(), 1e-6);
  EXPECT_EQ(driver.invariants(3.0, 1e-3), "");
}

// A linear move started while the frame tracker follows a moving belt plans
// its line relative to the belt, steps it in the moving frame, and hands the
// tracking back to the tracker with its last setpoint, once.
TEST_F(MovelTest, AMoveStartedWhileAFrameIsTrackedMovesWithTheFrameAndHandsTheTrackingBack) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  device.tcp = env.arm.tcp;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  const Vector6d q1 = kQ0 + Vector6d(0.1, -0.1, 0.1, 0.0, 0.05, 0.0);

  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    env.motionVersion = version;
    env.placeArm(kQ0);
    env.postedFrames.clear();
    env.unlocks.clear();
    belt.offsetter.selections.clear();
    // The first pass hands the tracking back, so the second normally finds the tracker still
    // running.
    if (!belt.tracker.isTracking()) belt.track();
    belt.advance();
    // The reference for the end check: only belt travel after this moment may shift the goal.
    const math::Vector3d atStart = belt.displacement();
    ASSERT_FALSE(driver.call(movetest::jointGoal(q1, {1.2, 0.25}), 3));
    EXPECT_EQ(env.trackedFrame, "belt") << "the move posts the frame it carries";
    EXPECT_FALSE(belt.tracker.isTracking()) << "the runtime's own tracking ended";
    EXPECT_FALSE(move.isStartedInMotion()) << "at rest relative to the belt";

    int cycles = 0;
    bool finished = false;
    while (!finished && cycles < 20000) {
      // The belt moves before the move's cycle, so each setpoint is computed against the belt
      // position of the same cycle.
      belt.advance();
      const movetest::CycleRecord r = driver.cycle();
      finished = r.finished;
      for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.speeds[j]));
      ++cycles;
    }
    ASSERT_TRUE(finished);
    // Exactly two posts are allowed: the frame at the start and an empty name at the end. A
    // repeated hand-back would add a third entry.
    EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""})) << "handed back once";
    EXPECT_TRUE(belt.tracker.isTracking());
    ASSERT_FALSE(belt.offsetter.selections.empty());
    EXPECT_EQ(belt.offsetter.selections.back(), motion_control::FRAME_TRACKER_INDEX);
    const math::Vector3d tool = tcpNow().translation;
    // The goal rides along with the belt. If the belt travelled 0.1 m since the start, the tool
    // must end 0.1 m beyond the pose that q1 gives at rest.
    const math::Vector3d expected = tcpOf(q1).translation + (belt.displacement() - atStart);
    EXPECT_LT((tool - expected).norm(), version == 1 ? 1e-3 : 1e-5);
    EXPECT_EQ(env.unlocks.back(), 1);
  }

  // A pending blend whose waypoint is joint angles cannot be entered in a
  // moving frame; the refused move gives the tracking back.
  belt.tracker.reset();
  env.placeArm(kQ0);
  // Run with the tracker reset, so this joint goal leaves a pending blend with a joint-angle
  // waypoint before tracking begins again.
  driver.call(movetest::jointGoal(q1, {1.2, 0.25, 0.0, 0.01}), 5);
  ASSERT_TRUE(driver.runToEnd());
  ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
  belt.track();
  belt.advance();
  env.unlockRobot(0);
  EXPECT_THROW(driver.call(poseGoal(start, {1.2, 0.25}), 3),
               runtime_exception::frameTrackingUnsupportedBlendEntryException);
  // The refused start must undo its own takeover: no frame stays posted and the tracker is
  // following the belt again.
  EXPECT_TRUE(env.trackedFrame.empty());
  EXPECT_TRUE(belt.tracker.isTracking());
}

// A linear move blends out of a joint move and into one.
TEST_F(MovelTest, LinesBlendWithJointMovesOnBothSides) {
  builtin::movej joint(&env.arm.conf, &blendtest::toolConf());
  joint.setMoveCompliance(&compliance);
  // Two move objects with separate drivers share one environment. The blend passes between them
  // through the target's blend builder, which is why each finished move is checked for a pending
  // blend.
  CycleDriver jointDriver(joint, env, env.target, thread, &compliance.scale);
  const Vector6d q1 = kQ0 + Vector6d(0.15, -0.1, 0.1, 0.0, 0.0, 0.0);
  // The line's goal lies 0.1 m along the tool's own x axis from the pose at q1, since the shift is
  // multiplied on the right.
  const math::Transform3d goal = tcpOf(q1) * math::Transform3d(Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0));
  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    env.motionVersion = version;
    env.placeArm(kQ0);
    env.target.getBlendBuilder().clearBlendPending();
    jointDriver.call(movetest::jointGoal(q1, {1.2, 0.8, 0.0, 0.02}), 5);
    ASSERT_TRUE(jointDriver.runToEnd());
    ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
    driver.clearRecords();
    EXPECT_FALSE(driver.call(poseGoal(goal, {1.2, 0.25, 0.0, 0.02}), 5));
    EXPECT_TRUE(move.isBlendEntry());
    ASSERT_TRUE(driver.runToEnd());
    EXPECT_EQ(driver.invariants(3.0, 1e-3), "");
    ASSERT_TRUE(env.target.getBlendBuilder().isBlendPending());
    jointDriver.clearRecords();
    // No exit radius is given, so the chain ends here at rest, back at kQ0.
    EXPECT_FALSE(jointDriver.call(movetest::jointGoal(kQ0, {1.2, 0.8}), 3));
    EXPECT_TRUE(joint.isBlendEntry());
    ASSERT_TRUE(jointDriver.runToEnd());
    EXPECT_EQ(jointDriver.invariants(3.0, 1e-3), "");
    double largest = 0.0;
    for (unsigned j = 0; j < 6; ++j) {
      // Keeps the worst joint error, so one bound covers all six joints.
      largest = std::max(largest, std::fabs(env.target.getSetpoint().positions.toVector()[j] - kQ0[j]));
    }
    EXPECT_LT(largest, 1e-9);
  }
}

// One object serves every thread of a program: a second thread's call is
// refused by the lock and leaves the running line as it was.
TEST_F(MovelTest, AnotherThreadsCallCannotRedirectTheRunningLine) {
  runtime::Thread other(nullptr, nullptr, 2, 0x1000, false);
  const math::Transform3d goal = shifted(math::Vector3d(0.1, 0.0, 0.0));
  driver.call(poseGoal(goal, {1.2, 0.25}), 3);
  for (int i = 0; i < 20; ++i) driver.cycle();
  CycleDriver intruder(move, env, env.target, other, &compliance.scale);
  EXPECT_THROW(intruder.callInCycle(poseGoal(shifted(math::Vector3d(0.0, 0.1, 0.0)), {2.0, 0.5}), 3),
               runtime_exception::lockRobotException);
  // Makes the first thread current again before its line goes on, since the intruder's call ran on
  // behalf of the other one.
  env.setCurrentThread(&thread);
  // The intruder asked for another goal and a speed of 0.5. Both values must be untouched, so a
  // refused call may not store its arguments in the shared object.
  EXPECT_TRUE(move.getTargetTransform().isClose(goal, 1e-12));
  EXPECT_DOUBLE_EQ(move.getSpeed(), 0.25);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT((tcpNow().translation - goal.translation).norm(), 1e-6);
  EXPECT_EQ(env.lockHolder, nullptr);
}

TEST(MovelFactoryTest, TheFactoryMakesTheLinearMoveWithItsArguments) {
  builtin::BuiltinFactory factory;
  // The factory returns a raw pointer, and the test takes ownership of it.
  std::unique_ptr<runtime::builtin_fun> made(factory.create(builtin::movel::ID));
  ASSERT_NE(dynamic_cast<builtin::movel*>(made.get()), nullptr);
  EXPECT_EQ(made->name, "movel");
  EXPECT_EQ(made->requiredArgumentCount, 1);
  EXPECT_EQ(made->optionalArgumentCount, 4);
  EXPECT_EQ(made->argumentNames, (std::vector<std::string>{"goal", "a", "v", "t", "r"}));
  EXPECT_TRUE(made->runsWithoutLock());
}

// The defaults of a and v come from the tool configuration.
TEST(MovelDefaultsTest, TheDefaultsAreTheToolsAndZeroTimeAndRadius) {
  blendtest::ToolConf tool;
  // The arm configuration may be null here because only the defaults are asked for, and these come
  // from the tool.
  builtin::movel m(nullptr, &tool);
  runtime::ValueStack heap("Program HEAP", nullptr, 0x100, false);
  m.pushDefaultArguments(heap);
  ASSERT_EQ(heap.size(), 4u);
  // Values come off in reverse order of pushing: r, t, v and then a.
  EXPECT_EQ(heap.popFloat(), 0.0);
  EXPECT_EQ(heap.popFloat(), 0.0);
  EXPECT_EQ(heap.popFloat(), 0.25);
  EXPECT_EQ(heap.popFloat(), 1.2);
}

}  // namespace

namespace {

// A script with two linear moves, the first blending into the second, run by
// the script machine on the real compiler, one 2 ms cycle at a time.
TEST(MovelScriptTest, AProgramOfBlendedLinearMovesRunsToItsTargetAndEnds) {
  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  env.placeArm(kQ0);
  builtintest::Scripts scripts;
  // Replaces the factory's own way of making the move, so the compiled script gets one bound to
  // this test's arm and compliance.
  scripts.factory.probes[builtin::movel::ID] = [&]() -> runtime::builtin_fun* {
    auto* m = new builtin::movel(&env.arm.conf, &blendtest::toolConf());
    m->setMoveCompliance(&compliance);
    return m;
  };
  const math::Transform3d start = kinematics::forwardKinematics(kQ0, env.arm.tcp, env.arm.links);
  auto pose = [&](double dx, double dy) {
    const Vector6d p = start.toPose();
    std::ostringstream out;
    // Seventeen digits carry a double through text without loss, so the script's poses match the
    // computed ones.
    out.precision(17);
    out << "p[" << p[0] + dx << ", " << p[1] + dy << ", " << p[2] << ", " << p[3] << ", " << p[4] << ", " << p[5]
        << "]";
    return out.str();
  };
  // The second line names no a or v and so runs on the defaults. The assignment at the end is
  // reached only if the program continues after the last move.
  const std::string body =
      "  movel(" + pose(0.1, 0.0) + ", a=1.2, v=0.25, r=0.01)\n  movel(" + pose(0.1, 0.05) + ")\n  a = 1";
  compiler::ProgramPtr program =
      compiler::compileProgram("def p():\n" + body + "\nend\n", false, &scripts.factory, &scripts.shared, nullptr, 1);
  ASSERT_NE(program, nullptr);
  program->prepareRun();
  int cycles = 0;
  bool blended = false;
  while (!program->isTerminated() && cycles < 20000) {
    // Called before each step, so the target opens a new cycle before the program writes to it.
    env.target.startCycle();
    program->step(0.002, &env);
    blended = blended || env.target.getMotionTag() != -1;
    ++cycles;
  }
  ASSERT_TRUE(program->isTerminated());
  EXPECT_TRUE(blended) << "the second move played the blend";
  const math::Vector3d end =
      kinematics::forwardKinematics(env.target.getSetpoint().positions, env.arm.tcp, env.arm.links).translation;
  EXPECT_LT((end - (start.translation + math::Vector3d(0.1, 0.05, 0.0))).norm(), 1e-6);
  EXPECT_TRUE(env.queue.messages.empty());
  EXPECT_EQ(builtintest::valueOf(*program, "a").number, 1.0);
}

}  // namespace
