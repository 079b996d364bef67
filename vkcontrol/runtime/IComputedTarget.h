#pragma once
// runtime::IComputedTarget: the setpoint that the running program commands
// for the current control cycle. The motion code reads the current setpoint
// through it; the computed target itself lives in the runtime machine.
// Header-only, so that the trajectory code can hold a pointer to it without
// linking the runtime.

#include "vkcontrol/runtime/Setpoint.h"

namespace runtime {

class IComputedTarget {
 public:
  virtual ~IComputedTarget() = default;
  // The current (last commanded) setpoint; nothing is copied.
  virtual const Setpoint& getSetpoint() const = 0;
};

}  // namespace runtime
