#pragma once
// The neighbours of the speed, stop, freedrive and direct builtins in their
// tests, on top of the motion builtins' environment: a robot device double
// with a settable safety stop, target position and axis group; a torque
// evaluation that answers a chosen overload ratio and records what it was
// asked; the control mode, gravity handler, lock-axes parameters, run state
// and direct-torque recorders of the environment. Header-only.

#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/tests/MockRobotDevice.h"
#include "driverH5/safety/checks/FreedriveParameters.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace speedtest {

using math::Vector6d;

class FakeSafetyStops : public dev::safetymode::ISafetyStopAccessor {
 public:
  bool isStopped() const override { return stopped; }
  bool isProtectiveStopped() const override { return stopped; }
  bool isAnySafeguardStopped() const override { return false; }
  bool isSafeguardStopped() const override { return false; }
  bool isThreePositionEnablingStopped() const override { return false; }
  bool isAnyEmergencyStopped() const override { return false; }
  bool isRobotEmergencyStopped() const override { return false; }
  bool isSystemEmergencyStopped() const override { return false; }
  bool isAutomaticModeSafeguardStopped() const override { return false; }
  bool isViolation() const override { return false; }
  bool isBrakePinFailure() const override { return false; }
  bool isFault() const override { return false; }
  dev::safetymode::SafetyStatus getSafetyStatus() const override { return {}; }
  bool isFaultProtectiveStopOrViolation() const override { return stopped; }
  bool stopped = false;
};

// A robot device whose target and actual state, safety stop, axis group and
// set-position answer the test sets (1 accepted as the simulated devices
// answer, 0 refused as the real arm answers).
class StopDevice {
 public:
  StopDevice() {
    using ::testing::_;
    using ::testing::Invoke;
    using ::testing::Return;
    using ::testing::ReturnRef;
    ON_CALL(mock, getSafetyStopAccessor()).WillByDefault(ReturnRef(stops));
    ON_CALL(mock, getTargetJointPositions(_)).WillByDefault(Invoke([this](int) { return targetQ; }));
    ON_CALL(mock, getActualJointPositions()).WillByDefault(Invoke([this] { return actualQ; }));
    ON_CALL(mock, getActualJointSpeeds()).WillByDefault(Invoke([this] { return actualQd; }));
    ON_CALL(mock, getAxisGroup()).WillByDefault(ReturnRef(axisGroup));
    ON_CALL(mock, getWorldModelFrames()).WillByDefault(ReturnRef(frames));
    ON_CALL(mock, getActinState()).WillByDefault(ReturnRef(actinState));
    ON_CALL(mock, setActualJointPositions(_)).WillByDefault(Invoke([this](const math::Q& q) {
      placed.push_back(q);
      return setPositionAnswer;
    }));
  }
  dev::IRobotDevice& device() { return mock; }

  ::testing::NiceMock<dev::MockRobotDevice> mock;
  FakeSafetyStops stops;
  actin::testing::FakeAxisGroup axisGroup;
  motiontest::ScriptedFrames frames;
  motiontest::ScriptedActinState actinState;
  math::Q targetQ;
  math::Q actualQ;
  Vector6d actualQd;
  int setPositionAnswer = 1;
  std::vector<math::Q> placed;
};

// The torque evaluation: answers `ratio` (or the next of `ratios`) and
// records each question.
class RecordingTorques : public trajectory::IMoveLimitCompliance {
 public:
  struct Question {
    math::Q q;
    Vector6d qd, qdd;
    bool torqueOnly, skipAccelerationTerm, firstSet;
  };
  double computeTorqueOverload(const math::Q& q, const Vector6d& qd, const Vector6d& qdd, dev::IRobotDevice&,
                               bool torqueOnly, bool skipAccelerationTerm, bool firstSet) override {
    questions.push_back({q, qd, qdd, torqueOnly, skipAccelerationTerm, firstSet});
    if (next < ratios.size()) return ratios[next++];
    return ratio;
  }
  Vector6d computeJointTorques(const math::Q&, const Vector6d&, const Vector6d&, const configuration::PayloadData&,
                               const Vector6d&) override {
    return {};
  }
  double ratio = 0.0;
  std::vector<double> ratios;
  std::size_t next = 0;
  std::vector<Question> questions;
};

class FakeRunState : public runtime::IRuntimeState {
 public:
  std::int32_t id() const override { return state; }
  void forceStop() override {}
  std::int32_t state = 2;
};

class FakeOffsetterStatus : public motion_control::ITrajectoryOffsetterStatus {
 public:
  std::optional<int> getSelectedIndex() const override { return selected; }
  bool isSelectedProviderActive() const override { return selected.has_value(); }
  std::optional<int> selected;
};

// The motion environment with a device, the control mode, a gravity
// handler, lock-axes parameters, a run state, the offsetter status and
// recorders of what the builtins hand the runtime.
class SpeedEnvironment : public movetest::MotionEnvironment {
 public:
  SpeedEnvironment()
      : target(&stopDevice.device(), &arm.conf, &blendtest::toolConf(), arm.test.dynamics.get(), &skipBlendData),
        gravity(nullptr),
        lockAxes(motion_control::LockAxesLimits{}, Vector6d(1, 1, 1, 1, 1, 1), {}) {
    device = &stopDevice.device();
    runStatePointer = &runState;
  }

  // This environment's computed target reads the device (the base's has
  // none).
  runtime::IComputedTarget* getComputedTarget() override { return &target; }
  void placeArm(const Vector6d& q, const Vector6d& qd = Vector6d()) {
    target.startCycle();
    target.update(movingSetpointOf(q, qd));
  }
  static runtime::Setpoint movingSetpointOf(const Vector6d& q, const Vector6d& qd) {
    runtime::Setpoint sp;
    sp.positions = math::Q(q);
    sp.speeds = qd;
    sp.modified = true;
    return sp;
  }

  runtime::IControlMode* getControlMode() override { return &controlMode; }
  void setControlMode(std::int32_t mode) override {
    controlModes.push_back(mode);
    IRuntimeEnvironment::setControlMode(mode);
  }
  bool isLockAxesActive() override { return lockAxesActive; }
  motion_control::LockAxesParameters* getLockAxesParameters() override { return &lockAxes; }
  runtime::CombinedGravityHandler* getGravityHandler() override { return &gravity; }
  motion_control::ITrajectoryOffsetterStatus* getTrajectoryOffsetterStatus() override { return &offsetterStatus; }
  runtime::IRuntimeState* const* getRunStateSlot() override { return &runStatePointer; }
  void setFreedriveFlagA(bool value) override { skipPayloadCheck.push_back(value); }
  void setDirectTorqueParametersValue(const Vector6d& torques, bool friction) override {
    directTorques.push_back({torques, friction});
  }

  struct DirectTorque {
    Vector6d torques;
    bool friction;
  };

  StopDevice stopDevice;
  movetest::CountingComputedTarget target;
  runtime::ControlMode controlMode;
  std::vector<std::int32_t> controlModes;
  bool lockAxesActive = false;
  runtime::CombinedGravityHandler gravity;
  motion_control::LockAxesParameters lockAxes;
  FakeRunState runState;
  runtime::IRuntimeState* runStatePointer = nullptr;
  FakeOffsetterStatus offsetterStatus;
  std::vector<bool> skipPayloadCheck;
  std::vector<DirectTorque> directTorques;
};

// Joint speeds as a setpoint the previous cycle left.
inline runtime::Setpoint movingSetpoint(const Vector6d& q, const Vector6d& qd) {
  runtime::Setpoint sp;
  sp.positions = math::Q(q);
  sp.speeds = qd;
  sp.modified = true;
  return sp;
}

}  // namespace speedtest
