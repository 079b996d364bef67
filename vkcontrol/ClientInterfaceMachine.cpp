#include "vkcontrol/ClientInterfaceMachine.h"

#include "driverH5/dev/RealRobotDevice.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/RuntimeMachine.h"

void PauseOnErrorCodeListener::messagePushed(const message::Message& message) {
  runtime::ErrorCodeMessageHandler* handler = handler_.load();
  if (handler != nullptr) handler->pauseIfRequested(message);
}

dev::IRobotDevice* ClientInterfaceMachine::getRobotDevice() { return machine_.getRobotDevice(); }

dev::RealRobotDevice* ClientInterfaceMachine::getRealRobotDevice() { return &machine_.getRealDevice(); }

dev::IRobotDevice* ClientInterfaceMachine::getActiveDevice() { return &machine_.getActiveDevice(); }

runtime::IProgramHandler& ClientInterfaceMachine::getProgramHandler() { return machine_; }

void ClientInterfaceMachine::execute(runtime::ControlCommand& command) { command.execute(machine_); }

std::int32_t ClientInterfaceMachine::getRunState() { return machine_.getRunState(); }

std::int32_t ClientInterfaceMachine::getControlMode() {
  runtime::IControlMode* mode = machine_.getEnvironment().getControlMode();
  return mode != nullptr ? mode->getMode() : 0;
}

double ClientInterfaceMachine::getSpeedScaling() { return machine_.getSpeedScaling(); }

double ClientInterfaceMachine::getTargetSpeedFraction() { return machine_.getTargetSpeedFraction(); }

double ClientInterfaceMachine::getTargetSpeedFractionLimit() { return machine_.getSpeedLimit(); }

std::uint8_t ClientInterfaceMachine::getSpeedLimitHandlerState() {
  return static_cast<std::uint8_t>(machine_.getSpeedLimitState());
}

bool ClientInterfaceMachine::isFreedriveButtonEnabled() { return machine_.getEnvironment().getFreedriveFlagA(); }

bool ClientInterfaceMachine::isFreedriveIOEnabled() { return machine_.getEnvironment().getFreedriveFlagB(); }

runtime::IClientInterfaceMachine::Payload ClientInterfaceMachine::getPayload() {
  const configuration::PayloadData data = machine_.getEnvironment().getPayload();
  Payload payload;
  payload.mass = data.getMass();
  for (int i = 0; i < 3; ++i) payload.cog[static_cast<size_t>(i)] = data.getCenterOfGravity()[i];
  for (int i = 0; i < 6; ++i) payload.inertia[static_cast<size_t>(i)] = data.getInertia()[i];
  return payload;
}
