/*
 * Slows a joint setpoint by one cycle against its own speed vector, so the joints keep their speed
 * ratios and come to rest together. Feeding the result back in each cycle carries out the whole
 * stop.
 */
#include "vkcontrol/motion_control/StopSteps.h"

#include <cmath>

namespace motion_control {

trajectory::JointSetpoint decelerateStopStepStandIn(const trajectory::JointSetpoint& setpoint, double deceleration,
                                                    double factor, bool& standstill) {
  constexpr double period = 0.002;
  trajectory::JointSetpoint next = setpoint;
  bool moving = false;
  for (unsigned i = 0; i < 6; ++i)
    if (std::fabs(setpoint.speeds[i]) > 1e-50) moving = true;
  // Returning here keeps a zero norm out of the division below.
  if (!moving) {
    next.speeds = math::Vector6d();
    next.accelerations = math::Vector6d();
    standstill = true;
    return next;
  }
  const double speed = setpoint.speeds.norm();
  const math::Vector6d acc = setpoint.speeds * (-deceleration * factor / speed);
  const math::Vector6d dv = acc * period;
  // With a braking step of 0.02, a speed norm of 0.015 ends in the else branch; subtracting would
  // reverse the motion.
  if (dv.norm() < speed) {
    next.speeds = setpoint.speeds + dv;
    math::Vector6d total = setpoint.positions.toVector();
    for (unsigned i = 0; i < 6; ++i) total[i] += next.speeds[i] * period;
    next.positions = math::Q(total);
    next.accelerations = acc;
    standstill = false;
  } else {
    next.speeds = math::Vector6d();
    next.accelerations = setpoint.speeds * (-1.0 / period);
    standstill = true;
  }
  return next;
}

}  // namespace motion_control
