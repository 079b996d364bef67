/*
 * Both methods start from a copy of a command and leave the stored commands untouched.
 * calculateRobotCommand fits the pair kept by setCommand to a time balance, while
 * computeStopCommand brakes the command it is handed; both treat acceleration as constant over the
 * step.
 */
#include "driverH5/dev/RobotCommandExtrapolator.h"

#include <cmath>

#include "utility/Log.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace dev {
namespace controldatabridge {

RobotCommand RobotCommandExtrapolator::calculateRobotCommand(int32_t balance, const RobotCommand& lastSent) const {
  // When the runtime is ahead, fields not recomputed below, such as the accelerations and the
  // payload, repeat the last sent command.
  const RobotCommand& base = balance < 0 ? lastSent : current_;
  RobotCommand result = base;
  const double dt = static_cast<double>(balance) * period_;
  result.targetPositions = current_.targetPositions + current_.targetSpeeds * dt;
  // Balance 2 with period 0.001, speed 1 and acceleration 10 moves the target by 0.002 + 0.00002
  // and raises the speed to 1.02.
  result.targetPositions = result.targetPositions + current_.targetAccelerations * (0.5 * dt * dt);
  result.targetSpeeds = current_.targetSpeeds + current_.targetAccelerations * dt;
  if (balance < 0) {
    // The runtime's command came before the frame that would have used it:
    // a joint starting from standstill goes half way.
    const math::Q mid = (previous_.targetPositions + current_.targetPositions) * 0.5;
    for (size_t i = 0; i < 6; ++i) {
      if (previous_.targetSpeeds[i] == 0.0 && current_.targetSpeeds[i] != 0.0) {
        result.targetPositions.angles[i] = mid.angles[i];
        result.targetPositions.revolutions[i] = mid.revolutions[i];
        result.targetSpeeds[i] = 0.5 * (previous_.targetSpeeds[i] + current_.targetSpeeds[i]);
      }
    }
    if (balance != -1) {
      utility::log(utility::LOG_INFO, "%s - computed targets more than one step ahead: stepsAhead = %d.",
                   "calculateRobotCommand", -balance);
    }
  }
  // Taken from the latest command even when the rest repeats lastSent, so a mode change is not
  // held back.
  result.commandMode = current_.commandMode;
  result.oneShot = current_.oneShot;
  return result;
}

RobotCommand RobotCommandExtrapolator::computeStopCommand(const RobotCommand& command,
                                                          const configuration::IJointConf* jointConf,
                                                          IStopTorqueOverload* overload) const {
  RobotCommand result = command;
  math::Vector6d decel{};
  for (size_t i = 0; i < 6; ++i) {
    const JointParameters* joint = jointConf != nullptr ? jointConf->getJoint(static_cast<int>(i)) : nullptr;
    const double a = joint != nullptr ? joint->a_max : 0.0;
    const double speed = command.targetSpeeds[i];
    // With a_max 40, period 0.001 and speed 0.005, a full step would remove 0.04, so the
    // deceleration becomes -5 and the speed ends at zero.
    double d = speed > 0.0 ? -a : (speed < 0.0 ? a : 0.0);
    // The step never reverses the joint.
    if (std::fabs(d * period_) > std::fabs(speed)) d = -speed / period_;
    decel[i] = d;
  }
  if (overload != nullptr) {
    const double worst = overload->getWorstJointOverload(command, decel);
    // One common divisor keeps the ratio between the joints and only shrinks the decelerations: at
    // 1.25, 40 becomes 32.
    if (worst > 1.0) {
      for (size_t i = 0; i < 6; ++i) decel[i] /= worst;
    }
  }
  result.targetPositions = command.targetPositions + command.targetSpeeds * period_;
  result.targetPositions = result.targetPositions + decel * (0.5 * period_ * period_);
  result.targetSpeeds = command.targetSpeeds + decel * period_;
  result.targetAccelerations = decel;
  return result;
}

}  // namespace controldatabridge
}  // namespace dev
