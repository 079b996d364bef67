#pragma once
// The warnings the motion builtins send to the clients: robot messages of
// the runtime (source 253) at report level 2 without a timestamp.

#include "errorcodes/ErrorBase.h"
#include "message/RobotDriverMessage.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace builtin {

message::RobotDriverMessage motionWarning(const errorcodes::ErrorBase& warning);

// Pushes the warning on the main queue; false when there is no queue or it
// is full (the caller logs its own line then).
bool pushMotionWarning(runtime::IRuntimeMessageQueue* queue, const errorcodes::ErrorBase& warning);

// Pushes the warning on the low-priority ring, which handles a full ring
// itself.
void pushLowPriorityMotionWarning(runtime::IRuntimeMessageQueue* queue, const errorcodes::ErrorBase& warning);

}  // namespace builtin
