#pragma once
// The neighbours of the motion builtins in their tests: an environment with
// the test arm's kinematic model, the real computed target (and with it the
// real blend builder), a robot lock that records its holder, a message queue
// that can be full, a motion version and a stepping flag; a compliance seam
// with a settable time scale and, optionally, the torque-recording
// compliance of the move-limit tests. Header-only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/motion_control/tests/FrameTrackingTestDoubles.h"
#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/ISkipBlendNextWaypointData.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace movetest {

using math::Vector6d;

class FakeSkipBlendData : public runtime::ISkipBlendNextWaypointData {
 public:
  void setSkipBlendSegment(const runtime::TargetMotionSegment& s) override { segment = s; }
  runtime::TargetMotionSegment getSkipBlendSegment() const override { return segment; }
  runtime::TargetMotionSegment segment;
};

// The compliance seam: a time scale, and the torque evaluation only when a
// recording compliance is given.
class FakeMoveCompliance : public builtin::IMoveCompliance {
 public:
  double timeScale() override { return scale; }
  trajectory::IMoveLimitCompliance* moveLimits() override { return limits; }
  safety::ComplianceLimits safetyLimits() override { return {}; }
  const safety::FlangeLoadLimit* flangeLoadLimit() override { return &flange; }

  double scale = 1.0;
  trajectory::IMoveLimitCompliance* limits = nullptr;
  safety::FlangeLoadLimit flange;
};

// The offset registry as the moves use it: which provider was selected
// last and the joint-speed offset given.
class RecordingOffsetter : public motion_control::ITrajectoryOffsetterControl {
 public:
  void selectProvider(int index) override { selections.push_back(index); }
  void setOffsetJointSpeed(const Vector6d& v) override { speed = v; }
  const Vector6d& getOffsetJointSpeed() const override { return speed; }
  motion_control::IOffsetProvider* getSelectedProvider() override { return nullptr; }
  motion_control::IOffsetProvider* getProvider(int) override { return nullptr; }
  const motion_control::IOffsetProvider* getProvider(int) const override { return nullptr; }
  void clearProviders() override { selections.clear(); }
  motion_control::OffsetUpdate applyOffset(const math::Transform3d& pose, const Vector6d& speed_, double, bool,
                                           bool) override {
    return motion_control::OffsetUpdate{math::Transform3d(), Vector6d(), pose, speed_};
  }
  void resetReference() override {}
  bool hasSelectedProvider() const override { return !selections.empty(); }

  std::vector<int> selections;
  Vector6d speed;
};

// A world-model frame that the frame tracker tracks, moving at a constant
// linear speed in the base frame as the device time advances: the tracker
// (offset provider 3) and the path offset (2) on the frame tracking
// environment's device, and the registry they are selected in.
struct TrackedBelt {
  TrackedBelt() {
    frames.providers[motion_control::PATH_OFFSET_INDEX] = &pathOffset;
    frames.providers[motion_control::FRAME_TRACKER_INDEX] = &tracker;
    tracker.setEnvironment(&frames);
    frames.device.frames.poses["belt"] = math::Transform3d();
  }
  // Starts tracking at device time 0 with the belt at the identity.
  void track() { tracker.trackFrame("belt", 0.002); }
  // One cycle of device time; the belt moves along.
  void advance(double dt = 0.002) {
    frames.device.time += dt;
    math::Transform3d& pose = frames.device.frames.poses["belt"];
    pose.translation = pose.translation + velocity * dt;
  }
  math::Vector3d displacement() const { return frames.device.frames.poses.at("belt").translation; }

  motiontest::FrameTrackingEnvironment frames;
  motion_control::frame_tracking::FrameTracker tracker;
  motion_control::PathOffsetTracker pathOffset;
  RecordingOffsetter offsetter;
  math::Vector3d velocity{0.05, 0.0, 0.0};
};

class MotionEnvironment : public vmtest::FakeEnvironment {
 public:
  MotionEnvironment()
      : target(nullptr, &arm.conf, &blendtest::toolConf(), arm.test.dynamics.get(), &skipBlendData) {}

  runtime::IComputedTarget* getComputedTarget() override { return &target; }
  const configuration::RobotKinematicModel* getKinematicModel() override { return arm.test.model.get(); }
  dev::IRobotDevice* getRobotDevice() override { return device; }
  math::Transform3d getTcpOffset() override { return arm.tcp; }
  std::uint32_t getMotionVersion() override { return motionVersion; }
  bool currentThreadFlag() override { return stepping; }
  runtime::ISkipBlendNextWaypointData* getSkipBlendNextWaypointData() override { return &skipBlendData; }
  const std::string& getTrackedFrameName() override { return trackedFrame; }
  void setTrackedFrameName(const std::string& name) override {
    trackedFrame = name;
    postedFrames.push_back(name);
  }
  motion_control::IOffsetProvider* getOffsetProvider(int index) override {
    if (belt == nullptr) return nullptr;
    return belt->frames.getOffsetProvider(index);
  }
  motion_control::ITrajectoryOffsetterControl* getTrajectoryOffsetterControl() override {
    return belt == nullptr ? nullptr : &belt->offsetter;
  }
  motion_control::IFrameTrackingDevice* findFrameTrackingDevice() override {
    return belt == nullptr ? nullptr : &belt->frames.device;
  }
  void lockRobot(runtime::Thread* thread) override {
    IRuntimeEnvironment::lockRobot(thread);
    lockHolder = thread;
  }
  using IRuntimeEnvironment::lockRobot;

  // Puts the arm at rest (or moving) at q, as the previous cycle left it.
  void placeArm(const Vector6d& q, const Vector6d& qd = Vector6d()) {
    runtime::Setpoint sp;
    sp.positions = math::Q(q);
    sp.speeds = qd;
    sp.modified = true;
    target.startCycle();
    target.update(sp);
  }

  zztest::Arm arm;
  FakeSkipBlendData skipBlendData;
  movetest::CountingComputedTarget target;
  dev::IRobotDevice* device = nullptr;
  std::uint32_t motionVersion = 2;
  bool stepping = false;
  std::string trackedFrame;
  // Every name posted (the empty name when a frame was handed back).
  std::vector<std::string> postedFrames;
  TrackedBelt* belt = nullptr;
};

// A movej call's arguments on the stack: the goal and then as many of
// a, v, t, r as given.
inline std::function<void(runtime::ValueStack&)> jointGoal(const Vector6d& q, std::vector<double> numbers = {}) {
  return [q, numbers](runtime::ValueStack& s) {
    s.pushNumberList(q);
    for (double x : numbers) s.pushFloat(x);
  };
}

}  // namespace movetest
