// Frame tracking: the tracked frame state providers, the frame-tracking
// kinematic functions and the frame tracker with a path offset on top.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <variant>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"
#include "vkcontrol/motion_control/tests/FrameTrackingTestDoubles.h"

namespace {

using motion_control::PathOffsetTracker;
using motion_control::frame_tracking::FrameState;
using motion_control::frame_tracking::FrameTracker;
using motion_control::frame_tracking::TrackedFrameStateProvider;
using motion_control::frame_tracking::TrackedFrameStateSetpointProvider;

// Argument order is three linear components followed by three angular ones, which is how the
// twists, speeds and path offsets below are read.
math::Vector6d vec(double a, double b, double c, double d, double e, double f) {
  return math::Vector6d(a, b, c, d, e, f);
}

::testing::AssertionResult near6(const math::Vector6d& a, const math::Vector6d& e, double tolerance) {
  // The comparison is written as a negated "within tolerance" so that a NaN difference fails;
  // testing for "greater than" would let NaN through. A tolerance of 0.0 demands equal values, and
  // the first element that differs is the one reported.
  for (unsigned i = 0; i < 6; ++i)
    if (!(std::fabs(a[i] - e[i]) <= tolerance))
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << e[i];
  return ::testing::AssertionSuccess();
}

// Pure shift with no rotation, so composing two of these just adds their vectors.
math::Transform3d translation(double x, double y, double z) {
  return math::Transform3d(math::Rotation3d::identity(), math::Vector3d(x, y, z));
}

// A made-up 6R arm.
kinematics::Links arm() {
  const kinematics::LinkArray links{kinematics::Link(0, 0.0, 0.0, 0.16, M_PI / 2.0),
                                    kinematics::Link(1, 0.0, -0.42, 0.0, 0.0),
                                    kinematics::Link(2, 0.0, -0.39, 0.0, 0.0),
                                    kinematics::Link(3, 0.0, 0.0, 0.13, M_PI / 2.0),
                                    kinematics::Link(4, 0.0, 0.0, 0.10, -M_PI / 2.0),
                                    kinematics::Link(5, 0.0, 0.0, 0.09, 0.0)};
  return kinematics::Links(links, nullptr, nullptr);
}

// Wires a path offset tracker into place 2 and the frame tracker into place 3 of the environment.
// The frame tracker looks up place 2 when tracking starts, so both places are filled before a test
// runs. The environment holds plain pointers and owns neither tracker; being declared first, it is
// destroyed after both of them.
struct TrackingFixture : ::testing::Test {
  TrackingFixture() {
    environment.providers[2] = &pathOffset;
    environment.providers[3] = &tracker;
    pathOffset.setEnvironment(&environment);
    tracker.setEnvironment(&environment);
    environment.device.time = 10.0;
  }
  // Moves the scripted world frame to its pose at the next cycle.
  void advance(const std::string& name, const math::Transform3d& pose) {
    // Time and pose have to move together, because the twist of a world frame is the pose
    // difference divided by the elapsed device time. Changing the pose alone gives the provider no
    // interval to work with.
    environment.device.time += 0.002;
    environment.device.frames.poses[name] = pose;
  }
  motiontest::FrameTrackingEnvironment environment;
  PathOffsetTracker pathOffset;
  FrameTracker tracker;
};

// With nothing tracked, the update must be an exact pass-through, hence the zero tolerances:
// identity offset, zero offset velocity, and the given pose and speed untouched.
TEST_F(TrackingFixture, DisabledTrackerPassesThePoseAndSpeedUnchanged) {
  const math::Transform3d p = filtertest::pose(0.3, 0.2, 0.1, 0.4, 0.5, 0.6);
  const math::Vector6d v = vec(1, 2, 3, 4, 5, 6);
  const motion_control::OffsetUpdate u = tracker.update(p, v, 1.0, false);
  EXPECT_TRUE(filtertest::closeTo(u.offset, math::Transform3d(), 0.0));
  EXPECT_TRUE(near6(u.offsetVelocity, math::Vector6d(), 0.0));
  EXPECT_TRUE(filtertest::closeTo(u.pose, p, 0.0));
  EXPECT_TRUE(near6(u.speed, v, 0.0));
  EXPECT_EQ(tracker.getProviderIndex(), 3);
  EXPECT_TRUE(tracker.requiresAccelerationCheck());
}

TEST_F(TrackingFixture, StillFrameGivesNoOffset) {
  const math::Transform3d table = filtertest::pose(0.5, 0.1, 0.0, 0.0, 0.0, 0.7);
  environment.device.frames.poses["table"] = table;
  // The second argument is the time step that holds until the first update. The odd value 0.0007
  // makes it easy to tell from the measured step of 0.002 that replaces it, as the last check of
  // this test shows.
  tracker.trackFrame("table", 0.0007);
  EXPECT_TRUE(tracker.isTracking());
  EXPECT_FALSE(tracker.tracksMovingFrame());
  EXPECT_EQ(tracker.getTimeStep(), 0.0007);
  const math::Transform3d p = filtertest::pose(0.3, 0.2, 0.4, 3.0, 0.1, 0.0);
  for (int i = 0; i < 5; ++i) {
    advance("table", table);
    const motion_control::OffsetUpdate u = tracker.update(p, vec(0.1, 0, 0, 0, 0, 0.2), 1.0, false);
    // The displacement is measured against the frame pose captured when tracking began, so a frame
    // that is rotated and away from the origin but standing still must still give the identity.
    EXPECT_TRUE(filtertest::closeTo(tracker.getFrameDisplacement(), math::Transform3d(), 1e-15));
    EXPECT_TRUE(filtertest::closeTo(u.offset, math::Transform3d(), 1e-12));
    EXPECT_TRUE(near6(u.offsetVelocity, math::Vector6d(), 1e-12));
    EXPECT_TRUE(near6(u.speed, vec(0.1, 0, 0, 0, 0, 0.2), 1e-15));
  }
  EXPECT_TRUE(tracker.hasUpdated());
  EXPECT_EQ(tracker.getTimeStep(), 0.002);
}

TEST_F(TrackingFixture, TranslatingFrameCarriesTheToolAlong) {
  const math::Vector3d c(0.05, -0.02, 0.01);  // m/s
  const math::Transform3d start = filtertest::pose(0.4, 0.0, 0.1, 0.0, 0.0, 0.3);
  environment.device.frames.poses["belt"] = start;
  tracker.trackFrame("belt", 0.002);
  const math::Transform3d p = filtertest::pose(0.3, 0.2, 0.4, 0.5, -1.0, 0.2);
  const math::Vector6d v = vec(0.1, 0.0, 0.0, 0.0, 0.3, 0.0);
  motion_control::OffsetUpdate u;
  const int cycles = 25;
  // Counting starts at 1 so that the first update already sees a moved frame. Each pose is built
  // from the start pose rather than from the previous one, which keeps rounding errors from adding
  // up over the cycles.
  for (int i = 1; i <= cycles; ++i) {
    math::Transform3d moved = start;
    moved.translation = start.translation + c * (0.002 * i);
    advance("belt", moved);
    u = tracker.update(p, v, 1.0, false);
  }
  const math::Vector3d delta = c * (0.002 * cycles);
  EXPECT_TRUE(filtertest::closeTo(tracker.getFrameDisplacement(), translation(delta[0], delta[1], delta[2]), 1e-12));
  // The offset multiplies the pose from the right, so it is expressed in tool coordinates. For p *
  // offset to equal p shifted by delta in the base, the offset's translation has to be delta
  // turned by the transposed tool rotation. The offset velocity checked next stays in base
  // coordinates.
  const math::Vector3d local = p.rotation.transpose() * delta;
  EXPECT_TRUE(filtertest::closeTo(u.offset, translation(local[0], local[1], local[2]), 1e-12));
  EXPECT_TRUE(near6(u.offsetVelocity, vec(c[0], c[1], c[2], 0.0, 0.0, 0.0), 1e-9));
  EXPECT_TRUE(near6(u.speed, v, 1e-12));
  EXPECT_TRUE(filtertest::closeTo(tracker.getTrackedToolPose(), p * u.offset, 1e-12));
  // The inverse used here belongs to the frame pose at the start of tracking. After 25 cycles of
  // motion the current pose differs, so taking that one would fail this exact comparison.
  EXPECT_TRUE(filtertest::closeTo(motion_control::frame_tracking::poseTimesInverseInitialFrame(tracker, p),
                                  p * start.inverse(), 0.0));

  // Scaled updates advance the frame pose at the scaled twist.
  const math::Vector3d before = tracker.getFramePose().translation;
  math::Transform3d moved = start;
  moved.translation = start.translation + c * (0.002 * (cycles + 1));
  advance("belt", moved);
  // The world frame has moved a full step, but at scale 0.5 the tracker advances its own frame
  // pose by only half of it: in x, 0.5 * 0.05 * 0.002 = 0.00005 m. From here on the tracker's
  // frame pose lags behind the world model's.
  tracker.update(p, v, 0.5, true);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(tracker.getFramePose().translation[i], before[i] + 0.5 * c[i] * 0.002, 1e-12);
  EXPECT_NEAR(tracker.getFrameTwist()[0], 0.5 * c[0], 1e-9);
}

// An entry in carryingAxes makes "cart" an axis frame, whose pose and twist come from the axis
// group and not from differenced world poses. This changes the limit error subcodes and the
// overload text as well as the tracking.
TEST_F(TrackingFixture, FrameOnAnExternalAxisIsAMovingFrame) {
  actin::testing::FakeAxisGroup& axes = environment.device.axes;
  axes.addGroup("rail");
  axes.addAxis("rail", "rail_axis");
  axes.carryingAxes["cart"] = "rail_axis";
  axes.poses["cart"] = translation(1.0, 0.0, 0.0);
  axes.objectVelocity = vec(0.2, 0.0, 0.0, 0.0, 0.0, 0.0);
  environment.device.frames.poses["cart"] = translation(1.0, 0.0, 0.0);

  tracker.trackFrame("cart", 0.002);
  EXPECT_TRUE(tracker.tracksMovingFrame());
  EXPECT_TRUE(tracker.getFrameStateProvider().isAxisFrame());
  struct Case {
    int limit;
    uint32_t moving, still;
  };
  // For a moving frame the subcode is the limit number plus 3, so limit 2 gives 5 instead of 2.
  // Limit 0 means no error, and limit 4 is outside the accepted range and throws.
  const Case cases[] = {{1, 4, 1}, {2, 5, 2}, {3, 6, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(tracker.getLimitError(c.limit).getCode(), 222u);
    EXPECT_EQ(tracker.getLimitError(c.limit).getSubCode(), c.moving);
  }
  EXPECT_EQ(tracker.getLimitError(0).getCode(), 0u);
  EXPECT_THROW(tracker.getLimitError(4), std::runtime_error);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check; any text after the prefix is ignored.
  EXPECT_EQ(tracker.makeOverloadException().getPayload().rfind("frame_tracking_with_axis_max_overload", 0), 0u);

  // Only the axis group's pose moves; the world frame entry stays at 1.0 and the device time does
  // not advance. The displacement of 0.1 and the twist of 0.2 can therefore come only from the
  // axis group.
  axes.poses["cart"] = translation(1.1, 0.0, 0.0);
  const motion_control::OffsetUpdate u = tracker.update(math::Transform3d(), math::Vector6d(), 0.5, true);
  // A moving frame takes the world model's pose and twist even when scaled.
  EXPECT_TRUE(filtertest::closeTo(tracker.getFrameDisplacement(), translation(0.1, 0.0, 0.0), 1e-15));
  EXPECT_TRUE(near6(u.offsetVelocity, vec(0.2, 0, 0, 0, 0, 0), 1e-15));

  tracker.reset();
  EXPECT_EQ(tracker.getTrackedName(), "");
  EXPECT_FALSE(tracker.tracksMovingFrame());
  EXPECT_FALSE(tracker.isFollowing());
  // After the reset the same limits report the still-frame subcodes, so the moving state must not
  // survive from the previous frame.
  for (const Case& c : cases) EXPECT_EQ(tracker.getLimitError(c.limit).getSubCode(), c.still);
  EXPECT_EQ(tracker.makeOverloadException().getPayload().rfind("frame_tracking_max_overload", 0), 0u);
}

// The path offset has to be enabled and set before tracking starts, since starting to track is
// what reads it. The passed 0.0003 then gives way to a first time step of 0.002.
TEST_F(TrackingFixture, PathOffsetIsAppliedOnTopAndSetsTheFirstTimeStep) {
  environment.device.frames.poses["table"] = translation(0.5, 0.0, 0.0);
  pathOffset.enable();
  pathOffset.setPathOffset(vec(0.0, 0.0, 0.01, 0.0, 0.0, 0.1), 1, "base");
  tracker.trackFrame("table", 0.0003);
  EXPECT_EQ(tracker.getTimeStep(), 0.002);

  const math::Transform3d p = filtertest::pose(0.3, 0.2, 0.4, 0.0, 0.0, 0.0);
  advance("table", translation(0.5, 0.0, 0.0));
  const motion_control::OffsetUpdate u = tracker.update(p, vec(0, 0, 0, 0, 0, 1.0), 1.0, false);
  const math::Transform3d commanded = p * u.offset;
  // The frame does not move, so the whole change is the path offset: 0.4 + 0.01 = 0.41 in z, and a
  // turn of 0.1 about z on a tool pose without rotation.
  EXPECT_NEAR(commanded.translation[2], 0.41, 1e-12);
  EXPECT_NEAR(math::rotationMatrixToRotationVector(commanded.rotation)[2], 0.1, 1e-12);
  // The offset's own velocity comes through applyToSpeed.
  EXPECT_TRUE(near6(u.offsetVelocity, pathOffset.getOffsetVelocity(), 1e-12));
  EXPECT_NEAR(u.speed[5], 1.0, 1e-12);  // rotation about z leaves a z rate as it is

  // Without a valid offset type the caller's t0 is kept.
  pathOffset.reset();
  tracker.trackFrame("table", 0.0003);
  EXPECT_EQ(tracker.getTimeStep(), 0.0003);
  // A non-tracker in place 2 is a bad cast.
  environment.providers[2] = &tracker;
  // The lookup in place 2 happens as tracking starts, so a provider of the wrong type shows up
  // there and not at the first update.
  EXPECT_THROW(tracker.trackFrame("table", 0.0), std::bad_cast);
}

// World frames and axis frames treat the time scale in opposite ways. A world twist is measured
// from motion that is already scaled, so the nominal twist is the measured one divided by the
// scale. An axis twist is nominal, so the state is that twist multiplied by the scale.
TEST_F(TrackingFixture, StateProvidersDifferenceWorldPosesAndScaleAxisTwists) {
  motiontest::FrameTrackingDevice& device = environment.device;
  TrackedFrameStateProvider world;
  world.setWorldFrame("spin", math::Transform3d(), 1.0);
  device.time = 1.0;
  device.frames.poses["spin"] = filtertest::pose(0, 0, 0, 0, 0, 0.002);
  // The provider was set up at time 1.0, so no time has elapsed and the new pose is ignored. It is
  // taken up at 1.002, where 0.002 rad over 0.002 s gives 1.0 rad/s.
  world.update(device, environment.target, 1.0);  // same time: nothing
  EXPECT_TRUE(near6(world.getState().twist, math::Vector6d(), 0.0));
  EXPECT_TRUE(filtertest::closeTo(world.getState().pose, math::Transform3d(), 0.0));
  device.time = 1.002;
  world.update(device, environment.target, 1.0);
  EXPECT_TRUE(near6(world.getState().twist, vec(0, 0, 0, 0, 0, 1.0), 1e-9));

  // Setpoint views at time scale 0.5.
  TrackedFrameStateSetpointProvider worldView(world);
  device.time = 1.004;
  // The view carries on from the last sample of the provider it was built from, 0.002 rad at
  // 1.002. The new sample gives 0.001 / 0.002 = 0.5 m/s and 0.002 / 0.002 = 1.0 rad/s; dividing by
  // 0.5 gives the nominal 1.0 and 2.0.
  device.frames.poses["spin"] = filtertest::pose(0.001, 0, 0, 0, 0, 0.004);
  worldView.update(device, environment.target, 0.5);
  EXPECT_TRUE(near6(worldView.getState().twist, vec(0.5, 0, 0, 0, 0, 1.0), 1e-9));
  EXPECT_TRUE(near6(worldView.getNominalState().twist, vec(1.0, 0, 0, 0, 0, 2.0), 1e-9));
  device.time = 1.006;
  // The nominal twist is a division by the time scale, so zero and NaN are refused with an
  // exception instead of spreading infinities or NaN into the motion.
  EXPECT_THROW(worldView.update(device, environment.target, 0.0), runtime_exception::unknownRuntimeErrorException);
  EXPECT_THROW(worldView.update(device, environment.target, std::nan("")),
               runtime_exception::unknownRuntimeErrorException);

  device.axes.poses["cart"] = translation(1.0, 2.0, 3.0);
  device.axes.objectVelocity = vec(0.2, 0.4, 0.0, 0.0, 0.0, 0.6);
  TrackedFrameStateProvider axis;
  axis.setAxisFrame("cart");
  TrackedFrameStateSetpointProvider axisView(axis);
  axisView.update(device, environment.target, 0.5);
  // The axis group reports 0.2 and the scale is 0.5, so the state holds 0.1 while the nominal
  // twist keeps 0.2 exactly.
  EXPECT_TRUE(near6(axisView.getState().twist, vec(0.1, 0.2, 0, 0, 0, 0.3), 1e-15));
  EXPECT_TRUE(near6(axisView.getNominalState().twist, vec(0.2, 0.4, 0, 0, 0, 0.6), 0.0));
  EXPECT_EQ(axisView.getNominalState().pose.translation[1], 2.0);
  EXPECT_EQ(axisView.getFrameName(), "cart");

  TrackedFrameStateProvider empty;
  empty.clearFrame();
  // Building a view from a cleared provider succeeds; the exception comes only when the state is
  // updated or read.
  TrackedFrameStateSetpointProvider fromEmpty(empty);
  EXPECT_THROW(fromEmpty.update(device, environment.target, 1.0), std::bad_variant_access);
  EXPECT_THROW(fromEmpty.getState(), std::bad_variant_access);
  EXPECT_THROW(empty.getState(), std::bad_variant_access);

  // The tracker continues a motion's provider, valueless ones included.
  environment.device.frames.poses["table"] = math::Transform3d();
  // The provider handed over takes precedence over the name: "table" is a plain world frame here,
  // yet the tracker ends up with the axis provider.
  tracker.setTrackedFrame("table", math::Transform3d(), 0.002, &axisView);
  EXPECT_TRUE(tracker.getStateProvider().isAxisFrame());
  tracker.restartTrackingFrom("table", math::Transform3d(), 0.002, &empty);
  EXPECT_TRUE(tracker.getFrameStateProvider().isValueless());
  EXPECT_THROW(tracker.update(math::Transform3d(), math::Vector6d(), 1.0, false), std::bad_variant_access);
}

TEST(FrameTrackingFunctions, FrameVelocityAtPoseTable) {
  struct Case {
    FrameState frame;
    math::Transform3d pose;
    math::Vector6d expected;
  };
  // The expected linear part is v + w x (p - f), with f the frame origin. In the last row p - f =
  // (0, -1, 0) and w = (0, 0, 2), whose cross product is (2, 0, 0); adding 0.5 gives 2.5. The
  // frame's own orientation of 0.8 does not enter.
  const Case cases[] = {
      // No rotation: the frame's linear velocity everywhere.
      {{filtertest::pose(0.3, 0, 0, 0.2, 0, 0), vec(0.1, 0.2, 0.3, 0, 0, 0)}, filtertest::pose(5, -3, 2, 1, 0, 0),
       vec(0.1, 0.2, 0.3, 0, 0, 0)},
      // Rotating about the base z at the origin, point at (1, 0, 0).
      {{math::Transform3d(), vec(0, 0, 0, 0, 0, 1.0)}, translation(1, 0, 0), vec(0, 1.0, 0, 0, 0, 1.0)},
      // The same about a frame at (1, 1, 0) rotated about z, point at (1, 0, 0).
      {{filtertest::pose(1, 1, 0, 0, 0, 0.8), vec(0.5, 0, 0, 0, 0, 2.0)}, translation(1, 0, 0),
       vec(0.5 + 2.0, 0, 0, 0, 0, 2.0)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(near6(motion_control::frame_tracking::frameVelocityAtPose(c.pose, c.frame), c.expected, 1e-12));
    // Feeding in the frame's own velocity at that pose as the speed must leave zero relative
    // speed, which makes this the inverse of the check above.
    EXPECT_TRUE(near6(motion_control::frame_tracking::relativeSpeed(c.pose, c.expected, c.frame), math::Vector6d(),
                      1e-12));
  }
}

TEST(FrameTrackingFunctions, JointSpeedsFollowAndRemoveTheFrameMotion) {
  motiontest::FrameTrackingEnvironment environment;
  PathOffsetTracker pathOffset;
  environment.providers[2] = &pathOffset;
  environment.links = arm();
  environment.tcp = translation(0.0, 0.0, 0.05);
  // Elbow and wrist angles of 1.4 and 1.1 keep the arm bent, since joint speeds for an arbitrary
  // tool twist need a Jacobian that can be inverted.
  const math::Q q(vec(0.3, -1.2, 1.4, -0.9, 1.1, 0.4));
  const FrameState frame{filtertest::pose(0.5, 0.2, 0.0, 0, 0, 0.3), vec(0.05, -0.02, 0.0, 0.0, 0.1, 0.2)};
  namespace ft = motion_control::frame_tracking;

  const math::Vector6d follow = ft::frameFollowingJointSpeed(environment, q, q, frame);
  const math::Transform3d p = kinematics::forwardKinematics(q, environment.tcp, environment.links);
  // Joint speeds are checked by mapping them back through the forward velocity with the same tool
  // offset and links, so no joint values need to be written down by hand.
  EXPECT_TRUE(near6(kinematics::forwardVelocity(q, follow, environment.tcp, environment.links),
                    ft::frameVelocityAtPose(p, frame), 1e-9));
  EXPECT_TRUE(near6(ft::jointSpeedRelativeToFrame(environment, q, follow, q, frame), math::Vector6d(), 1e-9));
  // The path offset is not enabled yet, so the variant with an offset has to reduce to the plain
  // following speed.
  EXPECT_TRUE(near6(ft::frameFollowingJointSpeedWithOffset(environment, q, q, frame), follow, 1e-12));
  EXPECT_TRUE(near6(ft::addFrameMotionToJointSpeed(environment.tcp, environment.links, q, q, math::Vector6d(),
                                                   math::Transform3d(), frame),
                    follow, 1e-12));
  // A motion relative to the frame adds its rotated tool speed.
  const math::Vector6d qdRel = vec(0.1, 0.0, -0.1, 0.0, 0.2, 0.0);
  const math::Transform3d d = filtertest::pose(0, 0, 0, 0, 0, 0.5);
  const math::Vector6d total =
      ft::addFrameMotionToJointSpeed(environment.tcp, environment.links, q, q, qdRel, d, frame);
  // The relative joint speed is first turned into a tool speed, then rotated by d, and only then
  // added to the frame's velocity. Rotating the sum instead would also turn the frame's part.
  const math::Vector6d expected = ft::frameVelocityAtPose(p, frame) +
      math::rotateVector6(d.rotation, kinematics::forwardVelocity(q, qdRel, environment.tcp, environment.links));
  EXPECT_TRUE(near6(kinematics::forwardVelocity(q, total, environment.tcp, environment.links), expected, 1e-9));

  // With a path offset the joint speeds also carry the offset velocity.
  pathOffset.setEnvironment(&environment);
  pathOffset.enable();
  pathOffset.setPathOffset(vec(0.01, 0, 0, 0, 0, 0), 1, "base");
  // The update makes the offset take effect for pose p, so it must come before the joint speeds
  // are computed and before applyToSpeed is used for the expected value.
  pathOffset.update(p, math::Vector6d(), 1.0, false);
  const math::Vector6d withOffset = ft::frameFollowingJointSpeedWithPathOffset(environment, q, q, frame);
  EXPECT_TRUE(near6(kinematics::forwardVelocity(q, withOffset, environment.tcp, environment.links),
                    pathOffset.applyToSpeed(ft::frameVelocityAtPose(p, frame)), 1e-9));
}

TEST(FrameTrackingFunctions, AxisGroupInfoTable) {
  motiontest::FrameTrackingEnvironment environment;
  actin::testing::FakeAxisGroup& axes = environment.device.axes;
  axes.addGroup("rail");
  axes.addGroup("turntable");
  axes.addAxis("rail", "rail_axis");
  axes.addAxis("turntable", "table_axis");
  axes.carryingAxes["cart"] = "rail_axis";
  axes.carryingAxes["cart2"] = "rail_axis";
  axes.carryingAxes["plate"] = "table_axis";
  struct Case {
    const char* base;  // axis carrying "base", or null
    const char* frame;
    bool differ;
  };
  // The two groups differ also when only one side has a group: a loose base against a frame on the
  // rail counts as different, while neither side having one counts as equal.
  const Case cases[] = {{nullptr, "loose", false}, {nullptr, "cart", true}, {"rail_axis", "loose", true},
                        {"rail_axis", "cart", false}, {"rail_axis", "plate", true}};
  for (const Case& c : cases) {
    // The fake is shared by all rows, so the previous row's base entry has to go first; erasing an
    // absent key does nothing.
    axes.carryingAxes.erase("base");
    if (c.base != nullptr) axes.carryingAxes["base"] = c.base;
    const motion_control::frame_tracking::FrameAxisGroupInfo info =
        motion_control::frame_tracking::frameAxisGroupInfo(environment, c.frame);
    EXPECT_EQ(info.differ, c.differ) << c.frame << " base on " << (c.base ? c.base : "none");
  }
  // This relies on the base still being on "rail_axis" from the last row above. Adding or
  // reordering rows can change the expected base group.
  const auto info = motion_control::frame_tracking::frameAxisGroupInfo(environment, "plate");
  EXPECT_EQ(info.frameGroup, std::optional<std::string>("turntable"));
  EXPECT_EQ(info.baseGroup, std::optional<std::string>("rail"));
}

}  // namespace
