// movej_with_axis_group driven cycle by cycle against the real computed
// target and blend builder on the test arm, with a two-axis group in the
// world model of a simulated device: arrival of arm and group in the same
// cycle, the hand-over of the group's block from one synchronised move into
// the next (with a blend, a reversing axis and the split cycle), the speed
// check, the argument checks, the entry braking, offsets, another group, and
// the tracked frame state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "testsupport/TestEnvironment.h"
#include "errorcodes/ErrorBase.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/MovejWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/builtin/tests/SyncMoveTestSupport.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/CompilerBackend.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/BlendInterfaces.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/SkipBlend.h"
#include "vkcontrol/trajectory/VelocityProfile.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;
using trajectory::AxisGroupMoveControl;
using trajectory::AxisValues;
using syncmovetest::GroupDevice;
using syncmovetest::RecordingStop;
using syncmovetest::StopRecord;
using syncmovetest::SyncEnvironment;
using syncmovetest::syncGoal;

const Vector6d kQ0 = zztest::kHome;
const Vector6d kQ1 = zztest::kHome + Vector6d(0.4, -0.2, 0.3, 0.1, -0.2, 0.3);
const Vector6d kQ2 = kQ1 + Vector6d(0.3, 0.2, -0.2, 0.1, 0.2, 0.0);

// The synchronised-move environment with a hook that runs whenever a
// builtin reaches the computed target (and with it the blend builder).
class EntryEnvironment : public SyncEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override {
    if (onTarget) onTarget(target);
    return SyncEnvironment::getComputedTarget();
  }
  std::function<void(movetest::CountingComputedTarget&)> onTarget;
};

// Exposes the tracked frame state.
class InspectedMove : public builtin::axis_group::movej_with_axis_group {
 public:
  using movej_with_axis_group::movej_with_axis_group;
  FrameState frameState() { return trackedFrameState(); }
  double switchTime(const trajectory::AxisGroupPathVariant& path, double blend) const {
    return switchTimeOf(path, blend);
  }
};

class MovejWithAxisGroupTest : public ::testing::Test {
 protected:
  MovejWithAxisGroupTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        groupDevice(vktest::confDir()),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.real = &groupDevice.device;
    env.device = &groupDevice.device;
    env.stop = &stop;
    addGroup("g", {"a", "b"});
    env.placeArm(kQ0);
  }

  actin::interfaces::IAxisGroup& groups() { return groupDevice.device.getAxisGroup(); }

  void addGroup(const std::string& group, const std::vector<std::string>& axes) {
    groupDevice.addGroup(group, axes);
  }
  void setSpeedLimit(const std::string& axis, double limit) {
    actin::AxisUpdate u;
    u.maxVelocity = limit;
    groups().updateAxis(axis, u);
  }

  AxisValues groupPositions(const std::string& group = "g") {
    return groups().getGroupCommandedPositions(env.target, group);
  }
  double armFraction(const Vector6d& from, const Vector6d& to) {
    return math::distance(env.target.getSetpoint().positions.toVector(), from) / math::distance(to, from);
  }

  EntryEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  GroupDevice groupDevice;
  RecordingStop stop;
  InspectedMove move;
  CycleDriver driver;
};

TEST_F(MovejWithAxisGroupTest, ArmAndGroupArriveTogetherAndTheBlockEndsReady) {
  EXPECT_EQ(move.name, "movej_with_axis_group");
  EXPECT_EQ(builtin::axis_group::movej_with_axis_group::ID, 329);
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{0.4, -0.3}), 7));
  EXPECT_TRUE(groups().isAxisGroupLocked("g"));
  EXPECT_TRUE(move.getControl().isFollowingPath());
  EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::JOINT);
  EXPECT_EQ(move.getBlendSwitchTime(), 0.0);
  int cycles = 0;
  while (!driver.finished()) {
    driver.cycle();
    ++cycles;
    ASSERT_LT(cycles, 10000);
    // The group is where the arm is along its path, in every cycle.
    const double f = armFraction(kQ0, kQ1);
    const AxisValues q = groupPositions();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[0], 0.4 * f, 1e-9) << cycles;
    EXPECT_NEAR(q[1], -0.3 * f, 1e-9) << cycles;
    // The block goes into the current segment every cycle.
    EXPECT_EQ(env.target.getMotionInfo().firstSegment().axisGroupControl.commandedSetpoint(), q);
  }
  EXPECT_NEAR(groupPositions()[0], 0.4, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.3, 1e-9);
  EXPECT_TRUE(move.getControl().isReady());
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_TRUE(stop.stops.empty());
}

TEST_F(MovejWithAxisGroupTest, ASecondMoveTakesTheBlockOverAndBlendsTheGroupThroughItsSplitCycle) {
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.05, "g", std::vector<double>{0.5, 0.5}), 7));
  ASSERT_TRUE(driver.runToEnd());
  // With r > 0 the block keeps moving along its path for the next move.
  EXPECT_TRUE(move.getControl().isFollowingPath());
  const AxisValues handedOver = groupPositions();
  EXPECT_LT(handedOver[0], 0.5);

  driver.clearRecords();
  // Axis b must reverse: it moves up towards 0.5 and now goes to -0.5.
  ASSERT_FALSE(driver.call(syncGoal(kQ2, 0.0, "g", std::vector<double>{1.0, -0.5}), 7));
  EXPECT_FALSE(move.isGroupChanged());
  ASSERT_TRUE(move.isBlendEntry());
  EXPECT_GT(move.armBlendDistance(), 0.0);
  EXPECT_TRUE(move.getControl().isBlending());
  const double s = move.getBlendSwitchTime();
  EXPECT_GT(s, 0.0);
  EXPECT_EQ(move.getControl().blend().previousTarget(), (AxisValues{0.5, 0.5}));
  EXPECT_EQ(move.getControl().commandedSetpoint(), handedOver);

  double t = 0.0;
  bool splitSeen = false;
  AxisValues previous = handedOver;
  double largestStep = 0.0;
  while (!driver.finished()) {
    const double before = move.getElapsedTime();
    const movetest::CycleRecord r = driver.cycle();
    ASSERT_LT(driver.records().size(), 10000u);
    t += r.used;
    if (before < s && before + CycleDriver::kPeriod > s) {
      splitSeen = true;
      // Both parts together use the cycle; the blend has ended exactly at s.
      EXPECT_NEAR(r.used, CycleDriver::kPeriod, 1e-12);
      EXPECT_TRUE(move.getControl().isFollowingPath());
    }
    const AxisValues q = groupPositions();
    for (std::size_t i = 0; i < 2; ++i) largestStep = std::max(largestStep, std::fabs(q[i] - previous[i]));
    previous = q;
  }
  EXPECT_TRUE(splitSeen);
  EXPECT_NEAR(t, move.getDuration() - move.getBlendInTime() + env.target.getBlendBuilder().getDuration(), 1e-9);
  // No jump anywhere: the axes move at most a few mm a cycle.
  EXPECT_LT(largestStep, 0.01);
  EXPECT_NEAR(groupPositions()[0], 1.0, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.5, 1e-9);
  EXPECT_TRUE(move.getControl().isReady());
}

// A move entered through a blend keeps the blend's plan, which may ask an
// axis for more than its acceleration limit (here b reverses within the
// blend): the first cycle that would is not sent. The group goes to its
// stop ramp from where the last cycle left it, with the speed stop for the
// first such axis; every cycle sent before keeps within the limits.
TEST_F(MovejWithAxisGroupTest, ABlendEntryThatWouldPassAnAxisLimitIsNotSentAndStops) {
  constexpr double T = 0.002;
  constexpr double kAcceleration = 20.0;
  for (const char* axis : {"a", "b"}) {
    actin::AxisUpdate u;
    u.maxAcceleration = kAcceleration;
    groups().updateAxis(axis, u);
  }
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.05, "g", std::vector<double>{0.5, 0.5}), 7));
  ASSERT_TRUE(driver.runToEnd());
  ASSERT_TRUE(stop.stops.empty());
  ASSERT_FALSE(driver.call(syncGoal(kQ2, 0.0, "g", std::vector<double>{1.0, -0.5}), 7));
  ASSERT_TRUE(move.isBlendEntry());
  std::vector<AxisValues> sent;
  while (!driver.finished() && stop.stops.empty()) {
    const AxisValues before = groupPositions();
    driver.cycle();
    ASSERT_LT(driver.records().size(), 10000u);
    if (stop.stops.empty()) sent.push_back(groupPositions());
    // The cycle that stops coasts on by the last step, no further.
    if (!stop.stops.empty() && sent.size() >= 2) {
      const AxisValues& last = sent[sent.size() - 1];
      const AxisValues& earlier = sent[sent.size() - 2];
      for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(groupPositions()[i] - before[i], last[i] - earlier[i], 1e-12);
    }
  }
  ASSERT_EQ(stop.stops.size(), 1u);
  EXPECT_EQ(stop.stops[0].code, 743u);
  EXPECT_EQ(stop.stops[0].subCode, 0u);
  EXPECT_FALSE(stop.stops[0].stopProgram);
  // The first axis of the group that would pass a limit is named.
  const std::vector<std::uint32_t> indices = groups().getAxisIndices("g");
  EXPECT_NE(std::find(indices.begin(), indices.end(), stop.stops[0].argument), indices.end());
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  for (std::size_t k = 2; k < sent.size(); ++k) {
    for (std::size_t i = 0; i < 2; ++i) {
      const double step = sent[k][i] - sent[k - 1][i];
      const double earlier = sent[k - 1][i] - sent[k - 2][i];
      EXPECT_LE(std::fabs(step - earlier), kAcceleration * T * T * (1.0 + 1e-9) + 1e-12) << "cycle " << k;
    }
  }
}

TEST_F(MovejWithAxisGroupTest, TheAxesLimitsSetThePaceOfTheArmAndNoStopIsRaised) {
  constexpr double T = 0.002;
  struct Case {
    const char* name;
    double scale;
    double vA, aA, vB, aB;
    bool binds;  // the move is slower than with the loosest limits
  };
  const std::vector<Case> cases = {
      {"loose limits", 1.0, 100.0, 1000.0, 100.0, 1000.0, false},
      {"the speed of a", 1.0, 0.2, 1000.0, 100.0, 1000.0, true},
      {"the acceleration of b", 1.0, 100.0, 1000.0, 100.0, 0.2, true},
      {"all four", 1.0, 0.15, 0.3, 0.1, 0.2, true},
      {"all four at half scale", 0.5, 0.15, 0.3, 0.1, 0.2, true},
  };
  std::vector<double> goal{0.4, -0.3};
  std::size_t loosest = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& [axis, v, a] : {std::tuple{"a", k.vA, k.aA}, std::tuple{"b", k.vB, k.aB}}) {
      actin::AxisUpdate u;
      u.maxVelocity = v;
      u.maxAcceleration = a;
      groups().updateAxis(axis, u);
    }
    compliance.scale = k.scale;
    env.placeArm(kQ0);
    stop.stops.clear();
    const AxisValues from = groupPositions();
    ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.0, "g", goal), 7));
    std::vector<double> a, b;
    for (int i = 0; i < 200000 && !driver.finished(); ++i) {
      driver.cycle();
      const AxisValues p = groupPositions();
      a.push_back(p[0]);
      b.push_back(p[1]);
    }
    ASSERT_TRUE(driver.finished());
    EXPECT_TRUE(stop.stops.empty());
    EXPECT_NEAR(a.back(), goal[0], 1e-9);
    EXPECT_NEAR(b.back(), goal[1], 1e-9);
    EXPECT_LT(math::distance(env.target.getSetpoint().positions.toVector(), kQ1), 1e-9);
    const syncmovetest::StepPeaks pa = syncmovetest::stepPeaks(a, from[0]);
    const syncmovetest::StepPeaks pb = syncmovetest::stepPeaks(b, from[1]);
    EXPECT_LE(pa.step, k.vA * T + 1e-12);
    EXPECT_LE(pa.change, k.aA * T * T + 1e-12);
    EXPECT_LE(pb.step, k.vB * T + 1e-12);
    EXPECT_LE(pb.change, k.aB * T * T + 1e-12);
    if (k.binds) {
      EXPECT_GT(a.size(), loosest);
    } else {
      loosest = a.size();
    }
    // The group there and back in turn.
    goal = goal[0] == 0.0 ? std::vector<double>{0.4, -0.3} : std::vector<double>{0.0, 0.0};
  }
}

TEST_F(MovejWithAxisGroupTest, ArgumentChecks) {
  auto whatOf = [&](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  };
  // axis_target is reported first, even without a name.
  const std::string missing = whatOf([&] { driver.call(syncGoal(kQ1, 0.0, std::nullopt, std::nullopt), 7); });
  EXPECT_NE(missing.find("Parameter 'axis_target' must be provided."), std::string::npos) << missing;
  const std::string noName = whatOf([&] { driver.call(syncGoal(kQ1, 0.0, std::nullopt, std::vector<double>{1}), 7); });
  EXPECT_NE(noName.find("Parameter 'name' must be provided."), std::string::npos) << noName;
  // Seven targets fail before the name is looked up.
  EXPECT_EQ(whatOf([&] { driver.call(syncGoal(kQ1, 0.0, "nowhere", std::vector<double>(7, 0.0)), 7); }),
            "Exceed the FixedVector length");
  EXPECT_THROW(driver.call(syncGoal(kQ1, 0.0, "nowhere", std::vector<double>{1, 2}), 7),
               actin::exception::ObjectNotFoundException);
  EXPECT_THROW(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{1, 2, 3}), 7),
               runtime_exception::axisGroupListSizeException);
  // In simulation the call pops and checks the name, and fails at start.
  env.simulated = true;
  EXPECT_THROW(driver.call(syncGoal(kQ1, 0.0, "nowhere", std::vector<double>{1, 2}), 7),
               actin::exception::ObjectNotFoundException);
  EXPECT_THROW(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{1, 2}), 7),
               runtime_exception::externalAxesNotSupportedInSimulationModeException);
}

TEST_F(MovejWithAxisGroupTest, AMoveThatEndsInItsStartLeavesTheGroupAlone) {
  EXPECT_TRUE(driver.call(syncGoal(kQ0, 0.0, "g", std::vector<double>{0.7, 0.7}), 7));
  EXPECT_FALSE(move.getControl().isInitialized());
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_EQ(groupPositions(), (AxisValues{0.0, 0.0}));
}

TEST_F(MovejWithAxisGroupTest, OffsetsAreRemovedAndAnotherGroupStartsAFreshBlock) {
  groups().setPositionOffsets("g", std::vector<double>{0.1, -0.2});
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.05, "g", std::vector<double>{0.5, 0.5}), 7));
  EXPECT_NEAR(move.getAxisTargets()[0], 0.4, 1e-12);
  EXPECT_NEAR(move.getAxisTargets()[1], 0.7, 1e-12);
  ASSERT_TRUE(driver.runToEnd());
  ASSERT_TRUE(env.target.getMotionInfo().firstSegment().axisGroupControl.isMoving());

  addGroup("h", {"c"});
  const AxisValues hBefore = groupPositions("h");
  ASSERT_EQ(hBefore.size(), 1u);
  ASSERT_FALSE(driver.call(syncGoal(kQ2, 0.0, "h", std::vector<double>{1.0}), 7));
  EXPECT_TRUE(move.isGroupChanged());
  EXPECT_EQ(move.getControl().groupName(), "h");
  // h's block starts from h's commanded position and blends with the arm.
  EXPECT_TRUE(move.getControl().isBlending());
  EXPECT_EQ(move.getControl().blend().from(), hBefore);
  EXPECT_EQ(move.getControl().blend().previousTarget(), hBefore);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(groupPositions("h")[0], 1.0, 1e-9);
}

TEST_F(MovejWithAxisGroupTest, StartedWhileTheArmMovesItBrakesThenRestartsTheGroupMotion) {
  env.placeArm(kQ0, Vector6d(0.3, 0.0, -0.1, 0.0, 0.0, 0.0));
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{0.4, -0.3}), 7));
  ASSERT_TRUE(move.isStartedInMotion());
  int stopCycles = 0;
  while (move.isStartedInMotion()) {
    driver.cycle();
    ASSERT_LT(++stopCycles, 1000);
    // The group has no speed of its own yet: it stays.
    EXPECT_EQ(groupPositions(), (AxisValues{0.0, 0.0}));
    EXPECT_FALSE(move.getControl().isMoving());
  }
  driver.cycle();
  EXPECT_TRUE(move.getControl().isFollowingPath());
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(groupPositions()[0], 0.4, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.3, 1e-9);
}

TEST_F(MovejWithAxisGroupTest, TheTrackedFrameStateFollowsTheBlock) {
  // No block yet: the frame tracker's ordinary state (none here).
  const auto none = move.frameState();
  EXPECT_EQ(none.twist, Vector6d());
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{0.4, -0.3}), 7));
  for (int i = 0; i < 100; ++i) driver.cycle();
  // Tracking disabled: identity and zero.
  const auto disabled = move.frameState();
  EXPECT_EQ(disabled.pose.toPose(), Vector6d());
  EXPECT_EQ(disabled.twist, Vector6d());
  // Enabled: the frame carried by the group's commanded motion.
  env.trackedFrame = "b";
  const auto tracked = move.frameState();
  const AxisValues& speeds = move.getControl().commandedSpeeds();
  EXPECT_EQ(tracked.pose.toPose(), groups().getPose("b", "base").toPose());
  EXPECT_EQ(tracked.twist, groups().getMotionFromAxisMotion(
                               "b", "base", "g", std::span<const double>(speeds.data(), speeds.size()), 1.0));
  EXPECT_NE(tracked.twist, Vector6d());
  env.trackedFrame.clear();
}

// The builtin as a script calls it: compiled with the real builtin factory
// and stepped cycle by cycle, the runtime machine's cycle bracket around
// each step; arm and group arrive in the same cycle.
TEST_F(MovejWithAxisGroupTest, AScriptMovesArmAndGroupTogether) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  builtin::BuiltinFactory factory(&env.arm.conf, nullptr, configuration::ParametersConfig(), &blendtest::toolConf(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  vmtest::FakeSharedVariables shared;
  std::ostringstream q;
  q << "[";
  for (unsigned j = 0; j < 6; ++j) q << (j ? ", " : "") << kQ1[j];
  q << "]";
  compiler::ProgramPtr program = compiler::compileProgram(
      "def p():\n  movej_with_axis_group(" + q.str() +
          ", a=1.2, v=0.8, name=\"g\", axis_target=[0.4, -0.3])\n  movej_with_axis_group(" + q.str() +
          ", 1.2, 0.8, 0, 0, \"g\", [0.4, -0.3])\nend\n",
      false, &factory, &shared, nullptr, 1);
  program->prepareRun();
  int cycles = 0;
  int armArrived = -1;
  int groupArrived = -1;
  while (!program->isTerminated() && cycles < 10000) {
    env.target.startCycle();
    program->step(CycleDriver::kPeriod, &env);
    ++cycles;
    const double armLeft = math::distance(env.target.getSetpoint().positions.toVector(), kQ1);
    if (armArrived < 0 && armLeft < 1e-9) armArrived = cycles;
    const AxisValues g = groupPositions();
    if (groupArrived < 0 && g.size() == 2 && std::fabs(g[0] - 0.4) < 1e-9 && std::fabs(g[1] + 0.3) < 1e-9)
      groupArrived = cycles;
  }
  compiler::setCompilerBackend(nullptr);
  EXPECT_TRUE(program->isTerminated());
  ASSERT_GT(armArrived, 1);
  EXPECT_EQ(groupArrived, armArrived);
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_TRUE(stop.stops.empty());
}

// The end of the arm's blend-in by path kind: the helpers' blend durations,
// the profile's time at the blend distance, and an error for any other kind.
TEST_F(MovejWithAxisGroupTest, TheSwitchTimeByPathKind) {
  // s(t) = 2·t.
  class TwiceTime : public trajectory::VelocityProfile {
   public:
    double getPos(double t) const override { return 2.0 * t; }
    double getVel(double) const override { return 2.0; }
    double getAcc(double) const override { return 0.0; }
    int getPhase(double) const override { return 1; }
    double getDuration() const override { return 1.0; }
    double getTimeFromPos(double s) const override { return s / 2.0; }
    int getProfileOrder() const override { return 1; }
  } profile;
  trajectory::PathMotionRecord record;
  record.init(static_cast<const trajectory::PositionPath*>(nullptr), &profile);
  EXPECT_DOUBLE_EQ(move.switchTime(trajectory::AxisGroupPathVariant(record), 0.5), 0.25);
  trajectory::MoveJWithAxisGroupTrajectoryHelper joint;
  joint.blendDuration = 0.25;
  EXPECT_EQ(move.switchTime(trajectory::AxisGroupPathVariant(joint), 1.0), 0.25);
  for (std::uint8_t index : {std::uint8_t{3}, std::uint8_t{9}}) {
    try {
      move.switchTime(trajectory::AxisGroupPathVariant::fromRaw(&joint, index), 1.0);
      ADD_FAILURE() << "no exception";
    } catch (const runtime_exception::unknownRuntimeErrorException& e) {
      EXPECT_NE(std::string(e.what()).find("Unknown trajectory type"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// The call's arguments with a time t for the move (goal, a, v, t, r, name,
// axis_target).
std::function<void(runtime::ValueStack&)> timedGoal(const Vector6d& q, double t, double r,
                                                    const std::vector<double>& targets) {
  return [=](runtime::ValueStack& s) {
    s.pushNumberList(q);
    s.pushFloat(1.2);
    s.pushFloat(0.8);
    s.pushFloat(t);
    s.pushFloat(r);
    s.pushString("g");
    s.pushNumberList(targets);
  };
}

// Two timed moves blend through a skip blend (the blend builder joins a pair
// of moves that both have a time that way): the second call queues its
// targets on the block the first one left moving, reads the group's progress
// from the combined path although the joint path of the first call is still
// there, and the group goes on to the new targets without stopping.
TEST_F(MovejWithAxisGroupTest, AMoveEnteredThroughASkipBlendGoesOnAlongTheCombinedPath) {
  ASSERT_FALSE(driver.call(timedGoal(kQ1, 2.0, 0.05, {0.5, 0.5}), 7));
  ASSERT_TRUE(move.getJointPath().has_value());
  ASSERT_TRUE(driver.runToEnd());
  ASSERT_TRUE(move.getControl().isFollowingPath());
  const AxisValues handedOver = groupPositions();

  driver.clearRecords();
  ASSERT_FALSE(driver.call(timedGoal(kQ2, 2.0, 0.0, {1.0, -0.5}), 7));
  ASSERT_TRUE(move.isBlendEntry());
  ASSERT_TRUE(env.target.getBlendBuilder().getBlend().holds<trajectory::SkipBlend>());
  EXPECT_TRUE(move.getJointPath().has_value()) << "the first call's joint path stays engaged";
  ASSERT_TRUE(move.getCombinedPath().has_value());
  EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::COMBINED);
  EXPECT_FALSE(move.isGroupChanged());
  // Only the targets are queued: the block goes on with the path it is on.
  EXPECT_TRUE(move.getControl().isFollowingPath());
  EXPECT_EQ(move.getControl().commandedSetpoint(), handedOver);
  EXPECT_EQ(move.getBlendSwitchTime(), 0.0);

  int readyBeforeTheEnd = 0;
  AxisValues previous = handedOver;
  double largestStep = 0.0;
  while (!driver.finished()) {
    const movetest::CycleRecord r = driver.cycle();
    ASSERT_LT(driver.records().size(), 10000u);
    if (!r.finished && move.getControl().isReady()) ++readyBeforeTheEnd;
    const AxisValues q = groupPositions();
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(std::isfinite(q[i]));
      largestStep = std::max(largestStep, std::fabs(q[i] - previous[i]));
    }
    previous = q;
  }
  EXPECT_EQ(readyBeforeTheEnd, 0);
  EXPECT_LT(largestStep, 0.01);
  EXPECT_NEAR(groupPositions()[0], 1.0, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.5, 1e-9);
  EXPECT_NEAR(math::distance(env.target.getSetpoint().positions.toVector(), kQ2), 0.0, 1e-9);
  EXPECT_TRUE(move.getControl().isReady());
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
}

// A target that is not a number gives the axis speeds that are not numbers:
// the speed check raises nothing for them, even against a tiny limit, while
// the other axis of the group is still checked.
TEST_F(MovejWithAxisGroupTest, ANotANumberAxisSpeedFailsTheSpeedLimit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{nan, -0.3}), 7));
  bool sawNan = false;
  while (!driver.finished()) {
    driver.cycle();
    ASSERT_LT(driver.records().size(), 10000u);
    if (std::isnan(move.getControl().commandedSpeeds()[0])) sawNan = true;
  }
  EXPECT_TRUE(sawNan);
  // Only the axis whose speed is not a number is stopped for, with its own
  // axis-table index; the other axis still reaches its target.
  ASSERT_FALSE(stop.stops.empty());
  for (const StopRecord& r : stop.stops) EXPECT_EQ(r.argument, groups().getAxisIndices("g")[0]);
  EXPECT_NEAR(groupPositions()[1], -0.3, 1e-9);
}

// A move that finishes while a frame is tracked hands the frame back with
// exactly one final tracked setpoint, in its last cycle.
TEST_F(MovejWithAxisGroupTest, AMoveThatFinishesUnderFrameTrackingWritesOneFinalTrackedSetpoint) {
  ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.0, "g", std::vector<double>{0.4, -0.3}), 7));
  // The frame of the group's last axis is tracked from the first cycle on.
  env.trackedFrame = "b";
  env.postedFrames.clear();
  std::vector<int> writes;
  while (!driver.finished()) {
    const movetest::CycleRecord r = driver.cycle();
    ASSERT_LT(driver.records().size(), 10000u);
    writes.push_back(r.writes);
    if (!r.finished) {
      EXPECT_TRUE(env.postedFrames.empty()) << "handed back before the end";
    }
  }
  // Handed back once, in the last cycle, which wrote once more than the
  // cycles before it: the tracked setpoint, and no second one.
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{""}));
  EXPECT_TRUE(env.trackedFrame.empty());
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.back(), writes[writes.size() - 2] + 1);
  const runtime::Setpoint& last = env.target.getSetpoint();
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_TRUE(std::isfinite(last.speeds[j]));
    EXPECT_TRUE(std::isfinite(last.accelerations[j]));
  }
  EXPECT_NEAR(groupPositions()[0], 0.4, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.3, 1e-9);
}

}  // namespace

namespace {

// The circular tool-space blend through the corner of a pair of moves,
// between the tool poses and speeds at the two ends of the joint-space
// blend the builder built for that pair: the blend it builds when both
// moves are tool moves.
trajectory::CartCircularBlendTrajectory toolSpaceCounterpart(const trajectory::IJointSpaceBlend& joint,
                                                             const math::Q& waypoint, const math::Transform3d& tcp,
                                                             const kinematics::CalibLinks& links) {
  const trajectory::JointState a = joint.getJointState(0.0);
  const trajectory::JointState b = joint.getJointState(joint.getDuration());
  return trajectory::CartCircularBlendTrajectory(
      kinematics::forwardKinematicsPose(a.q, tcp, links), kinematics::forwardKinematicsPose(b.q, tcp, links),
      kinematics::forwardVelocity(a.q, a.qd, tcp, links), kinematics::forwardVelocity(b.q, b.qd, tcp, links), 1.0,
      1.0, 2.0, kinematics::forwardKinematics(waypoint, tcp, links).translation, 0.1, 0.0);
}

// A move entered from a tool-space blend: the blend has no joint-space
// length, so the group starts a plain path from where the previous move
// left it, without a group blend, and still arrives with the arm. The
// builder makes such a blend only between two tool moves; here the entry is
// put into that state where the runtime hands it over: once the move has
// built its entry blend, the builder holds the tool-space blend through the
// same corner instead, and the move reads it from there (and the arm plays
// it).
TEST_F(MovejWithAxisGroupTest, AMoveEnteredFromAToolSpaceBlendStartsAPlainPathAndArrivesWithTheArm) {
  const kinematics::CalibLinks links = env.arm.test.model->getCalibratedLinks();
  // At full speed the control measures the arm's path on the cycle grid;
  // slowed down, on a finer one.
  for (const double scale : {1.0, 0.5}) {
    SCOPED_TRACE(scale);
    compliance.scale = scale;
    stop.stops.clear();
    env.placeArm(kQ0);
    ASSERT_FALSE(driver.call(syncGoal(kQ1, 0.05, "g", std::vector<double>{0.5, 0.5}), 7));
    ASSERT_TRUE(driver.runToEnd());
    ASSERT_TRUE(move.getControl().isFollowingPath());
    const AxisValues handedOver = groupPositions();
    trajectory::BlendTrajectoryH5& builder = env.target.getBlendBuilder();
    ASSERT_TRUE(builder.isBlendPending());
    // Nothing of an earlier pair that the swap below could take for this
    // move's blend.
    ASSERT_FALSE(trajectory::isJointSpaceBlendIndex(trajectory::blendIndexOf(builder.getBlend())));

    int swaps = 0;
    env.onTarget = [&](movetest::CountingComputedTarget& target) {
      trajectory::BlendTrajectoryH5& b = target.getBlendBuilder();
      if (swaps > 0 || b.isBlendPending() || !trajectory::isJointSpaceBlendIndex(trajectory::blendIndexOf(b.getBlend())))
        return;
      const auto& joint = dynamic_cast<const trajectory::IJointSpaceBlend&>(b.getBlend().get());
      const trajectory::CartCircularBlendTrajectory tool =
          toolSpaceCounterpart(joint, b.waypointJointAngles(), env.arm.tcp, links);
      ASSERT_TRUE(tool.meetsLimits());
      b.getBlend() = tool;
      ++swaps;
    };
    driver.clearRecords();
    const bool finishedAtStart = driver.call(syncGoal(kQ2, 0.0, "g", std::vector<double>{1.0, -0.5}), 7);
    env.onTarget = nullptr;
    ASSERT_FALSE(finishedAtStart);
    ASSERT_EQ(swaps, 1);
    ASSERT_TRUE(move.isBlendEntry());
    ASSERT_TRUE(builder.getBlend().holds<trajectory::CartCircularBlendTrajectory>());

    // The joint path holds the tool-space blend; it has no blend distance.
    ASSERT_TRUE(move.getJointPath().has_value());
    EXPECT_TRUE(move.getJointPath()->containsBlend());
    EXPECT_EQ(move.getJointPath()->getBlendIndex(), 3);
    EXPECT_FALSE(move.getCombinedPath().has_value());
    EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::JOINT);
    EXPECT_EQ(move.armBlendDistance(), 0.0);
    EXPECT_GT(move.armPathDistance(), 0.0);
    // A plain path from the handed-over positions: no group blend.
    EXPECT_FALSE(move.isGroupChanged());
    EXPECT_TRUE(move.getControl().isFollowingPath());
    EXPECT_EQ(move.getControl().blend().duration(), 0.0);
    EXPECT_EQ(move.getBlendSwitchTime(), 0.0);
    EXPECT_EQ(move.getControl().commandedSetpoint(), handedOver);

    AxisValues previous = handedOver;
    double largestStep = 0.0;
    int cycles = 0;
    int arrivedEarly = 0;
    double armLeft = 0.0;
    while (!driver.finished()) {
      const movetest::CycleRecord r = driver.cycle();
      ASSERT_LT(++cycles, 10000);
      const AxisValues q = groupPositions();
      ASSERT_EQ(q.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(std::isfinite(q[i])) << cycles;
        largestStep = std::max(largestStep, std::fabs(q[i] - previous[i]));
      }
      previous = q;
      const bool groupDone =
          move.getControl().isReady() || (std::fabs(q[0] - 1.0) < 1e-9 && std::fabs(q[1] + 0.5) < 1e-9);
      if (!r.finished && groupDone && arrivedEarly++ == 0)
        armLeft = math::distance(env.target.getSetpoint().positions.toVector(), kQ2);
    }
    // Arm and group arrive in the same cycle at full speed, the group
    // without a jump. Slowed down, the control's finer steps measure the
    // curved blend a little longer: the group may arrive in the last few
    // cycles of the arm's deceleration, never short of its target.
    if (scale == 1.0) {
      EXPECT_EQ(arrivedEarly, 0) << "of " << cycles << " cycles";
    }
    EXPECT_LT(armLeft, 1e-4) << arrivedEarly << " of " << cycles << " cycles early";
    EXPECT_NEAR(math::distance(env.target.getSetpoint().positions.toVector(), kQ2), 0.0, 1e-9);
    EXPECT_NEAR(groupPositions()[0], 1.0, 1e-9);
    EXPECT_NEAR(groupPositions()[1], -0.5, 1e-9);
    EXPECT_LT(largestStep, 0.01);
    EXPECT_TRUE(move.getControl().isReady());
    EXPECT_FALSE(groups().isAxisGroupLocked("g"));
    EXPECT_TRUE(stop.stops.empty());
  }
}

}  // namespace
