/*
 * Wraps the torque overload calculator for braking: the constructor prepares the dynamics model,
 * margins and load tables once, and each call lends them to a short-lived calculator together with
 * the command.
 */
#include "driverH5/dev/StopTorqueOverload.h"

#include <cmath>
#include <optional>

#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace dev {
namespace controldatabridge {

// The joint configuration is kept by reference and must outlive this object.
StopTorqueOverload::StopTorqueOverload(const configuration::IJointConf& joints, const configuration::ILinkConf& link,
                                       const configuration::RobotKinematicModel& kinematicModel,
                                       const configuration::WristInertiaFloor& robotTypeParameters)
    : joints_(joints),
      dynamics_(std::make_unique<kinematics::Dynamics>(joints, link, kinematicModel, robotTypeParameters,
                                                       joints.getJointAccelerationLimits())) {
  loadParameters_.margins.fill(MARGIN);
  safety::initDefaultLimits(loadTables_);
}

// Defined here because destroying the unique_ptr needs the complete Dynamics type, which the
// header only forward declares.
StopTorqueOverload::~StopTorqueOverload() = default;

double StopTorqueOverload::getWorstJointOverload(const RobotCommand& command, const math::Vector6d& decelerations) {
  // No stop of any kind (safety mode 11): the load and tool-wrench sources
  // stay out.
  const safetymode::SafetyStatus noStop{};
  // The calculator gets pointers to members and to the command's data, so it stays local to the
  // call.
  safety::TorqueOverloadCalculatorH5 calculator(&joints_, command.payload, command.dynamicsVector, dynamics_.get(),
                                                command.stopped != 0, noStop, loadParameters_, loadTables_,
                                                std::nullopt);
  const double worst =
      calculator.getWorstJointOverload(command.targetPositions, command.targetSpeeds, decelerations, false, true, false)
          .value;
  // Finite values pass unchanged, including those below 1.
  return std::isfinite(worst) ? worst : 1.0;
}

}  // namespace controldatabridge
}  // namespace dev
