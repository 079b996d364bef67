/*
 * Adapts the runtime machine to the interface that client connections use: each call is forwarded
 * to the machine or answered from data it publishes. Cycle values come from the copy made at the
 * end of a control cycle, so client threads do not read the runtime thread's live variables.
 * Calibration data is the exception: it is copied from a shared record under its mutex. A listener
 * for pushed messages also lives here and passes them to the error-code handler while one is set.
 */
#include "vkcontrol/ClientInterfaceMachine.h"

#include "driverH5/dev/RealRobotDevice.h"
#include "vkcontrol/configuration/ICalibrationConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/RuntimeMachine.h"
#include "vkcontrol/vada/RTDataExchange.h"

void PauseOnErrorCodeListener::messagePushed(const message::Message& message) {
  // Loaded once into a local, so that the null test and the call use the same pointer even if
  // another thread changes handler_ in between.
  runtime::ErrorCodeMessageHandler* handler = handler_.load();
  if (handler != nullptr) handler->pauseIfRequested(message);
}

dev::IRobotDevice* ClientInterfaceMachine::getRobotDevice() { return machine_.getRobotDevice(); }

// The address of a reference, so the result is not null, unlike getRobotDevice, which passes on
// whatever pointer the machine returns.
dev::RealRobotDevice* ClientInterfaceMachine::getRealRobotDevice() { return &machine_.getRealDevice(); }

dev::IRobotDevice* ClientInterfaceMachine::getActiveDevice() { return &machine_.getActiveDevice(); }

runtime::IProgramHandler& ClientInterfaceMachine::getProgramHandler() { return machine_; }

// The command calls back into the machine, so a new kind of command needs no change here.
void ClientInterfaceMachine::execute(runtime::ControlCommand& command) { command.execute(machine_); }

message::MessageQueue* ClientInterfaceMachine::getRtDataMessageQueue() { return &machine_.getRtDataMessageQueue(); }

modbuscomm::IModbusStatusReport* ClientInterfaceMachine::getModbusStatusReport() {
  return &machine_.getModbusController();
}

// This getter and the two singularity getters fetch the report separately, so values from
// successive calls may belong to different reports.
bool ClientInterfaceMachine::isForceModeActive() { return machine_.getRtDataExchange().getForceModeReport().active; }

std::uint8_t ClientInterfaceMachine::getSingularitySeverity() {
  return machine_.getRtDataExchange().getForceModeReport().singularitySeverity;
}

std::uint8_t ClientInterfaceMachine::getSingularityType() {
  return machine_.getRtDataExchange().getForceModeReport().singularityType;
}

// Asked of the machine directly and not taken from the cycle copy, so it need not match the cycle
// values read next to it.
std::int32_t ClientInterfaceMachine::getRunState() { return machine_.getRunState(); }

// The values below live on the runtime thread: they are read from the copy
// the runtime machine publishes at the end of each cycle.
std::int32_t ClientInterfaceMachine::getControlMode() { return machine_.getClientCycleState().controlMode; }

double ClientInterfaceMachine::getSpeedScaling() { return machine_.getClientCycleState().speedScaling; }

double ClientInterfaceMachine::getTargetSpeedFraction() { return machine_.getClientCycleState().targetSpeedFraction; }

double ClientInterfaceMachine::getTargetSpeedFractionLimit() {
  return machine_.getClientCycleState().targetSpeedFractionLimit;
}

std::uint8_t ClientInterfaceMachine::getSpeedLimitHandlerState() {
  return static_cast<std::uint8_t>(machine_.getClientCycleState().speedLimitHandlerState);
}

bool ClientInterfaceMachine::isFreedriveButtonEnabled() { return machine_.getClientCycleState().freedriveButtonEnabled; }

bool ClientInterfaceMachine::isFreedriveIOEnabled() { return machine_.getClientCycleState().freedriveIOEnabled; }

runtime::IClientInterfaceMachine::Payload ClientInterfaceMachine::getPayload() {
  // One copy serves all three fields, so mass, centre of gravity and inertia belong to the same
  // cycle; fetching the state per field could mix an old mass with a new inertia.
  const runtime::ClientCycleState state = machine_.getClientCycleState();
  Payload payload;
  payload.mass = state.payloadMass;
  payload.cog = state.payloadCog;
  payload.inertia = state.payloadInertia;
  return payload;
}

bool ClientInterfaceMachine::getCalibrationInfo(CalibrationInfo& info) {
  // Without a calibration source the caller gets false and info is left untouched.
  if (calibration_ == nullptr) return false;
  // The record is shared with the calibration writer and the control cycle:
  // copied under its mutex (this is the sender's thread, which may wait).
  configuration::KinematicCalibration record;
  {
    // The inner block ends the lock right after the copy, so the control cycle is not kept waiting
    // while the fields are converted below.
    utility::AutoLock guard(calibration_->getCalibrationMutex());
    record = calibration_->getCalibration();
  }
  info.status = static_cast<std::uint32_t>(record.calibration_status);
  // One entry per joint. The second set comes from reportedChecksum, a separate array of the
  // record, and the two must not be swapped.
  for (std::size_t i = 0; i < 6; ++i) {
    info.checksums[i] = record.joint_checksum[i];
    info.secondChecksums[i] = record.reportedChecksum[i];
  }
  return true;
}

bool ClientInterfaceMachine::getKinematicLinks(KinematicLinks& links) {
  // The model publishes whole link sets; the copy is consistent.
  const kinematics::CalibLinks current = machine_.getKinematicModel().getCalibratedLinks();
  for (std::size_t i = 0; i < 6; ++i) {
    // Refers to the local copy, so a link set published during the loop cannot change the values
    // halfway through.
    const kinematics::Link& link = current.getLink(static_cast<int>(i));
    links.theta[i] = link.thetaOffset;
    links.a[i] = link.a;
    links.d[i] = link.d;
    links.alpha[i] = link.alpha;
  }
  return true;
}
