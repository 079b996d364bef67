#pragma once
// The per-cycle status message of the control socket, filled from the arm's
// published snapshot in the order the message lists its fields: robot mode,
// safety control board status, safety mode, teach pendant mode, each joint's
// mode and size, then target positions, target speeds, actual positions,
// actual speeds, motor temperatures, target currents and actual currents.

#include "armconsole/arm/ArmSnapshot.h"
#include "armconsole/netcontrol/ControlDataMessage.h"

namespace logger {

void fillControlData(const arm::ArmSnapshot& snapshot, netcontrol::ControlDataMessage& out);

}  // namespace logger
