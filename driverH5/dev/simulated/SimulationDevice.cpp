/*
 * Moves a simulated arm by copying: the setpoint calls store commanded values in state_, receive
 * turns them into actual values and TCP motion, and send closes the cycle by counting it. A new
 * setpoint therefore shows in the actual values only after the next receive. Each change to state_
 * ends with publish, because the getters read the published copy and would otherwise keep
 * answering the old state. Within a cycle receive has to come before send, which measures its time
 * from the stamp receive leaves.
 */
#include "driverH5/dev/simulated/SimulationDevice.h"

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/safety/Setup.h"
#include "message/FirmwareUpdateMessage.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace dev {

namespace {

constexpr double kPeriod = getControlPeriod();
constexpr int8_t kSourceSimulationDevice = static_cast<int8_t>(252);

// The monotonic clock does not follow changes of the wall clock, so the difference of two readings
// is never negative.
timespec monotonicNow() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

}  // namespace

SimulationDevice::SimulationDevice(configuration::RobotKinematicModel* kinematicModel,
                                   const configuration::IJointConf* joints, const configuration::IToolConf* tool,
                                   const std::array<double, 12>& impactDetection, safety::ISafetyCRC* safetySetup,
                                   double periodS)
    : SimulatedArmDevice(kinematicModel, kSourceSimulationDevice),
      joints_(joints),
      tool_(tool),
      safetySetup_(safetySetup),
      periodS_(periodS),
      impactDetection_(impactDetection) {
  // receive uses the model without a check, so a null one is refused here.
  if (kinematicModel_ == nullptr) throw std::invalid_argument("SimulationDevice: no kinematic model given");
  state_.commandedQ = simulation_dev::initialJointPositions();
  state_.actualQ = state_.commandedQ;
  state_.sentQ = state_.commandedQ;
  publish();
}

SimulationDevice::~SimulationDevice() = default;

// Places the arm at once, without waiting for a receive. Commanded and actual positions are set
// together, as the next receive would otherwise pull the arm back to the old command. The
// revolution offset of earlier resets is cleared.
int SimulationDevice::setActualJointPositions(const math::Q& positions) {
  state_.commandedQ = positions;
  state_.actualQ = positions;
  state_.revolutionOffset = math::Q();
  publish();
  return 1;
}

void SimulationDevice::setTarget(const runtime::Setpoint& command) {
  // Has to come before commandedQd is overwritten, or the difference would be zero. From 0.100 to
  // 0.102 rad/s in 0.002 s gives 1 rad/s².
  state_.commandedQdd = (command.speeds - state_.commandedQd) / kPeriod;
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.sentQ = state_.commandedQ;
  state_.lastSetpoint = command;
  publish();
}

// Takes the acceleration from the setpoint instead of differentiating the speeds as setTarget
// does.
void SimulationDevice::setTargetWithAcceleration(const runtime::Setpoint& command) {
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.commandedQdd = command.accelerations;
  state_.sentQ = state_.commandedQ;
  state_.lastSetpoint = command;
  publish();
}

void SimulationDevice::setTargetSpeeds(const runtime::Setpoint& command) {
  state_.commandedQd = command.speeds;
  state_.lastSetpoint = command;
  publish();
}

// The torques are ignored and commandedQdd keeps its earlier value; receive does not depend on it,
// since it derives its own acceleration from the speeds.
void SimulationDevice::setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d&) {
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.sentQ = state_.commandedQ;
  state_.lastSetpoint = command;
  publish();
}

void SimulationDevice::send(int) {
  const timespec now = monotonicNow();
  // The nanosecond part may be negative and the seconds make up for it: from 1.9 s to 2.1 s is 1e9
  // - 8e8 = 2e8 ns, stored as 200 ms.
  const double nanos = static_cast<double>(now.tv_sec - cycleStart_.tv_sec) * 1e9 +
                       static_cast<double>(now.tv_nsec - cycleStart_.tv_nsec);
  state_.cycleComputationMs = nanos / 1000.0 / 1000.0;
  ++state_.cycleCount;
  publish();
}

void SimulationDevice::receive() {
  simulation_dev::ArmState& s = state_;
  s.actualQ = s.commandedQ;
  // The old speed is saved before it is replaced, because the acceleration below is the step from
  // it to the commanded speed.
  s.previousActualQd = s.actualQd;
  s.actualQd = s.commandedQd;
  s.previousDerivedQdd = s.derivedQdd;
  s.derivedQdd = (s.commandedQd - s.previousActualQd) / kPeriod;

  const kinematics::CalibLinks links = kinematicModel_->getCalibratedLinks();
  s.targetTcpPose = kinematics::forwardKinematicsPose(s.commandedQ, s.tcp, links);
  s.targetTcpSpeed = kinematics::forwardVelocity(s.commandedQ, s.commandedQd, s.tcp, links);
  s.targetTcpAcceleration = kinematics::forwardAcceleration(s.commandedQ, s.commandedQd, s.derivedQdd, s.tcp, links);
  s.actualTcpPose = kinematics::forwardKinematicsPose(s.actualQ, s.tcp, links);
  s.actualTcpSpeed = kinematics::forwardVelocity(s.actualQ, s.actualQd, s.tcp, links);
  // Uses the acceleration derived one receive earlier, so the actual TCP acceleration trails the
  // target one by a cycle.
  s.actualTcpAcceleration =
      kinematics::forwardAcceleration(s.actualQ, s.actualQd, s.previousDerivedQdd, s.tcp, links);
  s.nominalTcpPose = kinematics::forwardKinematicsPose(s.actualQ, s.tcp, kinematicModel_->getUncalibratedLinks());

  io().loopBackOutputs();
  // Stamped after the kinematics, so the time send computes leaves out the work done above.
  cycleStart_ = monotonicNow();
  publish();
}

// The command is drawn back to where the arm is and its motion zeroed, so that the next receive
// does not jump to a setpoint stored before the reset.
void SimulationDevice::resetProtectiveStop() {
  state_.commandedQ = state_.actualQ;
  state_.commandedQd = math::Vector6d();
  state_.commandedQdd = math::Vector6d();
  state_.sentQ = state_.commandedQ;
  messagePending_ = false;
  stopAccessor_.setSafetyMode(SAFETY_MODE_NORMAL);
  publish();
}

// Asking for the progress also puts the robot mode to IDLE, on every call.
bool SimulationDevice::getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) {
  out.setProgress(1, 100);
  robotMode_.set(ROBOT_MODE_IDLE);
  return true;
}

void SimulationDevice::zeroForceTorqueSensor() {
  utility::log(utility::LOG_INFO, "ZeroForceTorqueSensor: sensor not available in simulation");
}

void SimulationDevice::resetRevolutionCounter(const RevolutionOffsets& revolutions) {
  math::Q delta;
  if (safetySetup_ == nullptr) {
    // A device built without a safety setup knows no joint whose
    // revolutions may be reset: nothing changes.
    utility::log(utility::LOG_INFO, "SimulationDevice::resetRevolutionCounter: no safety setup, nothing reset");
    return;
  }
  const safety::SafetyLimitsH5& limits = safetySetup_->getNormalModeLimits();
  // A limited joint contributes 0 whatever was asked. For an unlimited joint and a request of 2,
  // the offset rises by 2 and actualQ and sentQ drop by 2 revolutions, so position plus offset
  // stays the same here.
  for (unsigned j = 0; j < 6; ++j) delta.revolutions[j] = limits.isJointUnlimited(j) ? revolutions[j] : 0;
  state_.revolutionOffset = state_.revolutionOffset + delta;
  state_.actualQ = state_.actualQ - delta;
  state_.sentQ = state_.sentQ - delta;
  publish();
}

// Stands still unless send is called: 500 sends at a period of 0.002 s read as 1 s.
double SimulationDevice::getTime() { return static_cast<double>(published(&simulation_dev::ArmState::cycleCount)) * periodS_; }

}  // namespace dev
