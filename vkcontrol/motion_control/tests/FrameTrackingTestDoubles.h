#pragma once
// Doubles of the frame tracking tests: a robot device over the scripted
// world-model frames and the axis-group fake, with a device time the test
// advances, and an environment holding the four offset providers.
// Header-only.

#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace motiontest {

// The runtime's computed target is only handed through to the world model
// here; the tests need an object of it and nothing more.
class StillComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  runtime::Setpoint setpoint;
};

class FrameTrackingDevice : public motion_control::IFrameTrackingDevice {
 public:
  actin::interfaces::IWorldModelFrames& getWorldModelFrames() override { return frames; }
  actin::interfaces::IAxisGroup& getAxisGroup() override { return axes; }
  double getDeviceTime() const override { return time; }

  ScriptedFrames frames;
  actin::testing::FakeAxisGroup axes;
  double time = 0.0;
};

class FrameTrackingEnvironment : public motion_control::IFrameTrackingEnvironment {
 public:
  motion_control::IOffsetProvider* getOffsetProvider(int index) override {
    return index >= 0 && index < 4 ? providers[index] : nullptr;
  }
  std::string getMotionFrameName() const override { return motionFrameName; }
  void getTrackedFrameMotion(math::Transform3d& pose, math::Vector6d& twist) override {
    pose = framePose;
    twist = frameTwist;
  }
  double getSafetyTimeScale() const override { return 1.0; }
  actin::interfaces::IWorldModelFrames& getWorldModelFrames() override { return device.frames; }
  actin::interfaces::IActinState& getActinState() override { return state; }
  math::Vector6d getJointPositions() const override { return joints; }
  math::Transform3d getTcpOffset() const override { return tcp; }
  kinematics::Links getCalibratedLinks() const override { return links; }
  motion_control::IFrameTrackingDevice& getFrameTrackingDevice() override { return device; }
  const runtime::IComputedTarget& getComputedTarget() override { return target; }

  motion_control::IOffsetProvider* providers[4] = {nullptr, nullptr, nullptr, nullptr};
  std::string motionFrameName;
  math::Transform3d framePose;
  math::Vector6d frameTwist;
  FrameTrackingDevice device;
  ScriptedActinState state;
  math::Vector6d joints;
  math::Transform3d tcp;
  kinematics::Links links;
  StillComputedTarget target;
};

}  // namespace motiontest
