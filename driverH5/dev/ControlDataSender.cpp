/*
 * Turns accepted robot commands into joint records and turns joint status back into angles, speeds
 * and errors. Everything that is written passes through send(), which adjusts the balance,
 * extrapolates the stored command to it, has the generator build a record and remembers what went
 * out. That memory feeds the next extrapolation, the following errors and the impact detection. A
 * fresh sender is holding, so release() must come first, then an idle command, and only then is
 * motion accepted. For a status record, computeFollowingErrors() has to run before
 * updateImpactDetection(), which reads the word it writes.
 */
#include "driverH5/dev/ControlDataSender.h"

#include <cmath>
#include <exception>

#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IDhConf.h"

namespace dev {
namespace controldatabridge {

namespace {
constexpr double TWO_PI = 2.0 * M_PI;

// Status entry words: revolutions, angle, speed, following error.
constexpr size_t STATUS_REVOLUTIONS = 2;
constexpr size_t STATUS_ANGLE = 3;
constexpr size_t STATUS_SPEED = 4;
constexpr size_t STATUS_FOLLOWING_ERROR = 18;
// Joint command entry words: angle, speed, acceleration torque.
constexpr size_t COMMAND_ANGLE = 2;
constexpr size_t COMMAND_SPEED = 3;
constexpr size_t COMMAND_ACCELERATION_TORQUE = 11;
constexpr double MIN_COMMANDED_SPEED_NORM = 0.01;

// The status methods read the last joint commands even when nothing has been sent yet, so the
// entries are reset before first use.
std::array<lowlevelinterface::JointCommandEntry, 6> resetEntries() {
  std::array<lowlevelinterface::JointCommandEntry, 6> entries;
  for (auto& e : entries) e.reset();
  return entries;
}
}  // namespace

ControlDataSender::ControlDataSender()
    : lastJointCommands_(resetEntries()), lock_("dev::controldatabridge::ControlDataSender::ControlDataSender()") {
  for (size_t i = 0; i < 6; ++i) directions_[i] = 1.0;
}

ControlDataSender::ControlDataSender(lowlevelinterface::ICommunicationControl* communication,
                                     lowlevelinterface::RobotControlDataLogger* logger,
                                     const configuration::IDhConf* dhConf, const configuration::IJointConf* jointConf,
                                     IStopTorqueOverload* stopOverload, RobotControlDataTxGenerator* generator,
                                     impactdetection::ImpactDetectionHandler* impact)
    : lastJointCommands_(resetEntries()),
      communication_(communication),
      lock_("dev::controldatabridge::ControlDataSender::ControlDataSender(lowlevelinterface::ICommunicationControl*, "
            "lowlevelinterface::RobotControlDataLogger*, const configuration::IDhConf*, const "
            "configuration::IJointConf*, const kinematics::Dynamics*, "
            "dev::controldatabridge::RobotControlDataTxGenerator*, dev::impactdetection::ImpactDetectionHandler*)"),
      generator_(generator),
      logger_(logger),
      jointConf_(jointConf),
      stopOverload_(stopOverload),
      impact_(impact) {
  // Without a configuration the conversion is the identity: direction 1 and offset 0.
  for (size_t i = 0; i < 6; ++i) {
    directions_[i] = dhConf != nullptr ? dhConf->getJointDirections()[i] : 1.0;
    homeOffsets_[i] = dhConf != nullptr ? dhConf->getHomeOffsets()[i] : 0.0;
  }
}

bool ControlDataSender::isRunning() {
  utility::AutoLock lock(lock_);
  return running_;
}

bool ControlDataSender::isHolding() {
  utility::AutoLock lock(lock_);
  return holding_;
}

int ControlDataSender::advanceAndSend(int delta) {
  utility::AutoLock lock(lock_);
  return send(delta);
}

RobotCommand ControlDataSender::getCurrentCommand() {
  utility::AutoLock lock(lock_);
  return extrapolator_.getCurrentCommand();
}

// Replaces the stored command by one braking step computed from the motion extrapolated at the
// present balance. Calling it again brakes further, since each step starts from the result of the
// previous one.
int ControlDataSender::hold() {
  utility::AutoLock lock(lock_);
  const RobotCommand command = extrapolator_.calculateRobotCommand(timeBalance_, lastSent_);
  const RobotCommand brake = extrapolator_.computeStopCommand(command, jointConf_, stopOverload_);
  storeCommand(brake);
  // Must run before holding_ is set, because send() changes the balance only while running and not
  // holding. On the first hold of a running sender a balance of 3 becomes 0, so the braking
  // command goes out without extra extrapolation; later holds leave the balance alone.
  send(-timeBalance_);
  holding_ = true;
  // Stays set over the whole hold, even once the braking command has come to rest, until release()
  // counts it.
  if (running_ || !command.hasZeroSpeeds()) brakedMotion_ = true;
  return timeBalance_;
}

uint32_t ControlDataSender::getBrakeReleaseCount() {
  utility::AutoLock lock(lock_);
  return brakeReleases_;
}

// Counts one release however many braking steps the hold took; a second call without a new hold
// adds nothing. As running_ is cleared too, the next command has to be idle to be accepted.
void ControlDataSender::release() {
  utility::AutoLock lock(lock_);
  holding_ = false;
  if (brakedMotion_) {
    brakedMotion_ = false;
    ++brakeReleases_;
  }
  clearRunningAndBalance();
}

void ControlDataSender::resetBalance() {
  utility::AutoLock lock(lock_);
  clearRunningAndBalance();
}

int ControlDataSender::getTimeBalance() {
  utility::AutoLock lock(lock_);
  return timeBalance_;
}

// Takes a command in only when it is valid, no hold is active, and the sender either runs already
// or the command is idle. The command mode is passed on before these checks, so a refused command
// changes it as well.
bool ControlDataSender::setRobotCommand(const RobotCommand& command) {
  utility::AutoLock lock(lock_);
  extrapolator_.setCommandMode(command.commandMode);
  // An invalid command is still stored and sent, but running_ is cleared first, so the balance
  // stays as it was and motion needs an idle command again.
  if (!command.isValid()) {
    running_ = false;
    storeCommand(command);
    send(-2);
    return false;
  }
  // Motion cannot start the sender: the previously stored command is sent again and the new one is
  // dropped.
  if (!running_ && !command.isIdle()) {
    send(-2);
    return false;
  }
  // Nothing is sent here during a hold, so the braking command stored by hold() stays in place.
  if (holding_) return false;
  storeCommand(command);
  // Sent before running_ is set, so the first accepted command does not take 2 off the balance.
  // From then on two steps of +1 and one command bring it back to 0.
  send(-2);
  running_ = true;
  return true;
}

void ControlDataSender::countPacket() {
  utility::AutoLock lock(lock_);
  packetCounter_ = static_cast<uint8_t>(packetCounter_ + 1);
}

void ControlDataSender::stopSending() {
  utility::AutoLock lock(lock_);
  stopped_ = true;
}

void ControlDataSender::resumeSending() {
  utility::AutoLock lock(lock_);
  stopped_ = false;
}

// Returns the balance in every case, including when nothing could be written. The balance is
// adjusted first, so it keeps counting while sending is stopped.
int ControlDataSender::send(int delta) {
  if (running_ && !holding_) timeBalance_ += delta;
  if (generator_ == nullptr || communication_ == nullptr || stopped_) return timeBalance_;
  const RobotCommand command = extrapolator_.calculateRobotCommand(timeBalance_, lastSent_);
  const lowlevelinterface::RobotControlDataTx record =
      generator_->generate(command, measuredAngles_, measuredSpeeds_, packetCounter_);
  try {
    communication_->sendRobotControl(record);
    if (logger_ != nullptr) logger_->logCommand(record);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "ControlDataSender unable to send: %s", e.what());
    // Leaves before the two assignments below, so a failed send does not become the basis of later
    // extrapolation or following errors.
    return timeBalance_;
  }
  for (size_t i = 0; i < 6; ++i) lastJointCommands_[i] = record.joints[i];
  lastSent_ = command;
  return timeBalance_;
}

void ControlDataSender::updateMeasuredState(const lowlevelinterface::RobotControlDataRx& status) {
  utility::AutoLock lock(lock_);
  for (size_t i = 0; i < 6; ++i) {
    const lowlevelinterface::JointStatusEntry& e = status.joints[i];
    // A joint without a fresh entry keeps its previous angle and speed.
    if (!e.isReceived()) continue;
    const float direction = static_cast<float>(directions_[i]);
    double angle = static_cast<double>(direction * e.getFloat(STATUS_ANGLE)) + homeOffsets_[i];
    // Brings the angle into 0 to 2 pi with a single turn, which is enough only if it lies within
    // one turn of that range: -0.1 becomes about 6.183 and 6.5 about 0.217.
    if (angle < 0.0) {
      angle += TWO_PI;
    } else if (angle >= TWO_PI) {
      angle -= TWO_PI;
    }
    measuredAngles_[i] = angle;
    measuredSpeeds_[i] = static_cast<double>(direction * e.getFloat(STATUS_SPEED));
  }
  if (generator_ != nullptr) generator_->pushMeasuredAngles(measuredAngles_);
}

void ControlDataSender::computeFollowingErrors(lowlevelinterface::RobotControlDataRx& status) {
  utility::AutoLock lock(lock_);
  for (size_t i = 0; i < 6; ++i) {
    lowlevelinterface::JointStatusEntry& e = status.joints[i];
    const lowlevelinterface::JointCommandEntry& c = lastJointCommands_[i];
    // Compares the status angle with the last sent angle moved back by 0.0005 times the commanded
    // speed; at speed 2 that is 0.001. The direction factor gives the error the sign of the
    // robot's joint convention.
    double error = (static_cast<double>(c.getFloat(COMMAND_ANGLE)) -
                    static_cast<double>(c.getFloat(COMMAND_SPEED)) * 0.0005 -
                    static_cast<double>(e.getFloat(STATUS_ANGLE))) *
                   directions_[i];
    // Wraps the error into -pi up to, but not including, pi, so a step across the zero angle does
    // not look like a full turn: 6.2 becomes about -0.083. fmod keeps the sign of its argument,
    // hence the correction for negative results, by which -4 becomes about 2.283.
    error = std::fmod(error + M_PI, TWO_PI);
    if (error < 0.0) error += TWO_PI;
    error -= M_PI;
    e.setFloat(STATUS_FOLLOWING_ERROR, static_cast<float>(error));
  }
}

void ControlDataSender::updateImpactDetection(const lowlevelinterface::RobotControlDataRx& status) {
  utility::AutoLock lock(lock_);
  if (impact_ == nullptr) return;
  math::Vector6d totals{}, speeds{}, commandedSpeeds{}, followingErrors{}, accelerationTorques{};
  for (size_t i = 0; i < 6; ++i) {
    const lowlevelinterface::JointStatusEntry& e = status.joints[i];
    const lowlevelinterface::JointCommandEntry& c = lastJointCommands_[i];
    const float direction = static_cast<float>(directions_[i]);
    // Counts whole turns, unlike the measured angles: one revolution and an angle of 0.5 with
    // direction -1 and offset 0 give about -6.783.
    totals[i] = (static_cast<double>(e.getInt32(STATUS_REVOLUTIONS)) * TWO_PI +
                 static_cast<double>(e.getFloat(STATUS_ANGLE))) *
                    directions_[i] +
                homeOffsets_[i];
    speeds[i] = static_cast<double>(direction * e.getFloat(STATUS_SPEED));
    commandedSpeeds[i] = static_cast<double>(direction * c.getFloat(COMMAND_SPEED));
    // Direction is already included by computeFollowingErrors(), so it must not be applied again.
    followingErrors[i] = static_cast<double>(e.getFloat(STATUS_FOLLOWING_ERROR));
    accelerationTorques[i] = static_cast<double>(c.getFloat(COMMAND_ACCELERATION_TORQUE));
  }
  double norm = 0.0;
  for (size_t i = 0; i < 6; ++i) norm += commandedSpeeds[i] * commandedSpeeds[i];
  norm = std::sqrt(norm);
  // The threshold is on the norm over all joints: one joint at 0.005 resets the filters, while six
  // at 0.005 give about 0.0122 and update them. The mode comes from the stored command, the speeds
  // from the last record sent.
  if (lowlevelinterface::robotcontrol::isEstimatedAccelerationMode(extrapolator_.getCurrentCommand().jointControlMode) &&
      norm >= MIN_COMMANDED_SPEED_NORM) {
    impact_->update(math::Q(totals), followingErrors, speeds, commandedSpeeds, accelerationTorques);
  } else {
    impact_->resetFilters();
  }
}

uint8_t ControlDataSender::getPacketCounter() {
  utility::AutoLock lock(lock_);
  return packetCounter_;
}

math::Vector6d ControlDataSender::getMeasuredAngles() {
  utility::AutoLock lock(lock_);
  return measuredAngles_;
}

math::Vector6d ControlDataSender::getMeasuredSpeeds() {
  utility::AutoLock lock(lock_);
  return measuredSpeeds_;
}

RobotCommand ControlDataSender::getLastSent() {
  utility::AutoLock lock(lock_);
  return lastSent_;
}

std::array<lowlevelinterface::JointCommandEntry, 6> ControlDataSender::getLastJointCommands() {
  utility::AutoLock lock(lock_);
  return lastJointCommands_;
}

}  // namespace controldatabridge
}  // namespace dev
