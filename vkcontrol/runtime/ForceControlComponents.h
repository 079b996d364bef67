#pragma once
// runtime::ForceControlComponents: the runtime's force control, owned as one
// group: the torque-mode controller (freedrive, joint torque mode, direct
// torque), the force-mode controller (force mode and constrained freedrive),
// the trajectory offsetter with its four offset providers, and the offset
// handler that runs the force-mode controller and the selected offset on the
// cycle's setpoint.
//
// The controllers read the runtime environment every cycle (the active
// device, the kinematic model, the control mode), so the group is built
// after the environment and handed to it with
// RuntimeEnvironment::setForceControl; it is the environment's force-control
// face (IForceControlAccess). The runtime machine builds it and runs its
// two per-cycle stages (the torque controller, then the offset handler).
//
// Runtime thread only, like the environment; nothing allocates per cycle.

#include <cstdint>
#include <memory>

#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerTorque.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/motion_control/force_control/TrajectoryOffsetter.h"
#include "vkcontrol/runtime/IForceControlAccess.h"

namespace configuration {
class IJointConf;
class ILinkConf;
class RobotKinematicModel;
}  // namespace configuration

namespace runtime {

class IForceModePositionOrOrientationException;
class IProgramStateChangeRegistry;
class ISpeedScalingReport;
class RuntimeEnvironment;

// The tuning of the force control for a robot type. The force-mode settings
// are the robot type's compliance gains (filter coefficients, gains and
// gain attenuation); the singularity bound of force mode is the first
// compliance limit; the freedrive wrench limits come from the freedrive
// limits (force and torque triplets: deviation limits, torque bounds,
// filter limits); the rated payload is the model record's value. The
// remaining values (dead bands, damping, constrained-freedrive tuning) are
// the controller's own and the same for every robot type: dead bands 1 N
// and 0.1 N m, damping gains 0.1 at full and 0.3 at zero speed scale, no
// speed or payload reduction of the constrained-freedrive gains.
struct ForceControlTuning {
  motion_control::FreedriveParametersSetup freedrive;
  motion_control::FreedriveTuning freedriveTuning;
  double singularityThreshold = 0.0;
  motion_control::ForceControlSettings forceSettings{};
  motion_control::ConstrainedFreedriveSettings constrainedFreedriveSettings{};
  motion_control::LockAxesLimits lockAxesLimits{};
};

ForceControlTuning forceControlTuningFor(const configuration::ParametersConfig& parameters);

// What the group is built with; everything must outlive it. The three
// runtime views may be null.
struct ForceControlInputs {
  RuntimeEnvironment* environment = nullptr;
  motion_control::IForceControlCompliance* compliance = nullptr;
  const configuration::IJointConf* joints = nullptr;
  const configuration::ILinkConf* links = nullptr;
  const configuration::RobotKinematicModel* model = nullptr;
  configuration::WristInertiaFloor wristInertiaFloor;
  ForceControlTuning tuning;
  IProgramStateChangeRegistry* programStates = nullptr;
  IForceModePositionOrOrientationException* deviationNotifier = nullptr;
  ISpeedScalingReport* speedScalingReport = nullptr;
};

class ForceControlComponents final : public IForceControlAccess {
 public:
  // Throws std::invalid_argument when a required input is missing.
  explicit ForceControlComponents(const ForceControlInputs& inputs);
  ~ForceControlComponents() override;
  ForceControlComponents(const ForceControlComponents&) = delete;
  ForceControlComponents& operator=(const ForceControlComponents&) = delete;

  // ---- IForceControlAccess ------------------------------------------------------
  motion_control::ComplianceControllerForce* getForceController() override { return force_.get(); }
  motion_control::ComplianceControllerTorque* getTorqueController() override { return torque_.get(); }
  motion_control::ForceModeParameters* getForceModeParameters() override;
  motion_control::LockAxesParameters* getLockAxesParameters() override;
  bool isLockAxesActive() override;
  bool isLockAxesBlocking() override;
  bool getDirectTorqueParametersValue() override;
  void setDirectTorqueParametersValue(const math::Vector6d& torques, bool frictionCompensation) override;
  void updateDirectTorqueParameters() override;
  void stopDirectTorque() override;
  std::uint8_t getPausePointFlag() override;
  void setPausePointFlag(std::uint8_t value) override;
  bool isForceModeFlagSet() override;
  void resetForStart(std::int32_t value) override;

  // ---- the path offsets -----------------------------------------------------------
  motion_control::TrajectoryOffsetter& getTrajectoryOffsetter() { return *offsetter_; }
  motion_control::OffsetHandler& getOffsetHandler() { return *offsetHandler_; }

 private:
  std::unique_ptr<motion_control::ComplianceControllerTorque> torque_;
  std::unique_ptr<motion_control::ComplianceControllerForce> force_;
  std::unique_ptr<motion_control::TrajectoryOffsetter> offsetter_;
  std::unique_ptr<motion_control::OffsetHandler> offsetHandler_;
};

}  // namespace runtime
