#pragma once
// collectRTOutputData: builds, once per control cycle, the output record of
// the real-time data exchange: every output variable of the output registry
// with its current value, big-endian, at its offset (3787 bytes). The
// sources are the runtime machine's robot device, environment, kinematic
// model, run state, speed scaling and register file, the device's
// external-axes bus and axis groups, and the dynamics model.
//
// Runs on the runtime thread only, into a record no reader can see yet. It
// allocates nothing beyond the axis group manager's small lists.

#include <cstdint>

#include "math/Q.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace kinematics {
class Dynamics;
}
namespace runtime {
class IRTDataFacilitator;
}

namespace vada {

class RTDataExchange;

// What the collection keeps between two cycles: the previous time stamp and
// the previous target joint positions (for the momentum).
struct RTOutputCollectionState {
  bool first = true;
  double previousTimestamp = 0.0;
  math::Q previousTargetQ;
  // A time stamp that does not change (no arm state, as while the bus is
  // lost, the cycle running on its time-outs) is logged the first time,
  // then at most once a second with the count of those left out since.
  configuration::LogRateLimiter unchangedTimestampLines;
  uint64_t unchangedTimestampsLeftOut = 0;
};

// Fills the record (the hub's output registry's total size) and returns the
// bytes written. A size other than the registry's total ends the process
// with exit code 1.
int32_t collectRTOutputData(kinematics::Dynamics& dynamics, runtime::IRTDataFacilitator& machine,
                            RTDataExchange& hub, uint8_t* record, RTOutputCollectionState& state);

// The safety_status_bits of a safety mode, without the two device flags
// (bits 10 and 11).
uint32_t safetyStatusBitsOf(int32_t safetyMode);

}  // namespace vada
