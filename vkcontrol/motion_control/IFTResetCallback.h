#pragma once
// The torque-mode controller's reset of the freedrive wrench filters, which
// the robot device calls (for example after zeroing the tool's force/torque
// sensor). The device holds it without owning it. Header-only, so that the
// device layer can include it without linking the force-control code.

namespace motion_control {

class IFTResetCallback {
 public:
  virtual ~IFTResetCallback() = default;
  virtual void resetFT() = 0;
};

}  // namespace motion_control
