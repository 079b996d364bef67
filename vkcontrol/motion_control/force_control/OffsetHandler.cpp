/*
 * Reworks the cycle's setpoint in two stages: the force offsetter changes it first, then the
 * selected trajectory offset is computed from the result and replaces the joint speeds. The last
 * offset and its joint speeds are kept between cycles, because a control-mode change subtracts
 * those speeds again and extrapolate continues from the stored pose and velocities. Both uses
 * therefore build on an earlier update with a provider selected.
 */
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"

#include "driverH5/dev/IRobotDevice.h"
#include "math/Svd.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/IForceOffsetter.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace motion_control {

namespace {

// Run states in which the program's time runs scaled.
bool isPausing(std::int32_t runState) { return runState == 0 || runState == 1 || runState == 3 || runState == 4; }

}  // namespace

OffsetHandler::OffsetHandler(const configuration::RobotKinematicModel& model,
                             ITrajectoryOffsetterControl& trajectoryOffsetter, IForceOffsetter& forceOffsetter,
                             runtime::IComputedTarget& computedTarget, runtime::IControlMode* controlModes)
    : lastOffset_{math::Transform3d(), math::Vector6d(), math::Transform3d(), math::Vector6d()},
      model_(model),
      trajectoryOffsetter_(trajectoryOffsetter),
      forceOffsetter_(forceOffsetter),
      computedTarget_(computedTarget),
      controlModes_(controlModes) {
  if (controlModes_ != nullptr) controlModes_->registerSubscriber(this);
}

OffsetHandler::~OffsetHandler() {
  // The registered pointer refers to this object, so it has to be withdrawn here; a non-null
  // control mode object must outlive the handler.
  if (controlModes_ != nullptr) controlModes_->unregisterSubscriber(this);
}

bool OffsetHandler::hasOffset() const { return trajectoryOffsetter_.hasSelectedProvider(); }

void OffsetHandler::update(runtime::Setpoint& setpoint, dev::IRobotDevice& device, bool forceActive,
                           std::int32_t runState, double forceLimit, double speedScale, double timeScale,
                           bool fixedScale) {
  forceOffsetter_.applyForceOffset(forceActive, forceLimit, setpoint, speedScale, fixedScale);
  // Copied after the force stage and before the speeds are overwritten below.
  motionJointSpeed_ = setpoint.speeds;
  if (!trajectoryOffsetter_.hasSelectedProvider()) {
    offsetJointSpeed_ = math::Vector6d();
    // The offsetter's load test differentiates against this speed, so clearing it makes a provider
    // selected later start from zero and not from an old offset.
    trajectoryOffsetter_.setOffsetJointSpeed(math::Vector6d());
    return;
  }
  const kinematics::CalibLinks links = model_.getCalibratedLinks();
  const math::Transform3d tcp = device.getTcp();
  const math::Transform3d pose = kinematics::forwardKinematics(setpoint.positions, tcp, links);
  const math::Vector6d velocity = kinematics::forwardVelocity(setpoint.positions, setpoint.speeds, tcp, links);
  // While force mode runs the reference follows the offset, so the offset
  // does not build up under the force control.
  lastOffset_ = trajectoryOffsetter_.applyOffset(pose, velocity, timeScale, isPausing(runState), forceActive);
  // One inverse, taken at the device's target joints, converts both velocities. If applyOffset
  // throws, this point is not reached: lastOffset_, offsetJointSpeed_ and the setpoint's speeds
  // keep their values.
  const math::Matrix6d inverse =
      math::pseudoInverse(kinematics::jacobian(device.getTargetJointPositions(0), tcp, links), 1e-8);
  offsetJointSpeed_ = inverse * lastOffset_.offsetVelocity;
  setpoint.speeds = inverse * lastOffset_.speed;
  markSource(setpoint, OFFSET_APPLIED_SOURCE);
}

void OffsetHandler::onControlModeChanged() {
  if (trajectoryOffsetter_.hasSelectedProvider()) {
    runtime::Setpoint current = computedTarget_.getSetpoint();
    current.speeds = current.speeds - offsetJointSpeed_;
    markSource(current, CONTROL_MODE_CHANGE_SOURCE);
    computedTarget_.update(current);
    trajectoryOffsetter_.resetReference();
  }
  forceOffsetter_.reset();
}

// lastOffset_ is not cleared, so extrapolate still continues from the last offset afterwards.
void OffsetHandler::clearOffsets() {
  trajectoryOffsetter_.clearProviders();
  forceOffsetter_.clearOffset();
}

runtime::Setpoint OffsetHandler::extrapolate(dev::IRobotDevice& device, std::int32_t code, std::int32_t value,
                                             double factor) {
  const kinematics::CalibLinks links = model_.getCalibratedLinks();
  const math::Transform3d tcp = device.getTcp();
  const math::Q near = device.getTargetJointPositions(0);
  // The offset is multiplied on the right, so it acts in the frame of the pose; swapping the
  // factors would give another target.
  const math::Transform3d target = lastOffset_.pose * lastOffset_.offset;
  // Starts as a failure, so the solution is used just when the solver reports 0.
  std::int32_t status = 1;
  math::Q q = kinematics::inverseKinematics(target, near, tcp, links, status, false, nullptr, nullptr, 1e-10, 1e-10,
                                            15);
  // With an offset velocity of 0.05 m/s, a TCP speed of 0.2 m/s along the same axis and a factor
  // of 0.5, the result is 0.15 m/s; a factor of 0 leaves the offset velocity alone.
  const math::Vector6d velocity = lastOffset_.offsetVelocity + lastOffset_.speed * factor;
  math::Vector6d speeds;
  if (status == 0) {
    speeds = kinematics::inverseVelocity(q, velocity, tcp, links);
  } else {
    // No joint position reaches the offset pose: hold the device's target
    // rather than command an unsolved one.
    q = near;
  }
  runtime::Setpoint record;
  // These positions include the offset, unlike those that update leaves in its setpoint.
  record.positions = q;
  record.speeds = speeds;
  record.index = value;
  record.targetCode = code;
  record.originDetail = {0, OFFSET_EXTRAPOLATED_SOURCE, 0};
  record.modified = true;
  return record;
}

}  // namespace motion_control
