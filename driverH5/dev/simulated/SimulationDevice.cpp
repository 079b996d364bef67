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
constexpr int32_t kStopReportLevel = 2;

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
    : kinematicModel_(kinematicModel),
      joints_(joints),
      tool_(tool),
      safetySetup_(safetySetup),
      periodS_(periodS),
      impactDetection_(impactDetection) {
  if (kinematicModel_ == nullptr) throw std::invalid_argument("SimulationDevice: no kinematic model given");
  state_.commandedQ = simulation_dev::initialJointPositions();
  state_.actualQ = state_.commandedQ;
  state_.sentQ = state_.commandedQ;
  publish();
}

SimulationDevice::~SimulationDevice() = default;

int SimulationDevice::setActualJointPositions(const math::Q& positions) {
  state_.commandedQ = positions;
  state_.actualQ = positions;
  state_.revolutionOffset = math::Q();
  publish();
  return 1;
}

void SimulationDevice::setTarget(const runtime::Setpoint& command) {
  state_.commandedQdd = (command.speeds - state_.commandedQd) / kPeriod;
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.sentQ = state_.commandedQ;
  state_.lastSetpoint = command;
  publish();
}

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

void SimulationDevice::setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d&) {
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.sentQ = state_.commandedQ;
  state_.lastSetpoint = command;
  publish();
}

void SimulationDevice::send(int) {
  const timespec now = monotonicNow();
  const double nanos = static_cast<double>(now.tv_sec - cycleStart_.tv_sec) * 1e9 +
                       static_cast<double>(now.tv_nsec - cycleStart_.tv_nsec);
  state_.cycleComputationMs = nanos / 1000.0 / 1000.0;
  ++state_.cycleCount;
  publish();
}

void SimulationDevice::receive() {
  simulation_dev::ArmState& s = state_;
  s.actualQ = s.commandedQ;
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
  s.actualTcpAcceleration =
      kinematics::forwardAcceleration(s.actualQ, s.actualQd, s.previousDerivedQdd, s.tcp, links);
  s.nominalTcpPose = kinematics::forwardKinematicsPose(s.actualQ, s.tcp, kinematicModel_->getUncalibratedLinks());

  io().loopBackOutputs();
  cycleStart_ = monotonicNow();
  publish();
}

void SimulationDevice::setPendingMessage(const errorcodes::ErrorBase& error) {
  messagePending_ = true;
  messageTimestamp_ = state_.cycleCount;
  messageError_ = error;
}

void SimulationDevice::protectiveStop(int code, int subCode) {
  protectiveStop(errorcodes::ErrorBase(static_cast<uint32_t>(code), static_cast<uint32_t>(subCode)));
}

void SimulationDevice::protectiveStop(const errorcodes::ErrorBase& error) {
  setPendingMessage(error);
  stopAccessor_.setSafetyMode(SAFETY_MODE_PROTECTIVE_STOP);
  utility::log(utility::LOG_WARNING, "Protective stop. Error code: C%dA%d", static_cast<int>(error.getCode()),
               static_cast<int>(error.getSubCode()));
}

void SimulationDevice::resetProtectiveStop() {
  state_.commandedQ = state_.actualQ;
  state_.commandedQd = math::Vector6d();
  state_.commandedQdd = math::Vector6d();
  state_.sentQ = state_.commandedQ;
  messagePending_ = false;
  stopAccessor_.setSafetyMode(SAFETY_MODE_NORMAL);
  publish();
}

void SimulationDevice::fault(uint8_t, int code, int subCode) {
  if (stopAccessor_.getSafetyMode() == SAFETY_MODE_FAULT) return;
  stopAccessor_.setSafetyMode(SAFETY_MODE_FAULT);
  setPendingMessage(errorcodes::ErrorBase(static_cast<uint32_t>(code), static_cast<uint32_t>(subCode)));
}

bool SimulationDevice::getMessage(message::RobotDriverMessage& out) {
  if (!messagePending_) return false;
  out.setError(messageError_, messageTimestamp_, kSourceSimulationDevice, kStopReportLevel);
  messagePending_ = false;
  return true;
}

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
  for (unsigned j = 0; j < 6; ++j) delta.revolutions[j] = limits.isJointUnlimited(j) ? revolutions[j] : 0;
  state_.revolutionOffset = state_.revolutionOffset + delta;
  state_.actualQ = state_.actualQ - delta;
  state_.sentQ = state_.sentQ - delta;
  publish();
}

void SimulationDevice::setRevolutionOffsets(const RevolutionOffsets& revolutions) {
  RevolutionOffsets delta{};
  for (unsigned j = 0; j < 6; ++j) delta[j] = revolutions[j] - state_.revolutionOffset.revolutions[j];
  resetRevolutionCounter(delta);
}

RevolutionOffsets SimulationDevice::getRevolutionOffsets() {
  const simulation_dev::ArmState s = published();
  RevolutionOffsets offsets{};
  for (unsigned j = 0; j < 6; ++j) offsets[j] = s.revolutionOffset.revolutions[j];
  return offsets;
}

void SimulationDevice::shiftRevolutionOffsets(const RevolutionOffsets& revolutions) {
  resetRevolutionCounter(revolutions);
}

void SimulationDevice::clearRevolutionOffsets() {
  state_.revolutionOffset = math::Q();
  publish();
}

void SimulationDevice::setTcp(const math::Transform3d& tcp) {
  state_.tcp = tcp;
  publish();
  setTcpWrench(state_.givenTcpWrench, state_.tcpWrenchInBase);
}

void SimulationDevice::setPayload(const configuration::PayloadData& payload) {
  state_.payloadMass = payload.getMass();
  state_.payloadCog = payload.getCenterOfGravity();
  state_.payloadInertia = payload.getInertia();
  publish();
}

configuration::PayloadData SimulationDevice::getPayloadData() {
  const simulation_dev::ArmState s = published();
  return configuration::PayloadData(s.payloadMass, s.payloadCog, s.payloadInertia);
}

void SimulationDevice::setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) {
  state_.givenTcpWrench = wrench;
  state_.tcpWrenchInBase = inBaseFrame;
  if (!inBaseFrame) {
    state_.appliedTcpWrench = wrench;
  } else {
    const math::Transform3d pose =
        kinematics::forwardKinematics(state_.sentQ, state_.tcp, kinematicModel_->getCalibratedLinks());
    state_.appliedTcpWrench = math::rotateVector6(pose.rotation.transpose(), wrench);
  }
  publish();
}

double SimulationDevice::getTime() { return static_cast<double>(published().cycleCount) * periodS_; }

bool SimulationDevice::isToolMissingOrIgnored() {
  if (joints_ != nullptr)
    for (int j = 0; j < 6; ++j) {
      const ::JointParameters* joint = joints_->getJoint(j);
      if (joint == nullptr || joint->size == -1) return true;
    }
  return tool_ != nullptr && tool_->getIgnoreMissingTool() != 0;
}

}  // namespace dev
