#pragma once
// trajectory::TrapHalfTrajectory: only the accelerating half (from rest into
// cruise) or only the decelerating half (from cruise to rest) of a
// synchronised trapezoid move. The decelerating half is the accelerating half
// planned backwards and evaluated in reversed time: its velocity is negated,
// its acceleration is not.

#include <iosfwd>

#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace trajectory {

class TrapHalfTrajectory : public TrapTrajectory {
 public:
  TrapHalfTrajectory() = default;

  // raise true: accelerates from qA and reaches qB at cruise speed. raise
  // false: leaves qA at cruise speed and comes to rest at qB. A move of zero
  // length gives a plan at rest.
  void init(const math::Vector6d& qA, const math::Vector6d& qB, double acceleration, double speed, bool raise);

  math::Vector6d getPos(double t) const override;
  math::Vector6d getVel(double t) const override;
  math::Vector6d getAcc(double t) const override;
  // The twelve lines of TrapTrajectory, then "raise = true" or "raise = false".
  std::ostream& printOn(std::ostream& os) const override;

  bool raise = false;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TrapHalfTrajectory);
