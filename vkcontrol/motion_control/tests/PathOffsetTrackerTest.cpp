// The path offset tracker: offset limits, the filter, the offset types and
// their frames, scaled updates, the speed correction, reset and the
// functions that find the tracker in the environment.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/Conveyor.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"

namespace {

using motion_control::PathOffsetTracker;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

math::Vector6d vec(double a, double b, double c, double d, double e, double f) {
  return math::Vector6d(a, b, c, d, e, f);
}

::testing::AssertionResult near6(const math::Vector6d& a, const math::Vector6d& e, double tolerance) {
  for (unsigned i = 0; i < 6; ++i)
    if (!(std::fabs(a[i] - e[i]) <= tolerance))
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << e[i];
  return ::testing::AssertionSuccess();
}

struct TrackerFixture : ::testing::Test {
  TrackerFixture() {
    environment.providers[2] = &tracker;
    tracker.setEnvironment(&environment);
    tracker.enable();
  }
  motiontest::PathOffsetEnvironment environment;
  PathOffsetTracker tracker;
};

TEST_F(TrackerFixture, OffsetLimitsHoldExactlyAtTheMaximaAndFailClosed) {
  tracker.setMaxOffset(0.5, 0.25);  // exact binary values
  struct Case {
    math::Vector6d offset;
    bool accepted;
    const char* error;  // payload identifier of the refusal
  };
  const Case cases[] = {
      {vec(0.3, 0.4, 0.0, 0.0, 0.0, 0.0), true, ""},
      {vec(0.0, 0.0, 0.5, 0.0, 0.0, 0.25), true, ""},
      {vec(0.0, 0.0, 0.5000001, 0.0, 0.0, 0.0), false, "path_offset_max_position_offset"},
      {vec(0.0, 0.0, 0.0, 0.0, -0.2500001, 0.0), false, "path_offset_max_orientation_offset"},
      {vec(kNaN, 0.0, 0.0, 0.0, 0.0, 0.0), false, "path_offset_max_position_offset"},
      {vec(0.0, 0.0, 0.0, 0.0, kNaN, 0.0), false, "path_offset_max_orientation_offset"},
      {vec(std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0), false, "path_offset_max_position_offset"},
  };
  for (const Case& c : cases) {
    PathOffsetTracker t;
    t.setMaxOffset(0.5, 0.25);
    try {
      t.setPathOffset(c.offset, PathOffsetTracker::BASE, "base");
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(t.getOffsetType(), PathOffsetTracker::BASE);
    } catch (const runtime::RuntimeException& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(e.getPayload().rfind(c.error, 0), 0u) << e.getPayload();
      EXPECT_EQ(t.getOffsetType(), PathOffsetTracker::NONE);
    }
  }
  // A NaN maximum refuses every offset, a zero one as well.
  tracker.setMaxOffset(kNaN, 0.25);
  EXPECT_TRUE(std::isnan(tracker.getMaxPositionOffset()));
  EXPECT_THROW(tracker.setPathOffset(math::Vector6d(), 1, "base"),
               runtime_exception::pathOffsetMaxPositionOffsetException);
  tracker.setMaxOffset(0.1, kNaN);
  EXPECT_THROW(tracker.setPathOffset(math::Vector6d(), 1, "base"),
               runtime_exception::pathOffsetMaxOrientationOffsetException);

  PathOffsetTracker fresh;
  EXPECT_EQ(fresh.getMaxPositionOffset(), 0.1);
  EXPECT_EQ(fresh.getMaxOrientationOffset(), 0.523598776);
}

TEST_F(TrackerFixture, TypeAndFrameNameChecks) {
  for (int32_t type : {0, 6, -1}) {
    EXPECT_THROW(tracker.setPathOffset(math::Vector6d(), type, "base"),
                 runtime_exception::pathOffsetInvalidOffsetTypeException);
  }
  for (int32_t type : {1, 2, 3, 4}) {
    EXPECT_THROW(tracker.setPathOffset(math::Vector6d(), type, ""),
                 runtime_exception::referenceCoordinateSystemInvalidException);
    EXPECT_THROW(tracker.setPathOffset(math::Vector6d(), type, "plane"),
                 runtime_exception::referenceCoordinateSystemInvalidException);
  }
  EXPECT_EQ(tracker.getOffsetType(), 0);
  EXPECT_THROW(tracker.getPathOffset(1), runtime_exception::pathOffsetInvalidOffsetTypeException);
  tracker.setPathOffset(vec(0.01, 0, 0, 0, 0, 0), 5, "plane");
  EXPECT_EQ(tracker.getOffsetType(), 5);
  EXPECT_EQ(tracker.getFrameName(), "plane");
  // Asking in an unknown type is only a warning.
  EXPECT_TRUE(near6(tracker.getPathOffset(9), math::Vector6d(), 0.0));
}

TEST_F(TrackerFixture, AlphaFilterFollowsFreezesOrSmooths) {
  EXPECT_EQ(tracker.getAlphaFilter(), 1.0);
  for (double bad : {-0.01, 1.01, kNaN})
    EXPECT_THROW(tracker.setAlphaFilter(bad), runtime_exception::pathOffsetInvalidFilterSettingsException);
  EXPECT_EQ(tracker.getAlphaFilter(), 1.0);

  const math::Vector6d target = vec(0.04, -0.02, 0.01, 0.0, 0.0, 0.2);
  tracker.setPathOffset(target, 1, "base");
  // Not applied before the next update.
  EXPECT_TRUE(near6(tracker.getAppliedOffset(), math::Vector6d(), 0.0));
  tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  EXPECT_TRUE(near6(tracker.getAppliedOffset(), target, 1e-15));
  // Velocity of the jump within one cycle.
  EXPECT_TRUE(near6(tracker.getOffsetVelocity(), target * (1.0 / 0.002), 1e-9));

  tracker.setAlphaFilter(0.0);
  tracker.setPathOffset(math::Vector6d(), 1, "base");
  for (int i = 0; i < 5; ++i) tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  EXPECT_TRUE(near6(tracker.getAppliedOffset(), target, 1e-15));
  EXPECT_TRUE(near6(tracker.getOffsetVelocity(), math::Vector6d(), 1e-12));

  tracker.setAlphaFilter(0.5);
  tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  EXPECT_TRUE(near6(tracker.getAppliedOffset(), target * 0.5, 1e-12));  // slerp halves the angle about one axis
  tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  EXPECT_TRUE(near6(tracker.getAppliedOffset(), target * 0.25, 1e-12));
  EXPECT_TRUE(near6(tracker.getOffsetVelocity(), target * (-0.25 / 0.002), 1e-9));
}

TEST_F(TrackerFixture, ASmallFilterStepOfARotationalOffsetMovesTheOffset) {
  // 0.01 rad at alpha 0.004: every filter step lies far below 1e-4 rad, and
  // the filtered and applied offsets still follow the filter, in either
  // update form (the scaled one integrates the velocity).
  for (bool scaled : {false, true}) {
    PathOffsetTracker t;
    environment.providers[2] = &t;
    t.setEnvironment(&environment);
    t.enable();
    t.setAlphaFilter(0.004);
    const math::Vector6d target = vec(0.0, 0.0, 0.0, 0.0, 0.01, 0.0);
    t.setPathOffset(target, 1, "base");
    const int cycles = 2000;  // 4 s
    for (int i = 0; i < cycles; ++i) {
      t.update(math::Transform3d(), math::Vector6d(), 1.0, scaled);
      ASSERT_LE(t.getFilteredOffset()[4], 0.01 + 1e-15) << "overshoots in cycle " << i;
    }
    const double expected = 0.01 * (1.0 - std::pow(1.0 - 0.004, cycles));
    EXPECT_NEAR(t.getFilteredOffset()[4], expected, 1e-9) << scaled;
    EXPECT_NEAR(t.getAppliedOffset()[4], expected, 1e-8) << scaled;
    EXPECT_NEAR(t.getOffsetVelocity()[4], 0.01 * 0.004 * std::pow(1.0 - 0.004, cycles - 1) / 0.002, 1e-6) << scaled;
  }
}

TEST_F(TrackerFixture, ARotationalOffsetAcrossPiStaysTheShortWayRound) {
  // Offsets of rotations just below and just above pi about one axis (the
  // second is the rotation vector of just below pi about the other way): the
  // filtered offset is always a rotation vector of at most pi, each filter
  // step turns it by a small part of the way, and it settles on the target
  // rotation.
  const math::Vector3d axis = math::Vector3d(0.2, -0.5, 0.84).normalized();
  tracker.setMaxOffset(1.0, 4.0);
  tracker.setAlphaFilter(0.05);
  const double lengths[] = {math::PI - 0.01, math::PI + 0.01, math::PI - 0.003};
  for (double length : lengths) {
    const math::Vector3d r = axis * length;
    tracker.setPathOffset(vec(0, 0, 0, r[0], r[1], r[2]), 1, "base");
    math::Rotation3d previous = math::rotationVectorToMatrix(
        math::Vector3d(tracker.getFilteredOffset()[3], tracker.getFilteredOffset()[4], tracker.getFilteredOffset()[5]));
    for (int i = 0; i < 600; ++i) {
      tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
      const math::Vector6d f = tracker.getFilteredOffset();
      const math::Vector3d filtered(f[3], f[4], f[5]);
      ASSERT_LE(filtered.norm(), math::PI + 1e-12) << length << " cycle " << i;
      const math::Rotation3d now = math::rotationVectorToMatrix(filtered);
      const double left = math::rotationDistance(previous, math::rotationVectorToMatrix(r), 1.0);
      ASSERT_LE(math::rotationDistance(previous, now, 1.0), 0.05 * left + 1e-9) << length << " cycle " << i;
      previous = now;
    }
    // (The distance of two nearly equal matrices is good to about 1e-8.)
    EXPECT_LT(math::rotationDistance(previous, math::rotationVectorToMatrix(r), 1.0), 1e-7) << length;
  }
}

TEST_F(TrackerFixture, OffsetTypesConvertIntoTheBaseFrameAndBack) {
  const math::Transform3d tcp = filtertest::pose(0.4, 0.1, 0.3, 0.2, -0.5, 0.9);
  const math::Vector6d offset = vec(0.01, 0.02, -0.03, 0.05, -0.02, 0.1);
  const math::Transform3d plane = filtertest::pose(1.0, 2.0, 0.0, 0.0, 0.3, -0.4);
  environment.frames.poses["plane"] = plane;
  const math::Vector6d motion = vec(0.0, 0.2, 0.0, 0.0, 0.0, 0.0);
  struct Case {
    int32_t type;
    const char* name;
    math::Rotation3d rotation;
  };
  const math::Rotation3d yAlongMotion = [&] {
    const math::Vector3d x(0.0, 1.0, 0.0);
    const math::Vector3d z(tcp.rotation(0, 2), tcp.rotation(1, 2), tcp.rotation(2, 2));
    const math::Vector3d y = math::cross(z, x).normalized();
    const math::Vector3d zz = math::cross(x, y).normalized();
    return math::Rotation3d(x[0], y[0], zz[0], x[1], y[1], zz[1], x[2], y[2], zz[2]);
  }();
  const Case cases[] = {{1, "base", math::Rotation3d::identity()},
                        {2, "base", tcp.rotation},
                        {3, "base", yAlongMotion},
                        {5, "plane", plane.rotation}};
  for (const Case& c : cases) {
    PathOffsetTracker t;
    environment.providers[2] = &t;
    t.setEnvironment(&environment);
    t.enable();
    t.setPathOffset(offset, c.type, c.name);
    const motion_control::OffsetUpdate u = t.update(tcp, motion, 1.0, false);
    const math::Vector6d expected = math::rotateVector6(c.rotation, offset);
    EXPECT_TRUE(near6(t.getTargetOffset(), expected, 1e-12)) << c.type;
    EXPECT_TRUE(near6(t.getPathOffset(c.type), offset, 1e-12)) << c.type;
    // P * offset applies the target in the base frame.
    const math::Transform3d moved = tcp * u.offset;
    const math::Transform3d expectedPose(math::rotationVectorToMatrix(expected) * tcp.rotation,
                                         tcp.translation + math::Vector3d(expected[0], expected[1], expected[2]));
    EXPECT_TRUE(filtertest::closeTo(moved, expectedPose, 1e-12)) << c.type;
  }
  // Type 5 at a frame below the flange is evaluated at the joint positions.
  environment.state.belowFlange.push_back("plane");
  environment.joints = vec(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  tracker.setPathOffset(offset, 5, "plane");
  tracker.update(tcp, motion, 1.0, false);
  EXPECT_EQ(environment.frames.lastJoints[5], 0.6);
  EXPECT_GT(environment.frames.callsWithJoints, 0);
}

TEST_F(TrackerFixture, ToolPointOffsetIsStoredAsABaseOffsetAboutTheTcp) {
  const math::Transform3d tcp = filtertest::pose(0.4, 0.1, 0.3, 0.2, -0.5, 0.9);
  tracker.update(tcp, math::Vector6d(), 1.0, false);  // latest TCP pose
  const math::Vector6d offset = vec(0.01, 0.0, 0.02, 0.0, 0.1, 0.0);
  tracker.setPathOffset(offset, 4, "base");
  EXPECT_EQ(tracker.getOffsetType(), 1);
  const math::Transform3d p(math::Rotation3d::identity(), tcp.translation);
  const math::Vector6d expected = (p.inverse() * math::Transform3d(offset).inverse() * p).toPose();
  EXPECT_TRUE(near6(tracker.getTargetOffset(), expected, 1e-15));
  // Read back as type 4 while the TCP has not moved.
  EXPECT_TRUE(near6(tracker.getPathOffset(4), offset, 1e-12));
  // A named frame the world model does not hold: its error passes through.
  PathOffsetTracker other;
  other.setEnvironment(&environment);
  other.setPathOffset(offset, 5, "nowhere");
  EXPECT_THROW(other.getPathOffset(5), std::out_of_range);
  // Not attached yet: refused instead of reaching a missing world model.
  PathOffsetTracker detached;
  detached.setPathOffset(offset, 5, "plane");
  EXPECT_THROW(detached.getPathOffset(5), runtime_exception::pathOffsetNotEnabledException);
  // The target is converted by the next update; until then it reads zero.
  EXPECT_TRUE(near6(detached.getPathOffset(1), math::Vector6d(), 0.0));
}

TEST_F(TrackerFixture, MotionFrameNeedsAMotionAwayFromTheTcpAxis) {
  const math::Transform3d tcp;  // z axis = base z
  tracker.setPathOffset(vec(0.01, 0, 0, 0, 0, 0), 3, "base");
  // No motion yet: the frame is undefined and the target zero.
  tracker.update(tcp, math::Vector6d(), 1.0, false);
  EXPECT_TRUE(tracker.isMotionFrameUndefined(3));
  EXPECT_TRUE(near6(tracker.getTargetOffset(), math::Vector6d(), 0.0));
  EXPECT_TRUE(near6(tracker.getPathOffset(3), math::Vector6d(), 0.0));
  EXPECT_TRUE(filtertest::closeTo(math::Transform3d(tracker.getMotionFrame(), {}), math::Transform3d(), 0.0));

  // Moving along x: the offset's x follows the motion.
  tracker.update(tcp, vec(-0.3, 0, 0, 0, 0, 0), 1.0, false);
  EXPECT_NEAR(tracker.getTargetOffset()[0], -0.01, 1e-15);
  // A motion that only stops keeps the last direction.
  tracker.update(tcp, vec(1e-7, 0, 0, 0, 0, 0), 1.0, false);
  EXPECT_EQ(tracker.getMotionDirection()[0], -0.3);

  // Along the TCP z axis: the parallel-axis error, from update as well.
  EXPECT_THROW(tracker.update(tcp, vec(0, 0, 0.2, 0, 0, 0), 1.0, false),
               runtime_exception::pathOffsetMotionAxesParallelException);
  EXPECT_THROW(tracker.getMotionFrame(), runtime_exception::pathOffsetMotionAxesParallelException);

  // Under frame tracking the direction is relative to the frame.
  environment.motionFrameName = "conveyor";
  environment.frameTwist = vec(0.1, 0.0, 0.0, 0.0, 0.0, 0.0);
  environment.safetyTimeScale = 0.5;
  tracker.update(tcp, vec(0.2, 0.3, 0.0, 0, 0, 0), 1.0, false);
  EXPECT_NEAR(tracker.getMotionDirection()[0], 0.0, 1e-15);
  EXPECT_NEAR(tracker.getMotionDirection()[1], 0.15, 1e-15);
}

TEST_F(TrackerFixture, ScaledUpdatesAdvanceAtTheScaledRateAndResetClearsTheAppliedOffset) {
  tracker.setAlphaFilter(0.5);
  tracker.setPathOffset(vec(0.02, 0, 0, 0, 0, 0.2), 1, "base");
  tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  const math::Vector6d before = tracker.getAppliedOffset();
  tracker.update(math::Transform3d(), math::Vector6d(), 0.5, true);
  // The filter moves a quarter further; the applied offset half of that.
  EXPECT_NEAR(tracker.getFilteredOffset()[0], 0.015, 1e-15);
  EXPECT_NEAR(tracker.getAppliedOffset()[0], before[0] + 0.5 * 0.005, 1e-15);
  EXPECT_NEAR(tracker.getAppliedOffset()[5], before[5] + 0.5 * 0.05, 1e-12);
  EXPECT_NEAR(tracker.getOffsetVelocity()[0], 0.5 * 0.005 / 0.002, 1e-9);

  // The speed correction turns the angular part by the applied rotation.
  const math::Vector6d speed = vec(0.1, 0.2, 0.3, 1.0, 0.0, 0.0);
  const math::Vector6d corrected = tracker.applyToSpeed(speed);
  const double angle = tracker.getAppliedOffset()[5];
  EXPECT_NEAR(corrected[0], 0.1 + tracker.getOffsetVelocity()[0], 1e-12);
  EXPECT_NEAR(corrected[3], std::cos(angle) + tracker.getOffsetVelocity()[3], 1e-12);
  EXPECT_NEAR(corrected[4], std::sin(angle) + tracker.getOffsetVelocity()[4], 1e-12);

  tracker.reset();
  EXPECT_FALSE(tracker.isEnabled());
  EXPECT_TRUE(tracker.hasEnvironment());
  EXPECT_EQ(tracker.getAlphaFilter(), 0.5);
  EXPECT_TRUE(near6(tracker.getAppliedOffset(), math::Vector6d(), 0.0));
  EXPECT_TRUE(near6(tracker.applyToSpeed(speed), speed, 0.0));
  // Disabled: the stored (cleared) results come back, not the given ones.
  const motion_control::OffsetUpdate u =
      tracker.update(filtertest::pose(1, 1, 1, 0, 0, 0), speed, 1.0, false);
  EXPECT_TRUE(filtertest::closeTo(u.offset, math::Transform3d(), 0.0));
  EXPECT_TRUE(filtertest::closeTo(u.pose, math::Transform3d(), 0.0));
  EXPECT_TRUE(near6(u.speed, math::Vector6d(), 0.0));
  // Enabled again without an offset: pose and speed are taken, offset zero.
  tracker.enable();
  const motion_control::OffsetUpdate v = tracker.update(filtertest::pose(1, 1, 1, 0, 0, 0), speed, 1.0, false);
  EXPECT_TRUE(filtertest::closeTo(v.offset, math::Transform3d(), 0.0));
  EXPECT_EQ(v.pose.translation[0], 1.0);
  EXPECT_TRUE(near6(v.speed, speed, 0.0));
}

TEST_F(TrackerFixture, FixedAnswersAndErrorValues) {
  EXPECT_EQ(tracker.getProviderIndex(), 2);
  EXPECT_TRUE(tracker.requiresAccelerationCheck());
  EXPECT_FALSE(tracker.tracksMovingFrame());
  EXPECT_EQ(tracker.getTimeStep(), 0.002);
  EXPECT_EQ(tracker.getLimitError(0).getCode(), 0u);
  for (int limit = 1; limit <= 3; ++limit) {
    EXPECT_EQ(tracker.getLimitError(limit).getCode(), 219u);
    EXPECT_EQ(tracker.getLimitError(limit).getSubCode(), static_cast<uint32_t>(limit));
  }
  EXPECT_THROW(tracker.getLimitError(4), std::runtime_error);
  EXPECT_EQ(tracker.makeOverloadException().getPayload().rfind("path_offset_max_overload", 0), 0u);
  PathOffsetTracker detached;
  detached.enable();
  EXPECT_FALSE(detached.isActive());
}

TEST_F(TrackerFixture, EnvironmentFunctionsFindTheTrackerAsProviderTwo) {
  // A made-up 6R arm.
  const kinematics::LinkArray arm{kinematics::Link(0, 0.0, 0.0, 0.16, M_PI / 2.0),
                                  kinematics::Link(1, 0.0, -0.42, 0.0, 0.0),
                                  kinematics::Link(2, 0.0, -0.39, 0.0, 0.0),
                                  kinematics::Link(3, 0.0, 0.0, 0.13, M_PI / 2.0),
                                  kinematics::Link(4, 0.0, 0.0, 0.10, -M_PI / 2.0),
                                  kinematics::Link(5, 0.0, 0.0, 0.09, 0.0)};
  environment.links = kinematics::Links(arm, nullptr, nullptr);
  environment.tcp = filtertest::pose(0.0, 0.0, 0.05, 0.0, 0.0, 0.0);
  const math::Q q(vec(0.3, -1.2, 1.4, -0.9, 1.1, 0.4));
  const math::Vector6d speed = vec(0.1, 0.0, 0.0, 0.0, 0.0, 1.0);

  tracker.setPathOffset(vec(0.02, 0.01, 0.0, 0.0, 0.0, 0.1), 1, "base");
  tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false);
  const math::Vector6d qd = motion_control::pathOffsetJointSpeed(environment, q);
  const math::Vector6d twist = kinematics::forwardVelocity(q, qd, environment.tcp, environment.links);
  EXPECT_TRUE(near6(twist, tracker.getOffsetVelocity(), 1e-9));
  EXPECT_TRUE(near6(motion_control::applyPathOffsetToSpeed(environment, speed), tracker.applyToSpeed(speed), 0.0));

  tracker.reset();
  EXPECT_TRUE(near6(motion_control::getPathOffsetJointSpeeds(environment, q), math::Vector6d(), 0.0));
  EXPECT_TRUE(near6(motion_control::applyPathOffsetToSpeed(environment, speed), speed, 0.0));

  motion_control::LinearConveyor conveyor;
  environment.providers[2] = &conveyor;
  EXPECT_THROW(motion_control::applyPathOffsetToSpeed(environment, speed), std::bad_cast);
  environment.providers[2] = nullptr;
  EXPECT_THROW(motion_control::getPathOffsetJointSpeeds(environment, q), std::bad_cast);
}

}  // namespace
