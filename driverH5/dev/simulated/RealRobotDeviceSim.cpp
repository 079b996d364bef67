/*
 * Simulates the arm one control cycle at a time on a shared working state, state_. A setter stores
 * a command in it, send makes that command the actual joint state and derives torques and
 * currents, and the next receive turns the result into TCP values, wrench, safety mode and
 * accelerometer reading. Changes to state_ reach the getters' copy through publish, so a method
 * that alters it ends its change with that call. The force/torque model keeps its own results,
 * which the wrench and joint torque getters ask for directly. One receive followed by one send
 * makes a cycle, and the order matters because each uses what the other left behind.
 */
#include "driverH5/dev/simulated/RealRobotDeviceSim.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/safety/Setup.h"
#include "message/FirmwareUpdateMessage.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace simulation_dev {

namespace {

// In seconds. The microsecond step below is rounded, not truncated, because a product such as
// 0.002 * 1000000.0 may land just under the whole number and would lose a microsecond each cycle.
constexpr double kPeriod = dev::getControlPeriod();
// The controller clock's step per receive, whole microseconds.
const uint64_t kClockStepUs = static_cast<uint64_t>(std::llround(kPeriod * 1000000.0));
// Driver-message sources.
constexpr int8_t kSourceSimulatedArm = static_cast<int8_t>(254);
// As a signed byte 253 is held as -3, and 254 above as -2, so a comparison with the plain number
// needs a cast.
constexpr int8_t kSourceSafetyModeError = static_cast<int8_t>(253);

// The monotonic clock is not set back or forward with the wall clock, so the difference of two
// readings is a true duration.
timespec monotonicNow() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

void requireInput(const void* p, const char* name) {
  if (p == nullptr) throw std::invalid_argument(std::string("RealRobotDeviceSim: no ") + name + " given");
}

}  // namespace

RealRobotDeviceSim::RealRobotDeviceSim(const SimulatedArmInputs& inputs, CyclePacer::Clock& clock)
    : SimulatedArmDevice(inputs.kinematicModel, kSourceSimulatedArm),
      in_(inputs),
      impactDetection_(inputs.impactDetection), pacer_(inputs.cyclePeriodUs, clock) {
  // These checks stand before the first dereference in this body. compliance and jointModel are
  // left out because they may be null, and each use of them has a fallback.
  requireInput(in_.kinematicModel, "kinematic model");
  requireInput(in_.joints, "joint configuration");
  requireInput(in_.tool, "tool configuration");
  requireInput(in_.lastConf, "joint-offset store");
  requireInput(in_.link, "link configuration");
  requireInput(in_.config, "general configuration");
  requireInput(in_.dh, "DH configuration");
  requireInput(in_.geometry, "geometry configuration");
  requireInput(in_.safetySetup, "safety setup");

  // All three positions start equal, so a send before any setpoint holds the arm at its initial
  // position instead of making it jump.
  state_.commandedQ = initialJointPositions();
  state_.actualQ = state_.commandedQ;
  state_.sentQ = state_.commandedQ;
  state_.robotVoltage = 48.0;

  safetyBoard_ = std::make_unique<ConfigurationSerializerSim>(*in_.safetySetup, *in_.config, *in_.dh, *in_.geometry,
                                                               *in_.joints, *in_.link, in_.robotTypeByte);
  dynamics_ = std::make_unique<kinematics::Dynamics>(*in_.joints, *in_.link, *in_.kinematicModel,
                                                     in_.wristInertiaFloor, in_.joints->getJointAccelerationLimits());
  // Without a given joint model the device makes its own for the force/torque model.
  // in_.jointModel stays null, and send relies on that to choose its conversion by gear ratio and
  // torque constant.
  const configuration::JointModel* jointModel = in_.jointModel;
  if (jointModel == nullptr) {
    ownJointModel_ = std::make_unique<configuration::JointModel>(in_.joints, nullptr);
    jointModel = ownJointModel_.get();
  }
  // What it is built on (dynamics_, tcpConf_, ownJointModel_) is declared before forceTorque_ in
  // the class and so is destroyed after it. Keep that order when adding members.
  forceTorque_ = std::make_unique<kinematics::ForceTorque>(*dynamics_, tcpConf_, *in_.kinematicModel, *jointModel);
  // Checked once here: the robot power is read every cycle.
  powerModelKnown_ = kinematics::isKnownPowerAlgorithm(in_.powerModel.algorithm);
  if (!powerModelKnown_)
    utility::log(utility::LOG_ERROR, "Unknown power calculation algorithm: %d",
                 static_cast<int>(in_.powerModel.algorithm));
  in_.safetySetup->setConfigurationSerializer(safetyBoard_.get());
  // A joint without parameters gets 0 for both factors. send takes a zero product as "no
  // conversion" and reports 0 current instead of dividing by zero.
  for (int j = 0; j < 6; ++j) {
    const ::JointParameters* joint = in_.joints->getJoint(j);
    torqueConstants_[j] = joint != nullptr ? joint->torque_constant : 0.0;
    gearRatios_[j] = joint != nullptr ? joint->gear_ratio : 0.0;
  }
  // The reading is computed before the first publish, so a getter called ahead of the first cycle
  // already finds it.
  updateAccelerometer();
  publish();
}

RealRobotDeviceSim::~RealRobotDeviceSim() {
  // The setup must not keep asking a board that is gone.
  in_.safetySetup->setConfigurationSerializer(nullptr);
}

// ---- Setpoints and the cycle ------------------------------------------------

void RealRobotDeviceSim::storeSetpoint(const runtime::Setpoint& command) { state_.lastSetpoint = command; }

// Only the sent position is replaced. commandedQ keeps its value, so the next send writes the
// commanded position back over this one unless a new command or resetProtectiveStop changes
// commandedQ first.
int RealRobotDeviceSim::setActualJointPositions(const math::Q& positions) {
  state_.sentQ = positions;
  state_.revolutionOffset = math::Q();
  publish();
  return 1;
}

// The acceleration is derived from the last sent speeds: going from 0.49 to 0.50 within 0.002 s
// gives 5.0. sentQd changes only in send, so a second call in the same cycle is measured from the
// same base and does not add to the first.
void RealRobotDeviceSim::setTarget(const runtime::Setpoint& command) {
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.commandedQdd = (command.speeds - state_.sentQd) / kPeriod;
  storeSetpoint(command);
  publish();
}

// Takes the caller's accelerations as they are, where setTarget derives them.
void RealRobotDeviceSim::setTargetWithAcceleration(const runtime::Setpoint& command) {
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  state_.commandedQdd = command.accelerations;
  storeSetpoint(command);
  publish();
}

void RealRobotDeviceSim::setTargetWithAccelerationDirect(const runtime::Setpoint& command) {
  setTargetWithAcceleration(command);
}

// Position and acceleration keep the values of the previous command, and send will copy them along
// with the new speeds.
void RealRobotDeviceSim::setTargetSpeeds(const runtime::Setpoint& command) {
  state_.commandedQd = command.speeds;
  storeSetpoint(command);
  publish();
}

// The torques are not used: target torques come from the dynamics in send. The commanded
// acceleration stays that of an earlier command.
void RealRobotDeviceSim::setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d&) {
  state_.commandedQ = command.positions;
  state_.commandedQd = command.speeds;
  storeSetpoint(command);
  publish();
}

void RealRobotDeviceSim::setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques, bool) {
  setTargetWithTorques(command, torques);
}

// The clock step is fixed and independent of how long pace sleeps, so controller time counts
// cycles even when the wall-clock period is set differently. cycleStart_ is taken after the sleep
// to keep the waiting out of the computation time. The currents copied here are those of the
// previous send.
void RealRobotDeviceSim::receive() {
  utility::advanceControllerTime(kClockStepUs);
  pacer_.pace();
  io().loopBackOutputs();
  state_.actualCurrents = state_.targetCurrents;
  cycleStart_ = monotonicNow();
  // One read of the calibrated links and one pass over the link frames per
  // joint state serve the TCP values, the wrench estimate and the
  // accelerometer.
  const kinematics::CalibLinks links = in_.kinematicModel->getCalibratedLinks();
  // This comes before the steps below because they use its Jacobian and its flange.
  const kinematics::TcpMotion actual = computeTcpValues(links);
  applySafetyModeByPosition();
  const ArmState& s = state_;
  forceTorque_->update(s.actualCurrents, s.targetCurrents, s.sentQ, s.actualQ, s.actualQd, s.sentQdd, s.tcp,
                       actual.jacobian);
  // Has to run before the contact detection, which reads the accelerometer value stored here.
  updateAccelerometer(actual.flange);
  feedToolContactDetection();
  publish();
}

// The command mode is ignored. The actual state is set first because the dynamics, the torque
// limits and the currents are all evaluated for it. The wrench that enters the dynamics is the one
// the model holds since its last update, normally this cycle's receive.
void RealRobotDeviceSim::send(int) {
  ArmState& s = state_;
  s.actualQ = s.commandedQ;
  s.actualQd = s.commandedQd;
  s.actualQdd = s.commandedQdd;

  const configuration::PayloadData payload(s.payloadMass, s.payloadCog, s.payloadInertia);
  const kinematics::JointLoadTable table =
      dynamics_->computeDynamics(s.actualQ, s.actualQd, s.actualQdd, payload, getTcpWrench(true), true, true);
  // The first six columns are copied in place, and the seventh becomes a row of its own:
  // table[2][6] goes to dynamicsRows[6][2]. Row 5 is the joint torque that the currents and the
  // robot power use.
  for (int r = 0; r < 6; ++r) {
    for (int j = 0; j < 6; ++j) s.dynamicsRows[r][j] = table[r][j];
    s.dynamicsRows[6][r] = table[r][6];
  }

  // The compliance checker's limits depend on the joint state just reached; the configured limits
  // used without it do not.
  const math::Vector6d torqueLimits = in_.compliance != nullptr
                                          ? in_.compliance->checkForceLimits(s.actualQ, s.actualQd)
                                          : in_.joints->getJointTorqueLimits();
  // Torque divided by gear ratio times torque constant gives amperes. With ratio 100 and constant
  // 0.1, one ampere makes a torque of 10, so a torque of 50 needs 5 A. A limit of 150 then gives a
  // tolerance of 15 A and a window from -10 A to 20 A. A given joint model replaces this division
  // for the tolerance only.
  for (int j = 0; j < 6; ++j) {
    const double perAmpere = gearRatios_[j] * torqueConstants_[j];
    const double torque = s.dynamicsRows[5][j];
    s.targetCurrents[j] = perAmpere != 0.0 ? torque / perAmpere : 0.0;
    s.currentTolerance[j] = in_.jointModel != nullptr
                                ? in_.jointModel->getJointModel(static_cast<uint32_t>(j))->torqueToCurrent(torqueLimits[j])
                                : (perAmpere != 0.0 ? torqueLimits[j] / perAmpere : 0.0);
    s.minimumCurrents[j] = s.targetCurrents[j] - s.currentTolerance[j];
    s.maximumCurrents[j] = s.currentTolerance[j] + s.targetCurrents[j];
  }

  // From here on these are the base for setTarget's next acceleration and the position that
  // resetProtectiveStop holds.
  s.sentQ = s.commandedQ;
  s.sentQd = s.commandedQd;
  s.sentQdd = s.commandedQdd;

  const timespec now = monotonicNow();
  // The nanosecond parts may differ by a negative amount, which the seconds make up for: from 10 s
  // 999000000 ns to 11 s 500000 ns is 1e9 - 998500000 = 1500000 ns, reported as 1.5 ms.
  const double nanos = static_cast<double>(now.tv_sec - cycleStart_.tv_sec) * 1e9 +
                       static_cast<double>(now.tv_nsec - cycleStart_.tv_nsec);
  s.cycleComputationMs = nanos / 1000.0 / 1000.0;

  // The difference must be formed before previousActualQd is overwritten, or it would be zero
  // every time.
  s.derivedQdd = (s.actualQd - s.previousActualQd) / kPeriod;
  s.previousActualQd = s.actualQd;
  publish();
}

// Fills the target values from the commanded joints and the actual and reported values from the
// actual joints. Both use the same links and TCP, so a difference between them comes from the
// joint states alone.
kinematics::TcpMotion RealRobotDeviceSim::computeTcpValues(const kinematics::CalibLinks& links) {
  ArmState& s = state_;
  const kinematics::TcpMotion target =
      kinematics::forwardMotion(s.commandedQ, s.commandedQd, s.commandedQdd, s.tcp, links);
  // The arm follows its command exactly, so the actual joint state is
  // usually the commanded one bit for bit; then so are its TCP values.
  const bool actualIsTarget = safety::sameBits(s.actualQ.angles, s.commandedQ.angles) &&
                              safety::sameBits(s.actualQd, s.commandedQd) &&
                              safety::sameBits(s.actualQdd, s.commandedQdd);
  const kinematics::TcpMotion actual =
      actualIsTarget ? target : kinematics::forwardMotion(s.actualQ, s.actualQd, s.actualQdd, s.tcp, links);
  s.targetTcpPose = target.pose;
  s.targetTcpSpeed = target.speed;
  s.targetTcpAcceleration = target.acceleration;
  s.actualTcpPose = actual.pose;
  s.actualTcpSpeed = actual.speed;
  s.actualTcpAcceleration = actual.acceleration;
  s.reportedTcpPose = s.actualTcpPose;
  s.reportedTcpSpeed = s.actualTcpSpeed;
  s.reportedTcpAcceleration = s.actualTcpAcceleration;
  // Same joints and TCP as the actual pose, but with the uncalibrated links, so the two poses
  // differ by the effect of the calibration.
  s.nominalTcpPose = kinematics::forwardKinematicsPose(s.actualQ, s.tcp, in_.kinematicModel->getUncalibratedLinks());
  return actual;
}

// Switches between normal and reduced mode by the commanded position. Without a compliance checker
// the arm never counts as beyond a plane, so a reduced mode goes back to normal at the next
// receive that owns the lock.
void RealRobotDeviceSim::applySafetyModeByPosition() {
  bool beyond = false;
  {
    // The question reads the setup's trigger planes and tool spheres, which
    // a reload rewrites in place: ask only while the cycle owns the setup
    // lock, else keep last cycle's answer.
    safety::Setup::CycleGuard guard(*in_.safetySetup);
    if (!guard.ownsLock())
      beyond = state_.reducedByPosition;
    else
      beyond = in_.compliance != nullptr && in_.compliance->isBeyondTriggerPlane(state_.commandedQ);
  }
  // Stored before the mode is looked at, so isReducedMode follows the position even during a stop.
  state_.reducedByPosition = beyond;
  const int32_t mode = stopAccessor_.getSafetyMode();
  // Any other mode, such as a stop, is left alone; otherwise the next receive would clear it.
  if (mode != dev::SAFETY_MODE_NORMAL && mode != dev::SAFETY_MODE_REDUCED) return;
  const int32_t next = beyond ? dev::SAFETY_MODE_REDUCED : dev::SAFETY_MODE_NORMAL;
  stopAccessor_.setSafetyMode(next);
  in_.safetySetup->updateActiveLimits(next);
}

// For updates outside receive, where no Jacobian is at hand to pass along.
void RealRobotDeviceSim::updateForceTorque() {
  const ArmState& s = state_;
  forceTorque_->update(s.actualCurrents, s.targetCurrents, s.sentQ, s.actualQ, s.actualQd, s.sentQdd, s.tcp);
}

void RealRobotDeviceSim::feedToolContactDetection() {
  const math::Vector6d w = forceTorque_->getTcpWrench(true);
  const math::Vector3d& a = state_.accelerometerReading;
  toolContact_.update({w[0], w[1], w[2], w[3], w[4], w[5]}, {a[0], a[1], a[2]}, state_.payloadMass);
}

void RealRobotDeviceSim::setTcp(const math::Transform3d& tcp) {
  // The transform must be stored first, since the update below reads it from state_.tcp.
  SimulatedArmDevice::setTcp(tcp);
  updateForceTorque();
}

void RealRobotDeviceSim::setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) {
  // Kept as given too: setTcp repeats the declaration.
  state_.givenTcpWrench = wrench;
  state_.tcpWrenchInBase = inBaseFrame;
  forceTorque_->setTcpWrench(wrench, inBaseFrame);
  publish();
}

// For callers outside the cycle. It works out the flange itself, and skips that when an external
// reading is in force.
void RealRobotDeviceSim::updateAccelerometer() {
  if (state_.externalAccelerometer) {
    state_.accelerometerReading = state_.externalAcceleration;
    return;
  }
  updateAccelerometer(kinematics::forwardKinematicsFlange(state_.actualQ, in_.kinematicModel->getCalibratedLinks()));
}

// receive calls this directly, so the external reading is checked here again. The result is
// gravity seen in flange axes: with an identity rotation it is the configured vector itself, and a
// flange turned 180 degrees about x turns (0, 0, 9.82) into (0, 0, -9.82).
void RealRobotDeviceSim::updateAccelerometer(const math::Transform3d& actualFlange) {
  ArmState& s = state_;
  if (s.externalAccelerometer) {
    s.accelerometerReading = s.externalAcceleration;
    return;
  }
  // The flange with an identity TCP, as forwardKinematics forms it.
  const math::Transform3d flange = actualFlange * math::Transform3d();
  // R^T * g, written as the row vector g^T * R.
  s.accelerometerReading = in_.link->getGravity() * flange.rotation;
}

// ---- Power and robot mode ---------------------------------------------------

void RealRobotDeviceSim::powerOn() {
  robotMode_.set(dev::ROBOT_MODE_POWER_ON);
  state_.robotVoltage = 48.0;
  publish();
  // Comes after publish, so a handler that reads the voltage back finds 48 V.
  reportJointOffsetData();
}

void RealRobotDeviceSim::reportJointOffsetData() {
  // As the arm's joints do when they boot, each joint reports its encoder's
  // raw offset and the CRCs of its self-test data (message type 193 from its
  // node), through the board-message distribution. A simulated joint has no
  // encoder offset and no self-test data: all four words are 0, so its
  // checksum is 0. The calibration check takes these checksums as the
  // joints' at the arm's arrival at idle.
  dev::datadatareader::DataDataProvider* provider = dev::datadatareader::DataDataProvider::instance();
  // Without a provider there is nobody to tell, and power-on goes ahead without the reports.
  if (provider == nullptr) return;
  // Nodes count from 1, so joint index 0 is node 1.
  for (uint8_t node = 1; node <= 6; ++node) {
    // Four header bytes, four words of four bytes and four closing bytes make 24. The initializer
    // zeroes them all, so only the word count, node and type need setting.
    uint8_t message[4 + 4 * kJointOffsetWords + 4] = {};
    message[0] = kJointOffsetWords;
    message[2] = node;
    message[3] = kJointOffsetType;
    lowlevelinterface::serdes::Package package;
    package.getMessage().attach(message, sizeof message);
    provider->dispatch(package);
  }
}

void RealRobotDeviceSim::setBrakeFailurePowerOff() {
  // Only the voltage drops and the robot mode stays as it was, unlike gotoPowerOff. Zero voltage
  // is enough to make robot power and current read 0.
  state_.robotVoltage = 0.0;
  publish();
}

void RealRobotDeviceSim::gotoPowerOff() {
  robotMode_.set(dev::ROBOT_MODE_POWER_OFF);
  state_.robotVoltage = 0.0;
  publish();
}

void RealRobotDeviceSim::zeroAllJoints() { utility::log(utility::LOG_INFO, "Zero all joints"); }

void RealRobotDeviceSim::zeroJoint(int joint) {
  // Checked before the cast below, where a negative index would turn into a huge unsigned number.
  if (!dev::conventions::checkJointIndex("zeroJoint", joint)) return;
  utility::log(utility::LOG_INFO, "Zero  joint %zu", static_cast<size_t>(joint));
}

bool RealRobotDeviceSim::getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) {
  // Asking has a side effect: each call also moves the robot mode to IDLE, whatever it was before.
  out.setProgress(1, 100);
  robotMode_.set(dev::ROBOT_MODE_IDLE);
  return true;
}

// ---- Safety and driver messages ---------------------------------------------

void RealRobotDeviceSim::resetProtectiveStop() {
  // Holding the last sent position at zero speed keeps a setpoint from before the stop from being
  // carried out by the next send.
  state_.commandedQ = state_.sentQ;
  state_.commandedQd = math::Vector6d();
  state_.commandedQdd = math::Vector6d();
  messagePending_ = false;
  // The next receive turns this into reduced mode if the held position lies beyond a trigger
  // plane.
  stopAccessor_.setSafetyMode(dev::SAFETY_MODE_NORMAL);
  publish();
}

// Folds four modes into the safeguard stop for reporting. getSafetyMode still gives the exact one,
// and the mode messages are built from that.
int RealRobotDeviceSim::getReportedSafetyMode() {
  const int mode = getSafetyMode();
  if (mode == 12 || mode == 13 || mode == 14 || mode == 16) return dev::SAFETY_MODE_SAFEGUARD_STOP;
  return mode;
}

uint64_t RealRobotDeviceSim::messageTimestamp() { return utility::getControllerTimeUs(); }

bool RealRobotDeviceSim::getSafetyModeMessage(message::SafetyModeMessage& message) {
  const int32_t mode = getSafetyMode();
  // Each change is reported once: for the modes 1, 3, 3, 1 on successive calls, with 1 already
  // reported, the answers are false, true, false, true.
  if (mode == stopAccessor_.getLastReportedMode()) return false;
  // These three modes carry the stored error and its stored timestamp. The other defined modes
  // carry zeros and the current controller time.
  if (mode == 3 || mode == 8 || mode == 9) {
    fillSafetyModeMessageFromError(message, mode);
  } else if (mode >= 1 && mode <= 20 && mode != 11) {
    message.set(utility::getControllerTimeUs(), kSourceSimulatedArm, static_cast<uint8_t>(mode), 0, 0);
  } else {
    utility::log(utility::LOG_INFO, "RealRobotDeviceSim::%s Undefined safety mode was specified (%u)",
                 "getSafetyModeMessage", static_cast<unsigned>(mode));
  }
  // Recorded for undefined modes too, so their log line appears once per change and not on every
  // poll.
  stopAccessor_.setLastReportedMode(mode);
  return true;
}

void RealRobotDeviceSim::fillSafetyModeMessageFromError(message::SafetyModeMessage& message, int mode) {
  message.setFromError(messageTimestampUs_, kSourceSafetyModeError, static_cast<uint8_t>(mode), messageError_);
}

// The buffer is left untouched, not even terminated, so a caller has to go by the returned 0.
int RealRobotDeviceSim::formatErrorText(char*, std::size_t, const message::RobotDriverMessage&) { return 0; }

// ---- Joint and TCP values ---------------------------------------------------

math::Q RealRobotDeviceSim::getTargetJointPositions(int targetType) {
  // Type 0 selects the sent value, and any other type that gets past the check selects the actual
  // one. The speed and acceleration getters below follow the same rule.
  dev::conventions::checkTargetType(targetType);
  return targetType == 0 ? published(&ArmState::sentQ) : published(&ArmState::actualQ);
}

math::Vector6d RealRobotDeviceSim::getTargetJointSpeeds(int targetType) {
  dev::conventions::checkTargetType(targetType);
  return targetType == 0 ? published(&ArmState::sentQd) : published(&ArmState::actualQd);
}

math::Vector6d RealRobotDeviceSim::getTargetJointAccelerations(int targetType) {
  dev::conventions::checkTargetType(targetType);
  return targetType == 0 ? published(&ArmState::sentQdd) : published(&ArmState::actualQdd);
}

// For TCP values, type 0 means those of the commanded joints as of the last receive. A setpoint
// given since then shows only after the next one.
math::Vector6d RealRobotDeviceSim::getTargetTcpPose(int targetType) {
  dev::conventions::checkTargetType(targetType);
  return targetType == 0 ? published(&ArmState::targetTcpPose) : published(&ArmState::actualTcpPose);
}

math::Vector6d RealRobotDeviceSim::getTargetTcpSpeed(int targetType) {
  dev::conventions::checkTargetType(targetType);
  return targetType == 0 ? published(&ArmState::targetTcpSpeed) : published(&ArmState::actualTcpSpeed);
}

math::Vector6d RealRobotDeviceSim::getTargetTcpAcceleration(int targetType) {
  dev::conventions::checkTargetType(targetType);
  return targetType == 0 ? published(&ArmState::targetTcpAcceleration) : published(&ArmState::actualTcpAcceleration);
}

math::Vector6d RealRobotDeviceSim::getTcpWrench(bool payloadCompensation) {
  return forceTorque_->getTcpWrench(payloadCompensation);
}

void RealRobotDeviceSim::zeroForceTorqueSensor() {
  utility::log(utility::LOG_INFO, "ZeroForceTorqueSensor: sensor not available in simulation");
}

double RealRobotDeviceSim::getTcpPower() {
  return dev::conventions::tcpPower(getJointTorques(), getActualJointSpeeds());
}

// ---- Revolution counters ----------------------------------------------------

void RealRobotDeviceSim::resetRevolutionCounter(const dev::RevolutionOffsets& revolutions) {
  // Only joints that are unlimited in normal mode may drop whole turns; for the others the
  // requested shift becomes 0.
  const safety::SafetyLimitsH5& limits = in_.safetySetup->getNormalModeLimits();
  math::Q delta;
  for (unsigned j = 0; j < 6; ++j) delta.revolutions[j] = limits.isJointUnlimited(j) ? revolutions[j] : 0;
  // Turns move from the position to the offset, so their sum is kept: a joint at 2 revolutions
  // with offset 0, shifted by 2, ends at 0 with offset 2.
  state_.revolutionOffset = state_.revolutionOffset + delta;
  state_.sentQ = state_.sentQ - delta;
  state_.actualQ = state_.actualQ - delta;
  // The accumulated offset is stored, not this call's shift alone.
  for (unsigned j = 0; j < 6; ++j) in_.lastConf->setLastSeenRevolutionOffset(j, state_.revolutionOffset.revolutions[j]);
  publish();
}

// ---- TCP, payload, power -------------------------------------------------------

double RealRobotDeviceSim::getRobotPower() {
  // The three values are read together so that speeds, torques and voltage belong to the same
  // published state.
  const auto [voltage, sentQd, rows] =
      publishedMembers(&ArmState::robotVoltage, &ArmState::sentQd, &ArmState::dynamicsRows);
  if (voltage == 0.0 || !powerModelKnown_) return 0.0;
  // The power model of the sent speeds and the joint torques of the dynamics.
  return kinematics::calculateRobotPower(sentQd, rows[5], in_.powerModel);
}

double RealRobotDeviceSim::getRobotCurrent() {
  const double voltage = getRobotVoltage();
  // Power over voltage, so 96 W at 48 V gives 2 A. The condition avoids a division by zero while
  // the arm is off.
  return voltage > 0.0 ? getRobotPower() / voltage : 0.0;
}

void RealRobotDeviceSim::integrateRobotEnergy() {
  // The time is converted to hours, so the total is in watt-hours: 360 W over a 0.002 s period
  // adds 0.0002. This holds only with one call per control period.
  state_.energyTotal += kPeriod / 3600.0 * getRobotPower();
  publish();
}

void RealRobotDeviceSim::integrateEnergyEaterEnergy() {
  // The step is fixed and does not depend on the arm's state: 500 calls add 0.014.
  state_.chargeTotal += 2.8e-5;
  publish();
}

// Controller time moves on with each receive, so it stands still if the cycle stops.
double RealRobotDeviceSim::getTime() { return utility::getControllerTimeSeconds(); }

uint64_t RealRobotDeviceSim::getTimestampUs() { return utility::getControllerTimeUs(); }

void RealRobotDeviceSim::enableExternalFtSensor(bool enable, bool externalMode) {
  forceTorque_->enableFtSensorInput(enable);
  forceTorque_->setExternalSensorMode(externalMode ? uint8_t{1} : uint8_t{0});
}

void RealRobotDeviceSim::setExternalFtSensorParameters(double mass, const math::Vector3d& offset,
                                                       const math::Vector3d& centerOfGravity) {
  forceTorque_->setExternalSensorParameters(mass, offset, centerOfGravity);
}

void RealRobotDeviceSim::setAccelerometerOverrideEnabled(bool enabled) {
  // The reading is recomputed at once, so switching the override off brings back the gravity value
  // without waiting for a receive.
  state_.externalAccelerometer = enabled;
  updateAccelerometer();
  publish();
}

void RealRobotDeviceSim::setAccelerometerOverride(const math::Vector3d& acceleration) {
  // Kept even while the override is off, and takes effect when it is switched on.
  state_.externalAcceleration = acceleration;
  updateAccelerometer();
  publish();
}

void RealRobotDeviceSim::setTcpForceTorqueInput(const math::Vector6d& wrench) {
  // A sample beyond the model's limits is dropped by the model.
  forceTorque_->setTcpForceTorqueInput(wrench, getPayloadData());
}

void RealRobotDeviceSim::runForceTorqueCompensationCommand(const std::string&) {
  utility::log(utility::LOG_INFO, "Force torque compensation commands are not supported in simulation mode");
}

// ---- Link life cycle and board values ----------------------------------------

int RealRobotDeviceSim::initialize() {
  open();
  restart();
  return 1;
}

// A fault takes precedence: in that safety mode there is nothing to confirm, even if the robot
// mode still asks for it.
bool RealRobotDeviceSim::isSafetyConfirmationPending() {
  return robotMode_.getReportedMode() == dev::ROBOT_MODE_CONFIRM_SAFETY &&
         stopAccessor_.getSafetyMode() != dev::SAFETY_MODE_FAULT;
}

void RealRobotDeviceSim::restart() {
  // The check's outcome shows in the packages the board serves; the
  // restart itself always succeeds.
  in_.safetySetup->loadConfiguration();
  // Runs after the load, so that the check follows the configuration just read.
  safetyBoard_->verifyCrc();
}

void RealRobotDeviceSim::shutdown() { ::requestLowLevelShutdown(); }

int RealRobotDeviceSim::getMappedOperationalMode() {
  const int mode = getOperationalMode();
  if (mode == 1) return 0;
  if (mode == 2) return 1;
  return 2;
}

bool RealRobotDeviceSim::isSafetyIOEntry17Or19Configured() {
  const safety::SafetyIOConfiguration& io = in_.safetySetup->getSafetyIOConfiguration();
  // The number 255 stands for an unassigned entry, and one assigned entry of the two neighbours is
  // enough.
  return io.entry(safety::io::THREE_POSITION_ENABLING_INPUT).number != 255 ||
         io.entry(safety::io::THREE_POSITION_ENABLING_INPUT + 1).number != 255;
}

// The joint index is ignored: all joints share one mode, taken from the internal robot mode and
// not the reported one.
int RealRobotDeviceSim::getJointMode(int) {
  return robotMode_.getInternalMode() == dev::ROBOT_MODE_RUNNING ? kJointModeRunning : kJointModePowerOff;
}

int RealRobotDeviceSim::resetTpUsb() {
  utility::log(utility::LOG_WARNING, "Reset USB in Tp cannot be called in Simulation mode");
  return 0;
}

int RealRobotDeviceSim::getSafetyConfigurationValue11() {
  // A 32-bit checksum above 0x7FFFFFFF comes out negative here, so compare it as unsigned or bit
  // for bit.
  return static_cast<int>(in_.safetySetup->getSafetyParametersChecksum());
}

kinematics::Dynamics& RealRobotDeviceSim::getDynamics() { return *dynamics_; }

}  // namespace simulation_dev
