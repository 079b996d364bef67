/*
 * Computes, one control cycle per call, setpoints that bring the joints to rest, so a full stop
 * takes repeated calls. Most stops delegate the deceleration to the stop-step interface, while
 * jointSpeedStop works out its own ramp. Both braking methods of the handler record in braking_
 * whether motion remains, and brakeThenCorrect reads that flag right after its braking step to
 * decide whether a position correction may follow. The free functions at the end keep no state.
 */
#include "vkcontrol/motion_control/BrakingHandler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vkcontrol/configuration/IJointConf.h"

namespace motion_control {

namespace {

double largestAcceleration(const configuration::IJointConf& joints) {
  const math::Vector6d a = joints.getJointAccelerationLimits();
  double m = a[0];
  for (unsigned i = 1; i < 6; ++i) m = std::max(m, a[i]);
  return m;
}

double smallestAcceleration(const configuration::IJointConf& joints) {
  const math::Vector6d a = joints.getJointAccelerationLimits();
  double m = a[0];
  for (unsigned i = 1; i < 6; ++i) m = std::min(m, a[i]);
  return m;
}

}  // namespace

bool brakesWithoutScale(int32_t origin) {
  switch (origin) {
    case 13: case 14: case 21: case 22: case 46: case 54: case 63:
      return true;
    default:
      return false;
  }
}

bool stopsTorqueLimited(int32_t origin) {
  switch (origin) {
    case 11: case 12: case 14: case 18: case 20: case 22: case 24: case 56: case 66: case 68:
      return true;
    default:
      return false;
  }
}

// Both acceleration extremes are read once here, so later changes of the joint configuration do
// not reach them; stopSetpoint reads the limits afresh for each decelerating stop. The stop steps
// and the scale source are held by reference and must outlive the handler.
BrakingHandler::BrakingHandler(IStopSteps& stopSteps, const ISpeedScaleSource& compliance,
                               const configuration::IJointConf& joints)
    : stopSteps_(stopSteps),
      compliance_(compliance),
      maxJointAcceleration_(largestAcceleration(joints)),
      minJointAcceleration_(smallestAcceleration(joints)),
      limits_(joints, BRAKING_CONTROL_PERIOD, runtime::BRAKING_LIMIT_FACTOR, runtime::BRAKING_STEP_MARGIN,
              runtime::BRAKING_ACCELERATION_FACTOR) {}

trajectory::JointSetpoint BrakingHandler::nextBrakingSetpoint(const trajectory::JointSetpoint& setpoint, bool fast) {
  return computeBrakingSetpoint(setpoint, compliance_.getScale(), fast);
}

trajectory::JointSetpoint BrakingHandler::computeBrakingSetpoint(const trajectory::JointSetpoint& setpoint,
                                                                 double scale, bool fast) {
  fastBraking_ = fast;
  // The stop step starts from the scaled speed: 1.0 rad/s at scale 0.5 enters it as 0.5. The
  // listed origins enter at full speed whatever scale the caller passed.
  if (brakesWithoutScale(setpoint.targetCode)) scale = 1.0;
  trajectory::JointSetpoint scaled = setpoint;
  scaled.speeds = setpoint.speeds * scale;
  scaled.accelerations = math::Vector6d();
  const double deceleration = fast ? FAST_BRAKING_DECELERATION : maxJointAcceleration_;
  bool standstill = false;
  trajectory::JointSetpoint next = stopSteps_.decelerateStopStep(scaled, deceleration, 1.0, standstill);
  braking_ = !standstill;
  if (standstill) fastBraking_ = false;
  return next;
}

trajectory::JointSetpoint BrakingHandler::jointSpeedStop(const trajectory::JointSetpoint& setpoint) {
  trajectory::JointSetpoint next = setpoint;
  next.accelerations = math::Vector6d();
  double fastest = 0.0;
  bool finite = true;
  for (unsigned i = 0; i < 6; ++i) {
    // Tracked apart from fastest because std::max(fastest, NaN) returns fastest, so a NaN speed
    // would otherwise go unnoticed.
    finite = finite && std::isfinite(setpoint.speeds[i]);
    fastest = std::max(fastest, std::fabs(setpoint.speeds[i]));
  }
  // The speed the fastest joint may lose in one cycle: a smallest limit of 10 rad/s^2 gives 0.02
  // rad/s.
  const double step = minJointAcceleration_ * BRAKING_CONTROL_PERIOD;
  // A speed that is not a number, or a NaN limit, leaves the arm at rest.
  if (!finite || !(fastest > step) || !(step > 0.0)) {
    next.speeds = math::Vector6d();
    if (finite && fastest > 0.0) {
      // The last cycle: from the speeds left to rest, their mean over it.
      next.accelerations = setpoint.speeds * (-1.0 / BRAKING_CONTROL_PERIOD);
      next.positions = math::Q(setpoint.positions.toVector() + setpoint.speeds * (0.5 * BRAKING_CONTROL_PERIOD));
    }
    braking_ = false;
    return next;
  }
  // One factor for all joints keeps the ratios of their speeds, so they come to rest together.
  // With step 0.02 and the fastest joint at 1.0, keep is 0.98: that joint loses 0.02 and one at
  // 0.5 loses 0.01. The test above guarantees fastest > step > 0, which keeps the factor between 0
  // and 1.
  const double keep = (fastest - step) / fastest;
  math::Vector6d q = setpoint.positions.toVector();
  for (unsigned i = 0; i < 6; ++i) {
    next.speeds[i] = setpoint.speeds[i] * keep;
    next.accelerations[i] = (next.speeds[i] - setpoint.speeds[i]) / BRAKING_CONTROL_PERIOD;
    // The mean of the two speeds over the cycle.
    q[i] += 0.5 * (setpoint.speeds[i] + next.speeds[i]) * BRAKING_CONTROL_PERIOD;
  }
  next.positions = math::Q(q);
  braking_ = true;
  return next;
}

bool BrakingHandler::brakeThenCorrect(trajectory::JointSetpoint& out, const math::Q& q,
                                      const math::Vector6d& deviation, bool held,
                                      const trajectory::JointSetpoint& setpoint, bool fast) {
  // A held call touches neither out nor braking_, so isBraking still reports the last braking
  // cycle.
  if (held) return false;
  out = computeBrakingSetpoint(setpoint, 1.0, fast);
  if (braking_) return false;
  // Only the positions are replaced; speeds and the other fields stay as the standstill step
  // returned them.
  out.positions = correctionStep(q, deviation);
  return true;
}

math::Q BrakingHandler::correctionStep(const math::Q& q, const math::Vector6d& deviation) const {
  const math::Vector6d& maxStep = limits_.getMaxPositionStep();
  math::Vector6d angles;
  for (unsigned i = 0; i < 6; ++i) {
    // A deviation of 0.04 moves the joint by -0.02 if the limit is 0.05, but by -0.01 if the limit
    // is 0.01. A NaN deviation fails every comparison below and gives a step of 0.
    const double h = -deviation[i] / 2.0;
    const double limit = maxStep[i];
    double step;
    if (h > limit)
      step = limit;
    else if (h < -limit)
      step = -limit;
    else
      step = std::fabs(deviation[i]) > CORRECTION_DEAD_BAND ? h : 0.0;
    angles[i] = q.angles[i] + step;
  }
  return q.unwrapNear(angles);
}

trajectory::JointSetpoint stopSetpoint(const configuration::IJointConf& joints, IStopSteps& environment,
                                       const trajectory::JointSetpoint& setpoint, const TorqueStopInputs* inputs,
                                       bool& standstill) {
  trajectory::JointSetpoint next;
  int32_t origin;
  if (stopsTorqueLimited(setpoint.targetCode)) {
    next = environment.torqueLimitedStopStep(setpoint, 150.0, 150.0, 0.75, inputs, standstill);
    origin = 14;
  } else {
    next = environment.decelerateStopStep(setpoint, largestAcceleration(joints), 0.75, standstill);
    origin = 13;
  }
  next.index = -1;
  // Code 14 is itself in stopsTorqueLimited and 13 is not, so a result passed in again takes the
  // same branch on the next cycle. Both are also in brakesWithoutScale. Keep these codes and the
  // two lists in step.
  next.targetCode = origin;
  next.originDetail = {0, 0, 0};
  next.modified = true;
  return next;
}

void limitStepUniformly(const runtime::SanityLimits& limits, trajectory::JointSetpoint& setpoint,
                        const math::Vector6d& previous) {
  const math::Vector6d& maxStep = limits.getMaxSpeedStep();
  math::Vector6d change;
  double t = 1.0;
  for (unsigned i = 0; i < 6; ++i) {
    change[i] = setpoint.speeds[i] - previous[i];
    // A joint without change gives |L / 0| = infinity and never limits. A
    // NaN change is limited as the largest change is: factor 0.
    if (std::isnan(change[i])) {
      t = 0.0;
      continue;
    }
    // The tightest joint sets the factor: a maximum step of 0.1 against a change of 0.4 gives
    // 0.25, so another joint's change of 0.2 shrinks to 0.05.
    t = std::min(t, std::fabs(maxStep[i] / change[i]));
  }
  // Factor 0 (a NaN or infinite change) keeps the previous speeds: the
  // product with the change would be NaN.
  if (t == 0.0) {
    setpoint.speeds = previous;
  } else if (t < 1.0) {
    // Only speeds are rewritten; the setpoint's positions and accelerations keep the values they
    // came with.
    setpoint.speeds = previous + change * t;
  }
}

}  // namespace motion_control
