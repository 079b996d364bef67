// The synchronised circular trajectory: its orientation window from rest and
// from a moving start, against the unconstrained trajectory it derives from,
// and the stepped move still reaching the end pose.

#include <gtest/gtest.h>

#include <vector>

#include "math/VectorFunctions.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"
#include "vkcontrol/trajectory/MovecTrajectoryUnconstrainedSync.h"
#include "vkcontrol/trajectory/tests/MovecTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movectest::Arm;
using movectest::Move;
using trajectory::MovecTrajectoryUnconstrained;
using trajectory::MovecTrajectoryUnconstrainedSync;

constexpr double kPositionTolerance = 2e-5;
constexpr double kRotationTolerance = 2e-4;

void expectReachesTheEndPose(const trajectory::MovecTrajectory& m, const Arm& arm, const Move& move) {
  const std::vector<movectest::Sample> s = movectest::run(m, arm, move.start);
  ASSERT_FALSE(s.empty());
  for (const movectest::Sample& x : s) ASSERT_TRUE(movectest::allFinite(x.setpoint.positions.toVector()));
  EXPECT_LT((s.back().pose.translation - move.endPose.translation).norm(), kPositionTolerance);
  EXPECT_LT(math::rotationDistance(s.back().pose.rotation, move.endPose.rotation, 1.0), kRotationTolerance);
}

TEST(MovecTrajectoryUnconstrainedSync, FromRestTheWindowIsTheShortestThePlannerAllows) {
  const Arm arm;
  for (double v : {0.25, 0.05}) {
    SCOPED_TRACE(v);
    Move move = arm.fromRest();
    move.v = v;
    MovecTrajectoryUnconstrainedSync sync;
    MovecTrajectoryUnconstrained base;
    move.planOn(sync);
    move.planOn(base);
    const double D = sync.getPositionMotion().profileDuration();
    ASSERT_GT(D, 0.1);
    EXPECT_DOUBLE_EQ(base.getPositionMotion().profileDuration(), D) << "the position motion is the same";

    // The window: 5e-8 / v, the whole of it spent on the first stage.
    EXPECT_EQ(sync.getHalfDuration(), 0.0);
    EXPECT_EQ(sync.defaultOrientationWindow(), 0.0);
    EXPECT_DOUBLE_EQ(sync.getBlendInTime(), 5e-8 / v);
    EXPECT_EQ(sync.getOrientationBlendTime(), sync.getBlendInTime());
    EXPECT_EQ(sync.orientationBlendTime(), sync.getBlendInTime());
    EXPECT_DOUBLE_EQ(sync.getBlendInOrientationMotion().duration(), 5e-8 / v);
    // The main rotation takes the rest of the move.
    EXPECT_NEAR(sync.getMainRotationProfile().getDuration(), D - 5e-8 / v, 1e-12);

    // The base: half the move as its window, a quarter for its first stage.
    EXPECT_DOUBLE_EQ(base.getBlendInTime(), D / 2);
    EXPECT_DOUBLE_EQ(base.getOrientationBlendTime(), D / 4);

    // Stepped, the position ends where it should. The window is shorter
    // than a cycle, and the combined trajectory re-targets the end
    // orientation only while it blends, that is in the first cycle alone:
    // what the first cycle's integration of the rotation misses (about half
    // a cycle of the main rotation's rate) stays. It is less than one cycle
    // of that rate and halves with the cycle.
    const double rate = sync.getMainRotation().getAngle() / sync.getMainRotationProfile().getDuration();
    for (double dt : {0.002, 0.001}) {
      SCOPED_TRACE(dt);
      move.planOn(sync);
      const std::vector<movectest::Sample> s = movectest::run(sync, arm, move.start, dt);
      ASSERT_FALSE(s.empty());
      EXPECT_LT((s.back().pose.translation - move.endPose.translation).norm(), kPositionTolerance);
      EXPECT_LT(math::rotationDistance(s.back().pose.rotation, move.endPose.rotation, 1.0), rate * dt);
    }
  }
}

TEST(MovecTrajectoryUnconstrainedSync, AMovingStartCarriesItsRotationOnThroughTheWholeWindow) {
  const Arm arm;
  const Vector6d twist(0.06, -0.18, 0.06, 0.1, -0.2, 0.3);
  const Move move = arm.moving(twist, 0.02);
  MovecTrajectoryUnconstrainedSync sync;
  MovecTrajectoryUnconstrained base;
  move.planOn(sync);
  move.planOn(base);

  // The window is where the path rejoins the circle, the same for both.
  const double window = sync.getBlendInTime();
  EXPECT_GT(window, 0.0);
  EXPECT_LT(window, sync.getPositionMotion().profileDuration());
  EXPECT_DOUBLE_EQ(sync.getPositionProfile().getTimeFromPos(sync.getFirstCompositeLength()), window);
  EXPECT_EQ(base.getBlendInTime(), window);
  EXPECT_EQ(base.getOrientationBlendTime(), window / 2);
  EXPECT_EQ(sync.getOrientationBlendTime(), window);
  EXPECT_DOUBLE_EQ(sync.getBlendInOrientationMotion().duration(), window);

  // The first stage carries the start rotation on for twice the base's
  // time: its rotation angle is the start's angular speed times the window.
  const Vector3d w(move.startVelocity[3], move.startVelocity[4], move.startVelocity[5]);
  EXPECT_NEAR(sync.getBlendInRotation().getAngle(), w.norm() * window, 1e-9);
  EXPECT_NEAR(base.getBlendInRotation().getAngle(), w.norm() * window / 2, 1e-9);
  const Vector6d w0 = sync.getCombinedTrajectory()->getCartesianVelocity(0.0);
  EXPECT_LT((Vector3d(w0[3], w0[4], w0[5]) - w).norm(), 1e-9);

  expectReachesTheEndPose(sync, arm, move);
}

}  // namespace
