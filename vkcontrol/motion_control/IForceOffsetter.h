#pragma once
// The force-mode controller as the offset handler drives it every control
// cycle: the force-mode step that may rewrite the cycle's setpoint, the
// reset on a control-mode change, and the hook the offset handler calls when
// the offsets are cleared. Header-only, so that the runtime can hold the
// controller without linking the force-control code.

#include "vkcontrol/runtime/Setpoint.h"

namespace motion_control {

class IForceOffsetter {
 public:
  virtual ~IForceOffsetter() = default;
  // The per-cycle step. With active false only the bookkeeping runs (the
  // setpoint's accelerations are remembered); with active true the setpoint's
  // positions and speeds are replaced by the force-controlled ones, its
  // target code becomes 26 and its valid flag is set. Script errors of the
  // force-mode checks leave as runtime::RuntimeException.
  virtual void applyForceOffset(bool active, double forceLimit, runtime::Setpoint& setpoint, double speedScale,
                                bool fixedScale) = 0;
  // Called when the offsets are cleared; the controller keeps its state.
  virtual void clearOffset() {}
  // Clears the admittance velocity, the filtered force error and the
  // motion-frame flag, and the singularity factors of constrained freedrive.
  virtual void reset() = 0;
};

}  // namespace motion_control
