// The trajectory offsetter: selection, the pass-through without a provider,
// the time scale while pausing, the acceleration load test with its two
// exceptions, the offset kept when a cycle fails, and the reference.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "exceptions/RuntimeException.h"
#include "vkcontrol/motion_control/force_control/TrajectoryOffsetter.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"

namespace {

using forcetest::Q;
using forcetest::Transform3d;
using forcetest::Vector6d;
using motion_control::PathOffsetTracker;
using motion_control::TrajectoryOffsetter;

std::string idOf(const runtime::RuntimeException& e) { return e.getPayload().substr(0, e.getPayload().find(':')); }

struct Offsetter : ::testing::Test {
  Offsetter() : offsetter(rig.environment, *rig.arm.model, rig.compliance) {}

  // The path offset tracker enabled with a base offset that its filter
  // approaches at the given rate.
  void enablePathOffset(const Vector6d& offset, double alpha) {
    PathOffsetTracker& tracker = offsetter.getPathOffsetTracker();
    pathEnvironment.providers[2] = &tracker;
    tracker.setEnvironment(&pathEnvironment);
    tracker.enable();
    tracker.setAlphaFilter(alpha);
    tracker.setPathOffset(offset, PathOffsetTracker::BASE, "base");
    offsetter.selectProvider(motion_control::PATH_OFFSET_INDEX);
  }

  motion_control::OffsetUpdate cycle(double timeScale, bool pausing, bool resetReference = false) {
    return offsetter.applyOffset(pose, speed, timeScale, pausing, resetReference);
  }

  forcetest::ForceRig rig;
  motiontest::PathOffsetEnvironment pathEnvironment;
  TrajectoryOffsetter offsetter;
  Transform3d pose{Vector6d(0.4, -0.1, 0.3, 0.0, 3.1, 0.0)};
  Vector6d speed{0.01, 0.0, 0.0, 0.0, 0.0, 0.0};
};

TEST_F(Offsetter, WithoutASelectedProviderTheSetpointPassesUnchanged) {
  const motion_control::OffsetUpdate r = cycle(0.7, false);
  EXPECT_TRUE(r.offset.isClose(Transform3d(), 0.0));
  EXPECT_EQ(r.offsetVelocity, Vector6d());
  EXPECT_TRUE(r.pose.isClose(pose, 0.0));
  EXPECT_EQ(r.speed, speed);
  EXPECT_FALSE(offsetter.hasSelectedProvider());
  EXPECT_FALSE(offsetter.isSelectedProviderActive());
  EXPECT_FALSE(offsetter.getSelectedIndex().has_value());

  // Only an enabled provider can be selected; an unknown place is refused
  // the same way.
  for (int index : {0, 1, 2, 3, -1, 4}) {
    try {
      offsetter.selectProvider(index);
      ADD_FAILURE() << "provider " << index << " was selected";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_EQ(idOf(e), "unknown_runtime_error");
      EXPECT_STREQ(e.what(), "Unknown error: Selected Offset Provider is not enabled.");
    }
  }
  EXPECT_EQ(offsetter.getProvider(4), nullptr);
  EXPECT_EQ(offsetter.getProvider(motion_control::FRAME_TRACKER_INDEX), &offsetter.getFrameTracker());
  EXPECT_EQ(offsetter.getProvider(motion_control::CIRCULAR_CONVEYOR_INDEX)->getType(),
            motion_control::CIRCULAR_CONVEYOR_INDEX);
}

// A selected provider that was disabled behind the offsetter's back stops
// the cycle with the same error.
TEST_F(Offsetter, ASelectedProviderThatIsNoLongerEnabledStopsTheCycle) {
  enablePathOffset(Vector6d(0.01, 0, 0, 0, 0, 0), 1.0);
  EXPECT_TRUE(offsetter.isSelectedProviderActive());
  EXPECT_TRUE(offsetter.isOffsetting());
  offsetter.getPathOffsetTracker().reset();
  EXPECT_THROW(cycle(1.0, false), runtime::RuntimeException);
  offsetter.clearProviders();
  EXPECT_FALSE(offsetter.hasSelectedProvider());
  EXPECT_TRUE(offsetter.getOffset().isClose(Transform3d(), 0.0));
}

// While pausing the provider runs at the ratio of the pausing time scale to
// the last one seen while running: 0.6 after 0.8 gives 0.75; a larger one
// passes unchanged; after a running scale of 0 it gets 0. The path offset
// tracker's velocity shows the scale it was given.
TEST_F(Offsetter, PausingScalesTheProviderByTheLastRunningTimeScale) {
  struct Case {
    double running;
    double pausing;
    double expected;
  };
  const Case cases[] = {{0.8, 0.6, 0.75}, {0.8, 0.9, 0.9}, {0.0, 0.5, 0.0}, {0.5, 0.5, 1.0}};
  for (const Case& c : cases) {
    // Two offsetters on the same offset: one keeps running, one pauses.
    forcetest::ForceRig otherRig;
    TrajectoryOffsetter running(otherRig.environment, *otherRig.arm.model, otherRig.compliance);
    motiontest::PathOffsetEnvironment otherEnvironment;
    PathOffsetTracker& tracker = running.getPathOffsetTracker();
    otherEnvironment.providers[2] = &tracker;
    tracker.setEnvironment(&otherEnvironment);
    tracker.enable();
    tracker.setAlphaFilter(0.5);
    tracker.setPathOffset(Vector6d(0.01, 0, 0, 0, 0, 0), PathOffsetTracker::BASE, "base");
    running.selectProvider(motion_control::PATH_OFFSET_INDEX);
    enablePathOffset(Vector6d(0.01, 0, 0, 0, 0, 0), 0.5);

    cycle(c.running, false);
    running.applyOffset(pose, speed, c.running, false, false);
    EXPECT_EQ(offsetter.getLastTimeScale(), c.running);
    const Vector6d unscaled = running.applyOffset(pose, speed, 1.0, false, false).offsetVelocity;
    const Vector6d scaled = cycle(c.pausing, true).offsetVelocity;
    ASSERT_GT(unscaled.norm(), 0.0);
    for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(scaled[i], c.expected * unscaled[i], 1e-12) << c.pausing;
    // Pausing does not change the last running scale.
    EXPECT_EQ(offsetter.getLastTimeScale(), c.running);
    offsetter.clearProviders();
  }
}

// The first overload after the provider starts gives the type-change
// error, any later one the provider's own; the offset of the failing cycle
// is stored before the error leaves. A load at the limit passes.
TEST_F(Offsetter, OverloadsGiveTheTypeChangeFirstAndTheProvidersOwnLater) {
  enablePathOffset(Vector6d(0.02, 0, 0, 0, 0, 0), 1.0);
  rig.compliance.load = 0.9;
  try {
    cycle(1.0, false);
    FAIL() << "no overload";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_EQ(idOf(e), "provider_type_change");
  }
  // The stored offset is the path offset of that cycle (2 cm along base x).
  EXPECT_NEAR((pose * offsetter.getOffset()).translation[0] - pose.translation[0], 0.02, 1e-12);
  EXPECT_EQ(offsetter.getLastProviderType(), motion_control::PATH_OFFSET_INDEX);
  // The load test saw the offset's joint speeds as the new offset speed.
  const Vector6d expectedSpeed = kinematics::inverseVelocity(rig.q0, offsetter.getPathOffsetTracker().getOffsetVelocity(),
                                                             rig.device.state.tcp, rig.arm.links());
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(offsetter.getOffsetJointSpeed()[i], expectedSpeed[i], 1e-12);

  for (int k = 0; k < 2; ++k) {
    try {
      cycle(1.0, false);
      FAIL() << "no overload";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_EQ(idOf(e), "path_offset_max_overload");
    }
  }
  rig.compliance.load = 0.75;
  EXPECT_NO_THROW(cycle(1.0, false));
  EXPECT_EQ(rig.compliance.loadTests, 4);
}

// The offset accumulates relative to the reference: after a reference reset
// the same provider offset reads as the identity, and force mode resets the
// reference every cycle.
TEST_F(Offsetter, TheReferenceResetsTheAccumulatedOffset) {
  enablePathOffset(Vector6d(0.0, 0.03, 0, 0, 0, 0), 1.0);
  const motion_control::OffsetUpdate first = cycle(1.0, false);
  EXPECT_NEAR(first.offset.translation.norm(), 0.03, 1e-12);
  offsetter.resetReference();
  EXPECT_TRUE(cycle(1.0, false).offset.isClose(Transform3d(), 1e-12));
  // The reset flag of a cycle resets the reference to the inverse of the
  // current offset (the identity here) before the new offset is taken.
  offsetter.getPathOffsetTracker().setPathOffset(Vector6d(0.0, 0.05, 0, 0, 0, 0), PathOffsetTracker::BASE, "base");
  const motion_control::OffsetUpdate third = cycle(1.0, false, true);
  EXPECT_TRUE(offsetter.getReference().isClose(Transform3d(), 1e-12));
  EXPECT_NEAR((pose * third.offset).translation[1] - pose.translation[1], 0.05, 1e-12);
}

}  // namespace
