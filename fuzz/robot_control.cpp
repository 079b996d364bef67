// The cyclic robot-control receive path on any byte stream: status control
// frames (start-of-cycle count, nested joint and tool status messages) read
// in chunks of any size by RobotControlManager::receive, cycle after cycle.
//
// Input: [chunk seed][stream...].
//
// Promises checked: the end of the stream is the device's ReadErrorException
// and nothing else escapes; each receive returns 0 (consumed) or -1
// (malformed), whatever the frame held.
// fuzz-deps: lowlevelinterface utility

#include "driverH5/lowlevelinterface/RobotControl.h"
#include "fuzz/BusFakes.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t chunkSeed = in.u8();
  fuzz::ChunkReader reader(in.rest(), chunkSeed);
  fuzz::NullWriter writer;
  fuzz::IdentityNetworkMap map;
  lowlevelinterface::RobotControlManager manager(map, reader, writer);
  lowlevelinterface::RobotControlDataRx status;
  try {
    for (int cycle = 0; cycle < 10000; ++cycle) {
      const int result = manager.receive(status);
      FUZZ_CHECK(result == 0 || result == -1);
    }
  } catch (const lowlevelinterface::ReadErrorException&) {
  }
  return 0;
}
