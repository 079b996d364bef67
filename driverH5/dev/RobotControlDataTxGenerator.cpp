/*
 * Builds the arm's command record for one packet from a command and the measurements passed with
 * it. generate asks the torque model for three results: torques at the target for the
 * feed-forward, torques at a predicted position, and the rotor term alone; the loop over the
 * joints then writes them with the targets and torque windows. The feed-forward averages this
 * packet's torques with the preceding packet's, so the object carries state between calls and the
 * packet counter decides when that state moves on. Measured angles reach the torque windows
 * separately, through pushMeasuredAngles.
 */
#include "driverH5/dev/RobotControlDataTxGenerator.h"

#include <algorithm>
#include <cmath>

#include "utility/ControllerTime.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace dev {
namespace controldatabridge {

namespace {
constexpr double TWO_PI = 2.0 * M_PI;
}

RobotControlDataTxGenerator::RobotControlDataTxGenerator(ITorqueModel* model, IForceLimitation* forceLimitation,
                                                         const configuration::IDhConf* dhConf,
                                                         const configuration::IJointConf* jointConf)
    : model_(model), forceLimitation_(forceLimitation) {
  for (size_t i = 0; i < 6; ++i) {
    directions_[i] = 1.0;
    if (dhConf != nullptr) {
      homeOffsets_[i] = dhConf->getHomeOffsets()[i];
      directions_[i] = dhConf->getJointDirections()[i];
    }
    const JointParameters* joint = jointConf != nullptr ? jointConf->getJoint(static_cast<int>(i)) : nullptr;
    // A joint without parameters gets a limit of zero, and computeTorques then clamps its model
    // torque to zero.
    torqueMax_[i] = joint != nullptr ? joint->torque_max : 0.0;
    windows_[i].setTorqueLimit(torqueMax_[i]);
    windows_[i].setEnabled(true);
  }
}

math::Vector6d RobotControlDataTxGenerator::computeTorques(const math::Q& positions, const math::Vector6d& speeds,
                                                           const math::Vector6d& accelerations,
                                                           const configuration::PayloadData& payload,
                                                           const math::Vector6d& dynamicsVector) {
  math::Vector6d t{};
  // Without a model the torques stay zero, so the feed-forward built from them is zero as well.
  if (model_ != nullptr) t = model_->getTorques(positions, speeds, accelerations, payload, dynamicsVector, true, false);
  for (size_t i = 0; i < 6; ++i) {
    const double limit = TORQUE_LIMIT_FACTOR * torqueMax_[i];
    t[i] = std::max(-limit, std::min(limit, t[i]));
  }
  return t;
}

double RobotControlDataTxGenerator::limitTorqueOffset(double base, double offset, double limit) const {
  // Only the excess is taken off the offset. Base 90, offset 30 and limit 100 give a sum of 120,
  // so 10 is returned; base -90 and offset -30 give -10.
  const double s = base + offset;
  if (s - limit > 0.0) return offset - (s - limit);
  if (s + limit < 0.0) return offset - (s + limit);
  return offset;
}

void RobotControlDataTxGenerator::pushMeasuredAngles(const math::Vector6d& angles) {
  for (size_t i = 0; i < 6; ++i) windows_[i].pushMeasuredAngle(angles[i]);
}

// Once a window enable source is set, the next generate overwrites what is set here.
void RobotControlDataTxGenerator::setWindowEnabled(bool enabled) {
  for (auto& w : windows_) w.setEnabled(enabled);
}

lowlevelinterface::RobotControlDataTx RobotControlDataTxGenerator::generate(const RobotCommand& command,
                                                                            const math::Vector6d& measuredAngles,
                                                                            const math::Vector6d& measuredSpeeds,
                                                                            uint8_t counter) {
  using namespace lowlevelinterface::robotcontrol;
  if (windowEnableSource_ != nullptr) setWindowEnabled(windowEnableSource_->load(std::memory_order_relaxed));
  lowlevelinterface::RobotControlDataTx record;  // reset values
  record.tool = command.toolCommand;
  // Only the low byte is replaced; the upper three keep the record's reset value.
  record.trailing = static_cast<int32_t>((static_cast<uint32_t>(record.trailing) & 0xFFFFFF00u) |
                                         (static_cast<uint32_t>(command.safetyMode) & 0xFFu));

  const math::Vector6d accelerations =
      isEstimatedAccelerationMode(command.jointControlMode) ? command.targetAccelerations : math::Vector6d{};
  const math::Vector6d t1 = computeTorques(command.targetPositions, command.targetSpeeds, accelerations,
                                           command.payload, command.dynamicsVector);
  // The stored torques advance only when the counter moves on by one, so generating again with the
  // same counter averages against the same earlier packet. The cast makes 255 followed by 0 count
  // as consecutive; without it the sum would be 256 and never match.
  if (counter == static_cast<uint8_t>(lastCounter_ + 1)) previousTorques_ = lastTorques_;
  const math::Vector6d feedForward = (previousTorques_ + t1) * 0.5;

  const math::Q measured(measuredAngles);
  const math::Q predicted = measured + measuredSpeeds * PREDICTION_TIME;
  // Unlike the feed-forward, this call uses the target accelerations in every joint control mode.
  const math::Vector6d t2 = computeTorques(predicted, command.targetSpeeds, command.targetAccelerations,
                                           command.payload, command.dynamicsVector);
  math::Vector6d bounds = torqueMax_;
  if (forceLimitation_ != nullptr) {
    bounds = forceLimitation_->checkForceLimits(predicted, command.targetSpeeds, measuredSpeeds);
  }
  // The comparison with zero is exact, so even a tiny target speed on one joint makes all six
  // count as moving.
  const bool still =
      std::all_of(command.targetSpeeds.begin(), command.targetSpeeds.end(), [](double v) { return v == 0.0; }) &&
      !isAccelerationGiven(command.jointControlMode);
  const uint64_t now = utility::getControllerTimeUs();
  const math::Q jointTarget = command.targetPositions - homeOffsets_;
  math::Vector6d t3{};
  if (model_ != nullptr) {
    t3 = model_->getTorques(command.targetPositions, math::Vector6d{}, command.targetAccelerations, command.payload,
                            command.dynamicsVector, false, true);
  }

  for (size_t i = 0; i < 6; ++i) {
    lowlevelinterface::JointCommandEntry& e = record.joints[i];
    e.setByte(0, command.jointEnabled[i]);
    e.setByte(3, command.jointControlMode);
    e.setInt32(1, command.jointCommandWord);
    double a = jointTarget.angles[i];
    // The shift by the home offset can leave the single-turn range; one turn brings it back, so
    // -0.5 becomes about 5.783.
    if (a < 0.0) a += TWO_PI;
    if (a > TWO_PI) a -= TWO_PI;
    e.setFloat(2, static_cast<float>(a));
    e.setFloat(3, static_cast<float>(command.targetSpeeds[i]));
    e.setFloat(4, static_cast<float>(command.targetAccelerations[i]));
    e.setFloat(5, static_cast<float>(feedForward[i]));
    e.setFloat(6, static_cast<float>(t2[i]));
    double torque = command.torqueCommands[i];
    if (isPositionOnly(command.jointControlMode)) {
      const auto interval = windows_[i].torqueCommandInterval(command.commandMode, still, bounds[i], now);
      const double v = AsymmetricTorqueWindow::clamp(interval, torque);
      // The window's clamp looks at the torque command alone; this second step also counts the
      // feed-forward, so that their sum stays within torque_max.
      torque = limitTorqueOffset(feedForward[i], v, torqueMax_[i]);
    }
    e.setFloat(7, static_cast<float>(torque));
    const auto window = windows_[i].torqueWindowInterval(command.commandMode, still, bounds[i], now);
    e.setFloat(8, static_cast<float>(window.first));
    e.setFloat(9, static_cast<float>(window.second));
    e.setFloat(10, static_cast<float>(command.jointWord10[i]));
    // The order matters: the fields written above are in place before the direction is applied,
    // while the rotor torque is written afterwards and keeps the sign the model gave it.
    lowlevelinterface::applyDirection(e, static_cast<float>(directions_[i]));
    e.setByte(2, counter);
    e.setFloat(11, static_cast<float>(t3[i]));
  }
  // Stored only now, because the averaging above still needed the preceding call's torques and
  // counter.
  lastTorques_ = t1;
  lastCounter_ = counter;
  return record;
}

}  // namespace controldatabridge
}  // namespace dev
