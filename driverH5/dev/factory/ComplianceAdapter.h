#pragma once
// dev::ComplianceAdapter: the compliance checker as the narrow interfaces
// the devices call each cycle — the joint torque limits the control-data
// sender and the joint commands send, and the simulated arm's two answers
// (trigger plane, joint torque limits). It owns nothing; the checker
// outlives it. The start-up builds one beside its checker and hands it to
// the device factory.

#include "driverH5/dev/RobotCommand.h"
#include "driverH5/dev/simulated/SimulatedCompliance.h"
#include "driverH5/safety/checks/Compliance.h"

namespace dev {

class ComplianceAdapter : public controldatabridge::IForceLimitation, public simulation_dev::ISimulatedCompliance {
 public:
  explicit ComplianceAdapter(safety::Compliance& compliance) : compliance_(compliance) {}

  // The limits for the positions and the commanded speeds of the command
  // being built; the measured speeds do not enter them.
  math::Vector6d checkForceLimits(const math::Q& positions, const math::Vector6d& targetSpeeds,
                                  const math::Vector6d&) override {
    return compliance_.checkForceLimits(positions, targetSpeeds);
  }
  math::Vector6d checkForceLimits(const math::Q& positions, const math::Vector6d& speeds) override {
    return compliance_.checkForceLimits(positions, speeds);
  }
  bool isBeyondTriggerPlane(const math::Q& positions) override { return compliance_.isBeyondTriggerPlane(positions); }

 private:
  safety::Compliance& compliance_;
};

}  // namespace dev
