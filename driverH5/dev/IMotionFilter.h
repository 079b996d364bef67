#pragma once
// dev::IMotionFilter: the motion-filter stage that the robot device and the
// runtime's robot-mode handling hold by reference (not owned). Header-only,
// so that the device layer needs no link to the filters' library.

#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/JointSetpoint.h"

namespace dev {

class IMotionFilter {
 public:
  virtual ~IMotionFilter() = default;

  // The filtered setpoint of the cycle; the first argument is reserved.
  virtual trajectory::JointSetpoint filter(double reserved, const trajectory::JointSetpoint& setpoint) = 0;
  // Asks for the filters to restart from the next setpoint (the device calls
  // it when it re-synchronises its commanded position with the arm).
  virtual void requestReset() = 0;
  // Adds the default filters, starting at the joint position q0 and the TCP
  // pose it gives with tcp.
  virtual void addDefaultFilters(const math::Q& q0, const math::Transform3d& tcp) = 0;
  virtual void clearFilters() = 0;
  // clearFilters, then addDefaultFilters.
  virtual void resetFiltersToDefault(const math::Q& q0, const math::Transform3d& tcp) = 0;
  // Starts a transition to another filter mode over transitionTime seconds.
  virtual void setMode(int mode, double transitionTime) = 0;
};

}  // namespace dev
