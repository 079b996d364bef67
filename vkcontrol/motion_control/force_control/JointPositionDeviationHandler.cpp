/*
 * Compares the deviation the joints report with limits that depend on the motion, and works out a
 * joint step that relieves it once a limit is reached. updateFilters smooths the torque load and
 * the correction that check weighs; check records the worst joint, the last motion and the
 * tolerance state, from which evaluate picks a retraction direction and starts a countdown.
 * compensate turns that direction into a joint target, so it depends on an earlier evaluate.
 */
#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"

#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "math/Svd.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"
#include "vkcontrol/motion_control/force_control/ForceControlCompliance.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace motion_control {

namespace {

using math::Vector6d;

const Vector6d kRestTolerances(0.1, 0.1, 0.15, 0.3, 0.3, 0.3);
const Vector6d kRetractionTolerances(0.002, 0.002, 0.002, 0.004, 0.004, 0.004);
constexpr double kSettleTolerance = 0.015;
constexpr double kFilterTime = 0.1;
constexpr double kCountdownTime = 0.5;

Vector6d unit(const Vector6d& v) { return v.normalized(); }

}  // namespace

JointPositionDeviationHandler::JointPositionDeviationHandler(
    runtime::IRuntimeEnvironment& environment, dev::IRobotDevice& device, IForceControlCompliance& compliance,
    const configuration::IJointConf& joints, const configuration::ILinkConf& links,
    const configuration::RobotKinematicModel& model, const configuration::WristInertiaFloor& wristInertiaFloor)
    : environment_(environment),
      device_(device),
      compliance_(compliance),
      model_(model),
      maxJointTorques_(joints.getJointTorqueLimits()),
      dynamics_(joints, links, model, wristInertiaFloor, joints.getJointAccelerationLimits()),
      dt_(forceControlPeriod()) {
  // Set in the body because alpha_ is declared before dt_, so an initializer would read dt_ too
  // early. With a 2 ms period the weight is 0.002 / 0.1 = 0.02.
  alpha_ = dt_ / kFilterTime;
}

// The stamp ties the injection to one cycle number, so it lapses without being cleared. A
// countdown of -1 reads as not counting, which lets evaluate choose new directions.
void JointPositionDeviationHandler::injectProtectiveStop(std::int32_t joint, std::uint64_t cycle) {
  injectionStamp_ = cycle;
  injectedJoint_ = joint;
  countdown_ = -1;
}

bool JointPositionDeviationHandler::isInjectedCycle() const {
  return injectionStamp_ == environment_.getCycleNumber() && injectedJoint_ >= 0 && injectedJoint_ < 6;
}

Vector6d JointPositionDeviationHandler::deviation() const {
  if (isInjectedCycle()) {
    Vector6d c;
    // The sign follows the last motion, so evaluate sees a positive product for this joint and
    // retracts along that motion. After a zero speed the product is zero and evaluate uses the
    // deviation instead.
    c[injectedJoint_] = lastJointSpeed_[injectedJoint_] < 0.0 ? -1.0 : 1.0;
    return c;
  }
  return dev::extensionOf(device_).getJointCorrection();
}

void JointPositionDeviationHandler::updateFilters(bool reset) {
  const Vector6d tau = dynamics_.getTorques(device_.getTargetJointPositions(1), Vector6d(),
                                            device_.getTargetJointAccelerations(1), device_.getPayload(),
                                            device_.getAppliedTcpWrench(), true, true);
  for (unsigned i = 0; i < 6; ++i) {
    // A joint without a torque limit counts as fully loaded.
    const double ratio = maxJointTorques_[i] > 0.0 ? std::fmin(std::fabs(tau[i]) / maxJointTorques_[i], 1.0) : 1.0;
    torqueRatioFilter_[i] = alpha_ * ratio + (1.0 - alpha_) * torqueRatioFilter_[i];
  }
  const Vector6d c = deviation();
  correctionFilter_ = reset ? Vector6d() : c * alpha_ + correctionFilter_ * (1.0 - alpha_);
  if (isCountingDown()) --countdown_;
}

// The order of the cases is their priority: mode 2, screw driving, kind 5, then the speeds. The
// standstill counter restarts in the moving case and advances in the last one; the other cases
// leave it unchanged.
Vector6d JointPositionDeviationHandler::tolerancesFor(std::int32_t kind, std::int32_t mode, const Vector6d& speeds) {
  std::int32_t state = STATE_MOVING;
  Vector6d t;
  const ScrewDriverControl* screwDriver = environment_.getScrewDriverControl();
  runtime::IComputedTarget* target = environment_.getComputedTarget();
  if (mode == 2) {
    t = compliance_.getDeviationTolerances();
  } else if (mode == 0 && screwDriver != nullptr && screwDriver->isActive() && target != nullptr &&
             target->getSetpoint().speeds.isZero()) {
    state = STATE_AT_REST;
    t = kRestTolerances;
  } else if (kind == 5) {
    t = kRetractionTolerances;
  } else if (!speeds.isZero()) {
    rampCounter_ = 0;
    for (unsigned i = 0; i < 6; ++i) {
      // At 2 rad/s and half torque load the tolerance is 0.02 + 0.005 = 0.025; up to 1.5 rad/s the
      // floor of 0.015 holds.
      t[i] = std::fmax(0.01 * std::fabs(speeds[i]), kSettleTolerance) + 0.01 * torqueRatioFilter_[i];
    }
  } else {
    if (rampCounter_ < REST_CYCLES) ++rampCounter_;
    if (rampCounter_ >= REST_CYCLES) {
      state = STATE_AT_REST;
      t = kRestTolerances;
    } else {
      state = STATE_SETTLING;
      double r = 0.0;
      if (rampCounter_ > SETTLE_START_CYCLES) {
        // At a count of 150, r is 102 / 204 = 0.5, which gives 0.0085 for the first three joints
        // and 0.0095 for the others.
        r = std::fmin(1.0, static_cast<double>(rampCounter_ - SETTLE_START_CYCLES) /
                               static_cast<double>(SETTLE_END_CYCLES - SETTLE_START_CYCLES));
      }
      for (unsigned i = 0; i < 6; ++i) t[i] = kSettleTolerance - r * (i < 3 ? 0.013 : 0.011);
    }
  }
  environment_.setStateCode(state);
  return t;
}

std::int32_t JointPositionDeviationHandler::check(std::int32_t kind, bool clear, double& ratio, std::int32_t mode) {
  if (clear) {
    lastJointSpeed_ = Vector6d();
    lastTcpSpeed_ = Vector6d();
  } else {
    const Vector6d qd1 = device_.getTargetJointSpeeds(1);
    if (!qd1.isZero()) {
      lastJointSpeed_ = qd1;
      lastTcpSpeed_ = device_.getTargetTcpSpeed(1);
    }
  }
  // Read before tolerancesFor overwrites the code, so evaluate judges by the state that held
  // before this check.
  toleranceState_ = environment_.getStateCode();
  const Vector6d qd = device_.getTargetJointSpeeds(1);
  tolerances_ = tolerancesFor(kind, mode, qd);
  // The filtered limit starts at 0.008, far below the rest tolerances, so without this a deviation
  // accepted at rest could trip through the filter.
  if (environment_.getStateCode() == STATE_AT_REST) correctionFilter_ = Vector6d();

  const Vector6d c = deviation();
  ratio = 0.0;
  for (unsigned i = 0; i < 6; ++i) {
    // The filter has a tighter limit to catch small lasting deviations. Moving at 0.5 rad/s
    // without torque load, a steady 0.01 gives 0.01 / 0.015 = 0.67 at once, but the filtered ratio
    // climbs towards 0.01 / 0.008 = 1.25 and trips.
    const double base = std::fmax(0.01 * std::fabs(qd[i]), 0.008);
    const double filtered = std::fabs(correctionFilter_[i]) / base;
    const double instant = std::fabs(c[i]) / tolerances_[i];
    const double worst = std::fmax(filtered, instant);
    // The first joint also wins a tie, so worstJoint is always a joint.
    if (i == 0 || worst > ratio) {
      ratio = worst;
      worstJoint_ = static_cast<std::int32_t>(i);
    }
  }
  if (isInjectedCycle()) {
    ratio = 1.0;
    worstJoint_ = injectedJoint_;
  }
  // A NaN ratio is a deviation as well.
  if (!(ratio < 1.0)) {
    correctionFilter_ = Vector6d();
    return DEVIATION_CODE;
  }
  return 0;
}

void JointPositionDeviationHandler::evaluate(const math::Q& q, const math::Transform3d& tcp) {
  if (toleranceState_ == STATE_AT_REST) {
    countdown_ = 0;
    return;
  }
  // The directions stay fixed while the countdown runs; updateFilters does the counting, 250 calls
  // at a 2 ms period.
  if (isCountingDown()) return;
  countdown_ = static_cast<std::int32_t>(std::lround(kCountdownTime / dt_));
  const Vector6d c = deviation();
  const bool known = worstJoint_ >= 0 && worstJoint_ < 6;
  if (known && c[worstJoint_] * lastJointSpeed_[worstJoint_] > 0.0) {
    // The deviation is along the motion: retract along the motion.
    tcpDirection_ = unit(lastTcpSpeed_);
    jointDirection_ = unit(lastJointSpeed_);
  } else {
    jointDirection_ = unit(c);
    // Derived from the joint direction, so both vectors describe the same motion.
    tcpDirection_ = unit(kinematics::forwardVelocity(q, jointDirection_, tcp, model_.getCalibratedLinks()));
  }
}

math::Q JointPositionDeviationHandler::compensate(const math::Q& q) {
  const math::Matrix6d j = kinematics::jacobian(q, device_.getTcp(), model_.getCalibratedLinks());
  Vector6d dq = math::pseudoInverse(j, 1e-8) * (tcpDirection_ * 0.01);
  const double linear = tcpDirection_.getTranslation().norm();
  // 1 cm of tool motion along the direction; a mostly rotational direction
  // moves five times its step.
  if (linear < 0.2) {
    dq = dq * 5.0;
  } else {
    dq = dq / linear;
  }
  // Near a singular pose the pseudo-inverse can ask for large joint steps. The replacement follows
  // the stored joint direction and is not a shortened dq.
  if (dq.norm() > 0.08) dq = jointDirection_ * 0.08;
  return q + dq;
}

}  // namespace motion_control
