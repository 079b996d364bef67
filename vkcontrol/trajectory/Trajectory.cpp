/*
 * Gives joint trajectories two defaults: a start-to-end distance sampled through the subclass's
 * own getPos, and a printOn that throws.
 */
#include "vkcontrol/trajectory/Trajectory.h"

#include <ostream>

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

double JointTrajectory::getJointDistance() const { return (getPos(getDuration()) - getPos(0.0)).norm(); }

std::ostream& JointTrajectory::printOn(std::ostream&) const {
  throw runtime_exception::unknownRuntimeErrorException("Trajectory does not support printOn()");
}

}  // namespace trajectory
