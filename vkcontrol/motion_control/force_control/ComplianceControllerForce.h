#pragma once
// motion_control::ComplianceControllerForce: force mode and constrained
// freedrive. While active it replaces the positions and speeds of the
// cycle's setpoint: along the compliant axes of a force frame the tool moves
// with a velocity that integrates the force error (admittance control), along
// the other axes it follows the program's trajectory, and the new TCP pose is
// solved back to joints by numerical inverse kinematics. It guards the motion
// against singularities, deviations along the non-compliant axes, joint
// speeds and the safety limits; every refusal is a script error that leaves
// the step.
//
// Constrained freedrive is the same step with lock-axes mode active: the
// lock-axes parameters give the frame and the free axes, and the lock-axes
// compliance the measured wrench, the gains' singularity factor, the speed
// limits and the drift check.
//
// One controller exists for the whole run, owned by the runtime
// environment. Runs on the control thread only; no locks, and nothing
// allocates per cycle but the exceptions.

#include <cstdint>

#include "driverH5/safety/checks/FreedriveParameters.h"
#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"
#include "vkcontrol/motion_control/IForceOffsetter.h"
#include "vkcontrol/motion_control/force_control/ComplianceLaf.h"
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
class IForceModePositionOrOrientationException;
class IProgramStateChangeRegistry;
class IRuntimeEnvironmentServices;
class ISpeedScalingReport;
}  // namespace runtime

namespace motion_control {

class IForceControlCompliance;

// Force-mode types of the force-mode parameters.
constexpr std::int32_t FORCE_MODE_POINT = 1;
constexpr std::int32_t FORCE_MODE_FRAME = 2;
constexpr std::int32_t FORCE_MODE_MOTION = 3;

// What the controller is built from; the configurations, the model and the
// optional runtime views must outlive it.
struct ForceControllerSetup {
  const configuration::IJointConf& joints;
  const configuration::ILinkConf& links;
  const configuration::RobotKinematicModel& model;
  configuration::WristInertiaFloor wristInertiaFloor;
  // The lower bound of det(J J^T) in force mode.
  double singularityThreshold = 0.0;
  ForceControlSettings forceSettings{};
  ConstrainedFreedriveSettings freedriveSettings{};
  LockAxesLimits lockAxesLimits{};
  // The lock-axes banks switch with these program-state changes (none: bank
  // 0 until selected).
  runtime::IProgramStateChangeRegistry* programStates = nullptr;
  // Told before a maximum-deviation error leaves the step.
  runtime::IForceModePositionOrOrientationException* deviationNotifier = nullptr;
  // Receives the force-mode speed scaling of every cycle.
  runtime::ISpeedScalingReport* speedScalingReport = nullptr;
};

// The feed-forward velocity of the non-compliant axes and the force-control
// velocity of the compliant ones, base frame.
struct ForceModeVelocities {
  math::Vector6d feedForward;
  math::Vector6d forceControl;
};

// The scales of the force-control and of the feed-forward velocity.
struct ForceModeScales {
  double forceControl = 1.0;
  double feedForward = 1.0;
};

// The state and the per-cycle computation of the controller.
class ForceModeCore {
 public:
  // A motion direction needs this TCP speed, m/s.
  static constexpr double MOTION_FRAME_SPEED = 0.001;
  // Type 1 refuses a point closer than this to the TCP, m.
  static constexpr double POINT_LIMIT = 0.01;
  // The target force is held this far below the force limit, N.
  static constexpr double FORCE_LIMIT_MARGIN = 10.0;
  // The reason code of force mode in the speed-scaling report.
  static constexpr std::int32_t FORCE_MODE_REASON = 61;

  ForceModeCore(kinematics::Dynamics& dynamics, IForceControlCompliance& compliance, ForceModeParameters& parameters, LockAxesParameters& lockAxes,
                ComplianceLaf& laf, const ForceControllerSetup& setup);

  // Reads the cycle's calibrated links, the TCP and the target positions
  // (kind 0) that the other operations use; step does it first.
  void prepare(dev::IRobotDevice& device);
  // Steps 2 to 10 of the cycle: the setpoint's positions and speeds (and
  // possibly its accelerations) are replaced.
  void step(dev::IRobotDevice& device, double forceLimit, runtime::Setpoint& setpoint, double speedScale,
            bool fixedScale);
  // The force frame for the actual TCP pose and the scaled nominal TCP
  // velocity of the trajectory; may set frameUndefined.
  math::Transform3d computeForceFrame(const math::Transform3d& actualTcp, const math::Vector6d& nominalVelocity,
                                      bool& frameUndefined);
  // The admittance law in the force frame F.
  ForceModeVelocities computeVelocities(dev::IRobotDevice& device, double forceLimit,
                                        const math::Vector6d& trajectoryVelocity, const math::Transform3d& forceFrame,
                                        bool frameUndefined);

  void reset();
  void clearDeviation();
  bool isConstrained() const;

  // The accelerations of the last cycle's setpoint.
  void rememberAccelerations(const math::Vector6d& accelerations) { previousAcceleration_ = accelerations; }

  const math::Vector6d& getVelocityState() const { return velocityState_; }
  const math::Vector6d& getForceErrorState() const { return forceErrorState_; }
  const math::Vector6d& getPreviousAcceleration() const { return previousAcceleration_; }
  double getFallbackScale() const { return fallbackScale_; }
  bool isFrameDefined() const { return frameDefined_ != 0; }
  // The motion-frame flag as the pause point saves and restores it.
  std::uint8_t& frameDefinedFlag() { return frameDefined_; }
  const ForceModeScales& getLastScales() const { return lastScales_; }
  void setVelocityState(const math::Vector6d& v) { velocityState_ = v; }
  void setForceErrorState(const math::Vector6d& e) { forceErrorState_ = e; }

 private:
  ForceModeScales computeScales(dev::IRobotDevice& device, const math::Matrix6d& targetJacobian,
                                const math::Vector6d& forceControlVelocity, const runtime::Setpoint& setpoint,
                                double speedScale, bool fixedScale, bool constrained);
  void report(double scale, int count);
  void checkMaximumDeviation(const math::Q& targetPositions, const math::Transform3d& actualTcp,
                             const math::Rotation3d& frameRotation, const bool (&selected)[6]);
  void slowDownAtDeviation(dev::IRobotDevice& device, const math::Transform3d& actualTcp,
                           const math::Rotation3d& frameRotation, const bool (&selected)[6], math::Vector6d& u);
  void solveAndWrite(dev::IRobotDevice& device, const math::Transform3d& pose, const math::Q& targetPositions,
                     runtime::Setpoint& setpoint, bool constrained);

  kinematics::Dynamics& dynamics_;
  const configuration::RobotKinematicModel& model_;
  math::Vector6d maxJointSpeeds_;
  math::Vector6d maxJointAccelerations_;
  double singularityThreshold_;
  IForceControlCompliance& compliance_;
  runtime::ISpeedScalingReport* speedScalingReport_;
  ForceModeParameters* parameters_;
  LockAxesParameters* lockAxes_;
  ComplianceLaf* laf_;
  std::uint8_t frameDefined_ = 0;
  math::Vector6d velocityState_;
  math::Vector6d forceErrorState_;
  math::Vector6d previousAcceleration_;
  double fallbackScale_ = 1.0;
  runtime::IForceModePositionOrOrientationException* deviationNotifier_;
  // Read once per step.
  kinematics::CalibLinks links_;
  math::Transform3d tcp_;
  math::Q targetPositions_;
  ForceModeScales lastScales_;
};

class ComplianceControllerForce : public IForceOffsetter {
 public:
  // freedrive: the torque-mode controller's freedrive parameters, which the
  // lock-axes compliance reads.
  ComplianceControllerForce(runtime::IRuntimeEnvironmentServices& environment, IForceControlCompliance& compliance,
                            FreedriveParameters& freedrive, const ForceControllerSetup& setup);
  ~ComplianceControllerForce() override = default;
  ComplianceControllerForce(const ComplianceControllerForce&) = delete;
  ComplianceControllerForce& operator=(const ComplianceControllerForce&) = delete;

  // ---- IForceOffsetter ----------------------------------------------------------
  void applyForceOffset(bool active, double forceLimit, runtime::Setpoint& setpoint, double speedScale,
                        bool fixedScale) override;
  void clearOffset() override {}
  // The velocity and force-error states and the motion-frame flag are
  // cleared (the previous accelerations and the fallback scale stay); the
  // singularity factors of constrained freedrive become 1.
  void reset() override;

  ForceModeParameters& getForceModeParameters() { return forceModeParameters_; }
  const ForceModeParameters& getForceModeParameters() const { return forceModeParameters_; }
  LockAxesParameters& getLockAxesParameters() { return lockAxesParameters_; }
  const LockAxesParameters& getLockAxesParameters() const { return lockAxesParameters_; }
  std::int32_t getSingularityWarningLevel() const { return laf_.getSingularityWarningLevel(); }
  std::int32_t getNearSingularities() const { return laf_.getNearSingularities(); }
  // Called when the freedrive request rises or falls.
  void resetSingularityRamps() { laf_.resetSingularityRamps(); }
  // The force-mode deviation error is over.
  void clearDeviation() { core_.clearDeviation(); }

  // The byte the pause point saves and restores and that leaving a special
  // control mode clears: the motion-frame flag of force-mode type 3, so that
  // a resumed motion keeps the frame it had.
  std::uint8_t& pausePointFlag() { return core_.frameDefinedFlag(); }
  // The last cycle ran force mode (active, not constrained freedrive).
  bool isForceModeActive() const { return forceModeActive_; }

  ComplianceLaf& getLockAxesCompliance() { return laf_; }
  ForceModeCore& getCore() { return core_; }
  const ForceModeCore& getCore() const { return core_; }

  // Names other components use for the same operations.
  std::int32_t getFreedriveStatus() const { return getSingularityWarningLevel(); }
  std::int32_t getSingularitySeverity() const { return getSingularityWarningLevel(); }
  std::int32_t getSingularityType() const { return getNearSingularities(); }
  void resetForceController() { reset(); }

 private:
  runtime::IRuntimeEnvironmentServices& environment_;
  ForceModeParameters forceModeParameters_;
  LockAxesParameters lockAxesParameters_;
  kinematics::Dynamics dynamics_;
  ComplianceLaf laf_;
  ForceModeCore core_;
  bool forceModeActive_ = false;
};

}  // namespace motion_control
