// The command side of dev::Joints: the setters that take the runtime's
// setpoint, and the per-cycle fill of the joint part of the robot command
// with the two target sets and the feed-forward terms of the dynamics.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/IMotionFilter.h"
#include "driverH5/dev/Joints.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace dev {

namespace {

// Guards the index into the two target sets: any type but 0 and 1 throws before an array is
// touched.
int checkedType(int type) {
  if (type != 0 && type != 1) throw std::invalid_argument("Invalid target type");
  return type;
}

}  // namespace

// ---- setters ------------------------------------------------------------------------

void Joints::setTarget(const math::Q& position, const Array6& speeds, bool newTarget) {
  commandedPosition_ = position;
  commandedSpeeds_ = speeds;
  // fillJointCommand copies the torques into the command in every mode, so those of an earlier
  // torque setpoint must be cleared here.
  commandedTorques_ = Array6();
  requestedMode_ = jointcommandmode::ESTIMATED_ACCELERATION;
  // The flag is only ever raised by the setters: a second setter call with false in the same cycle
  // does not lose a new target that was not sent yet.
  newTarget_ = newTarget_ || newTarget;
}

void Joints::setTargetWithAcceleration(const math::Q& position, const Array6& speeds, const Array6& accelerations,
                                       bool newTarget) {
  commandedPosition_ = position;
  commandedSpeeds_ = speeds;
  // These values are kept apart from targetAccelerations_, which the fill derives itself; they
  // serve only its second feed-forward pass.
  commandedAccelerations_ = accelerations;
  requestedMode_ = jointcommandmode::ACCELERATION_GIVEN;
  newTarget_ = newTarget_ || newTarget;
}

void Joints::setTargetWithAccelerationDirect(const math::Q& position, const Array6& speeds,
                                             const Array6& accelerations, bool newTarget) {
  commandedPosition_ = position;
  commandedSpeeds_ = speeds;
  commandedAccelerations_ = accelerations;
  requestedMode_ = jointcommandmode::ACCELERATION_DIRECT;
  newTarget_ = newTarget_ || newTarget;
}

void Joints::setTargetSpeeds(const Array6& speeds, bool newTarget) {
  Array6 step;
  for (int j = 0; j < 6; ++j) step[j] = speeds[j] * getControlPeriod();
  // The step starts from the last target, not from the measured position, so following errors do
  // not leak into the target. With a period of 2 ms, 0.5 rad/s adds 0.001 rad. Repeated calls
  // before the next fill do not add up, since the target set has not moved yet.
  commandedPosition_ = targetPositions_[0] + step;
  commandedSpeeds_ = speeds;
  commandedTorques_ = Array6();
  requestedMode_ = jointcommandmode::ESTIMATED_ACCELERATION;
  newTarget_ = newTarget_ || newTarget;
}

void Joints::setTargetWithTorques(const math::Q& position, const Array6& speeds, const Array6& torques,
                                  bool newTarget) {
  setTargetWithTorques(position, speeds, torques, true, newTarget);
}

void Joints::setTargetWithTorques(const math::Q& position, const Array6& speeds, const Array6& torques, bool bit7,
                                  bool newTarget) {
  commandedPosition_ = position;
  commandedSpeeds_ = speeds;
  commandedTorques_ = torques;
  // Without bit7 the torques are still stored and sent, but the mode asks for position only.
  requestedMode_ = bit7 ? jointcommandmode::TORQUE : jointcommandmode::POSITION_ONLY;
  newTarget_ = newTarget_ || newTarget;
}

// ---- per cycle ------------------------------------------------------------------------

bool Joints::fillJointCommand(controldatabridge::RobotCommand& command, controldatabridge::IForceLimitation& compliance,
                              const RobotArm& arm, bool limitAccelerationsOff) {
  return fillJointCommand(command, compliance, arm.getPayloadData(), arm.getAppliedTcpWrench(), limitAccelerationsOff);
}

// Latches the requested mode, renews both target sets, computes the feed-forward terms from them
// and then fills the command from set 1. The result tells whether the arm counts as moving.
bool Joints::fillJointCommand(controldatabridge::RobotCommand& command, controldatabridge::IForceLimitation& compliance,
                              const configuration::PayloadData& payload, const math::Vector6d& tcpWrench,
                              bool limitAccelerationsOff) {
  namespace rc = lowlevelinterface::robotcontrol;
  const double t = getControlPeriod();
  // The targets this cycle's client packages carried: a loss found in the
  // next read holds them, so that its first package shows the target of the
  // last package before it (whether or not that cycle or the one finding
  // the loss had a state).
  targetsLastPublished_ = targetPositions_;
  filled_ = true;

  activeMode_ = requestedMode_;
  const bool torqueMode = rc::isTorqueMode(activeMode_);
  const bool accelerationGiven = rc::isAccelerationGiven(activeMode_);
  const bool direct = rc::isDirectMode(activeMode_);
  const bool positionOnly = rc::isPositionOnly(activeMode_);
  // Has to be read before the next line overwrites the previous state. It is true for one cycle
  // only, the first after the accelerations stopped being given.
  const bool accelerationEnded = previousAccelerationGiven_ && !accelerationGiven;
  previousAccelerationGiven_ = accelerationGiven;

  if (torqueMode || direct || accelerationEnded || positionOnly) {
    // The targets jump to the setpoint: the filters start again from it.
    motionFilter_.requestReset();
    for (int k = 0; k < 2; ++k) {
      targetPositions_[k] = commandedPosition_;
      targetSpeeds_[k] = commandedSpeeds_;
      targetAccelerations_[k] = Array6();
    }
    // This pass is needed even where the next one replaces its dynamics terms, because it alone
    // sets the current window from the force limits.
    computeFeedForward(compliance, payload, tcpWrench);
    if (torqueMode || positionOnly)
      recomputeFeedForwardAtTarget(Array6(), payload, tcpWrench);
    else if (accelerationGiven)
      recomputeFeedForwardAtTarget(commandedAccelerations_, payload, tcpWrench);
  } else {
    const Array6 aMax = jointConf_.getJointAccelerationLimits();
    for (int j = 0; j < 6; ++j) {
      // Uses the target speed of the last cycle, so it must come before the loop that overwrites
      // targetSpeeds_. Going from 0.50 to 0.52 rad/s in 2 ms gives 10 rad/s²; a limit of 8 cuts
      // that to 8. The clamp affects the acceleration only: position and speed still take the full
      // setpoint.
      double a = (commandedSpeeds_[j] - targetSpeeds_[0][j]) / t;
      if (!limitAccelerationsOff) a = std::clamp(a, -aMax[j], aMax[j]);
      targetAccelerations_[0][j] = a;
    }
    for (int k = 0; k < 2; ++k) {
      targetPositions_[k] = commandedPosition_;
      targetSpeeds_[k] = commandedSpeeds_;
    }
    targetAccelerations_[1] = targetAccelerations_[0];
    computeFeedForward(compliance, payload, tcpWrench);
    // Replaces the terms based on the estimated acceleration with terms for the given one;
    // targetAccelerations_ keeps the estimate, and that is what the command carries.
    if (accelerationGiven) recomputeFeedForwardAtTarget(commandedAccelerations_, payload, tcpWrench);
  }

  command.jointControlMode = activeMode_;
  command.targetPositions = targetPositions_[1];
  command.targetSpeeds = targetSpeeds_[1];
  command.targetAccelerations = targetAccelerations_[1];
  command.torqueCommands = commandedTorques_;
  command.payload = payload;
  command.dynamicsVector = tcpWrench;
  // Reads the positions just written to the command, so it must stay after that assignment.
  command.jointWord10 = dynamics_.gravityTorques(command.targetPositions, payload);
  command.jointCommandWord = constructionValue_;
  // The flag goes out in one command and is then cleared, so the next cycle does not repeat it.
  command.oneShot = newTarget_ ? 1 : 0;
  newTarget_ = false;

  // Torque mode counts as moving even at standstill. Otherwise one joint with a target speed other
  // than 0, or with a measured speed above kMovingSpeed, is enough, so an arm still coasting after
  // a zero command is reported as moving.
  bool moving = torqueMode;
  for (int j = 0; j < 6 && !moving; ++j) {
    // A NaN speed counts as moving.
    if (!(targetSpeeds_[1][j] == 0.0)) moving = true;
    if (std::fabs(actualSpeeds_[j]) > kMovingSpeed) moving = true;
  }
  moving_ = moving;
  publish();
  return moving_;
}

void Joints::computeFeedForward(controldatabridge::IForceLimitation& compliance,
                                const configuration::PayloadData& payload, const math::Vector6d& wrench) {
  const math::Vector6d limits = compliance.checkForceLimits(measured_, targetSpeeds_[1], actualSpeeds_);
  currentWindow_ = jointModel_.torqueToCurrent(limits);
  // The dynamics are taken at the measured position but with target speeds and accelerations,
  // unlike recomputeFeedForwardAtTarget, which uses the target position as well.
  const kinematics::JointLoadTable table =
      dynamics_.computeDynamics(measured_, targetSpeeds_[1], targetAccelerations_[1], payload, wrench, true, true);
  for (int k = 0; k < 6; ++k) {
    for (int j = 0; j < 6; ++j) dynamicsTerms_[k][j] = table[k][j];
    // The seventh entry of each table row is gathered in row 6, indexed by k.
    dynamicsTerms_[6][k] = table[k][6];
  }
  clampTargetMoment(1.2);
}

void Joints::recomputeFeedForwardAtTarget(const Array6& accelerations, const configuration::PayloadData& payload,
                                          const math::Vector6d& wrench) {
  const kinematics::JointLoadTable table =
      dynamics_.computeDynamics(targetPositions_[0], targetSpeeds_[0], accelerations, payload, wrench, true, true);
  for (int k = 0; k < 6; ++k) {
    for (int j = 0; j < 6; ++j) dynamicsTerms_[k][j] = table[k][j];
    dynamicsTerms_[6][k] = table[k][6];
  }
  clampTargetMoment(1.0);
}

// Bounds row 5 alone; the other rows stay as computed. With a torque limit of 150, a value of 170
// passes at factor 1.2 (bound 180) and becomes 150 at factor 1.0.
void Joints::clampTargetMoment(double factor) {
  const Array6 torqueMax = jointConf_.getJointTorqueLimits();
  for (int j = 0; j < 6; ++j) {
    const double bound = factor * torqueMax[j];
    dynamicsTerms_[5][j] = std::clamp(dynamicsTerms_[5][j], -bound, bound);
  }
}

void Joints::takeTargetsFromCommand(const controldatabridge::RobotCommand& command) {
  const math::Vector6d angles(command.targetPositions.angles);
  for (int k = 0; k < 2; ++k) {
    targetPositions_[k] = targetPositions_[k].unwrapNear(angles);
    // With the target speeds at zero, the next estimated acceleration counts from standstill. The
    // commanded values are left alone, so the next fill still follows the last setter call.
    targetSpeeds_[k] = Array6();
    targetAccelerations_[k] = Array6();
  }
  motionFilter_.requestReset();
  publish();
}

// ---- accessors ------------------------------------------------------------------------

const math::Q& Joints::getTargetPositions(int type) const { return targetPositions_[checkedType(type)]; }
// The reference shows the live target set, which the next fill changes; a caller that needs the
// values of this cycle later has to copy them.
const Joints::Array6& Joints::getTargetSpeeds(int type) const { return targetSpeeds_[checkedType(type)]; }
const Joints::Array6& Joints::getTargetAccelerations(int type) const {
  return targetAccelerations_[checkedType(type)];
}

}  // namespace dev
