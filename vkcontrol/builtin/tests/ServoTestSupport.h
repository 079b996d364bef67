#pragma once
// The neighbours of the streaming and constant-speed moves in their tests:
// the motion environment with what these moves keep between calls (the
// servo continuation and the Cartesian hand-over: target pose, end time and
// tracked frame), a device whose clock the test advances, a low-priority
// message recorder, and a settable special control mode. Header-only.

#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "message/RobotDriverMessage.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"

namespace movetest {

// A device that answers only its clock (everything else is the mock's
// default).
class ClockDevice : public testing::NiceMock<dev::MockRobotDevice> {
 public:
  // Compiled once (ServoTestSupport.cpp), so the mock's vtable is not
  // rebuilt in every test file.
  ClockDevice();
  ~ClockDevice() override;
  double getTime() override { return time; }
  double time = 100.0;
};

// Records the low-priority pushes; refuses them while full.
class RecordingQueue : public vmtest::FakeMessageQueue {
 public:
  bool pushLowPriority(const message::Message& m) override {
    if (full) return false;
    const auto* driver = dynamic_cast<const message::RobotDriverMessage*>(&m);
    if (driver != nullptr) lowPriority.push_back(*driver);
    return true;
  }
  std::vector<message::RobotDriverMessage> lowPriority;
};

// The pose of start moved by offset, its orientation kept.
inline math::Vector6d translatedPose(const math::Transform3d& start, const math::Vector3d& offset) {
  math::Transform3d t = start;
  t.translation = t.translation + offset;
  return t.toPose();
}

class ContinuationEnvironment : public MotionEnvironment {
 public:
  ContinuationEnvironment() { device = &clock; }

  runtime::IRuntimeMessageQueue* getMessageQueue() override { return &messages; }
  std::int32_t isInSpecialControlMode() override { return specialMode; }
  void unlockRobot(std::int32_t state) override {
    MotionEnvironment::unlockRobot(state);
    // States 0 and 1 clear the servo continuation; 2 keeps it.
    if (state != runtime::continue_motion::KEEP_CONTINUATION) servoContinuing = false;
  }
  runtime::AuxiliaryRecord getAuxiliaryRecord() override { return auxiliary; }
  void setAuxiliaryRecord(const runtime::AuxiliaryRecord& r) override { auxiliary = r; }
  bool isMotionContinuationPending() override { return servoContinuing; }
  void setMotionContinuationPending(bool v) override { servoContinuing = v; }
  bool isMoveContinuationCurrent() override { return std::fabs(clock.time - endTime) < 0.001; }
  math::Vector6d getMoveContinuationPose() override { return storedPose; }
  void setMoveContinuationPose(const math::Vector6d& p) override { storedPose = p; }
  double getMoveContinuationTime() override { return endTime; }
  void setMoveContinuationTime(double t) override { endTime = t; }
  runtime::MoveContinuationFrame getMoveContinuationFrame() override { return storedFrame; }
  void setMoveContinuationFrame(const runtime::MoveContinuationFrame& f) override { storedFrame = f; }

  // The tool pose and tool twist of a setpoint.
  math::Transform3d toolPose(const runtime::Setpoint& sp) {
    return kinematics::forwardKinematics(sp.positions, arm.tcp, arm.links);
  }
  math::Vector6d toolTwist(const runtime::Setpoint& sp) {
    return kinematics::forwardVelocity(sp.positions, sp.speeds, arm.tcp, arm.links);
  }
  // Joint speeds that give the tool the linear speed v at q.
  Vector6d jointSpeedsFor(const Vector6d& q, const math::Vector3d& v) {
    return kinematics::inverseVelocity(math::Q(q), Vector6d(v[0], v[1], v[2], 0.0, 0.0, 0.0), arm.tcp, arm.links);
  }

  ClockDevice clock;
  RecordingQueue messages;
  std::int32_t specialMode = 0;
  runtime::AuxiliaryRecord auxiliary;
  bool servoContinuing = false;
  math::Vector6d storedPose;
  double endTime = -1.0;
  runtime::MoveContinuationFrame storedFrame;
};

}  // namespace movetest
