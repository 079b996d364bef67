#pragma once
// What the runtime environment and the run states use of the force control:
// the force-mode controller and the torque-mode controller, the force-mode
// and lock-axes parameters, direct torque, and the few flags of the
// force-mode controller that a pause saves and restores. The runtime
// machine builds the force controllers and hands the environment one object
// that implements this over them. Header-only; the controllers are only
// declared here.

#include <cstdint>

#include "math/FixedVector.h"

namespace motion_control {
class ComplianceControllerForce;
class ComplianceControllerTorque;
class ForceModeParameters;
class LockAxesParameters;
}  // namespace motion_control

namespace runtime {

class IForceControlAccess {
 public:
  virtual ~IForceControlAccess() = default;

  virtual motion_control::ComplianceControllerForce* getForceController() = 0;
  virtual motion_control::ComplianceControllerTorque* getTorqueController() = 0;
  // The force-mode controller's parameters (null while it has none).
  virtual motion_control::ForceModeParameters* getForceModeParameters() = 0;
  virtual motion_control::LockAxesParameters* getLockAxesParameters() = 0;
  // The two lock-axes queries for the current program state.
  virtual bool isLockAxesActive() = 0;
  virtual bool isLockAxesBlocking() = 0;

  // The torque controller's direct-torque parameters: whether they ask for
  // direct torque, their torques and friction flag, the per-cycle update,
  // the end.
  virtual bool getDirectTorqueParametersValue() = 0;
  virtual void setDirectTorqueParametersValue(const math::Vector6d& torques, bool frictionCompensation) = 0;
  virtual void updateDirectTorqueParameters() = 0;
  virtual void stopDirectTorque() = 0;

  // The force-mode controller's byte flag: a pause point saves it and
  // writes it back, leaving a special control mode clears it.
  virtual std::uint8_t getPausePointFlag() = 0;
  virtual void setPausePointFlag(std::uint8_t value) = 0;
  // The force-mode flag: it chooses the code of leaving force mode and
  // whether a pause in force mode can be resumed in place.
  virtual bool isForceModeFlagSet() = 0;
  // The reset of every start request (called with 0).
  virtual void resetForStart(std::int32_t value) = 0;
};

}  // namespace runtime
