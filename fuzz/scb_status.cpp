// Status messages of the safety control board's two processors, of any
// length, version and source device, parsed and taken in by the board's
// per-cycle update, followed by its command message.
//
// Input: records of [source device][payload length][payload]; after each
// record the board updates once.
//
// Promises checked: nothing crashes or throws; the combined board mode stays
// within 0-14, the limit state within 0-5, the operational mode within 0-2;
// the command message is always 70 bytes.
// fuzz-deps: dev

#include <cstdlib>
#include <cstring>

#include "driverH5/dev/SCB.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace {

struct Board {
  scbtest::FakeFanConf fan;
  scbtest::FakeLinkConf link;
  scbtest::FakeToolConf tool;
  safety::SafetyIOConfiguration io;
  // Never opened: every update reads no registers and logs so.
  lowlevelinterface::charinterface::RegisterReader registers{"/nonexistent/status"};
  dev::SCB scb{fan, nullptr};
  scbtest::RecordingSender sender;
  Board() {
    io.entry(safety::io::OPERATIONAL_MODE_INPUT).number = 0;
    io.entry(safety::io::OPERATIONAL_MODE_INPUT + 1).number = 1;
    io.entry(safety::io::THREE_POSITION_ENABLING_INPUT).number = 6;
    io.entry(safety::io::THREE_POSITION_ENABLING_INPUT + 1).number = 7;
  }
};

void check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Board board;
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t device = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    lowlevelinterface::RobotDataData record(0, 8, 3);
    record.setSourceDevice(device & 0x0F);
    record.writeBytes(data + at, length);
    at += length;
    board.scb.parse(&record);
    board.scb.update(board.registers, board.io);
    check(board.scb.getScbMode() >= 0 && board.scb.getScbMode() <= 14);
    check(board.scb.getLimitState() >= 0 && board.scb.getLimitState() <= 5);
    check(board.scb.getOperationalMode() >= 0 && board.scb.getOperationalMode() <= 2);
  }
  board.scb.prepareOutputs();
  board.sender.sent.clear();
  board.scb.sendCommandMessage(board.sender, board.link, board.tool, configuration::PayloadData(), dev::ScbSafetyStatus());
  check(board.sender.sent.size() == 1 && board.sender.sent[0].getLength() == 70);
  return 0;
}
