#pragma once
// motion_control::ComplianceControllerTorque: the controller of the
// torque-commanded modes. Each cycle it feeds the freedrive wrench filters
// and, by kind (the control mode):
//   1 freedrive: the setpoint follows the arm's actual state and the joint
//     torques get the freedrive push and damping (code 27);
//   3 with direct torque enabled: the program's six torques, the setpoint
//     following the actual state (code 29);
//   3 otherwise, joint torque mode: each joint held towards the program's
//     setpoint by a stiffness, a damping and a brake above a speed
//     threshold, clamped to a torque limit (code 28);
// every other kind leaves the setpoint as it came. The safety compliance then
// adds its guard torques (not in constrained freedrive) and, in kinds 1 and
// 3, the torques are clamped to the safety torque limits.
//
// Runs on the control thread; the reset callback is called by the device on
// that thread too. Nothing allocates per cycle.

#include <cstdint>
#include <memory>

#include "driverH5/safety/checks/FreedriveParameters.h"
#include "math/FixedVector.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/IFTResetCallback.h"
#include "vkcontrol/motion_control/SanityLimits.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace configuration {
class IJointConf;
class ILinkConf;
class RobotKinematicModel;
}  // namespace configuration
namespace dev {
class IRobotDevice;
}
namespace runtime {
class IRuntimeEnvironmentServices;
}

namespace motion_control {

class ComplianceControllerTorque;
class IForceControlCompliance;

// The direct-torque request of the direct_torque script function: the six
// joint torques and the mode (1 with friction compensation, 0 without).
class DirectTorqueParameters {
 public:
  explicit DirectTorqueParameters(runtime::IRuntimeEnvironmentServices& environment) : environment_(environment) {}
  virtual ~DirectTorqueParameters() = default;
  DirectTorqueParameters(const DirectTorqueParameters&) = delete;
  DirectTorqueParameters& operator=(const DirectTorqueParameters&) = delete;

  // Stores the torques and the mode, enables direct torque and sets control
  // mode 3.
  virtual void start(const math::Vector6d& torques, std::int32_t mode);
  // When enabled: disables it and sets control mode 0; otherwise nothing.
  virtual void stop();
  virtual bool isEnabled() const { return enabled_; }
  virtual std::int32_t getMode() const { return mode_; }
  virtual const math::Vector6d& getTorques() const { return torques_; }
  // The per-cycle update of the runtime; the request needs none.
  virtual void update() {}

  // Names other components use for the same operations.
  void setTarget(const math::Vector6d& torques, bool frictionCompensation) {
    start(torques, frictionCompensation ? 1 : 0);
  }
  bool isFrictionCompensation() const { return getMode() != 0; }

 private:
  runtime::IRuntimeEnvironmentServices& environment_;
  bool enabled_ = false;
  math::Vector6d torques_;
  std::int32_t mode_ = 1;
};

// The device's way to zero the freedrive wrench filters.
class ResetFTCallback : public IFTResetCallback {
 public:
  explicit ResetFTCallback(ComplianceControllerTorque& owner) : owner_(owner) {}
  void resetFT() override;

 private:
  ComplianceControllerTorque& owner_;
};

// What the freedrive parameters are built from (the parameter block of the
// robot type and the calibrated links).
struct FreedriveParametersSetup {
  FreedriveParameterBlock block;
  double ratedPayload = 1.0;
  math::Vector6d deviationLimits;
  math::Vector6d torqueBounds;
  math::Vector6d filterLimits;
};

// The freedrive tuning values: the damping gains a (at speed scale 1) and b
// (at speed scale 0).
struct FreedriveTuning {
  math::Vector6d a;
  math::Vector6d b;
};

// What the controller is built from; the configurations and the model must
// outlive it.
struct TorqueControllerSetup {
  const configuration::IJointConf& joints;
  const configuration::ILinkConf& links;
  const configuration::RobotKinematicModel& model;
  configuration::WristInertiaFloor wristInertiaFloor;
  FreedriveParametersSetup freedrive;
  FreedriveTuning tuning;
};

// The freedrive step.
class ComplianceFreedrive {
 public:
  ComplianceFreedrive(kinematics::Dynamics& dynamics, ComplianceControllerTorque& owner, const FreedriveTuning& tuning)
      : dynamics_(dynamics), owner_(owner), tuning_(tuning) {}
  void step(dev::IRobotDevice& device, runtime::Setpoint& setpoint, math::Vector6d& torques, double value);

 private:
  kinematics::Dynamics& dynamics_;
  ComplianceControllerTorque& owner_;
  FreedriveTuning tuning_;
};

// The direct-torque step.
class ComplianceDirectTorque {
 public:
  explicit ComplianceDirectTorque(const DirectTorqueParameters& parameters) : parameters_(parameters) {}
  void step(dev::IRobotDevice& device, const runtime::SanityLimits& limits, runtime::Setpoint& setpoint,
            math::Vector6d& torques) const;

 private:
  const DirectTorqueParameters& parameters_;
};

class ComplianceControllerTorque {
 public:
  // The brake gain of joint torque mode above the speed threshold.
  static constexpr double BRAKE_GAIN = 50.0;

  ComplianceControllerTorque(runtime::IRuntimeEnvironmentServices& environment, IForceControlCompliance& compliance,
                             const TorqueControllerSetup& setup);
  ComplianceControllerTorque(const ComplianceControllerTorque&) = delete;
  ComplianceControllerTorque& operator=(const ComplianceControllerTorque&) = delete;

  // The cycle's step: kind the control mode, lockAxesActive whether lock-axes
  // mode is active (kind 2 with it is constrained freedrive), value the speed
  // scale (0 to 1).
  void computeTorques(std::int32_t kind, bool lockAxesActive, dev::IRobotDevice& device,
                      runtime::Setpoint& setpoint, math::Vector6d& torques, double value);

  DirectTorqueParameters& getDirectTorqueParameters() { return directTorqueParameters_; }
  const DirectTorqueParameters& getDirectTorqueParameters() const { return directTorqueParameters_; }
  FreedriveParameters& getFreedriveParameters() { return freedriveParameters_; }
  ResetFTCallback& getResetCallback() { return resetCallback_; }
  const runtime::SanityLimits& getSanityLimits() const { return sanityLimits_; }
  // The change the safety compliance made to the torques in the last cycle
  // that it adjusted them.
  const math::Vector6d& getTorqueAdjustment() const { return torqueAdjustment_; }
  // The last cycle was constrained freedrive: the arm follows the force
  // controller's setpoint and the compliance left the torques as they were.
  bool followsSetpoint() const { return followsSetpoint_; }

  // The runtime environment's default screw-driving control (force and
  // speed limit 0).
  static std::unique_ptr<ScrewDriverControl> createDefaultScrewDriverControl(IScrewDriverEnvironment& environment);

  // Setpoint positions and speeds := the actual ones, the speed change
  // limited per cycle against the device's target speeds.
  void followActualState(dev::IRobotDevice& device, runtime::Setpoint& setpoint) const;

 private:
  void jointTorqueModeStep(dev::IRobotDevice& device, runtime::Setpoint& setpoint, math::Vector6d& torques);

  runtime::IRuntimeEnvironmentServices& environment_;
  FreedriveParameters freedriveParameters_;
  DirectTorqueParameters directTorqueParameters_;
  kinematics::Dynamics dynamics_;
  ComplianceFreedrive freedrive_;
  ComplianceDirectTorque directTorque_;
  IForceControlCompliance* compliance_;
  math::Vector6d torqueAdjustment_;
  runtime::SanityLimits sanityLimits_;
  ResetFTCallback resetCallback_;
  bool followsSetpoint_ = false;
};

}  // namespace motion_control
