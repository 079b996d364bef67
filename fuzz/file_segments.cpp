// Segmented file transfer messages (segments, type 212, and their
// acknowledgements, type 213) and the wrist joint's force/torque
// compensation parts (file data 195) of any length and content.
//
// Input: [selector][length][payload...]. Selector bit 0: a segment for the
// receiving end, else an acknowledgement for a sending transfer (bit 1
// restarts it); bit 2: a compensation file message instead, bits 3-4 its
// part number, bit 5 its status (part or no file). The message length is the
// length byte, cut to the payload bytes given.
//
// Promises checked: nothing crashes or throws; the received file grows only
// by the segments accepted, never past 64 KiB; a sending transfer's offset
// never passes its file; a compensation tool serial is at most 31
// characters.
// fuzz-deps: dev lowlevelinterface

#include <algorithm>
#include <cstring>
#include <memory>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/lowlevelinterface/SendFileMessage.h"
#include "fuzz/FuzzSupport.h"

namespace {

class DropSender : public lowlevelinterface::BasicDataSender {
 public:
  void disconnect() override {}
  void connect() override {}
  bool connectIfNot() override { return true; }
  int transmit(const lowlevelinterface::RobotDataData&) override { return 0; }
  int transmit(const lowlevelinterface::serdes::Package&) override { return 0; }
};

class NoSensor : public dev::IForceTorqueCompensationSensor {
 public:
  bool isModelLoaded() const override { return true; }
  std::string getToolIdentifier() const override { return "fuzz"; }
  void setCompensationModel(const configuration::ForceTorqueCompensationModel&) override {}
};

struct State {
  State() : compensation(nullptr, sensor, nullptr, fuzz::workDir() + "/ft_compensation.conf") {
    provider.subscribe(compensation);
    sending.sendFile(std::vector<uint8_t>(450, 7));
  }
  DropSender sender;
  NoSensor sensor;
  lowlevelinterface::SendFileMessage receiving{3, sender, shared::node::CONTROLLER,
                                               shared::device::DeviceAddress_t::CONTROLLER, shared::node::TOOL,
                                               shared::device::DeviceAddress_t::DEVICE_2};
  lowlevelinterface::SendFileMessage sending{3, sender, shared::node::CONTROLLER,
                                             shared::device::DeviceAddress_t::CONTROLLER, shared::node::TOOL,
                                             shared::device::DeviceAddress_t::DEVICE_2};
  dev::FileDataProvider provider;
  dev::ForceTorqueCompensationFileHandler compensation;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* state = new State();
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const size_t given = size - 2;
  const size_t length = std::min<size_t>(data[1], given);
  const uint8_t* payload = data + 2;

  if (selector & 4) {
    auto package = lowlevelinterface::serdes::Package();
    auto& m = package.getMessage();
    m.setType(dev::FILE_DATA_MESSAGE_TYPE);
    m.setSource(2, 6);
    m.setDestinationAddress(0x80);
    m.write<uint8_t>(0);
    m.write<uint8_t>(1);
    m.write<uint8_t>(0);
    m.write<uint8_t>((selector & 0x20) ? 3 : 2);
    m.write<uint32_t>((selector >> 3) & 3);
    if (given > 0) m.append(payload, static_cast<uint32_t>(std::min<size_t>(given, 900)));
    m.finalize();
    package.updateLength();
    m.setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
    state->provider.parse(m);
    configuration::ForceTorqueCompensationConf read;
    state->compensation.getCompensation(read);
    FUZZ_CHECK(read.tool_serial_from_meas.size() <= 31);
    return 0;
  }

  lowlevelinterface::RobotDataData record(0, 8, (selector & 1) ? 212 : 213);
  if (length > 0) record.writeBytes(payload, length);
  if (selector & 1) {
    const size_t before = state->receiving.getData().size();
    const bool accepted = state->receiving.handleSegment(record);
    const size_t after = state->receiving.getData().size();
    FUZZ_CHECK(after >= before && after <= 0xFFFF);
    if (!accepted) FUZZ_CHECK(after == before);
    if (after > 60000) state->receiving.reset();
  } else {
    if (selector & 2) {
      state->sending.reset();
      state->sending.sendFile(std::vector<uint8_t>(450, 7));
    }
    state->sending.handleAck(lowlevelinterface::SendFileMessage::readAck(record));
    FUZZ_CHECK(state->sending.getOffset() <= 450);
  }
  return 0;
}
