/*
 * Stores the wrenches and sensor settings it is given and picks which wrench to report at the TCP;
 * nothing is calculated from the joint data passed to update, which only counts its calls.
 */
#include "driverH5/dev/ForceTorque.h"

#include <cmath>

#include "utility/Log.h"

namespace kinematics {

ForceTorque::ForceTorque(Dynamics& dynamics, const configuration::RobotKinematicModel& model)
    : dynamics_(dynamics), model_(model) {}

void ForceTorque::update(const math::Vector6d&, const math::Vector6d&, const math::Q&, const math::Q&,
                         const math::Vector6d&, const math::Vector6d&, const math::Transform3d&) {
  updates_.fetch_add(1, std::memory_order_relaxed);
}

math::Vector6d ForceTorque::getTcpWrench(bool payloadCompensation) const {
  if (!payloadCompensation) {
    utility::log(utility::LOG_WARNING, "ForceTorque::getTcpWrench: Does not support disabling payload compensation!");
    return math::Vector6d();
  }
  // The estimate is a virtual call, so a derived model's estimate is reported here without
  // overriding this method.
  return externalInput_.load() ? externalWrench_.load() : getEstimatedTcpWrench();
}

void ForceTorque::enableFtSensorInput(bool enable) {
  externalInput_.store(enable);
  utility::log(utility::LOG_INFO, "%s", enable ? "Enabled FT sensor input" : "Disabled FT sensor input");
}

void ForceTorque::setExternalSensorParameters(double mass, const math::Vector3d& first, const math::Vector3d& second) {
  externalParameters_.store(ExternalParameters{mass, first, second});
}

void ForceTorque::setTcpWrench(const math::Vector6d& wrench, bool baseFrame) {
  appliedWrench_.store(wrench);
  appliedInBaseFrame_.store(baseFrame);
}

bool ForceTorque::setTcpForceTorqueInput(const math::Vector6d& wrench, const configuration::PayloadData& payload) {
  for (int i = 0; i < 6; ++i) {
    const double bound = i < 3 ? kMaxInputForce : kMaxInputTorque;
    // Written as a negated comparison because comparing NaN with <= gives false, so NaN is
    // rejected too. A force of -1000 passes, 1000.5 does not. One bad component drops the whole
    // sample and the previous wrench stays stored.
    if (!(std::fabs(wrench[i]) <= bound)) return false;
  }
  (void)payload;  // the compensation of the input comes with the full model
  externalWrench_.store(wrench);
  return true;
}

}  // namespace kinematics
