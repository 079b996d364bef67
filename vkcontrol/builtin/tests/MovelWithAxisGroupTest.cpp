// movel_with_axis_group driven cycle by cycle against the real computed
// target and blend builder on the test arm, with a two-axis group in the
// world model of a simulated device: the axes along the tool's line, the
// hand-over of the group's block into a blended line (also out of a joint
// move, with its completion fraction, and through a skip blend), the speed
// check, the order of the argument and start failures, print, and the
// allocation-free steady cycles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "math/Quaternion.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/builtin/MovejWithAxisGroup.h"
#include "vkcontrol/builtin/MovelWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CartesianSyncMoveFixture.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace {

using cartsynctest::whatOf;
using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;
using trajectory::AxisValues;

// Exposes the completion fraction the line prescribes to the block.
class InspectedMovel : public builtin::axis_group::movel_with_axis_group {
 public:
  using movel_with_axis_group::movel_with_axis_group;
  std::optional<double> fraction() const { return givenCompletionFraction(); }
};

// movel_with_axis_group(pose, a, v, t, r, name, axis_target); None for an
// empty optional.
std::function<void(runtime::ValueStack&)> lineGoal(const Vector6d& pose, double r, std::optional<std::string> group,
                                                   std::optional<std::vector<double>> targets, double v = 0.25) {
  return [=](runtime::ValueStack& s) {
    s.pushPose(pose);
    s.pushFloat(1.2);
    s.pushFloat(v);
    s.pushFloat(0.0);
    s.pushFloat(r);
    if (group)
      s.pushString(*group);
    else
      s.pushNone();
    if (targets)
      s.pushNumberList(*targets);
    else
      s.pushNone();
  };
}

class MovelWithAxisGroupTest : public cartsynctest::Fixture<InspectedMovel> {
 protected:
  // The fraction of the straight line from a to b that the tool covered.
  std::function<double()> lineFraction(const Vector3d& a, const Vector3d& b) {
    return [this, a, b] { return (toolPosition() - a).norm() / (b - a).norm(); };
  }
};

TEST_F(MovelWithAxisGroupTest, TheAxesFollowTheLineAndArriveInTheArmsLastCycle) {
  EXPECT_EQ(move.name, "movel_with_axis_group");
  EXPECT_EQ(builtin::axis_group::movel_with_axis_group::ID, 330);
  const Vector6d goal = poseAt(Vector3d(0.12, -0.08, 0.05));
  ASSERT_FALSE(driver.call(lineGoal(goal, 0.0, "g", std::vector<double>{0.4, -0.3}), 7));
  EXPECT_TRUE(groups().isAxisGroupLocked("g"));
  EXPECT_TRUE(move.getControl().isFollowingPath());
  EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::CARTESIAN);
  EXPECT_EQ(move.armBlendDistance(), 0.0);
  EXPECT_NEAR(move.armPathDistance(), std::sqrt(0.12 * 0.12 + 0.08 * 0.08 + 0.05 * 0.05), 1e-9);
  EXPECT_EQ(move.getBlendSwitchTime(), 0.0);
  EXPECT_FALSE(move.fraction().has_value());
  expectAxesFollow(lineFraction(start.translation, Vector3d(goal[0], goal[1], goal[2])), AxisValues{0.0, 0.0},
                   AxisValues{0.4, -0.3}, 1e-6);
  EXPECT_TRUE(move.getControl().isReady());
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_TRUE(stop.stops.empty());
  // The printed text is the line move's own.
  std::ostringstream text;
  move.print(text);
  EXPECT_EQ(text.str().rfind("movel(", 0), 0u) << text.str();
  EXPECT_EQ(text.str().find("axis"), std::string::npos) << text.str();
}

TEST_F(MovelWithAxisGroupTest, ABlendedSecondLineKeepsTheBlockAndSplitsTheCycleAtTheSwitchTime) {
  const Vector6d a = poseAt(Vector3d(0.15, 0.0, 0.0));
  const Vector6d b = poseAt(Vector3d(0.15, 0.12, 0.0));
  // Any radius above 0 blends: the block goes on along its path.
  ASSERT_FALSE(driver.call(lineGoal(a, 0.03, "g", std::vector<double>{0.5, 0.5}), 7));
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(move.getControl().isFollowingPath());
  const AxisValues handedOver = groupPositions();
  EXPECT_LT(handedOver[0], 0.5);

  driver.clearRecords();
  ASSERT_FALSE(driver.call(lineGoal(b, 0.0, "g", std::vector<double>{1.0, -0.5}), 7));
  ASSERT_TRUE(move.isBlendEntry());
  EXPECT_FALSE(move.isGroupChanged());
  ASSERT_TRUE(move.getLinePath().has_value());
  EXPECT_FALSE(move.getCombinedPath().has_value());
  EXPECT_GT(move.armBlendDistance(), 0.0);
  EXPECT_TRUE(move.getControl().isBlending());
  EXPECT_EQ(move.getControl().commandedSetpoint(), handedOver);
  const double s = move.getBlendSwitchTime();
  EXPECT_DOUBLE_EQ(s, move.getLinePath()->getBlendDuration());
  ASSERT_GT(s, 0.0);

  bool splitSeen = false;
  AxisValues previous = handedOver;
  double largestStep = 0.0;
  while (!driver.finished()) {
    const double before = move.getElapsedTime();
    const movetest::CycleRecord r = cycle();
    ASSERT_LT(driver.records().size(), 100000u);
    if (before < s && before + CycleDriver::kPeriod > s && !r.finished) {
      splitSeen = true;
      // Both parts together use the cycle; the group's blend has ended.
      EXPECT_NEAR(r.used, CycleDriver::kPeriod, 1e-12);
      EXPECT_TRUE(move.getControl().isFollowingPath());
    }
    const AxisValues q = groupPositions();
    for (std::size_t i = 0; i < 2; ++i) largestStep = std::max(largestStep, std::fabs(q[i] - previous[i]));
    previous = q;
  }
  EXPECT_TRUE(splitSeen);
  EXPECT_LT(largestStep, 0.01);
  EXPECT_NEAR(groupPositions()[0], 1.0, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.5, 1e-9);
  EXPECT_TRUE(move.getControl().isReady());
}

// Only a radius of exactly 0 ends at rest: the block is set Ready then.
TEST_F(MovelWithAxisGroupTest, OnlyRZeroEndsAtRest) {
  for (const double r : {0.0, 3e-8}) {
    SCOPED_TRACE(r);
    env.placeArm(zztest::kHome);
    env.target.getBlendBuilder().clearBlendPending();
    env.target.getBlendBuilder().setBlendRadius(0.0);
    ASSERT_FALSE(driver.call(lineGoal(poseAt(Vector3d(0.1, 0.0, 0.0)), r, "g", std::vector<double>{0.2, 0.1}), 7));
    EXPECT_EQ(move.hasZeroBlendRadius(), r == 0.0);
    ASSERT_TRUE(runToEnd());
    if (r == 0.0) {
      EXPECT_TRUE(move.getControl().isReady());
    }
  }
}

// Out of a blended joint move the line continues a joint-space blend: it
// prescribes the blend radius over its straight length as the fraction of
// the axis path covered when the blend ends.
TEST_F(MovelWithAxisGroupTest, AJointSpaceBlendEntryPrescribesTheLineRatio) {
  builtin::axis_group::movej_with_axis_group joint(&env.arm.conf, &blendtest::toolConf());
  joint.setMoveCompliance(&compliance);
  CycleDriver jointDriver(joint, env, env.target, thread, &compliance.scale);
  const Vector6d q1 = zztest::kHome + Vector6d(0.3, -0.2, 0.2, 0.0, 0.0, 0.0);
  ASSERT_FALSE(jointDriver.call(syncmovetest::syncGoal(q1, 0.03, "g", std::vector<double>{0.3, 0.3}), 7));
  for (int i = 0; i < 100000 && !jointDriver.finished(); ++i) {
    env.clock.time += CycleDriver::kPeriod;
    jointDriver.cycle();
  }
  ASSERT_TRUE(jointDriver.finished());
  ASSERT_TRUE(joint.getControl().isFollowingPath());

  const math::Transform3d from = env.toolPose(env.target.getSetpoint());
  math::Transform3d to = from;
  to.translation = to.translation + Vector3d(0.0, 0.15, 0.05);
  ASSERT_FALSE(driver.callInCycle(lineGoal(to.toPose(), 0.0, "g", std::vector<double>{0.6, 0.0}), 7));
  ASSERT_TRUE(move.isBlendEntry());
  ASSERT_TRUE(move.getLinePath().has_value());
  ASSERT_TRUE(move.getLinePath()->isJointSpaceBlend());
  const std::optional<double> ratio = move.fraction();
  ASSERT_TRUE(ratio.has_value());
  const double expected = env.target.getBlendBuilder().getBlendRadius() /
                          (move.getTargetTransform().translation - move.getStartTransform().translation).norm();
  EXPECT_DOUBLE_EQ(*ratio, expected);
  EXPECT_GT(*ratio, 0.0);
  EXPECT_LT(*ratio, 1.0);
  EXPECT_TRUE(move.getControl().isBlending());
  ASSERT_TRUE(runToEnd());
  EXPECT_NEAR(groupPositions()[0], 0.6, 1e-9);
  EXPECT_NEAR(groupPositions()[1], 0.0, 1e-9);
}

// Out of a joint-space blend, a line whose ratio of blend radius to
// straight length is not a number below 1 prescribes no fraction: the block
// derives it from the distances, and the valid move runs to its target
// instead of being refused by the blend. A short line that turns the tool
// keeps the blend radius its turn allows, which is longer than its straight
// length; it continues the joint-space blend on its own path copy and
// arrives. A
// rotation-only line is entered through the skip blend the blend builder
// makes of it; the combined path of a joint move's skip blend into a tool
// line does not measure across the change from joint to tool points and
// stops the move with its own error, never with the blend's refusal.
TEST_F(MovelWithAxisGroupTest, AJointSpaceBlendEntryPassesNoRatioThatIsNotANumberBelowOne) {
  builtin::axis_group::movej_with_axis_group joint(&env.arm.conf, &blendtest::toolConf());
  joint.setMoveCompliance(&compliance);
  CycleDriver jointDriver(joint, env, env.target, thread, &compliance.scale);
  struct Case {
    const char* name;
    Vector3d offset;  // of the line's end from its planned start
    double turn;      // of the tool about its z axis along the line (rad)
    std::size_t path;
    std::string failure;  // of the steps ("<none>": the move arrives)
  };
  const std::vector<Case> cases = {
      {"shorter than its blend", Vector3d(0.0, 0.01, 0.0), 0.6, trajectory::AxisGroupPathVariant::CARTESIAN,
       "<none>"},
      {"rotation only", Vector3d(0.0, 0.0, 0.0), 0.3, trajectory::AxisGroupPathVariant::COMBINED,
       "Unknown error: SkipBlend type currently unsupported"},
  };
  const Vector6d q1 = zztest::kHome + Vector6d(0.3, -0.2, 0.2, 0.0, 0.0, 0.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    resetToStart();
    ASSERT_FALSE(jointDriver.call(syncmovetest::syncGoal(q1, 0.03, "g", std::vector<double>{0.3, 0.3}), 7));
    for (int i = 0; i < 100000 && !jointDriver.finished(); ++i) {
      env.clock.time += CycleDriver::kPeriod;
      jointDriver.cycle();
    }
    ASSERT_TRUE(jointDriver.finished());
    ASSERT_TRUE(joint.getControl().isFollowingPath());

    // The line starts, as planned, at the joint move's goal.
    runtime::Setpoint atGoal;
    atGoal.positions = math::Q(q1);
    const math::Transform3d from = env.toolPose(atGoal);
    math::Transform3d to = from;
    to.translation = to.translation + k.offset;
    to.rotation = from.rotation * math::rpyToRotationMatrix(0.0, 0.0, k.turn);

    bool finished = true;
    EXPECT_EQ(whatOf([&] {
                finished = driver.callInCycle(lineGoal(to.toPose(), 0.0, "g", std::vector<double>{0.6, 0.0}), 7);
              }),
              "<none>");
    ASSERT_FALSE(finished);
    ASSERT_TRUE(move.isBlendEntry());
    // The ratio as the blend would be given it: inf or NaN, or at least 1.
    const double ratio = env.target.getBlendBuilder().getBlendRadius() /
                         (move.getTargetTransform().translation - move.getStartTransform().translation).norm();
    EXPECT_FALSE(std::isfinite(ratio) && ratio < 1.0) << ratio;
    EXPECT_EQ(move.armPath().index(), k.path);
    if (k.path == trajectory::AxisGroupPathVariant::CARTESIAN) {
      ASSERT_TRUE(move.getLinePath().has_value());
      EXPECT_TRUE(move.getLinePath()->isJointSpaceBlend());
      EXPECT_TRUE(move.getControl().isBlending());
    }
    EXPECT_FALSE(move.fraction().has_value());
    EXPECT_EQ(whatOf([&] { runToEnd(); }), k.failure);
    if (k.failure != "<none>") {
      groups().unlockAxisGroup("g", 0.0);
      continue;
    }
    ASSERT_TRUE(driver.finished());
    EXPECT_NEAR(groupPositions()[0], 0.6, 1e-9);
    EXPECT_NEAR(groupPositions()[1], 0.0, 1e-9);
    EXPECT_TRUE(move.getControl().isReady());
  }
}

// An entry through a skip blend only queues the targets for the second
// part of the combined path.
TEST_F(MovelWithAxisGroupTest, ASkipBlendEntryQueuesTheTargets) {
  ASSERT_FALSE(driver.call(lineGoal(poseAt(Vector3d(0.15, 0.0, 0.0)), 0.03, "g", std::vector<double>{0.5, 0.5}), 7));
  ASSERT_TRUE(runToEnd());
  env.target.setSkipBlend(true);
  ASSERT_FALSE(
      driver.call(lineGoal(poseAt(Vector3d(0.15, 0.12, 0.0)), 0.0, "g", std::vector<double>{1.0, -0.5}), 7));
  ASSERT_TRUE(move.isBlendEntry());
  ASSERT_TRUE(move.getCombinedPath().has_value());
  EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::COMBINED);
  EXPECT_EQ(move.getControl().nextTarget(), (AxisValues{1.0, -0.5}));
  EXPECT_TRUE(move.getControl().isFollowingPath());
  EXPECT_FALSE(move.fraction().has_value());
}

TEST_F(MovelWithAxisGroupTest, TheAxesLimitsSetThePaceOfTheLineAndNoStopIsRaised) {
  const Vector6d goal = poseAt(Vector3d(0.1, 0.0, 0.0));
  const std::vector<double> targets{0.4, -0.3};
  constexpr double T = 0.002;
  struct Case {
    const char* name;
    double vA, aA, vB, aB;
    bool binds;  // the line is slower than with the loosest limits
  };
  const std::vector<Case> cases = {
      {"loose limits", 100.0, 1000.0, 100.0, 1000.0, false},
      {"the speed of a", 0.5, 1000.0, 100.0, 1000.0, true},
      {"the acceleration of b", 100.0, 1000.0, 100.0, 0.4, true},
      {"all four", 0.3, 0.5, 0.2, 0.3, true},
  };
  std::size_t loosest = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& [axis, v, a] : {std::tuple{"a", k.vA, k.aA}, std::tuple{"b", k.vB, k.aB}}) {
      actin::AxisUpdate u;
      u.maxVelocity = v;
      u.maxAcceleration = a;
      groups().updateAxis(axis, u);
    }
    env.placeArm(zztest::kHome);
    groups().setGroupCommand(env.target, "g", AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0});
    env.target.getMotionInfo().firstSegment().axisGroupControl.reset();
    stop.stops.clear();
    ASSERT_FALSE(driver.call(lineGoal(goal, 0.0, "g", targets), 7));
    std::vector<double> a, b;
    for (int i = 0; i < 100000 && !driver.finished(); ++i) {
      cycle();
      const AxisValues p = groupPositions("g");
      a.push_back(p[0]);
      b.push_back(p[1]);
    }
    ASSERT_TRUE(driver.finished());
    EXPECT_TRUE(stop.stops.empty());
    EXPECT_NEAR(a.back(), targets[0], 1e-9);
    EXPECT_NEAR(b.back(), targets[1], 1e-9);
    EXPECT_LT((toolPosition() - math::Transform3d(goal).translation).norm(), 1e-6);
    const syncmovetest::StepPeaks pa = syncmovetest::stepPeaks(a, 0.0);
    const syncmovetest::StepPeaks pb = syncmovetest::stepPeaks(b, 0.0);
    EXPECT_LE(pa.step, k.vA * T + 1e-12);
    EXPECT_LE(pa.change, k.aA * T * T + 1e-12);
    EXPECT_LE(pb.step, k.vB * T + 1e-12);
    EXPECT_LE(pb.change, k.aB * T * T + 1e-12);
    if (k.binds) {
      EXPECT_GT(a.size(), loosest);
    } else {
      loosest = a.size();
    }
  }
}

TEST_F(MovelWithAxisGroupTest, AMoveOfAnotherGroupStartsFromThatGroupsOwnPositions) {
  expectAnotherGroupStartsFromItsOwnPositions(
      [this] {
        return driver.call(lineGoal(poseAt(Vector3d(0.15, 0.0, 0.0)), 0.03, "g", std::vector<double>{0.5, 0.5}), 7);
      },
      [this] {
        return driver.call(lineGoal(poseAt(Vector3d(0.15, 0.12, 0.0)), 0.0, "h", std::vector<double>{1.0}), 7);
      });
}

TEST_F(MovelWithAxisGroupTest, AMoveThatFinishesUnderFrameTrackingWritesOneFinalTrackedSetpoint) {
  expectOneFinalTrackedSetpoint(
      [this] {
        return driver.call(lineGoal(poseAt(Vector3d(0.1, -0.05, 0.0)), 0.0, "g", std::vector<double>{0.4, -0.3}),
                           7);
      },
      false, AxisValues{0.4, -0.3});
}

// The failures in the order a call meets them: the pops, the name lookup,
// then the start (simulation, the claim, the count); a move whose arm part
// ends in its start never touches the group.
TEST_F(MovelWithAxisGroupTest, ArgumentAndStartFailuresComeInTheirOrder) {
  const Vector6d goal = poseAt(Vector3d(0.1, 0.0, 0.0));
  runtime::Thread other(nullptr, nullptr, 2, 0x1000, false);
  struct Case {
    const char* name;
    std::optional<std::string> group;
    std::optional<std::vector<double>> targets;
    bool simulated;
    bool lockedElsewhere;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no target, no name", std::nullopt, std::nullopt, false, false, "Parameter 'axis_target' must be provided."},
      {"no name", std::nullopt, std::vector<double>{1.0}, false, false, "Parameter 'name' must be provided."},
      {"seven targets, unknown group", "nowhere", std::vector<double>(7, 0.0), false, false,
       "Exceed the FixedVector length"},
      {"unknown group", "nowhere", std::vector<double>{1.0, 2.0}, false, false, "axis_group"},
      {"unknown group in simulation", "nowhere", std::vector<double>{1.0, 2.0}, true, false, "axis_group"},
      {"simulation", "g", std::vector<double>{1.0, 2.0}, true, false,
       "External axes are not yet supported in Simulation Mode."},
      {"claimed by another thread", "g", std::vector<double>{1.0, 2.0}, false, true, "<locked>"},
      {"three targets for two axes", "g", std::vector<double>{1.0, 2.0, 3.0}, false, false,
       "The argument list size (3) does not match the number of axes in the group (2)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    env.simulated = k.simulated;
    if (k.lockedElsewhere) groups().lockAxisGroup("g", other);
    if (k.lockedElsewhere) {
      EXPECT_THROW(driver.call(lineGoal(goal, 0.0, k.group, k.targets), 7), runtime_exception::axisGroupLockedException);
      groups().unlockAxisGroup("g", 0.0);
      continue;
    }
    const std::string what = whatOf([&] { driver.call(lineGoal(goal, 0.0, k.group, k.targets), 7); });
    EXPECT_NE(what.find(k.expected), std::string::npos) << what;
  }
  env.simulated = false;
  EXPECT_THROW(driver.call(lineGoal(goal, 0.0, "nowhere", std::vector<double>{1.0, 2.0}), 7),
               actin::exception::ObjectNotFoundException);
  EXPECT_THROW(driver.call(lineGoal(goal, 0.0, "g", std::vector<double>(7, 0.0)), 7), std::length_error);

}

// The arm already at the goal: the group stays unclaimed and the motion
// information keeps the block it had (none).
TEST_F(MovelWithAxisGroupTest, AMoveThatEndsInItsStartLeavesTheGroupAlone) {
  EXPECT_TRUE(driver.call(syncmovetest::syncGoal(zztest::kHome, 0.0, "g", std::vector<double>{0.7, 0.7}), 7));
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_FALSE(env.target.getMotionInfo().firstSegment().axisGroupControl.isInitialized());
  EXPECT_EQ(groupPositions(), (AxisValues{0.0, 0.0}));
}

TEST_F(MovelWithAxisGroupTest, SteadyCyclesAllocateNothing) {
  ASSERT_FALSE(driver.call(lineGoal(poseAt(Vector3d(0.2, 0.0, 0.0)), 0.0, "g", std::vector<double>{0.4, -0.3}), 7));
  EXPECT_EQ(allocationsInSteadyCycles(10, 50), 0);
}

}  // namespace
