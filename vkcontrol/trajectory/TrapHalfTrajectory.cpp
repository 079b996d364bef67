/*
 * Plans an accelerating half in both cases; for a decelerating move init swaps the two ends and
 * the samplers read the plan at t3 - t, so raise must stay as init set it.
 */
#include "vkcontrol/trajectory/TrapHalfTrajectory.h"

#include <ostream>

namespace trajectory {

using math::Vector6d;

void TrapHalfTrajectory::init(const Vector6d& qA, const Vector6d& qB, double acceleration, double speed, bool r) {
  raise = r;
  if (raise)
    planAcceleratingHalf(qA, qB, acceleration, speed);
  else
    planAcceleratingHalf(qB, qA, acceleration, speed);
}

Vector6d TrapHalfTrajectory::getPos(double t) const {
  if (raise) return TrapTrajectory::getPos(t);
  return TrapTrajectory::getPos(t3 - t);
}

Vector6d TrapHalfTrajectory::getVel(double t) const {
  if (raise) return TrapTrajectory::getVel(t);
  // Reversed time flips the sign once for each derivative: once here, twice in getAcc, where it
  // cancels.
  return -TrapTrajectory::getVel(t3 - t);
}

Vector6d TrapHalfTrajectory::getAcc(double t) const {
  if (raise) return TrapTrajectory::getAcc(t);
  return TrapTrajectory::getAcc(t3 - t);
}

std::ostream& TrapHalfTrajectory::printOn(std::ostream& os) const {
  printFields(os);
  return os << "raise = " << (raise ? "true" : "false") << '\n';
}

}  // namespace trajectory
