#pragma once
// dev::controldatabridge::StopTorqueOverload: the worst joint overload of one
// braking step of the control-data sender's hold. For each step it builds a
// safety::TorqueOverloadCalculatorH5 for the command being braked (the
// joint configuration, the command's payload, its tool wrench as the applied
// wrench and its stopped flag), with the safety mode of no stop (11), so
// that neither the load tables nor a tool wrench limit count, dynamic
// margins of five times the torque limits and the default load tables, and
// asks it for the worst joint overload of (positions, speeds, braking
// decelerations), without the acceleration term and without relaxed
// limits. Above 1 the sender divides the step's decelerations by it.
//
// An overload that is not a finite number (a joint without torque headroom,
// a NaN in the command) is reported as 1, so the braking keeps the joints'
// a_max: a hold must always stop the arm, never brake by nothing.
//
// It owns its dynamics model (built as the link builds its own), used only
// by the sender's hold under the sender's lock. Nothing allocates per call.

#include <memory>

#include "driverH5/dev/RobotCommand.h"
#include "driverH5/safety/checks/LoadParameterSet.h"
#include "driverH5/safety/checks/LoadParameterTables.h"

namespace configuration {
class IJointConf;
class ILinkConf;
class RobotKinematicModel;
struct WristInertiaFloor;
}  // namespace configuration
namespace kinematics {
class Dynamics;
}

namespace dev {
namespace controldatabridge {

class StopTorqueOverload : public IStopTorqueOverload {
 public:
  // The dynamic margins, as multiples of the torque limits.
  static constexpr double MARGIN = 5.0;

  StopTorqueOverload(const configuration::IJointConf& joints, const configuration::ILinkConf& link,
                     const configuration::RobotKinematicModel& kinematicModel,
                     const configuration::WristInertiaFloor& robotTypeParameters);
  ~StopTorqueOverload() override;
  StopTorqueOverload(const StopTorqueOverload&) = delete;
  StopTorqueOverload& operator=(const StopTorqueOverload&) = delete;

  double getWorstJointOverload(const RobotCommand& command, const math::Vector6d& decelerations) override;

 private:
  const configuration::IJointConf& joints_;
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  safety::LoadParameterSet loadParameters_;
  safety::LoadParameterTables loadTables_;
};

}  // namespace controldatabridge
}  // namespace dev
