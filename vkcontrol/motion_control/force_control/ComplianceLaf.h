#pragma once
// motion_control::ComplianceLaf: what constrained freedrive (lock-axes mode)
// supplies to the force-mode step in place of the force-mode request: a
// wrench estimate from the freedrive wrench filters and the joint torques,
// singularity factors that slow the motion near the elbow, shoulder and
// wrist singularities (with the speed limits they scale), and the check that
// the locked axes do not drift.
//
// Runs on the control thread inside the force-mode step; nothing allocates
// but the exception of the drift check.

#include <cstdint>

#include "driverH5/safety/checks/FreedriveParameters.h"
#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"

namespace configuration {
class RobotKinematicModel;
}
namespace dev {
class IRobotDevice;
}

namespace motion_control {

class ComplianceLaf {
 public:
  // Locked-axis drift at which constrained freedrive stops, m.
  static constexpr double DRIFT_LIMIT = 0.05;

  ComplianceLaf(FreedriveParameters& freedrive, const ConstrainedFreedriveSettings& settings,
                const LockAxesParameters& lockAxes, const configuration::RobotKinematicModel& model);

  // The factors of the target joint positions q: elbow min(1, (q2 deg / 50)^4),
  // shoulder from the wrist point's distance to the base axis (the tuning
  // record's distances A and B), wrist min(1, (rem(q4 deg, 180) / 30)^2), and
  // the overall factor, their minimum (0 below 1e-5).
  void updateSingularityFactors(const math::Q& q);
  // All four factors 1.0.
  void resetSingularityFactors();
  // 2 when the elbow, shoulder or wrist factor (negative ones skipped) is
  // below 0.15, else 1 when one is below 0.5, else 0.
  std::int32_t getSingularityWarningLevel() const;
  // Bit 0 elbow, bit 1 shoulder, bit 2 wrist, each set below 0.5.
  std::int32_t getNearSingularities() const;
  // Both ramps of the freedrive force back to 0.
  void resetSingularityRamps();

  // The overall factor sigma times the lock-axes speed limits.
  math::Vector6d getSpeedLimits() const;
  // The measured wrench of constrained freedrive: half the ramped freedrive
  // force, half the wrench of the filtered joint torques, then the tuning
  // record's dead bands.
  math::Vector6d estimateWrench(dev::IRobotDevice& device);
  // Raises lafPositionDeviationException when the target-minus-actual TCP
  // translation, expressed in the constraint frame's axes (frameRotation),
  // has a locked part of DRIFT_LIMIT or more.
  void checkDeviation(const math::Vector6d& poseDifference, const math::Rotation3d& frameRotation) const;
  // Every cycle, active or not: the freedrive scalars become the previous
  // ones of the ramps.
  void storeRampInputs();

  double getSigma() const { return sigma_; }
  double getElbowFactor() const { return elbow_; }
  double getShoulderFactor() const { return shoulder_; }
  double getWristFactor() const { return wrist_; }
  double getFirstRamp() const { return ramp1_; }
  double getSecondRamp() const { return ramp2_; }
  const math::Vector6d& getFilteredTorques() const { return filteredTorques_; }

 private:
  FreedriveParameters& freedrive_;
  ConstrainedFreedriveSettings settings_;
  const LockAxesParameters& lockAxes_;
  const configuration::RobotKinematicModel& model_;
  double sigma_ = 1.0;
  double elbow_ = 1.0;
  double shoulder_ = 1.0;
  double wrist_ = 1.0;
  double ramp1_ = 0.0;
  double ramp2_ = 0.0;
  double previousScalar1_ = 0.0;
  double previousScalar2_ = 0.0;
  math::Vector6d filteredTorques_;
};

}  // namespace motion_control
