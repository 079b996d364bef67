// The cyclic robot-control receive path on any byte stream: status control
// frames (start-of-cycle count, nested joint and tool status messages) read
// in chunks of any size by RobotControlManager::receive, cycle after cycle.
//
// Input: [chunk seed][stream...].
//
// Promises checked: the end of the stream is the device's ReadErrorException
// and nothing else escapes; each receive returns 0 (consumed) or -1
// (malformed), whatever the frame held. What a receive accepted is decoded
// as the controller decodes it: every received flag is 0 or 1; a received
// joint's revolution word holds one byte; a received tool's flag bytes are 0
// or 1 and its two-bit and one-bit fields stay within their widths; the
// logger's record of the cycle builds whole, with the start-of-cycle count
// the receive reported.
// fuzz-deps: lowlevelinterface utility

#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "fuzz/BusFakes.h"
#include "fuzz/FuzzSupport.h"

namespace {

uint32_t bigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Offset of the start-of-cycle count in the logger's record.
constexpr size_t kLoggerSocOffset = 820;

void checkAccepted(const lowlevelinterface::RobotControlDataRx& status) {
  for (const auto& joint : status.joints) {
    const uint8_t received = joint.getByte(lowlevelinterface::JointStatusEntry::RECEIVED_BYTE);
    FUZZ_CHECK(received <= 1);
    if (received) FUZZ_CHECK(joint.getWord(1) <= 0xFF);
  }
  const auto& tool = status.tool;
  const uint8_t toolReceived = tool.getByte(lowlevelinterface::ToolStatusEntry::RECEIVED_BYTE);
  FUZZ_CHECK(toolReceived <= 1);
  if (toolReceived) {
    FUZZ_CHECK(tool.getWord(1) <= 0xFF);
    for (size_t byte : {20, 21, 22, 23, 52, 112}) FUZZ_CHECK(tool.getByte(byte) <= 1);
    FUZZ_CHECK(tool.getWord(6) <= 3);
    FUZZ_CHECK(tool.getWord(7) <= 3);
    for (size_t word : {8, 9, 10}) FUZZ_CHECK(tool.getWord(word) <= 1);
  }
  static const lowlevelinterface::RobotControlDataTx command;
  uint8_t record[lowlevelinterface::LOGGER_PACKET_SIZE];
  lowlevelinterface::buildLoggerPacket(status, command, record);
  FUZZ_CHECK(bigEndian32(record) == lowlevelinterface::LOGGER_PACKET_SIZE);
  FUZZ_CHECK(record[4] == lowlevelinterface::LOGGER_PACKET_TYPE);
  FUZZ_CHECK(bigEndian32(record + kLoggerSocOffset) == status.socCount);
}

}  // namespace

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
      if (result == 0) checkAccepted(status);
    }
  } catch (const lowlevelinterface::ReadErrorException&) {
  }
  return 0;
}
