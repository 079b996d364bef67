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
