// Status messages and replies of the arm's small boards, of any length and
// sender: the tool's priority status, the base filter board's status (as a
// priority record and as a data-channel package), the cable extenders'
// status and cable-type reply, the teach pendant's status and serial number,
// and the IMMI board's processor reports. After each message every board
// runs its per-cycle steps and sends its pending command, 2 ms later.
//
// Input: records of [selector][source byte][length][payload]. The selector's
// low three bits choose the parser; the source byte gives the sender's node
// (low nibble) and device (high nibble) where the parser looks at them; for
// packages, selector bit 3 makes the header announce one word more than the
// payload written.
//
// Promises checked: nothing crashes or throws; the pendant's button output
// stays within 0-2 and its serial number within 255 bytes; the cable
// extenders' pair mode is one of the codes their table gives; the IMMI
// inputs stay within 21 bits; the tool's lost-package counter never passes
// its tolerance by more than one.
// fuzz-deps: dev

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/dev/tests/ToolTestSupport.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/safety/Setup.h"
#include "fuzz/FuzzSupport.h"
#include "utility/ControllerTime.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"

namespace {

class CableExtenderConf : public configuration::ICableExtenderConf {
 public:
  bool isCableExtenderConfigured() const override { return true; }
  bool isCableExtenderFilePresent() const override { return true; }
  bool isCableExtenderFileCorrupted() const override { return false; }
  int32_t getCableExtenderType() const override { return 0; }
  bool isCableExtenderSupportedByRobotType() const override { return true; }
  void readCableExtenderConfiguration() override {}
};

struct Boards {
  boardtest::RecordingStopModifier faults;
  utility::MessageQueue2<message::RobotDriverMessage> queue{8};
  CableExtenderConf extenderConf;
  safety::Setup setup{nullptr};
  dev::Tool tool{dev::ToolParameters{}, &faults};
  dev::BaseFilterBoard bfb{&queue, &faults};
  dev::CableExtenders extenders{extenderConf, &faults};
  dev::TP tp;
  dev::IMMI immi{setup};
  boardtest::RecordingDataSender sender{fuzz::workDir()};
  Boards() { setup.setEuromap67(1); }
};

bool isPairMode(int32_t mode) {
  switch (mode) {
    case 0:
    case 1:
    case 232:
    case 245:
    case 247:
    case 252:
    case 253: return true;
    default: return false;
  }
}

void drain(utility::MessageQueue2<message::RobotDriverMessage>& queue) {
  while (message::RobotDriverMessage* m = queue.popFilled()) queue.release(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  utility::resetControllerTimeForTest();
  utility::advanceControllerTime(1000000);
  Boards b;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t selector = data[at];
    const uint8_t source = data[at + 1];
    size_t length = data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    const std::vector<uint8_t> payload(data + at, data + at + length);
    at += length;
    const uint8_t node = source & 0x0F;
    const uint8_t device = source >> 4;

    auto package = [&](uint8_t type) {
      auto p = boardtest::boardPackage(node, device, type, payload);
      if (selector & 0x08) p.getMessage().getData()[0] = static_cast<uint8_t>(p.getMessage().getWordCount() + 1);
      return p;
    };
    switch (selector & 0x07) {
      case 0: b.tool.parsePriorityStatus(boardtest::boardRecord(node, device, 7, payload)); break;
      case 1: {
        auto p = package(9);
        b.bfb.parse(p);
        break;
      }
      case 2: b.bfb.parse(boardtest::boardRecord(node, device, 9, payload)); break;
      case 3: {
        auto p = package(15);
        b.extenders.parse(p);
        break;
      }
      case 4: {
        auto p = package(240);
        b.extenders.parseSpecialCommand(p.getMessage(), 91);
        break;
      }
      case 5: b.tp.parse(boardtest::boardRecord(node, device, 5, payload)); break;
      case 6: {
        b.tp.getSerialNumberReceiver().startListening();
        auto p = package(224);
        b.tp.getSerialNumberReceiver().parse(p);
        break;
      }
      case 7: b.immi.parse(boardtest::boardRecord(node, device, 12, payload)); break;
    }

    utility::advanceControllerTime(2000);
    b.tool.receiveInputs(lowlevelinterface::RobotControlDataRx());
    b.tool.update(true);
    b.bfb.update(b.sender);
    b.extenders.update();
    b.tp.update();
    b.immi.update();
    lowlevelinterface::ToolCommandEntry entry;
    b.tool.fillToolCommand(entry, (selector & 0x10) != 0);
    b.tool.sendCommand(b.sender);
    b.bfb.sendCommand(b.sender);
    b.extenders.sendCommand(b.sender);
    b.tp.sendCommand(b.sender);
    b.immi.sendCommand(b.sender);
    b.immi.sendOutputs(b.sender);
    if (b.extenders.isCableTypeKnown()) b.extenders.checkCableType(b.faults, b.queue);
    drain(b.queue);
    b.sender.clear();
    b.faults.faults.clear();

    FUZZ_CHECK(b.tp.getButtonState() >= 0 && b.tp.getButtonState() <= 2);
    FUZZ_CHECK(isPairMode(b.extenders.getDeviceMode()));
    FUZZ_CHECK(b.immi.getInputBits() < (1u << 21));
    FUZZ_CHECK(b.tool.getLostPackageCount() <= b.tool.getLostPackageTolerance() + 1);
    std::string serial;
    if (b.tp.getSerialNumber(serial)) FUZZ_CHECK(serial.size() <= 255);
  }
  return 0;
}
