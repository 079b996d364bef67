// The frame-tracking accessors of the motion builtins over an environment
// that holds the offset providers.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "vkcontrol/builtin/FrameTrackingAccess.h"
#include "vkcontrol/motion_control/tests/FrameTrackingTestDoubles.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

// Puts the accessors over an environment whose answers are plain fields, so a test arranges a
// situation by assignment and then calls the accessor under test. The tracker accessors look up a
// provider by its fixed place and cast it to the wanted class. The state update combines the
// device, the computed target and the path time scale with a setpoint provider and hands back the
// advanced state. The environment only borrows the providers, so the trackers a test registers
// must live as long as they are looked up.
class TrackingEnvironment : public vmtest::FakeEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override { return withTarget ? &target : nullptr; }
  // An index outside 0 to 3 gives null instead of reading past the array, the same answer as a
  // place nobody filled.
  motion_control::IOffsetProvider* getOffsetProvider(int index) override {
    return index >= 0 && index < 4 ? providers[index] : nullptr;
  }
  motion_control::IFrameTrackingDevice* findFrameTrackingDevice() override { return withDevice ? &device : nullptr; }
  const std::string& getTrackedFrameName() override { return trackedFrame; }
  double getPathTimeScale() override { return pathTimeScale; }

  motion_control::IOffsetProvider* providers[4] = {nullptr, nullptr, nullptr, nullptr};
  motiontest::FrameTrackingDevice device;
  motiontest::StillComputedTarget target;
  std::string trackedFrame;
  double pathTimeScale = 1.0;
  bool withDevice = true;
  bool withTarget = true;
};

TEST(FrameTrackingAccessTest, TrackingIsOnWhileAFrameNameIsSet) {
  TrackingEnvironment env;
  EXPECT_FALSE(builtin::isFrameTrackingEnabled(env));
  env.trackedFrame = "conveyor";
  EXPECT_TRUE(builtin::isFrameTrackingEnabled(env));
}

TEST(FrameTrackingAccessTest, TheTrackersAreTheProvidersOfTheirPlaces) {
  TrackingEnvironment env;
  motion_control::frame_tracking::FrameTracker tracker;
  motion_control::PathOffsetTracker pathOffset;
  // Both places are still null here. An empty place ends in the same std::bad_cast as a wrong
  // class, so a caller handles one kind of failure.
  EXPECT_THROW(builtin::getFrameTracker(env), std::bad_cast);
  EXPECT_THROW(builtin::getPathOffsetTracker(env), std::bad_cast);
  env.providers[motion_control::FRAME_TRACKER_INDEX] = &tracker;
  env.providers[motion_control::PATH_OFFSET_INDEX] = &pathOffset;
  EXPECT_EQ(&builtin::getFrameTracker(env), &tracker);
  EXPECT_EQ(&builtin::getPathOffsetTracker(env), &pathOffset);
  // A provider of another class in a place is refused.
  env.providers[motion_control::FRAME_TRACKER_INDEX] = &pathOffset;
  env.providers[motion_control::PATH_OFFSET_INDEX] = &tracker;
  EXPECT_THROW(builtin::getFrameTracker(env), std::bad_cast);
  EXPECT_THROW(builtin::getPathOffsetTracker(env), std::bad_cast);
}

TEST(FrameTrackingAccessTest, UpdatingAStateAdvancesItWithTheCyclesTimeScale) {
  TrackingEnvironment env;
  math::Transform3d start;
  math::Transform3d moved;
  moved.translation = math::Vector3d(0.001, 0.0, 0.0);
  // The belt moves from the origin at time 0 to 0.001 at time 0.002, so its actual speed is 0.001
  // / 0.002 = 0.5.
  env.device.frames.poses["belt"] = moved;
  env.device.time = 0.002;
  env.pathTimeScale = 0.5;
  motion_control::frame_tracking::TrackedFrameStateProvider source;
  source.setWorldFrame("belt", start, 0.0);
  motion_control::frame_tracking::TrackedFrameStateSetpointProvider provider(source);

  const motion_control::frame_tracking::FrameState state = builtin::updateTrackedFrameState(env, provider);
  EXPECT_DOUBLE_EQ(state.pose.translation[0], 0.001);
  EXPECT_DOUBLE_EQ(state.twist[0], 0.5);
  // Exact equality: what the call returns is the state the provider holds after the update, not a
  // separately computed one.
  EXPECT_EQ(state.twist[0], provider.getState().twist[0]);
  // The nominal view took the cycle's time scale.
  EXPECT_DOUBLE_EQ(provider.getNominalState().twist[0], 1.0);

  // A scale of 0 is the provider's own refusal.
  env.device.time = 0.004;
  env.pathTimeScale = 0.0;
  EXPECT_THROW(builtin::updateTrackedFrameState(env, provider), runtime::RuntimeException);

  // Without device or computed target nothing is advanced.
  env.pathTimeScale = 1.0;
  env.device.time = 0.006;
  env.withDevice = false;
  EXPECT_THROW(builtin::updateTrackedFrameState(env, provider), runtime::RuntimeException);
  // The device comes back before the target goes, so each refusal has a single cause.
  env.withDevice = true;
  env.withTarget = false;
  EXPECT_THROW(builtin::updateTrackedFrameState(env, provider), runtime::RuntimeException);
}

}  // namespace
