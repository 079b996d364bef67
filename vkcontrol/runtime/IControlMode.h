#pragma once
// The control mode: how the runtime machine commands the arm in this cycle.
// Modes: 0 position control (the initial mode), 1 freedrive with torque
// commands, 2 force mode (also constrained freedrive), 3 joint torque mode.
// Components that react to a change subscribe through the registry; the
// subscriber base ignores every notification. Header-only.

#include <cstdint>

namespace runtime {

namespace control_mode {
constexpr std::int32_t POSITION = 0;
constexpr std::int32_t FREEDRIVE = 1;
constexpr std::int32_t FORCE = 2;
constexpr std::int32_t JOINT_TORQUE = 3;
}  // namespace control_mode

class IControlModeChangeSubscriber {
 public:
  virtual ~IControlModeChangeSubscriber() = default;
  virtual void onEnterForceMode(std::int32_t previousMode) = 0;
  virtual void onEnterPositionMode(std::int32_t previousMode) = 0;
  virtual void onEnterFreedriveMode(std::int32_t previousMode) = 0;
  virtual void onEnterJointTorqueMode(std::int32_t previousMode) = 0;
  virtual void onLeaveForceMode(std::int32_t newMode) = 0;
  virtual void onLeavePositionMode(std::int32_t newMode) = 0;
  virtual void onLeaveFreedriveMode(std::int32_t newMode) = 0;
  virtual void onLeaveJointTorqueMode(std::int32_t newMode) = 0;
};

class ControlModeChangeSubscriberBase : public IControlModeChangeSubscriber {
 public:
  void onEnterForceMode(std::int32_t) override {}
  void onEnterPositionMode(std::int32_t) override {}
  void onEnterFreedriveMode(std::int32_t) override {}
  void onEnterJointTorqueMode(std::int32_t) override {}
  void onLeaveForceMode(std::int32_t) override {}
  void onLeavePositionMode(std::int32_t) override {}
  void onLeaveFreedriveMode(std::int32_t) override {}
  void onLeaveJointTorqueMode(std::int32_t) override {}
};

class IControlModeChangeRegistry {
 public:
  virtual ~IControlModeChangeRegistry() = default;
  // A null subscriber throws std::logic_error; a second registration of the
  // same subscriber is logged and ignored.
  virtual void registerSubscriber(IControlModeChangeSubscriber* subscriber) = 0;
  // A subscriber that is not registered is logged and ignored.
  virtual void unregisterSubscriber(IControlModeChangeSubscriber* subscriber) = 0;
};

class IControlMode {
 public:
  virtual ~IControlMode() = default;
  // Changes the mode, telling the subscribers which mode is left and which
  // is entered; a change back to the mode the runtime last committed is
  // silent.
  virtual void setMode(std::int32_t mode) = 0;
  virtual std::int32_t getMode() const = 0;
  // The mode the runtime machine last acknowledged.
  virtual std::int32_t getCommittedMode() const = 0;
  virtual bool isFreedriveMode() const = 0;
  virtual bool isForceMode() const = 0;
  virtual bool isPositionMode() const = 0;
  virtual bool isJointTorqueMode() const = 0;
  virtual void registerSubscriber(IControlModeChangeSubscriber* subscriber) = 0;
  virtual void unregisterSubscriber(IControlModeChangeSubscriber* subscriber) = 0;

  // Names other components use for the same operations.
  bool isFreedrive() const { return isFreedriveMode(); }
  bool isConstrainedFreedrive() const { return isForceMode(); }
  bool isForce() const { return isForceMode(); }
  bool isInitialMode() const { return isPositionMode(); }
};

}  // namespace runtime
