/*
 * Derives the per-joint step limits once, in the constructor, so changed joint limits or another
 * period need a new object.
 */
#include "vkcontrol/motion_control/SanityLimits.h"

#include "vkcontrol/configuration/IJointConf.h"

namespace runtime {

SanityLimits::SanityLimits(const configuration::IJointConf& joints, double period, double factor,
                           double stepMargin, double accelerationFactor)
    : factor_(factor), stepMargin_(stepMargin), accelerationFactor_(accelerationFactor), period_(period) {
  const math::Vector6d aMax = joints.getJointAccelerationLimits();
  for (unsigned i = 0; i < 6; ++i) {
    const double vMax = joints.getJoint(static_cast<int>(i))->v_max;
    // The margin counts per cycle: 3 rad/s over 0.002 s plus 0.04 gives 0.046.
    maxPositionStep_[i] = vMax * period + stepMargin;
    maxAccelerationDisplacement_[i] = 0.5 * factor * aMax[i] * period * period;
    maxSpeedStep_[i] = accelerationFactor * aMax[i] * period;
    // Independent of the period passed in.
    maxSpeedStepLong_[i] = accelerationFactor * aMax[i] * 0.008;
  }
}

}  // namespace runtime
