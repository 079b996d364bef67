// Status messages of the safety control board's two processors, of any
// length, version and source device, parsed and taken in by the board's
// per-cycle update, followed by its command message.
//
// Input: records of [source device][payload length][payload]; after each
// record the board updates once and is asked to write its fan speed (which
// it converts on every 101st call).
//
// Promises checked: nothing crashes or throws (undefined behaviour, such as a
// float converted to an integer it does not fit, aborts); the combined board
// mode stays within 0-14, the limit state within 0-5, the operational mode
// within 0-2; a control-box temperature above the stop limit, or not a
// finite number, raises the over-temperature fault in that update, whose
// argument is at least the limit's whole degrees; the fan
// level, power and mean power stay finite and the fan output within 0-1; the
// command message is always 70 bytes.
// fuzz-deps: dev

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace {

// Records the faults; never reports one as active, so the temperature check
// raises its fault on every update that is too hot.
struct RecordingFaults : dev::safetymode::ISafetyStopModifier {
  void protectiveStop(const errorcodes::ErrorBase&, uint64_t) override {}
  void protectiveStop(uint32_t, uint32_t, uint64_t) override {}
  void resetProtectiveStop() override {}
  void fault(int8_t, const errorcodes::ErrorBase& error, uint64_t) override { faults.push_back(error); }
  void fault(int8_t, uint32_t, uint32_t, uint64_t, int32_t, uint32_t) override {}
  void resetFaultAndViolation() override {}
  std::vector<errorcodes::ErrorBase> faults;
};

struct Board {
  scbtest::FakeFanConf fan;
  scbtest::FakeLinkConf link;
  scbtest::FakeToolConf tool;
  safety::SafetyIOConfiguration io;
  // Never opened: every update reads no registers and logs so.
  lowlevelinterface::charinterface::RegisterReader registers{"/nonexistent/status"};
  lowlevelinterface::charinterface::RegisterWriter configRegisters{"/nonexistent/config"};
  RecordingFaults faults;
  dev::SCB scb{fan, nullptr, &faults, nullptr};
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
    board.faults.faults.clear();
    board.scb.update(board.registers, board.io);
    board.scb.writeFanSpeed(board.configRegisters);
    const float temperature = board.scb.getControlBoxTemperature();
    const float stop = board.scb.getStopTemperature();
    bool temperatureFault = false;
    for (const errorcodes::ErrorBase& e : board.faults.faults) {
      if (e.getCode() != 742u || e.getSubCode() != 2u) continue;
      temperatureFault = true;
      check(static_cast<int32_t>(e.getArgument()) >= static_cast<int32_t>(stop));
    }
    check(temperatureFault == (!std::isfinite(temperature) || temperature > stop));
    const dev::SCBFanControlFilter& fan = board.scb.getFanControlFilter();
    check(std::isfinite(fan.getLevel()) && std::isfinite(fan.getPower()) && std::isfinite(fan.getAveragePower()));
    check(fan.getOutput() >= 0.0f && fan.getOutput() <= 1.0f);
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
