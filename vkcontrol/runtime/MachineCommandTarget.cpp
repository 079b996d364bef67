/*
 * Carries each control command from its executor to the running machine. Installing a set of
 * services publishes it in one atomic pointer and registers two executor functions; each of these
 * loads the pointer, builds a target on its stack and hands it to the command execution code
 * together with the set's paths. That code calls back into the target's methods, which forward to
 * the machine, its program player, its real device, its environment or one of the services.
 * Handlers reached through a pointer are tested for null at each call, so a command for an absent
 * one has no effect or yields false or an empty string.
 */
#include "vkcontrol/runtime/MachineCommandTarget.h"

#include <atomic>
#include <cstdio>

#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/FreedriveParameters.h"
#include "message/ReplyQueue.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/runtime/DHParameterHandler.h"
#include "vkcontrol/runtime/IFreedrive.h"
#include "vkcontrol/runtime/RuntimeMachine.h"

namespace runtime {

namespace {

// Modes that targetRobotMode turns into a request to the machine.
constexpr std::int32_t ROBOT_MODE_POWER_OFF = 3;
constexpr std::int32_t ROBOT_MODE_IDLE = 5;
constexpr std::int32_t ROBOT_MODE_RUNNING = 7;
constexpr std::int32_t ROBOT_MODE_POWERING_OFF = 9;

// Not owned. Null means that no services are installed. The set must outlive its installation and
// also the commands that had already loaded the pointer when it was replaced.
std::atomic<const ControlCommandServices*> installedServices{nullptr};

// The pointer is loaded once, so the target and the paths come from the same set even if another
// is installed while the command runs. With none installed the command is not executed and the
// result is an empty string.
std::string runCommand(RuntimeMachine& machine, const ControlCommand& command) {
  const ControlCommandServices* services = installedServices.load();
  if (services == nullptr) return {};
  MachineCommandTarget target(machine, *services);
  return executeControlCommand(target, command, services->paths);
}

// Same scheme as runCommand, for the command type that has its own executor.
std::string runLockAxesCommand(RuntimeMachine& machine, const ControlCommandLaf& command) {
  const ControlCommandServices* services = installedServices.load();
  if (services == nullptr) return {};
  MachineCommandTarget target(machine, *services);
  return executeLockAxesCommand(target, command, services->paths);
}

}  // namespace

// The services are stored before the executors are registered, so an executor reached through this
// registration already finds them. On removal the pointer is cleared first: a command that still
// arrives through the old registration then gets an empty string.
void installControlCommandExecutors(const ControlCommandServices* services) {
  installedServices.store(services);
  if (services != nullptr) {
    setControlCommandExecutors(&runCommand, &runLockAxesCommand);
  } else {
    setControlCommandExecutors(nullptr, nullptr);
  }
}

void MachineCommandTarget::raiseProgramRequest(std::uint8_t request) {
  machine_.getProgramPlayer().raiseRequest(request);
}

void MachineCommandTarget::pauseProgram() { machine_.getProgramPlayer().pause(0); }

// Without a break point handler the request is dropped, and the caller is not told; the same goes
// for the three methods below.
void MachineCommandTarget::addBreakPoint(std::int32_t id, const std::string& label) {
  if (BreakPointHandler* b = machine_.getEnvironment().getBreakPoints()) b->addBreakPoint(id, label);
}

void MachineCommandTarget::removeBreakPoint(std::int32_t id, const std::string& label) {
  if (BreakPointHandler* b = machine_.getEnvironment().getBreakPoints()) b->removeBreakPoint(id, label);
}

void MachineCommandTarget::clearBreakPoints() {
  if (BreakPointHandler* b = machine_.getEnvironment().getBreakPoints()) b->clearBreakPoints();
}

// Leaves a flag with the handler and returns; the step itself is not awaited here.
void MachineCommandTarget::requestStep() {
  if (BreakPointHandler* b = machine_.getEnvironment().getBreakPoints()) b->setStepRequested(true);
}

std::int32_t MachineCommandTarget::getArmRobotMode() {
  return machine_.getRealDevice().getRobotMode().getInternalMode();
}

bool MachineCommandTarget::isArmPowered() { return machine_.getRealDevice().getRobotMode().isArmPowered(); }

bool MachineCommandTarget::isBrakeFailure() {
  return machine_.getRealDevice().getSafetyStopAccessor().isBrakeFailureStop();
}

// Each known mode maps to its own request, and the method returns without waiting for the arm to
// reach the mode. For example 5 calls requestPowerOn and 7 calls requestBrakeRelease, while 4
// matches no case and is ignored.
void MachineCommandTarget::targetRobotMode(std::int32_t mode) {
  switch (mode) {
    case ROBOT_MODE_IDLE:
      machine_.requestPowerOn();
      break;
    case ROBOT_MODE_RUNNING:
      machine_.requestBrakeRelease();
      break;
    case ROBOT_MODE_POWER_OFF:
      machine_.requestPowerOff();
      break;
    case ROBOT_MODE_POWERING_OFF:
      machine_.requestPoweringOff();
      break;
    // Modes without a request of their own leave the machine as it is.
    default:
      break;
  }
}

void MachineCommandTarget::setBrakeFailurePowerOff() { machine_.getRealDevice().setBrakeFailurePowerOff(); }

void MachineCommandTarget::prepareShutdown() { machine_.getRealDevice().prepareShutdown(); }

void MachineCommandTarget::zeroAllJoints() { machine_.getRealDevice().zeroAllJoints(); }

void MachineCommandTarget::zeroJoint(std::int32_t joint) { machine_.getRealDevice().zeroJoint(joint); }

std::array<std::int32_t, 6> MachineCommandTarget::getJointOffsets() {
  return machine_.getRealDevice().getJointOffsets();
}

void MachineCommandTarget::setJointOffsets(const std::array<std::int32_t, 6>& offsets) {
  machine_.getRealDevice().setJointOffsets(offsets);
}

// Without a handler nothing counts as pending, so a caller that waits for changes to clear is not
// held up.
bool MachineCommandTarget::isDhPending() {
  return services_.dhHandler != nullptr && services_.dhHandler->hasPendingChanges();
}

void MachineCommandTarget::requestDhLoad() {
  if (services_.dhHandler != nullptr) services_.dhHandler->requestLoad();
}

// The text is the handler's own answer; without a handler it is empty.
std::string MachineCommandTarget::requestDhSave() {
  return services_.dhHandler != nullptr ? services_.dhHandler->requestSave() : std::string();
}

void MachineCommandTarget::setDhStatus(std::int32_t status) {
  if (services_.dhHandler != nullptr) services_.dhHandler->setStatus(status);
}

void MachineCommandTarget::setDhJointChecksum(std::int32_t joint, std::int32_t checksum) {
  if (services_.dhHandler != nullptr) services_.dhHandler->setJointChecksum(joint, checksum);
}

void MachineCommandTarget::setDhValue(std::int32_t index, double value) {
  if (services_.dhHandler != nullptr) services_.dhHandler->setDH(index, value);
}

void MachineCommandTarget::setDhOffset(std::int32_t index, double value) {
  if (services_.dhHandler != nullptr) services_.dhHandler->setDHOffset(index, value);
}

void MachineCommandTarget::setRealRobotRequested(bool real) { machine_.setRealRobotRequested(real); }

void MachineCommandTarget::setTargetSpeedFraction(double fraction) { machine_.setTargetSpeedFraction(fraction); }

// The limit is passed on with the device's timestamp in microseconds, so the request is dated by
// the device's clock and not by the time of day. Without a compliance checker the limit is
// dropped.
void MachineCommandTarget::setSpeedLimit(double limit) {
  if (safety::ComplianceH5* checker = machine_.getEnvironment().getComplianceChecker()) {
    checker->requestManualHighSpeed(limit, machine_.getRealDevice().getTimestampUs());
  }
}

void MachineCommandTarget::setTeachEnabled(bool enabled) {
  if (services_.freedrive != nullptr) services_.freedrive->setTeachEnabled(enabled);
}

void MachineCommandTarget::setFreedriveCommandRequest(std::int32_t request) {
  if (services_.freedrive != nullptr) services_.freedrive->setCommandRequest(request);
}

bool MachineCommandTarget::isLockAxesBlocking() { return machine_.getEnvironment().isLockAxesBlocking(); }

// The pose is copied element by element because the parameters take a math vector and not an
// array. All four values go over in a single call, so the switch, the free axes and the frame of
// one command stay together.
void MachineCommandTarget::requestLockAxes(bool enabled, const std::array<bool, 6>& freeAxes, bool toolFrame,
                                           const std::array<double, 6>& framePose) {
  motion_control::LockAxesParameters* parameters = machine_.getEnvironment().getLockAxesParameters();
  if (parameters == nullptr) return;
  math::Vector6d frame;
  for (int i = 0; i < 6; ++i) frame[i] = framePose[static_cast<std::size_t>(i)];
  parameters->request(enabled, freeAxes, toolFrame, frame);
}

void MachineCommandTarget::unlockProtectiveStop() { machine_.unlockProtectiveStop(); }

bool MachineCommandTarget::canRestartSafetyBoard() { return dev::extensionOf(machine_.getRealDevice()).canRestart(); }

// Tells the machine first and only then starts the restart on the device. canRestartSafetyBoard is
// not consulted here; asking it beforehand is up to the caller.
void MachineCommandTarget::restartSafetyBoard() {
  machine_.requestRestart();
  dev::extensionOf(machine_.getRealDevice()).beginRestart();
}

void MachineCommandTarget::raiseFault(std::uint8_t source, std::int32_t code, std::int32_t subCode) {
  machine_.getRealDevice().raiseFault(source, code, subCode);
}

void MachineCommandTarget::confirmUserSafetyParameters() {
  if (services_.safetySetup != nullptr) services_.safetySetup->confirmUserParameters();
}

void MachineCommandTarget::setOperationalMode(std::int32_t mode) { machine_.getRealDevice().setOperationalMode(mode); }

bool MachineCommandTarget::hasProgram() { return machine_.hasProgram(); }

// The buffer starts uninitialised and is read only after describeProgramHold has returned true,
// which must leave a terminated text of at most 127 characters in it. An empty result means that
// nothing holds the start.
std::string MachineCommandTarget::programStartHold() {
  char reason[128];
  if (!machine_.describeProgramHold(reason, sizeof reason)) return {};
  return reason;
}

// Replies are stamped with the environment's cycle count, not with a clock time.
std::uint64_t MachineCommandTarget::replyTimestamp() { return machine_.getEnvironment().getCycleCount(); }

// Without a reply queue the reply is discarded.
void MachineCommandTarget::pushReply(const message::ReplyMessage& reply) {
  if (message::ReplyQueue* queue = machine_.getEnvironment().getReplyQueue()) queue->push(reply);
}

// Calibration files go through the force torque sensor object, whereas the compensation command
// below is run by the device itself.
void MachineCommandTarget::uploadForceTorqueCalibration(const std::string& path) {
  machine_.getRealDevice().getForceTorqueSensor().sendModelFileToTool(path);
}

void MachineCommandTarget::uploadForceTorqueCompensation(const std::string& path) {
  machine_.getRealDevice().runForceTorqueCompensationCommand(path);
}

void MachineCommandTarget::verifyForceTorqueCalibration(const std::string& path) {
  machine_.getRealDevice().getForceTorqueSensor().verifyCalibrationWithTool(path);
}

void MachineCommandTarget::setFirmwareFolder(const std::string& folder) {
  machine_.getRealDevice().setFirmwareFolder(folder);
}

// Without a joint configuration no file is written.
void MachineCommandTarget::writeMotorConstants(const std::string& path) {
  if (services_.jointConf != nullptr) services_.jointConf->writeMotorConstantsToFile(path);
}

void MachineCommandTarget::setRobotArmSerial(const std::string& serial) {
  machine_.getRealDevice().setRobotSerialNumber(serial);
}

void MachineCommandTarget::resetTeachPendantUsb() { machine_.getRealDevice().resetTpUsb(); }

void MachineCommandTarget::clearFailedBrake(std::int32_t joint) { machine_.getRealDevice().clearFailedBrake(joint); }

void MachineCommandTarget::deleteBootloaderCertificate(std::uint8_t node) {
  machine_.getRealDevice().deleteBootloaderCertificate(node);
}

void MachineCommandTarget::setBootloaderCertificate(std::uint8_t node, const std::string& path) {
  machine_.getRealDevice().setConfigCertificate(node, path);
}

// The message is flushed before the shutdown is requested, so it gets out even if stderr has been
// given a buffer.
void MachineCommandTarget::requestQuit() {
  std::fputs("VkControl: quit\n", stderr);
  std::fflush(stderr);
  requestShutdown(0);
}

}  // namespace runtime
