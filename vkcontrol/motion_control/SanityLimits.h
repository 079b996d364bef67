#pragma once
// runtime::SanityLimits: per-joint step limits of one control cycle, derived
// from the joints' speed and acceleration limits. The braking handler, the
// torque and freedrive controllers and a safety check each own one, built with
// their own factors.

#include "math/FixedVector.h"

namespace configuration {
class IJointConf;
}

namespace runtime {

class SanityLimits {
 public:
  // Reads v_max from each joint record and a_max from the joint
  // configuration's acceleration limits.
  SanityLimits(const configuration::IJointConf& joints, double period, double factor, double stepMargin,
               double accelerationFactor);
  virtual ~SanityLimits() = default;

  double getFactor() const { return factor_; }
  double getStepMargin() const { return stepMargin_; }
  double getAccelerationFactor() const { return accelerationFactor_; }
  double getPeriod() const { return period_; }

  // v_max * period + stepMargin.
  const math::Vector6d& getMaxPositionStep() const { return maxPositionStep_; }
  // 0.5 * factor * a_max * period^2.
  const math::Vector6d& getMaxAccelerationDisplacement() const { return maxAccelerationDisplacement_; }
  // accelerationFactor * a_max * period.
  const math::Vector6d& getMaxSpeedStep() const { return maxSpeedStep_; }
  // accelerationFactor * a_max * 0.008 (four cycles of the default period).
  const math::Vector6d& getMaxSpeedStepLong() const { return maxSpeedStepLong_; }

 private:
  double factor_;
  double stepMargin_;
  double accelerationFactor_;
  double period_;
  math::Vector6d maxPositionStep_;
  math::Vector6d maxAccelerationDisplacement_;
  math::Vector6d maxSpeedStep_;
  math::Vector6d maxSpeedStepLong_;
};

// The factor sets of the owners: (factor, stepMargin, accelerationFactor).
constexpr double BRAKING_LIMIT_FACTOR = 1.0, BRAKING_STEP_MARGIN = 0.04, BRAKING_ACCELERATION_FACTOR = 0.25;
constexpr double FORCE_LIMIT_FACTOR = 1.0, FORCE_STEP_MARGIN = 0.04, FORCE_ACCELERATION_FACTOR = 1.0;
constexpr double SAFETY_LIMIT_FACTOR = 1.5, SAFETY_STEP_MARGIN = 0.05, SAFETY_ACCELERATION_FACTOR = 1.04 + 0.001;

}  // namespace runtime
