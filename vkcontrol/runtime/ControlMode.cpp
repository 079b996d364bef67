#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/SubscriberList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "utility/Log.h"

namespace runtime {

namespace {

constexpr const char* kRegisterFunction =
    "virtual void runtime::ControlMode::registerSubscriber(runtime::IControlModeChangeSubscriber*)";
constexpr const char* kUnregisterFunction =
    "virtual void runtime::ControlMode::unregisterSubscriber(runtime::IControlModeChangeSubscriber*)";

}  // namespace

ControlMode::ControlMode() { subscribers_.reserve(RESERVED_SUBSCRIBERS); }

ControlMode::~ControlMode() = default;

void ControlMode::setMode(std::int32_t m) {
  if (m == mode_) return;
  if (m == committedMode_) {
    // Back to the acknowledged mode before the runtime saw the change: the
    // subscribers were never told of it.
    mode_ = m;
    return;
  }
  void (IControlModeChangeSubscriber::*leave)(std::int32_t) = nullptr;
  switch (committedMode_) {
    case control_mode::FORCE: leave = &IControlModeChangeSubscriber::onLeaveForceMode; break;
    case control_mode::POSITION: leave = &IControlModeChangeSubscriber::onLeavePositionMode; break;
    case control_mode::FREEDRIVE: leave = &IControlModeChangeSubscriber::onLeaveFreedriveMode; break;
    case control_mode::JOINT_TORQUE: leave = &IControlModeChangeSubscriber::onLeaveJointTorqueMode; break;
    default: utility::log(utility::LOG_ERROR, "Unknown control mode!!!!"); break;
  }
  if (leave != nullptr) {
    for (IControlModeChangeSubscriber* s : subscribers_) (s->*leave)(m);
  }
  void (IControlModeChangeSubscriber::*enter)(std::int32_t) = nullptr;
  switch (m) {
    case control_mode::FORCE: enter = &IControlModeChangeSubscriber::onEnterForceMode; break;
    case control_mode::POSITION: enter = &IControlModeChangeSubscriber::onEnterPositionMode; break;
    case control_mode::FREEDRIVE: enter = &IControlModeChangeSubscriber::onEnterFreedriveMode; break;
    case control_mode::JOINT_TORQUE: enter = &IControlModeChangeSubscriber::onEnterJointTorqueMode; break;
    default: utility::log(utility::LOG_ERROR, "Unknown control mode!!!!"); break;
  }
  if (enter != nullptr) {
    for (IControlModeChangeSubscriber* s : subscribers_) (s->*enter)(mode_);
  }
  mode_ = m;
}

void ControlMode::registerSubscriber(IControlModeChangeSubscriber* subscriber) {
  registerSubscriberIn(subscribers_, subscriber, kRegisterFunction, "IControlModeChangeSubscriber");
}

void ControlMode::unregisterSubscriber(IControlModeChangeSubscriber* subscriber) {
  unregisterSubscriberFrom(subscribers_, subscriber, kUnregisterFunction);
}

}  // namespace runtime
