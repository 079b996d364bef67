#pragma once
// Stopping the controller that may still drive the arm: the console daemon
// runs the controller installation's fixed command "stopvkcontrol" once at
// start, through the system's shell, waits for it and goes on whatever it
// returns; its output goes to the daemon's terminal. The command text is a
// constant: nothing from outside reaches it.
//
// Tests put a stub of that command first on PATH (platform/stopvkcontrol)
// or hand the daemon a recording stopper, so that no test stops anything
// real.

namespace logger {

class IControllerStopper {
 public:
  virtual ~IControllerStopper() = default;
  virtual void stopController() = 0;
};

class ShellControllerStopper : public IControllerStopper {
 public:
  static constexpr const char* kCommand = "stopvkcontrol";
  // Runs "/bin/sh -c stopvkcontrol" and waits for it; the exit status is
  // not used.
  void stopController() override;
};

}  // namespace logger
