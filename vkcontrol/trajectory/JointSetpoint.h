#pragma once
// The joint setpoint of one control cycle under the names the motion code
// uses: the runtime's record, positions (q), speeds (qd), accelerations
// (qdd), phase index, origin code (targetCode) and the modified (valid) flag.

#include "vkcontrol/runtime/Setpoint.h"

namespace trajectory {

using JointSetpoint = runtime::Setpoint;
using SetpointRecord = runtime::Setpoint;

}  // namespace trajectory
