#pragma once
// motion_control::BrakingHandler: brings the commanded joint setpoint to rest
// within the arm's deceleration limits when the program stops, pauses or loses
// the right to move, and can then pull the setpoint towards a joint position in
// limited steps. Also the stop choice of the stop functions and the uniform
// limiting of a change of joint speeds.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/motion_control/SanityLimits.h"
#include "vkcontrol/motion_control/StopSteps.h"
#include "vkcontrol/trajectory/JointSetpoint.h"

namespace configuration {
class IJointConf;
}

namespace motion_control {

// The fixed deceleration of a fast braking stop, rad/s^2.
constexpr double FAST_BRAKING_DECELERATION = 7.5;
// The controller's cycle time.
constexpr double BRAKING_CONTROL_PERIOD = 0.002;
// Dead band of the correction after braking, rad.
constexpr double CORRECTION_DEAD_BAND = 0.01;

// Origins of setpoints that are braked at full speed whatever the speed
// scale.
bool brakesWithoutScale(int32_t origin);
// Origins whose stop is the torque-limited one.
bool stopsTorqueLimited(int32_t origin);

class BrakingHandler {
 public:
  BrakingHandler(IStopSteps& stopSteps, const ISpeedScaleSource& compliance, const configuration::IJointConf& joints);
  virtual ~BrakingHandler() = default;

  // computeBrakingSetpoint with the compliance checker's current scale.
  trajectory::JointSetpoint nextBrakingSetpoint(const trajectory::JointSetpoint& setpoint, bool fast);
  // One braking cycle from the setpoint, its speeds scaled by scale.
  trajectory::JointSetpoint computeBrakingSetpoint(const trajectory::JointSetpoint& setpoint, double scale, bool fast);

  // One cycle of a stop along the joints' current speeds, unscaled: every
  // joint reaches rest in the same time, the fastest decelerating at the
  // smallest acceleration limit of the joints, so no joint exceeds its own.
  // For a setpoint that the time scale cannot follow any more (a path that
  // turns joints round within a cycle), where a scaled or a hard stop would
  // drop the speeds in one cycle.
  trajectory::JointSetpoint jointSpeedStop(const trajectory::JointSetpoint& setpoint);

  bool isBraking() const { return braking_; }
  bool isFastBraking() const { return braking_ && fastBraking_; }

  // Nothing when held (false). Otherwise out is the next braking setpoint
  // (scale 1.0); once at standstill its positions take the correction step
  // towards q and true is returned.
  bool brakeThenCorrect(trajectory::JointSetpoint& out, const math::Q& q, const math::Vector6d& deviation, bool held,
                        const trajectory::JointSetpoint& setpoint, bool fast);
  // q moved by half the negated deviation per joint, limited to the maximum
  // position step; deviations up to the dead band are not corrected.
  math::Q correctionStep(const math::Q& q, const math::Vector6d& deviation) const;

  double getMaxJointAcceleration() const { return maxJointAcceleration_; }
  const runtime::SanityLimits& getLimits() const { return limits_; }

 private:
  IStopSteps& stopSteps_;
  const ISpeedScaleSource& compliance_;
  double maxJointAcceleration_;
  double minJointAcceleration_;
  runtime::SanityLimits limits_;
  bool braking_ = false;
  bool fastBraking_ = false;
};

// The next stop setpoint of the stop functions: torque-limited (origin 14) for
// the origins of stopsTorqueLimited, otherwise decelerating with the largest
// a_max and factor 0.75 (origin 13). Phase -1, modified.
trajectory::JointSetpoint stopSetpoint(const configuration::IJointConf& joints, IStopSteps& environment,
                                       const trajectory::JointSetpoint& setpoint, const TorqueStopInputs* inputs,
                                       bool& standstill);
inline trajectory::JointSetpoint stopStep(const configuration::IJointConf& joints, IStopSteps& environment,
                                          const trajectory::JointSetpoint& setpoint, const TorqueStopInputs* inputs,
                                          bool& standstill) {
  return stopSetpoint(joints, environment, setpoint, inputs, standstill);
}

// Scales the change of the setpoint's speeds from previous by one factor so
// that no joint's change exceeds its maximum speed step. A NaN or infinite
// speed limits the factor to 0: the setpoint keeps the previous speeds.
void limitStepUniformly(const runtime::SanityLimits& limits, trajectory::JointSetpoint& setpoint,
                        const math::Vector6d& previous);

}  // namespace motion_control
