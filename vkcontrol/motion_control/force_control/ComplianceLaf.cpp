/*
 * Estimates the wrench a person applies in constrained freedrive and scales the response down near
 * singularities. updateSingularityFactors sets sigma_, which then scales both the speed limits and
 * the joint-torque half of estimateWrench. The ramps compare the current freedrive scalars with
 * those saved by storeRampInputs, so that call belongs after estimateWrench in a cycle.
 */
#include "vkcontrol/motion_control/force_control/ComplianceLaf.h"

#include <algorithm>
#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"

namespace motion_control {

namespace {

constexpr double kDegreesPerRadian = 180.0 / M_PI;

// The ramp follows its scalar s: up to s at once, otherwise by the rise of
// s since the last cycle, never above 1.
double followRamp(double ramp, double s, double previous) {
  // With ramp 0.5, s = 0.8 gives 0.8 at once, while s = 0.4 after 0.3 gives 0.6. A falling s
  // leaves the ramp where it is; lowering it takes resetSingularityRamps.
  if (s > ramp) return s;
  const double rise = s - previous;
  if (rise > 0.0) return std::fmin(ramp + rise, 1.0);
  return ramp;
}

}  // namespace

// The settings are copied, but the filters, lock-axes parameters and model are held by reference
// and must outlive this object.
ComplianceLaf::ComplianceLaf(FreedriveParameters& freedrive, const ConstrainedFreedriveSettings& settings,
                             const LockAxesParameters& lockAxes, const configuration::RobotKinematicModel& model)
    : freedrive_(freedrive), settings_(settings), lockAxes_(lockAxes), model_(model) {}

void ComplianceLaf::updateSingularityFactors(const math::Q& q) {
  // The even power makes the sign of the angle irrelevant: 25 or -25 degrees gives 0.5^4 = 0.0625,
  // and 50 or more gives 1.
  const double q2 = q.getTotalAngle(2) * kDegreesPerRadian / 50.0;
  elbow_ = std::fmin(1.0, q2 * q2 * q2 * q2);

  const math::Transform3d wristFrame = kinematics::forwardKinematicsToJoint(q, 5, model_.getCalibratedLinks());
  const double r = std::hypot(wristFrame.translation[0], wristFrame.translation[1]);
  const double a = settings_[9];
  const double b = settings_[10];
  if (r < a) {
    // x is 1 at r = a, so the factor joins the 1.0 branch without a jump; halfway between b and a
    // it is 0.25. The floor of 0.01 keeps the shoulder alone from bringing sigma_ to 0.
    const double x = (r - b) / (a - b);
    shoulder_ = std::fmax(x * x, 0.01);
  } else {
    shoulder_ = 1.0;
  }

  // The remainder lies in -90 to 90, so angles near 0 and near 180 count alike: 175 degrees
  // becomes -5 and gives about 0.028.
  const double q4 = std::remainder(q.getTotalAngle(4) * kDegreesPerRadian, 180.0) / 30.0;
  wrist_ = std::fmin(1.0, q4 * q4);

  sigma_ = std::min({shoulder_, wrist_, elbow_});
  // An elbow angle of 2.5 degrees gives 0.00000625, which becomes 0 and makes the speed limits
  // zero.
  if (sigma_ < 1e-5) sigma_ = 0.0;
}

void ComplianceLaf::resetSingularityFactors() { sigma_ = elbow_ = shoulder_ = wrist_ = 1.0; }

std::int32_t ComplianceLaf::getSingularityWarningLevel() const {
  std::int32_t level = 0;
  for (double f : {elbow_, shoulder_, wrist_}) {
    if (f < 0.0) continue;
    // Level 2 can return at once, but level 1 must keep looking, as a later factor may be lower.
    if (f < 0.15) return 2;
    if (f < 0.5) level = 1;
  }
  return level;
}

std::int32_t ComplianceLaf::getNearSingularities() const {
  std::int32_t bits = 0;
  const double factors[3] = {elbow_, shoulder_, wrist_};
  for (int i = 0; i < 3; ++i) {
    // Elbow 0.4 and wrist 0.2 with shoulder 1 give 1 + 4 = 5.
    if (factors[i] >= 0.0 && factors[i] < 0.5) bits |= 1 << i;
  }
  return bits;
}

void ComplianceLaf::resetSingularityRamps() { ramp1_ = ramp2_ = 0.0; }

math::Vector6d ComplianceLaf::getSpeedLimits() const { return lockAxes_.getSpeedLimits() * sigma_; }

math::Vector6d ComplianceLaf::estimateWrench(dev::IRobotDevice& device) {
  const double s1 = freedrive_.getFirstScalar();
  const double s2 = freedrive_.getSecondScalar();
  ramp1_ = followRamp(ramp1_, s1, previousScalar1_);
  ramp2_ = followRamp(ramp2_, s2, previousScalar2_);
  // The smaller ramp decides, so the freedrive force stays out until both have risen.
  const math::Vector6d ramped = freedrive_.getForceVector() * std::fmin(ramp1_, ramp2_);

  const double c = settings_[0];
  // Low-pass with weight c for the new sample. sigma_ is applied afterwards, so the filter state
  // itself is not scaled near a singularity.
  filteredTorques_ = filteredTorques_ * (1.0 - c) + device.getJointTorques() * c;
  math::Vector6d u;
  for (unsigned i = 0; i < 6; ++i) u[i] = sigma_ * (filteredTorques_[i] - settings_[1 + i]);

  const kinematics::CalibLinks links = model_.getCalibratedLinks();
  const math::Q q1 = device.getTargetJointPositions(1);
  const math::Transform3d tcp = device.getTcp();
  // The wrench at the TCP in base axes, then in the axes of the target TCP
  // pose, the moments about the TCP's x and y axes halved, then turned with
  // the flange orientation.
  const math::Vector6d w = kinematics::wrenchFromJointTorques(q1, u, tcp, links);
  const math::Transform3d targetTcp(device.getTargetTcpPose(1));
  // The zero translation makes this a pure change of axes, so the moments still refer to the TCP.
  math::Vector6d inTcp = math::transformWrench(math::Transform3d(targetTcp.rotation.transpose(), math::Vector3d()), w);
  inTcp[3] *= 0.5;
  inTcp[4] *= 0.5;
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(q1, links);
  const math::Vector6d jointWrench = math::rotateVector6(flange.rotation, inTcp);

  const math::Vector6d sum = ramped * 0.5 + jointWrench * 0.5;
  math::Vector6d out;
  // Force and moment get separate bands, so a large force does not let a small moment through.
  out.setTranslation(shortenBy(sum.getTranslation(), settings_[7]));
  out.setRotation(shortenBy(sum.getRotation(), settings_[8]));
  return out;
}

void ComplianceLaf::checkDeviation(const math::Vector6d& poseDifference, const math::Rotation3d& frameRotation) const {
  const math::Vector3d d = frameRotation.transpose() * poseDifference.getTranslation();
  const LockAxesParameters::AxisFlags& free = lockAxes_.getFreeAxes();
  math::Vector3d locked;
  // Free axes drop out, and the rest count together: locked drifts of 0.04 and 0.04 have norm
  // 0.057 and fail, though each is below the limit.
  for (unsigned i = 0; i < 3; ++i) locked[i] = free[i] ? 0.0 : d[i];
  // A NaN drift fails the check.
  if (!(locked.norm() < DRIFT_LIMIT)) throw runtime_exception::lafPositionDeviationException();
}

void ComplianceLaf::storeRampInputs() {
  previousScalar1_ = freedrive_.getFirstScalar();
  previousScalar2_ = freedrive_.getSecondScalar();
}

}  // namespace motion_control
