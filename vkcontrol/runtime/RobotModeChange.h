#pragma once
// Robot-mode changes: the arm's public robot mode reaching idle (5) or
// running (7). Subscribers derive from the base, which ignores both, and
// register with the runtime machine's robot-mode change publisher.
// Header-only.

namespace runtime::robotmode {

class IRobotModeChangeSubscriber {
 public:
  virtual ~IRobotModeChangeSubscriber() = default;
  virtual void robotModeChangedToIdle(const int& previousMode) = 0;
  virtual void robotModeChangedToRunning(const int& previousMode) = 0;
};

class RobotModeChangeSubscriberBase : public IRobotModeChangeSubscriber {
 public:
  void robotModeChangedToIdle(const int&) override {}
  void robotModeChangedToRunning(const int&) override {}
};

// The registration side of the publisher; there is no unregistration.
class IRobotModeChangeRegisterCallback {
 public:
  virtual ~IRobotModeChangeRegisterCallback() = default;
  virtual void registerSubscriber(IRobotModeChangeSubscriber* subscriber) = 0;
};

}  // namespace runtime::robotmode
