/*
 * Computes one cycle of force control: it turns a measured wrench and the program's trajectory
 * into a joint setpoint. The controller's applyForceOffset runs the core's step, which reads the
 * device, picks a force frame, derives a feed-forward and a force-control velocity, scales both,
 * and solves the advanced TCP pose back to joints. Filter states for velocity and wrench error
 * carry over between cycles, so reset must run before an unrelated motion begins. The incoming
 * setpoint keeps the trajectory's values until solveAndWrite replaces them at the very end, so an
 * exception leaves it unchanged. The lock-axes mode switches most stages between force mode and
 * constrained freedrive.
 */
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"

#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Svd.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"
#include "vkcontrol/motion_control/force_control/ForceControlCompliance.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"
// The runtime machine's views need the program's complete type.
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"

namespace motion_control {

namespace {

using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;

// These names go into the script errors thrown by solveAndWrite, so the user sees which function
// failed.
constexpr const char* kConstrainedFunction = "Constrained Freedrive";
constexpr const char* kForceModeFunction = "force_mode";
// Velocity dead bands of constrained freedrive, m/s and rad/s.
constexpr double kLinearVelocityDeadBand = 0.025;
constexpr double kAngularVelocityDeadBand = 0.05;
// The report's scale while the force-control motion is refused.
constexpr double kRefusedScale = 0.001;
// Constrained freedrive near a joint limit runs this many times slower.
constexpr double kSlowDownDivisor = 50.0;

// Right-handed rotation about z, filled row by row: an angle of pi/2 turns the x axis onto y.
Rotation3d rotationZ(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return Rotation3d(c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0);
}

// Right-handed rotation about x: an angle of pi/2 turns the y axis onto z.
Rotation3d rotationX(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return Rotation3d(1.0, 0.0, 0.0, 0.0, c, -s, 0.0, s, c);
}

// Column c is the frame's axis c expressed in the parent frame, which is how the motion frame gets
// the task frame's x and z axes.
Vector3d column(const Rotation3d& r, unsigned c) { return Vector3d(r(0, c), r(1, c), r(2, c)); }

// acos with its argument held in [-1, 1] against rounding.
double safeAcos(double x) { return std::acos(std::fmax(-1.0, std::fmin(1.0, x))); }

}  // namespace

// ---- the core ------------------------------------------------------------------------

ForceModeCore::ForceModeCore(kinematics::Dynamics& dynamics, IForceControlCompliance& compliance,
                             ForceModeParameters& parameters, LockAxesParameters& lockAxes, ComplianceLaf& laf,
                             const ForceControllerSetup& setup)
    : dynamics_(dynamics),
      model_(setup.model),
      maxJointAccelerations_(setup.joints.getJointAccelerationLimits()),
      singularityThreshold_(setup.singularityThreshold),
      compliance_(compliance),
      speedScalingReport_(setup.speedScalingReport),
      parameters_(&parameters),
      lockAxes_(&lockAxes),
      laf_(&laf),
      deviationNotifier_(setup.deviationNotifier) {
  // The speed limits are copied here, so a later change in the joint configuration does not reach
  // solveAndWrite.
  for (int i = 0; i < 6; ++i) maxJointSpeeds_[i] = setup.joints.getJoint(i)->v_max;
}

// Asked afresh from the lock-axes parameters on each call and not stored here, so the mode must
// not change in the middle of a step: the frame, the velocities and the scales would otherwise
// follow different modes.
bool ForceModeCore::isConstrained() const { return lockAxes_->isActive(); }

// The velocity state is added directly to the commanded velocity, so a leftover value would set
// the tool moving in the first cycle of the next motion. Clearing the frame flag makes a motion
// frame wait for a new direction.
void ForceModeCore::reset() {
  velocityState_ = Vector6d();
  forceErrorState_ = Vector6d();
  frameDefined_ = 0;
}

// Lifts the suppression that checkMaximumDeviation sets just before it throws. Neither reset nor a
// later step lifts it, so it holds until this is called.
void ForceModeCore::clearDeviation() {
  if (deviationNotifier_ != nullptr) deviationNotifier_->setSuppressDeviationStop(false);
}

// Sends the same result count times. A missing receiver makes this a no-op, so callers need no
// check of their own. computeScales sends two reports in an ordinary cycle and four in a refused
// one.
void ForceModeCore::report(double scale, int count) {
  if (speedScalingReport_ == nullptr) return;
  const safety::ComplianceResult result(scale, FORCE_MODE_REASON);
  for (int i = 0; i < count; ++i) speedScalingReport_->report(result);
}

// These three values are fixed for the whole cycle so that the Jacobians, the deviation check and
// the inverse kinematics agree with each other. The target positions are also the start of the
// numerical solution and the base from which the new joint speeds are measured.
void ForceModeCore::prepare(dev::IRobotDevice& device) {
  links_ = model_.getCalibratedLinks();
  tcp_ = device.getTcp();
  targetPositions_ = device.getTargetJointPositions(0);
}

// The order matters: the velocities need the frame, the scales need the unscaled force-control
// velocity, and the setpoint is written last because earlier stages still read its trajectory
// speeds. If a late stage throws, the setpoint is untouched but the filter states have already
// advanced.
void ForceModeCore::step(dev::IRobotDevice& device, double forceLimit, runtime::Setpoint& setpoint,
                         double speedScale, bool fixedScale) {
  const bool constrained = isConstrained();
  const double dt = forceControlPeriod();
  prepare(device);

  // Must come before computeVelocities, which reads sigma from the same object for the damping and
  // the gains.
  laf_->updateSingularityFactors(targetPositions_);

  // The trajectory's velocities: nominal (scaled, at the device's target)
  // for the motion frame, and at the setpoint for the feed-forward part.
  const math::Matrix6d targetJacobian = kinematics::jacobian(targetPositions_, tcp_, links_);
  const math::Matrix6d setpointJacobian = kinematics::jacobian(setpoint.positions, tcp_, links_);
  // This scale is read before computeScales records this cycle's results. It affects just the
  // nominal velocity that chooses the motion frame; the feed-forward part is scaled separately.
  const double timeScale = compliance_.getCurrentResult().getScale();
  const Vector6d nominalVelocity = (targetJacobian * setpoint.speeds) * timeScale;
  const Vector6d trajectoryVelocity = setpointJacobian * setpoint.speeds;

  bool frameUndefined = false;
  const Transform3d frame = computeForceFrame(Transform3d(device.getActualTcpPose()), nominalVelocity, frameUndefined);
  const ForceModeVelocities velocities =
      computeVelocities(device, forceLimit, trajectoryVelocity, frame, frameUndefined);
  lastScales_ = computeScales(device, targetJacobian, velocities.forceControl, setpoint, speedScale, fixedScale,
                              constrained);
  // The two parts are scaled independently, so force control can be refused while the trajectory
  // goes on.
  Vector6d v = velocities.forceControl * lastScales_.forceControl + velocities.feedForward * lastScales_.feedForward;

  const Vector6d targetPose = device.getTargetTcpPose(0);
  if (constrained) {
    // The safety planes may shorten the step; the velocity then is the one
    // that reaches the allowed pose in one cycle.
    const Transform3d expected = safety::ComplianceH5::advancedPose(targetPose, v * dt);
    const LockAxesParameters::AxisFlags& free = lockAxes_->getFreeAxes();
    // Just the three translational flags are handed over, although the parameters hold six axes.
    const std::array<double, 3> freeFlags{free[0] ? 1.0 : 0.0, free[1] ? 1.0 : 0.0, free[2] ? 1.0 : 0.0};
    const Transform3d allowed = compliance_.limitCartesianStep(device, v * dt, freeFlags);
    // Differences within the tolerance leave v as it was, so rounding does not feed back into the
    // velocity. Otherwise v is rebuilt as allowed pose minus target pose, divided by dt, and the
    // advance below lands on the allowed pose.
    if (!allowed.isClose(expected, 1e-6)) {
      const Transform3d target(targetPose);
      v.setTranslation((allowed.translation - target.translation) / dt);
      v.setRotation(rotationVectorOf(allowed.rotation * target.rotation.transpose()) / dt);
    }
  }
  // The step starts from the target pose, not the measured one, so a tracking error does not enter
  // the commanded pose directly.
  const Transform3d next = safety::ComplianceH5::advancedPose(targetPose, v * dt);
  solveAndWrite(device, next, targetPositions_, setpoint, constrained);
}

// Gives the frame whose axes are declared compliant or not. Lock-axes mode overrides the
// force-mode type; otherwise the type decides how the task frame is used.
Transform3d ForceModeCore::computeForceFrame(const Transform3d& actualTcp, const Vector6d& nominalVelocity,
                                             bool& frameUndefined) {
  if (isConstrained()) {
    return lockAxes_->getUseActualTcp() ? actualTcp : Transform3d(lockAxes_->getFrame());
  }
  const Transform3d task(parameters_->getTaskFrame());
  switch (parameters_->getType()) {
    case FORCE_MODE_FRAME:
      return task;
    case FORCE_MODE_POINT: {
      const Vector3d u = task.translation - actualTcp.translation;
      const double length = u.norm();
      // A NaN distance is too close as well.
      if (!(length >= POINT_LIMIT)) throw runtime_exception::forceModeTooCloseToPointException();
      // The y axis of the frame points from the TCP to the point.
      const Vector3d h = actualTcp.rotation.transpose() * (u / length);
      const double d = std::sqrt(h[0] * h[0] + h[1] * h[1]);
      double alpha = safeAcos(d / h.norm());
      if (h[2] <= 0.0) alpha = -alpha;
      // With the point straight along the TCP's z axis the projection has no direction and h[1] /
      // d would be ill-defined, so a fixed angle is used. Alpha is then close to plus or minus
      // pi/2 and alone aligns the axis.
      double beta = -M_PI / 2.0;
      if (d >= 1e-6) {
        beta = safeAcos(h[1] / d);
        if (h[0] > 0.0) beta = -beta;
      }
      return Transform3d(actualTcp.rotation * rotationZ(beta) * rotationX(alpha), task.translation);
    }
    case FORCE_MODE_MOTION: {
      const Vector3d v = nominalVelocity.getTranslation();
      const double speed = v.norm();
      if (!(speed >= MOTION_FRAME_SPEED)) {
        // The flag goes up just while no direction has been found since frameDefined_ was last
        // cleared; computeVelocities then treats no axis as compliant. Once a direction was found,
        // a slow cycle gets the task frame with its compliant axes kept.
        if (frameDefined_ == 0) frameUndefined = true;
        return task;
      }
      // The motion direction in the task frame's x-y plane; a direction
      // along the task frame's z axis keeps the task frame's x axis.
      const Vector3d z = column(task.rotation, 2);
      Vector3d x = v / speed;
      x = x - z * x.dot(z);
      x.normalize();
      const Vector3d x0 = column(task.rotation, 0);
      // Signed angle about the task frame's z axis from its x axis to the motion direction. With
      // an identity task frame and motion along y, the sine part is 1 and the cosine part 0,
      // giving pi/2.
      const double gamma = std::atan2(math::cross(x0, x).dot(z), x0.dot(x));
      frameDefined_ = 1;
      return Transform3d(task.rotation * rotationZ(gamma), task.translation);
    }
    default:
      utility::log(utility::LOG_ERROR, "FM_TYPE undefined");
      throw runtime_exception::invalidArgumentValueException("FM_TYPE", "type", "Undefined");
  }
}

// Compares where the target joints put the TCP with where it really is, in force-frame axes. For a
// non-compliant axis the limit is a permitted deviation: with 0.05 m, an error of 0.06 m throws.
// Positions are tested first, so they decide the error if both are exceeded.
void ForceModeCore::checkMaximumDeviation(const math::Q& targetPositions, const Transform3d& actualTcp,
                                          const Rotation3d& frameRotation, const bool (&selected)[6]) {
  Vector6d limits = parameters_->getLimits();
  for (double& l : limits) {
    // A negative limit counts as zero here, so the smallest deviation on that axis fails, whereas
    // computeVelocities uses the magnitude of the limit for a compliant axis.
    if (l < 0.0) l = 0.0;
  }
  const Transform3d target = kinematics::forwardKinematics(targetPositions, tcp_, links_);
  const Rotation3d rt = frameRotation.transpose();
  const Vector3d position = rt * (target.translation - actualTcp.translation);
  for (unsigned i = 0; i < 3; ++i) {
    // A NaN deviation or limit fails.
    if (!selected[i] && !(std::fabs(position[i]) <= limits[i])) {
      // The notification has to precede the throw, since nothing after it in this step runs.
      if (deviationNotifier_ != nullptr) deviationNotifier_->setSuppressDeviationStop(true);
      throw runtime_exception::forceModeMaxPositionErrorException();
    }
  }
  const Vector3d orientation = rt * rotationVectorOf(target.rotation * actualTcp.rotation.transpose());
  for (unsigned i = 0; i < 3; ++i) {
    if (!selected[3 + i] && !(std::fabs(orientation[i]) <= limits[3 + i])) {
      if (deviationNotifier_ != nullptr) deviationNotifier_->setSuppressDeviationStop(true);
      throw runtime_exception::forceModeMaxOrientationErrorException();
    }
  }
}

// Reduces the velocity on compliant axes where it points the same way as the offset between the
// corrected joint pose and the measured TCP; motion the other way is left alone.
void ForceModeCore::slowDownAtDeviation(dev::IRobotDevice& device, const Transform3d& actualTcp,
                                        const Rotation3d& frameRotation, const bool (&selected)[6], Vector6d& u) {
  const math::Q corrected = device.getActualJointPositions() + dev::extensionOf(device).getJointCorrection();
  const Transform3d reached = kinematics::forwardKinematics(corrected, tcp_, links_);
  const Rotation3d rt = frameRotation.transpose();
  Vector6d d;
  d.setTranslation(rt * (reached.translation - actualTcp.translation));
  d.setRotation(rt * rotationVectorOf(reached.rotation * actualTcp.rotation.transpose()));
  for (unsigned i = 0; i < 6; ++i) {
    if (!selected[i] || !(u[i] * d[i] > 0.0)) continue;
    const double length = i < 3 ? parameters_->getLinearDeadband() : parameters_->getAngularDeadband();
    // With a length of 0.1, an offset of 0.05 gives f = 0.5 and halves the velocity. An offset of
    // 0.2 gives f = -1, and the velocity becomes -0.5 times its value, away from the offset.
    const double f = 1.0 - std::fabs(d[i]) / length;
    // Beyond the slow-down length the motion is pushed back at half rate.
    u[i] = f >= 0.0 ? f * u[i] : 0.5 * f * u[i];
  }
}

// The admittance law: the commanded velocity is the gained force error plus the filtered measured
// velocity. Feeding the measured velocity back makes the force error accumulate into motion from
// cycle to cycle, while the damping bleeds it off. The filter states are updated here, so one call
// per cycle is assumed.
ForceModeVelocities ForceModeCore::computeVelocities(dev::IRobotDevice& device, double forceLimit,
                                                     const Vector6d& trajectoryVelocity, const Transform3d& forceFrame,
                                                     bool frameUndefined) {
  const bool constrained = isConstrained();
  const Rotation3d& r = forceFrame.rotation;
  const Rotation3d rt = r.transpose();
  const math::Q actual = device.getActualJointPositions();
  const Vector6d actualPose = device.getActualTcpPose();
  const Transform3d actualTcp(actualPose);

  // 1. Singularity (a NaN measure is one as well).
  if (!constrained) {
    const double manipulability = kinematics::jacobianGramDeterminant(actual, tcp_, links_);
    if (!(manipulability >= singularityThreshold_)) throw runtime_exception::forceModeSingularityException();
  }

  // 2. The compliant axes.
  bool selected[6] = {false, false, false, false, false, false};
  // With an undefined frame all flags stay false: the whole trajectory is fed forward, the
  // force-control velocity is zero, and in force mode the deviation check covers all six axes.
  if (!frameUndefined) {
    if (constrained) {
      const LockAxesParameters::AxisFlags& free = lockAxes_->getFreeAxes();
      for (unsigned i = 0; i < 6; ++i) selected[i] = free[i];
    } else {
      const std::array<std::uint8_t, 6>& selection = parameters_->getSelection();
      for (unsigned i = 0; i < 6; ++i) selected[i] = selection[i] != 0;
    }
  }

  // 3. Deviation along the axes that are not compliant.
  if (constrained) {
    laf_->checkDeviation(device.getTargetTcpPose(0) - actualPose, r);
  } else {
    checkMaximumDeviation(targetPositions_, actualTcp, r, selected);
  }

  // 4. The trajectory on the non-compliant axes.
  Vector6d inFrame = rotateTwist(rt, trajectoryVelocity);
  for (unsigned i = 0; i < 6; ++i) {
    if (selected[i]) inFrame[i] = 0.0;
  }
  ForceModeVelocities out;
  out.feedForward = rotateTwist(r, inFrame);

  // 5-7. The filtered, damped measured TCP velocity.
  const Vector6d measuredSpeeds =
      constrained ? dev::extensionOf(device).getSecondaryJointSpeeds() : device.getActualJointSpeeds();
  const Vector6d measured = kinematics::forwardVelocity(actual, measuredSpeeds, tcp_, links_);
  const double cv = parameters_->getSettingB();
  // First-order low-pass filter: a coefficient of 1 takes the measurement unfiltered, and smaller
  // values hold on to more of the past.
  velocityState_ = measured * cv + velocityState_ * (1.0 - cv);
  // In constrained freedrive the damping grows as sigma falls: 0.005 at sigma 1 and 0.055 at sigma
  // 0, so the tool loses its speed faster near a singularity.
  const double damping = constrained ? 0.005 * (1.0 + 10.0 * (1.0 - laf_->getSigma())) : parameters_->getDamping();
  velocityState_ = velocityState_ * (1.0 - damping);

  // 8. The target wrench, its force held below the force limit.
  Vector6d targetWrench;
  if (!constrained) {
    Vector6d wrench = parameters_->getWrench();
    const Vector3d force = wrench.getTranslation();
    if (force.isNonZero()) {
      const double margin = forceLimit - FORCE_LIMIT_MARGIN;
      // At or below the margin (or with a NaN limit) no target force is
      // allowed; above it the force is scaled down to the margin.
      if (!(margin > 0.0)) {
        wrench.setTranslation(Vector3d());
      } else {
        // With a force limit of 150 N the margin is 140 N; a target of 280 N gives a ratio of 2
        // and is halved to 140 N. Dividing the whole vector keeps its direction, and the torque
        // part is not changed.
        const double ratio = force.norm() / margin;
        if (ratio > 1.0) wrench.setTranslation(force / ratio);
      }
    }
    targetWrench = rotateTwist(r, wrench);
  }

  // 9-10. The filtered wrench error.
  const Vector6d measuredWrench = constrained ? laf_->estimateWrench(device) : device.getTcpWrench();
  // The error is a sum, so it vanishes when the measured wrench is equal and opposite to the
  // target. In constrained freedrive the target stays zero and the estimated wrench alone drives
  // the motion.
  const Vector6d error = targetWrench + measuredWrench;
  if (constrained) {
    // After four cycles of a constant error, about 68 percent of it has come through, since 0.75
    // to the fourth power is about 0.32.
    forceErrorState_ = forceErrorState_ * 0.75 + error * 0.25;
  } else {
    const double cf = parameters_->getSettingA();
    forceErrorState_ = error * cf + forceErrorState_ * (1.0 - cf);
  }

  // 11. The gains, adapted to the static torques, the TCP lever, the TCP's
  // orientation in the force frame and the payload.
  const Vector6d g = dynamics_.gravityTorques(targetPositions_, device.getPayload());
  const Vector3d staticTorques(g[0], g[1], g[2]);
  const Rotation3d tcpInFrame = (forceFrame.inverse() * actualTcp).rotation;
  const double payloadMass = device.getPayloadMass();
  Vector6d gains;
  if (constrained) {
    LockAxesInput input;
    input.payloadMass = payloadMass;
    input.a = staticTorques;
    input.v = tcp_.translation;
    input.m = tcpInFrame;
    // Sigma scales the gains too, so at sigma 0 the wrench no longer accelerates the tool.
    gains = lockAxes_->getGains(input) * laf_->getSigma();
  } else {
    // The field names do not match their contents: linear carries the first three static torques,
    // angular the TCP offset, coupling the TCP orientation in the force frame and speed the
    // payload mass.
    ForceControllerState state;
    state.linear = staticTorques;
    state.angular = tcp_.translation;
    state.coupling = tcpInFrame;
    state.speed = payloadMass;
    gains = parameters_->getScaledGains(state);
  }

  // 12. The error in the force frame.
  Vector6d frameError;
  if (constrained) {
    // The estimated wrench is turned into the flange frame, moved to the TCP, turned back to base
    // axes and then into the force frame. Moving it changes the torque by the lever of the TCP
    // offset. Both poses use target kind 1, so flange and TCP orientation belong together, unlike
    // the kind 0 target used elsewhere.
    const math::Q target1 = device.getTargetJointPositions(1);
    const Rotation3d flange = kinematics::forwardKinematicsFlange(target1, links_).rotation;
    const Vector6d inFlange = math::rotateVector6(flange.transpose(), forceErrorState_);
    const Vector6d atTcp = math::transformWrench(tcp_.inverse(), inFlange);
    const Vector6d turned = math::rotateVector6(Transform3d(device.getTargetTcpPose(1)).rotation, atTcp);
    frameError = math::rotateVector6(rt, turned);
  } else {
    frameError = math::rotateVector6(rt, forceErrorState_);
  }

  // 13-14. The compliant velocity in the force frame, within the limits.
  const Vector6d stateInFrame = rotateTwist(rt, velocityState_);
  // For a compliant axis this limit is a speed: with 0.1, a velocity of -0.3 becomes -0.1. Axes
  // that are not selected keep a velocity of zero.
  const Vector6d limits = constrained ? laf_->getSpeedLimits() : parameters_->getLimits();
  Vector6d u;
  for (unsigned i = 0; i < 6; ++i) {
    if (!selected[i]) continue;
    u[i] = gains[i] * frameError[i] + stateInFrame[i];
    const double l = std::fabs(limits[i]);
    if (std::fabs(u[i]) > l) u[i] = std::copysign(l, u[i]);
  }

  // 15. Slower towards the measured deviation.
  slowDownAtDeviation(device, actualTcp, r, selected, u);

  // 16. Back to the base frame.
  out.forceControl = rotateTwist(r, u);
  // The dead bands come after the limits and the slow-down, so they act on the final velocity and
  // hold back small drifts when nobody is really pushing.
  if (constrained) {
    out.forceControl.setTranslation(shortenBy(out.forceControl.getTranslation(), kLinearVelocityDeadBand));
    out.forceControl.setRotation(shortenBy(out.forceControl.getRotation(), kAngularVelocityDeadBand));
  }
  return out;
}

// Decides how much of each velocity part may be carried out and reports it. The checker's results
// are also recorded in the compliance object, whose current scale the next step reads.
ForceModeScales ForceModeCore::computeScales(dev::IRobotDevice& device, const math::Matrix6d& targetJacobian,
                                             const Vector6d& forceControlVelocity, const runtime::Setpoint& setpoint,
                                             double speedScale, bool fixedScale, bool constrained) {
  ForceModeScales scales;
  // A fixed scale applies to both parts and returns early, so neither the setpoint checker nor the
  // slow-down near joint limits is consulted and fallbackScale_ keeps its value.
  if (fixedScale) {
    scales.forceControl = scales.feedForward = speedScale;
    report(speedScale, 2);
    return scales;
  }
  safety::SetpointMotion motion;
  // The checker works on joint motion, so the TCP velocity is mapped back through the Jacobian;
  // the pseudo-inverse also gives an answer when the matrix is close to singular.
  motion.speeds = math::pseudoInverse(targetJacobian, 1e-8) * forceControlVelocity;
  motion.accelerations = setpoint.accelerations;
  const safety::ComplianceResult result = compliance_.checkSetpoint(setpoint, motion, device);
  scales.forceControl = result.getScale() * speedScale;
  compliance_.recordResult(result);
  // In force mode the trajectory part is not multiplied by speedScale, while in constrained
  // freedrive both parts are.
  scales.feedForward = constrained ? speedScale : 1.0;
  // A zero speedScale or a NaN scale takes the refused branch as well.
  if (scales.forceControl > 0.0) {
    report(scales.forceControl, 2);
    fallbackScale_ = 1.0;
  } else {
    // The force-control motion is refused: the setpoint moves with its
    // feed-forward part alone, at the scale the checker allows for it.
    report(fallbackScale_, 2);
    const safety::ComplianceResult own = compliance_.checkSetpoint(setpoint, device);
    scales.feedForward = own.getScale();
    compliance_.recordResult(own);
    report(kRefusedScale, 2);
    fallbackScale_ = scales.feedForward;
    scales.forceControl = 0.0;
  }
  // Applied after the reports, so the reported scale does not contain this reduction: a scale of
  // 0.5 is reported as 0.5 and used as 0.01.
  if (constrained && compliance_.isConstrainedFreedriveSlowed(device)) {
    scales.forceControl /= kSlowDownDivisor;
    scales.feedForward /= kSlowDownDivisor;
  }
  return scales;
}

// Turns the new pose into joint positions and speeds, and checks both before anything is written,
// so the setpoint is never left half replaced.
void ForceModeCore::solveAndWrite(dev::IRobotDevice& /*device*/, const Transform3d& pose,
                                  const math::Q& targetPositions, runtime::Setpoint& setpoint, bool constrained) {
  const double dt = forceControlPeriod();
  // Starts as a failure, so success has to be stated by the solver.
  std::int32_t status = 1;
  math::Q solution =
      kinematics::inverseKinematicsNumerical(pose, targetPositions, tcp_, links_, status, nullptr, nullptr, 1e-10,
                                             1e-10, 15);
  // A solution at the incoming setpoint keeps its revolution counts.
  if (solution.isClose(setpoint.positions, 1e-10)) solution = setpoint.positions;
  if (status != 0) {
    throw runtime_exception::invKinConvergenceException(constrained ? kConstrainedFunction : kForceModeFunction);
  }
  // Near a singularity a small TCP step can need a large joint step, so an excessive joint speed
  // is reported as a singularity error.
  const Vector6d speeds = (solution - targetPositions).toVector() / dt;
  for (unsigned i = 0; i < 6; ++i) {
    // A NaN speed is beyond the limit as well.
    if (!(std::fabs(speeds[i]) <= maxJointSpeeds_[i])) {
      if (constrained) throw runtime_exception::singularityException(kConstrainedFunction);
      throw runtime_exception::forceModeSingularityException();
    }
  }
  setpoint.positions = solution;
  setpoint.speeds = speeds;
  for (unsigned i = 0; i < 6; ++i) {
    // One joint beyond twice its limit, or with a NaN, replaces the whole vector by the last
    // cycle's, which keeps the six values consistent. With a limit of 40, values up to 80 pass.
    if (!(std::fabs(setpoint.accelerations[i]) <= 2.0 * maxJointAccelerations_[i])) {
      setpoint.accelerations = previousAcceleration_;
      break;
    }
  }
}

// ---- the controller --------------------------------------------------------------------

ComplianceControllerForce::ComplianceControllerForce(runtime::IRuntimeEnvironmentServices& environment,
                                                     IForceControlCompliance& compliance,
                                                     FreedriveParameters& freedrive, const ForceControllerSetup& setup)
    : environment_(environment),
      forceModeParameters_(setup.forceSettings),
      lockAxesParameters_(setup.lockAxesLimits, setup.freedriveSettings, setup.programStates),
      dynamics_(setup.joints, setup.links, setup.model, setup.wristInertiaFloor,
                setup.joints.getJointAccelerationLimits()),
      laf_(freedrive, setup.freedriveSettings, lockAxesParameters_, setup.model),
      core_(dynamics_, compliance, forceModeParameters_, lockAxesParameters_, laf_, setup) {}

void ComplianceControllerForce::applyForceOffset(bool active, double forceLimit, runtime::Setpoint& setpoint,
                                                 double speedScale, bool fixedScale) {
  // Set before the step, so it already tells the mode when the step throws.
  forceModeActive_ = active && !core_.isConstrained();
  if (active) {
    dev::IRobotDevice& device = requireActiveDevice(environment_, "force_mode");
    core_.step(device, forceLimit, setpoint, speedScale, fixedScale);
    markSetpoint(setpoint, FORCE_MODE_CODE);
  }
  // Runs after the step, which may still need the preceding cycle's accelerations, and also in
  // inactive cycles, so the first active cycle finds a recent value to fall back on. An exception
  // from the step skips both calls.
  core_.rememberAccelerations(setpoint.accelerations);
  laf_.storeRampInputs();
}

// Leaves forceModeActive_ until the next applyForceOffset, and does not lift a deviation
// suppression; clearDeviation does that.
void ComplianceControllerForce::reset() {
  core_.reset();
  laf_.resetSingularityFactors();
}

}  // namespace motion_control
