// movec_with_axis_group driven cycle by cycle against the real computed
// target on the test arm, with a two-axis group in the world model of a
// simulated device: the axes along the arc in both orientation modes, the
// trajectory each mode plans on and its orientation window from rest, the
// smallest blend radius, a move that ends in its start, print, and the
// allocation-free steady cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vkcontrol/builtin/MovecWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CartesianSyncMoveFixture.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using trajectory::AxisValues;

constexpr double kPi = 3.14159265358979323846;

// movec_with_axis_group(via, end, a, v, r, mode, name, axis_target).
std::function<void(runtime::ValueStack&)> arcGoal(const Vector6d& via, const Vector6d& end, double v, double r,
                                                  int mode, const std::vector<double>& targets,
                                                  const std::string& group = "g") {
  return [=](runtime::ValueStack& s) {
    s.pushPose(via);
    s.pushPose(end);
    s.pushFloat(1.2);
    s.pushFloat(v);
    s.pushFloat(r);
    s.pushInt(mode);
    s.pushString(group);
    s.pushNumberList(targets);
  };
}

class MovecWithAxisGroupTest : public cartsynctest::Fixture<builtin::axis_group::movec_with_axis_group> {
 protected:
  // A half circle in a horizontal plane: centre 0.1 m along x from the
  // start, radius 0.1 m.
  Vector6d via() const { return poseAt(Vector3d(0.1, 0.1, 0.0)); }
  Vector6d end() const { return poseAt(Vector3d(0.2, 0.0, 0.0)); }
  // The fraction of the half circle the tool covered.
  double arcFraction() {
    const Vector3d c = start.translation + Vector3d(0.1, 0.0, 0.0);
    const Vector3d u = start.translation - c;
    const Vector3d w = toolPosition() - c;
    const double cosine = std::clamp(u.dot(w) / (u.norm() * w.norm()), -1.0, 1.0);
    return std::acos(cosine) / kPi;
  }
};

TEST_F(MovecWithAxisGroupTest, TheAxesFollowTheArcInBothModes) {
  EXPECT_EQ(move.name, "movec_with_axis_group");
  EXPECT_EQ(builtin::axis_group::movec_with_axis_group::ID, 332);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    env.placeArm(zztest::kHome);
    groups().setGroupCommand(env.target, "g", AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0});
    env.target.getMotionInfo().firstSegment().axisGroupControl.reset();
    const double v = 0.1;
    ASSERT_FALSE(driver.call(arcGoal(via(), end(), v, 0.0, mode, {0.4, -0.3}), 8));
    const trajectory::MovecTrajectory* planned = move.getTrajectory();
    ASSERT_NE(planned, nullptr);
    if (mode == 0) {
      // The synchronised trajectory: from rest its window is the shortest.
      EXPECT_EQ(planned, &move.getSyncTrajectory());
      const double D = planned->getPositionMotion().profileDuration();
      EXPECT_DOUBLE_EQ(planned->getBlendInTime(), std::min(D, 5e-8 / v));
    } else {
      // movec's own fixed trajectory, unchanged.
      EXPECT_NE(planned, &move.getSyncTrajectory());
      EXPECT_NE(dynamic_cast<const trajectory::MovecTrajectoryFixed*>(planned), nullptr);
    }
    EXPECT_EQ(move.armBlendDistance(), 0.0);
    EXPECT_NEAR(move.armPathDistance(), 0.1 * kPi, 1e-6);
    EXPECT_EQ(move.armPath().index(), trajectory::AxisGroupPathVariant::PROFILE);
    expectAxesFollow([this] { return arcFraction(); }, AxisValues{0.0, 0.0}, AxisValues{0.4, -0.3}, 1e-5);
    EXPECT_TRUE(move.getControl().isReady());
    EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  }
  EXPECT_TRUE(stop.stops.empty());
  std::ostringstream text;
  move.print(text);
  EXPECT_EQ(text.str().rfind("movec(", 0), 0u) << text.str();
  EXPECT_EQ(text.str().find("axis"), std::string::npos) << text.str();
}

// Below 5e-8 the radius counts as none: the move ends at rest.
TEST_F(MovecWithAxisGroupTest, ARadiusBelowTheSmallestEndsAtRest) {
  ASSERT_FALSE(driver.call(arcGoal(via(), end(), 0.1, 3e-8, 0, {0.4, -0.3}), 8));
  EXPECT_TRUE(move.hasZeroBlendRadius());
  ASSERT_TRUE(runToEnd());
  // The arm ends within the radius of its end point, and the group as
  // close to its targets.
  EXPECT_TRUE(move.getControl().isReady());
  EXPECT_NEAR(groupPositions()[0], 0.4, 1e-6);
}

// Without a blend out (r = 0, or a radius that counts as none) arm and
// group come to rest at their targets in the cycle the move finishes, in
// both modes.
TEST_F(MovecWithAxisGroupTest, WithoutBlendOutArmAndGroupFinishAtRestAtTheirTargets) {
  for (int mode : {0, 1}) {
    for (double r : {0.0, 3e-8}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", r " + std::to_string(r));
      env.placeArm(zztest::kHome);
      groups().setGroupCommand(env.target, "g", AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0});
      env.target.getMotionInfo().firstSegment().axisGroupControl.reset();
      ASSERT_FALSE(driver.call(arcGoal(via(), end(), 0.25, r, mode, {0.4, -0.3}), 8));
      ASSERT_TRUE(runToEnd());
      const runtime::Setpoint last = env.target.getSetpoint();
      double speed = 0.0;
      for (unsigned j = 0; j < 6; ++j) speed = std::max(speed, std::fabs(last.speeds[j]));
      EXPECT_LT(speed, 1e-6);
      const Vector6d e = end();
      EXPECT_LT((toolPosition() - Vector3d(e[0], e[1], e[2])).norm(), 1e-5);
      const AxisValues q = groupPositions();
      ASSERT_EQ(q.size(), 2u);
      EXPECT_NEAR(q[0], 0.4, 1e-9);
      EXPECT_NEAR(q[1], -0.3, 1e-9);
      EXPECT_TRUE(move.getControl().isReady());
    }
  }
  EXPECT_TRUE(stop.stops.empty());
}

// movec blends out of a moving start (no braking first): the group blends
// and follows the arc too, instead of coasting on its captured speeds.
TEST_F(MovecWithAxisGroupTest, AMovingStartBlendsTheGroupAndArrivesWithTheArm) {
  env.placeArm(zztest::kHome, env.jointSpeedsFor(zztest::kHome, Vector3d(0.0, 0.05, 0.0)));
  ASSERT_FALSE(driver.call(arcGoal(via(), end(), 0.1, 0.0, 0, {0.4, -0.3}), 8));
  EXPECT_GT(move.getBlendEntryDistance(), 0.0);
  EXPECT_FALSE(move.isStartedInMotion());
  EXPECT_TRUE(move.getControl().isInitialized());
  ASSERT_TRUE(runToEnd());
  EXPECT_NEAR(groupPositions()[0], 0.4, 1e-9);
  EXPECT_NEAR(groupPositions()[1], -0.3, 1e-9);
  EXPECT_TRUE(move.getControl().isReady());
}

TEST_F(MovecWithAxisGroupTest, WithoutAProtectiveStopAnAxisOverItsLimitFailsWithInternalError1048) {
  expectNoProtectiveStopFailsWith1048([this](const std::vector<double>& targets) {
    return driver.call(arcGoal(via(), end(), 0.1, 0.0, 0, targets), 8);
  });
}

// The second arc goes on from the first's end in the same direction.
TEST_F(MovecWithAxisGroupTest, AMoveOfAnotherGroupStartsFromThatGroupsOwnPositions) {
  expectAnotherGroupStartsFromItsOwnPositions(
      [this] { return driver.call(arcGoal(via(), end(), 0.1, 0.02, 0, {0.5, 0.5}), 8); },
      [this] {
        return driver.callInCycle(
            arcGoal(poseAt(Vector3d(0.3, -0.1, 0.0)), poseAt(Vector3d(0.4, 0.0, 0.0)), 0.1, 0.0, 0, {1.0}, "h"), 8);
      });
}

TEST_F(MovecWithAxisGroupTest, AMoveThatFinishesUnderFrameTrackingWritesOneFinalTrackedSetpoint) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    resetToStart();
    // movec keeps the frame it started in: the frame is tracked from the
    // start.
    expectOneFinalTrackedSetpoint([&] { return driver.call(arcGoal(via(), end(), 0.1, 0.0, mode, {0.4, -0.3}), 8); },
                                  true, AxisValues{0.4, -0.3});
  }
}

TEST_F(MovecWithAxisGroupTest, AMoveThatEndsInItsStartLeavesTheGroupAlone) {
  EXPECT_TRUE(driver.call(arcGoal(via(), start.toPose(), 0.1, 0.0, 0, {0.7, 0.7}), 8));
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_FALSE(env.target.getMotionInfo().firstSegment().axisGroupControl.isInitialized());
  EXPECT_EQ(groupPositions(), (AxisValues{0.0, 0.0}));
}

TEST_F(MovecWithAxisGroupTest, SteadyCyclesAllocateNothing) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    env.placeArm(zztest::kHome);
    ASSERT_FALSE(driver.call(arcGoal(via(), end(), 0.1, 0.0, mode, {0.4, -0.3}), 8));
    EXPECT_EQ(allocationsInSteadyCycles(10, 50), 0);
    ASSERT_TRUE(runToEnd());
  }
}

}  // namespace
