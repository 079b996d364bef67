// movep_with_axis_group driven cycle by cycle against the real computed
// target on the test arm, with a two-axis group in the world model of a
// simulated device: the axes along the tool's line from rest, the
// hand-over of the group's block into the next process move's entry blend,
// the path pieces a start does not build, the orientation window, print,
// and the allocation-free steady cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vkcontrol/builtin/MovepWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CartesianSyncMoveFixture.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;
using trajectory::AxisValues;

// Never limited by the safety.
class NoLimiting : public builtin::IMotionLimiting {
 public:
  bool isLimiting() override { return false; }
};

// movep_with_axis_group(pose, a, v, r, name, axis_target).
std::function<void(runtime::ValueStack&)> processGoal(const Vector6d& pose, double v, double r,
                                                      const std::vector<double>& targets,
                                                      const std::string& group = "g") {
  return [=](runtime::ValueStack& s) {
    s.pushPose(pose);
    s.pushFloat(2.0);
    s.pushFloat(v);
    s.pushFloat(r);
    s.pushString(group);
    s.pushNumberList(targets);
  };
}

class MovepWithAxisGroupTest : public cartsynctest::Fixture<builtin::axis_group::movep_with_axis_group> {
 protected:
  MovepWithAxisGroupTest() { move.setMotionLimiting(&limiting); }
  std::function<double()> lineFraction(const Vector3d& a, const Vector3d& b) {
    return [this, a, b] { return (toolPosition() - a).norm() / (b - a).norm(); };
  }
  static Vector3d position(const Vector6d& pose) { return Vector3d(pose[0], pose[1], pose[2]); }
  NoLimiting limiting;
};

TEST_F(MovepWithAxisGroupTest, FromRestTheAxesFollowTheLineAndArriveInTheArmsLastCycle) {
  EXPECT_EQ(move.name, "movep_with_axis_group");
  EXPECT_EQ(builtin::axis_group::movep_with_axis_group::ID, 331);
  const Vector6d goal = poseAt(Vector3d(0.1, 0.05, 0.0));
  ASSERT_FALSE(driver.call(processGoal(goal, 0.2, 0.0, {0.4, -0.3}), 6));
  EXPECT_EQ(move.getBlendEntryDistance(), 0.0);
  EXPECT_EQ(move.armBlendDistance(), 0.0);
  EXPECT_NEAR(move.armPathDistance(), std::sqrt(0.1 * 0.1 + 0.05 * 0.05), 1e-9);
  EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::PROFILE);
  // The shortest orientation window, carried on whole.
  EXPECT_DOUBLE_EQ(move.getOrientationEntryTime(), 5e-8 / 0.2);
  EXPECT_DOUBLE_EQ(move.orientationBlendDuration(), move.getOrientationEntryTime());
  EXPECT_TRUE(move.getControl().isFollowingPath());
  EXPECT_EQ(move.getBlendSwitchTime(), 0.0);
  // The tool tracks its planned line within a few micrometres.
  expectAxesFollow(lineFraction(start.translation, position(goal)), AxisValues{0.0, 0.0}, AxisValues{0.4, -0.3},
                   2e-5);
  EXPECT_TRUE(move.getControl().isReady());
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_TRUE(stop.stops.empty());
  std::ostringstream text;
  move.print(text);
  EXPECT_EQ(text.str().rfind("movep(", 0), 0u) << text.str();
  EXPECT_EQ(text.str().find("axis"), std::string::npos) << text.str();
}

// A blended first move hands the block over, in the same cycle, to the
// second, whose group blends over the entry blend piece; a later start
// from rest finds no blend piece of the chain's.
TEST_F(MovepWithAxisGroupTest, TheNextMoveBlendsTheGroupOverItsEntryBlend) {
  const Vector6d a = poseAt(Vector3d(0.15, 0.0, 0.0));
  const Vector6d b = poseAt(Vector3d(0.15, 0.15, 0.0));
  // However small, a radius above 0 blends.
  ASSERT_FALSE(driver.call(processGoal(a, 0.2, 0.03, {0.5, 0.5}), 6));
  EXPECT_FALSE(move.hasZeroBlendRadius());
  ASSERT_TRUE(runToEnd());
  EXPECT_TRUE(move.getControl().isFollowingPath());
  const AxisValues handedOver = groupPositions();

  driver.clearRecords();
  ASSERT_FALSE(driver.callInCycle(processGoal(b, 0.2, 0.0, {1.0, -0.5}), 6));
  ASSERT_TRUE(move.isActivePathComposite());
  const double blend = move.armBlendDistance();
  EXPECT_GT(blend, 0.0);
  EXPECT_NEAR(move.armPathDistance() + blend, move.getPositionMotion().pathLength(), 1e-12);
  EXPECT_TRUE(move.getControl().isBlending());
  EXPECT_EQ(move.getControl().commandedSetpoint(), handedOver);
  EXPECT_DOUBLE_EQ(move.getBlendSwitchTime(), move.getPositionMotion().motionProfile()->getTimeFromPos(blend));
  AxisValues previous = handedOver;
  double largestStep = 0.0;
  while (!driver.finished()) {
    const double before = move.getElapsedTime();
    const bool wasBlending = move.getControl().isBlending();
    cycle();
    // The group blends until the arm's entry blend ends, then follows.
    if (wasBlending && !move.getControl().isBlending()) {
      EXPECT_GE(before + CycleDriver::kPeriod, move.getBlendSwitchTime() - 1e-12);
      EXPECT_TRUE(move.getControl().isFollowingPath());
    }
    ASSERT_LT(driver.records().size(), 100000u);
    const AxisValues q = groupPositions();
    for (std::size_t i = 0; i < 2; ++i) largestStep = std::max(largestStep, std::fabs(q[i] - previous[i]));
    previous = q;
    EXPECT_EQ(std::fabs(q[0] - 1.0) < 1e-9 && std::fabs(q[1] + 0.5) < 1e-9, driver.finished());
  }
  EXPECT_LT(largestStep, 0.01);
  EXPECT_TRUE(move.getControl().isReady());
  EXPECT_NEAR(groupPositions()[0], 1.0, 1e-9) << move.getControl();
  EXPECT_NEAR(groupPositions()[1], -0.5, 1e-9);

  // Later, from rest: the pieces of the chain are gone.
  for (int i = 0; i < 10; ++i) env.clock.time += CycleDriver::kPeriod;
  env.placeArm(env.target.getSetpoint().positions.toVector());
  ASSERT_FALSE(driver.call(processGoal(a, 0.2, 0.0, {0.0, 0.0}), 6));
  EXPECT_FALSE(move.isActivePathComposite());
  EXPECT_EQ(move.armBlendDistance(), 0.0);
  EXPECT_TRUE(move.getControl().isFollowingPath());
  ASSERT_TRUE(runToEnd());
  EXPECT_NEAR(groupPositions()[0], 0.0, 1e-9);
}

TEST_F(MovepWithAxisGroupTest, WithoutAProtectiveStopAnAxisOverItsLimitFailsWithInternalError1048) {
  expectNoProtectiveStopFailsWith1048([this](const std::vector<double>& targets) {
    return driver.call(processGoal(poseAt(Vector3d(0.1, 0.0, 0.0)), 0.2, 0.0, targets), 6);
  });
}

TEST_F(MovepWithAxisGroupTest, AMoveOfAnotherGroupStartsFromThatGroupsOwnPositions) {
  expectAnotherGroupStartsFromItsOwnPositions(
      [this] { return driver.call(processGoal(poseAt(Vector3d(0.15, 0.0, 0.0)), 0.2, 0.03, {0.5, 0.5}), 6); },
      [this] {
        return driver.callInCycle(processGoal(poseAt(Vector3d(0.15, 0.15, 0.0)), 0.2, 0.0, {1.0}, "h"), 6);
      });
}

TEST_F(MovepWithAxisGroupTest, AMoveThatFinishesUnderFrameTrackingWritesOneFinalTrackedSetpoint) {
  expectOneFinalTrackedSetpoint(
      [this] { return driver.call(processGoal(poseAt(Vector3d(0.1, 0.05, 0.0)), 0.2, 0.0, {0.4, -0.3}), 6); }, false,
      AxisValues{0.4, -0.3});
}

TEST_F(MovepWithAxisGroupTest, AMoveThatEndsInItsStartLeavesTheGroupAlone) {
  EXPECT_TRUE(driver.call(processGoal(poseAt(Vector3d(5e-5, 0.0, 0.0)), 0.2, 0.0, {0.7, 0.7}), 6));
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_FALSE(env.target.getMotionInfo().firstSegment().axisGroupControl.isInitialized());
  EXPECT_EQ(groupPositions(), (AxisValues{0.0, 0.0}));
}

TEST_F(MovepWithAxisGroupTest, SteadyCyclesAllocateNothing) {
  ASSERT_FALSE(driver.call(processGoal(poseAt(Vector3d(0.2, 0.0, 0.0)), 0.2, 0.0, {0.4, -0.3}), 6));
  EXPECT_EQ(allocationsInSteadyCycles(10, 50), 0);
}

}  // namespace
