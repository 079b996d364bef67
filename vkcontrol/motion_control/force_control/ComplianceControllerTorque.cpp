/*
 * Turns the control mode into joint torques and a matching setpoint, once per cycle.
 * computeTorques first refreshes the freedrive filters, then lets at most one step write torques
 * and stamp the setpoint with its code, and finally hands both to the compliance. The order
 * matters, since the freedrive step reads the filters and the compliance's parameter set is chosen
 * by the stamped code. What the compliance added is kept in torqueAdjustment_ and goes back into
 * the filters on the next cycle.
 */
#include "vkcontrol/motion_control/force_control/ComplianceControllerTorque.h"

#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"
#include "vkcontrol/motion_control/force_control/ForceControlCompliance.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace motion_control {

namespace {

// x clamped to +-|limit| (a negative limit counts by its size); NaN stays
// NaN, as in math::FixedVector::clamp.
double clampSymmetric(double x, double limit) {
  // A limit of -50 gives l = 50, so x = 80 returns 50 and x = -80 returns -50. Both comparisons
  // are false for a NaN x, which therefore reaches the last return unchanged.
  const double l = std::fabs(limit);
  if (x < -l) return -l;
  if (x > l) return l;
  return x;
}

}  // namespace

// ---- direct torque -------------------------------------------------------------------

void DirectTorqueParameters::start(const math::Vector6d& torques, std::int32_t mode) {
  // The request is complete before the mode changes. With enabled_ still false, mode 3 would make
  // computeTorques run the joint torque mode step instead of direct torque.
  torques_ = torques;
  mode_ = mode;
  enabled_ = true;
  environment_.setControlMode(runtime::control_mode::JOINT_TORQUE);
}

void DirectTorqueParameters::stop() {
  // Without this guard a stop with no direct torque running would force position mode over
  // whatever mode is set, such as freedrive.
  if (!enabled_) return;
  enabled_ = false;
  environment_.setControlMode(runtime::control_mode::POSITION);
}

// Acts on the same filter object that computeTorques updates, so the next cycle continues from the
// zeroed state.
void ResetFTCallback::resetFT() { owner_.getFreedriveParameters().zeroFilters(); }

void ComplianceDirectTorque::step(dev::IRobotDevice& device, const runtime::SanityLimits& limits,
                                  runtime::Setpoint& setpoint, math::Vector6d& torques) const {
  // Assigned, not added: the requested torques replace what the caller passed in, whereas the
  // freedrive step adds to it.
  torques = parameters_.getTorques();
  setpoint.positions = device.getActualJointPositions();
  setpoint.speeds = device.getActualJointSpeeds();
  limitStepUniformly(limits, setpoint, device.getTargetJointSpeeds(0));
}

// ---- freedrive -----------------------------------------------------------------------

void ComplianceFreedrive::step(dev::IRobotDevice& device, runtime::Setpoint& setpoint, math::Vector6d& torques,
                               double value) {
  // The speed scale as a weight in [0, 1]; NaN counts as 0.
  const double w = value > 0.0 ? std::fmin(value, 1.0) : 0.0;
  // Moving the setpoint to the arm's own state leaves no position error that would pull the arm
  // back while it is being guided.
  owner_.followActualState(device, setpoint);
  const math::Q q = device.getActualJointPositions();
  const math::Vector6d qd = device.getActualJointSpeeds();
  const math::Vector6d g = dynamics_.gravityTorques(q, device.getPayload());
  const math::Vector6d p = owner_.getFreedriveParameters().getFirstVector();
  // Blends the two gains linearly: at w = 0.25 the gain is 0.25 a + 0.75 b.
  const math::Vector6d gain = tuning_.a * w + tuning_.b * (1.0 - w);
  // The damping term is zero at rest and grows with joint speed and gravity torque. The push p
  // fades with w, so at speed scale 0 damping with gain b is all that is added.
  torques += gain * (-(g * qd)) + p * w;
}

// ---- the controller ------------------------------------------------------------------

ComplianceControllerTorque::ComplianceControllerTorque(runtime::IRuntimeEnvironmentServices& environment,
                                                       IForceControlCompliance& compliance,
                                                       const TorqueControllerSetup& setup)
    : environment_(environment),
      freedriveParameters_(setup.freedrive.block, setup.freedrive.ratedPayload, setup.freedrive.deviationLimits,
                           setup.freedrive.torqueBounds, setup.freedrive.filterLimits,
                           setup.model.getCalibratedLinks()),
      directTorqueParameters_(environment),
      dynamics_(setup.joints, setup.links, setup.model, setup.wristInertiaFloor,
                setup.joints.getJointAccelerationLimits()),
      freedrive_(dynamics_, *this, setup.tuning),
      directTorque_(directTorqueParameters_),
      compliance_(&compliance),
      sanityLimits_(setup.joints, forceControlPeriod(), runtime::FORCE_LIMIT_FACTOR, runtime::FORCE_STEP_MARGIN,
                    runtime::FORCE_ACCELERATION_FACTOR),
      resetCallback_(*this) {}

std::unique_ptr<ScrewDriverControl> ComplianceControllerTorque::createDefaultScrewDriverControl(
    IScrewDriverEnvironment& environment) {
  return std::make_unique<ScrewDriverControl>(0.0, 0.0, environment);
}

void ComplianceControllerTorque::followActualState(dev::IRobotDevice& device, runtime::Setpoint& setpoint) const {
  setpoint.positions = device.getActualJointPositions();
  setpoint.speeds = device.getActualJointSpeeds();
  // Has to come last, because it limits the setpoint just filled; filling it afterwards would
  // discard the limited values.
  limitStepUniformly(sanityLimits_, setpoint, device.getTargetJointSpeeds(0));
}

void ComplianceControllerTorque::jointTorqueModeStep(dev::IRobotDevice& device, runtime::Setpoint& setpoint,
                                                     math::Vector6d& torques) {
  const math::Q actual = device.getActualJointPositions();
  const math::Vector6d qd = device.getActualJointSpeeds();
  // The error needs the setpoint as the program gave it, so it is taken before followActualState
  // overwrites the positions at the end of this method.
  const math::Vector6d e = (setpoint.positions - actual).toVector();
  const math::Vector6d limits = environment_.getJointTorqueLimits();
  const math::Vector6d thresholds = environment_.getJointTorqueSpeedThresholds();
  const math::Vector6d stiffness = environment_.getJointTorqueStiffness();
  const math::Vector6d damping = environment_.getJointTorqueDamping();
  for (unsigned i = 0; i < 6; ++i) {
    // Zero up to the threshold, then the overshoot. With threshold 2 and speed -2.5 the excess is
    // 0.5 and brake is -25; subtracting it below adds +25, against the motion.
    const double excess = std::fmax(std::fabs(qd[i]) - thresholds[i], 0.0);
    const double brake = std::copysign(BRAKE_GAIN * excess, qd[i]);
    const double tau = stiffness[i] * e[i] - damping[i] * qd[i] - brake;
    // The clamp covers the whole sum, so the brake cannot push a joint beyond its limit either.
    torques[i] = clampSymmetric(tau, limits[i]);
  }
  followActualState(device, setpoint);
}

void ComplianceControllerTorque::computeTorques(std::int32_t kind, bool lockAxesActive, dev::IRobotDevice& device,
                                                runtime::Setpoint& setpoint, math::Vector6d& torques, double value) {
  // Lock-axes mode counts only together with force mode; in other kinds the flag has no effect
  // here.
  const bool constrainedFreedrive = kind == runtime::control_mode::FORCE && lockAxesActive;

  FreedriveSample sample;
  sample.wrench = device.getToolSensorWrench();
  sample.jointPositions = device.getActualJointPositions();
  sample.jointTorques = device.getJointTorques();
  sample.jointSpeeds = device.getActualJointSpeeds();
  sample.payloadMass = device.getPayloadMass();
  // This is the adjustment from an earlier cycle, since the current one is computed further down.
  // Constrained freedrive does not refresh it, so the last value stays in use there.
  sample.controlChange = torqueAdjustment_;
  sample.modeTwoFlag = constrainedFreedrive;
  // Runs in every kind, so the filters are current when freedrive starts, and before the freedrive
  // step, which reads their output.
  freedriveParameters_.updateState(kind, sample);

  if (kind == runtime::control_mode::FREEDRIVE) {
    freedrive_.step(device, setpoint, torques, value);
    markSetpoint(setpoint, FREEDRIVE_CODE);
  } else if (kind == runtime::control_mode::JOINT_TORQUE && directTorqueParameters_.isEnabled()) {
    directTorque_.step(device, sanityLimits_, setpoint, torques);
    markSetpoint(setpoint, DIRECT_TORQUE_CODE);
  } else if (kind == runtime::control_mode::JOINT_TORQUE) {
    jointTorqueModeStep(device, setpoint, torques);
    markSetpoint(setpoint, JOINT_TORQUE_MODE_CODE);
  }

  // Read only after the step has marked the setpoint. In kinds without a step it is the code the
  // setpoint arrived with.
  const bool firstSet = safety::ComplianceH5::usesFirstParameterSet(setpoint.targetCode);
  if (!constrainedFreedrive) {
    // The compliance changes torques in place, so a copy is needed to find its share: 10 before
    // and 12 after stores 2.
    const math::Vector6d before = torques;
    compliance_->adjustJointTorques(device, kind, torques, firstSet);
    torqueAdjustment_ = torques - before;
  }
  // Clamping after the adjustment bounds the guard torques too. torqueAdjustment_ was stored
  // earlier and so holds the change before this clamp. setpoint.speeds already carries the value
  // the step wrote.
  if (kind != runtime::control_mode::POSITION && kind != runtime::control_mode::FORCE) {
    const math::Vector6d limits =
        compliance_->getJointTorqueLimits(device.getActualJointPositions(), setpoint.speeds, device.getActualJointSpeeds());
    for (unsigned i = 0; i < 6; ++i) torques[i] = clampSymmetric(torques[i], limits[i]);
  }
  followsSetpoint_ = constrainedFreedrive;
}

}  // namespace motion_control
