#pragma once
// simulation_dev::ISimulatedCompliance: the two answers of the compliance
// checker that the simulated arm uses each cycle. The start-up adapts the
// controller's compliance checker to it; without one the arm is never
// beyond a trigger plane and its joint torque limits are the configured
// ones.

#include "math/FixedVector.h"
#include "math/Q.h"

namespace simulation_dev {

class ISimulatedCompliance {
 public:
  virtual ~ISimulatedCompliance() = default;
  // The position is beyond a trigger plane (the reduced region).
  virtual bool isBeyondTriggerPlane(const math::Q& positions) = 0;
  // The six joint torque limits of the force limitation for the state, Nm.
  virtual math::Vector6d checkForceLimits(const math::Q& positions, const math::Vector6d& speeds) = 0;
};

}  // namespace simulation_dev
