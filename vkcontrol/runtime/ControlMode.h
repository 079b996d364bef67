#pragma once
// runtime::ControlMode: the control mode of the runtime environment, with
// its subscribers. Only the "RuntimeMachine" thread uses it.

#include <cstdint>
#include <vector>

#include "vkcontrol/runtime/IControlMode.h"

namespace runtime {

class ControlMode : public IControlMode, public IControlModeChangeRegistry {
 public:
  // Room for this many subscribers is reserved, so registering them
  // allocates nothing later.
  static constexpr std::size_t RESERVED_SUBSCRIBERS = 16;

  ControlMode();
  ~ControlMode() override;

  void setMode(std::int32_t mode) override;
  std::int32_t getMode() const override { return mode_; }
  std::int32_t getCommittedMode() const override { return committedMode_; }
  bool isFreedriveMode() const override { return mode_ == control_mode::FREEDRIVE; }
  bool isForceMode() const override { return mode_ == control_mode::FORCE; }
  bool isPositionMode() const override { return mode_ == control_mode::POSITION; }
  bool isJointTorqueMode() const override { return mode_ == control_mode::JOINT_TORQUE; }
  void registerSubscriber(IControlModeChangeSubscriber* subscriber) override;
  void unregisterSubscriber(IControlModeChangeSubscriber* subscriber) override;

  // The runtime machine acknowledges the mode after it sent the cycle's
  // command.
  void commitMode() { committedMode_ = mode_; }

 private:
  std::int32_t mode_ = control_mode::POSITION;
  std::int32_t committedMode_ = control_mode::POSITION;
  std::vector<IControlModeChangeSubscriber*> subscribers_;
};

}  // namespace runtime
