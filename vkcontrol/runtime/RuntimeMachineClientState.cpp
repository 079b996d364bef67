// The runtime machine's per-cycle publication of the values the clients'
// state stream reports (see ClientCycleState.h).

#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/RuntimeMachine.h"

namespace runtime {

// Gathers the values in a local state first, so clientCycleState_ is handed one filled-in snapshot
// instead of being changed field by field.
void RuntimeMachine::publishClientCycleState() {
  ClientCycleState state;
  IControlMode* mode = environment_->getControlMode();
  // With no control mode set, 0 is published.
  state.controlMode = mode != nullptr ? mode->getMode() : 0;
  state.targetSpeedFraction = getTargetSpeedFraction();
  state.speedScaling = getSpeedScaling();
  state.targetSpeedFractionLimit = getSpeedLimit();
  state.speedLimitHandlerState = getSpeedLimitState();
  state.freedriveButtonEnabled = environment_->getFreedriveFlagA();
  state.freedriveIOEnabled = environment_->getFreedriveFlagB();
  // One local copy supplies mass, centre of gravity and inertia, so all three come from the same
  // getPayload() call.
  const configuration::PayloadData payload = environment_->getPayload();
  state.payloadMass = payload.getMass();
  for (int i = 0; i < 3; ++i) state.payloadCog[static_cast<std::size_t>(i)] = payload.getCenterOfGravity()[i];
  for (int i = 0; i < 6; ++i) state.payloadInertia[static_cast<std::size_t>(i)] = payload.getInertia()[i];
  // Must stay last: a field set after this is missing from the stored state.
  clientCycleState_.store(state);
}

}  // namespace runtime
