#pragma once
// The tool's side of the calibration-model exchange, for tests of the model
// handler and the sensor: it reads the file segments the controller sent
// (through boardfiletest::FileSender), acknowledges them the way the tool
// does, and sends a byte block to the controller in a chosen number of
// segments, as bus packages from node 7, device 6 to the controller.

#include <cstdint>
#include <cstring>
#include <vector>

#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/SendFileMessage.h"
#include "driverH5/lowlevelinterface/Serdes.h"

namespace fttooltest {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t TOOL_NODE = 7;
constexpr uint8_t SENSOR_DEVICE = 6;
constexpr uint8_t FILE_TYPE = 4;

// One segment or acknowledgement as the controller sent it.
struct Sent {
  uint32_t type = 0;
  uint8_t destinationNode = 0;
  uint8_t destinationDevice = 0;
  uint8_t sourceNode = 0;
  uint8_t sourceDevice = 0;
  uint8_t fileType = 0;
  uint8_t length = 0;
  uint16_t offset = 0;
  Bytes bytes;
};

inline Sent decode(const lowlevelinterface::RobotDataData& r) {
  Sent s;
  s.type = r.getType();
  s.destinationNode = r.getDestinationNode();
  s.destinationDevice = static_cast<uint8_t>(r.getDestinationDevice());
  s.sourceNode = r.getSourceNode();
  s.sourceDevice = static_cast<uint8_t>(r.getSourceDevice());
  const uint8_t* d = r.getData();
  if (r.getLength() >= 4) {
    s.fileType = d[0];
    s.length = d[1];
    s.offset = static_cast<uint16_t>(d[2] | (d[3] << 8));
    if (s.type == lowlevelinterface::SendFileMessage::SEGMENT_TYPE) s.bytes.assign(d + 4, d + 4 + s.length);
  }
  return s;
}

// A message of the given type from the tool's sensor to the controller:
// file type, length, offset, then the bytes (segments only).
inline lowlevelinterface::serdes::Package toolMessage(uint8_t type, uint8_t length, uint16_t offset,
                                                      const uint8_t* bytes = nullptr, uint8_t fileType = FILE_TYPE) {
  lowlevelinterface::serdes::Package package;
  auto& m = package.getMessage();
  m.setType(type);
  m.setSource(SENSOR_DEVICE, TOOL_NODE);
  m.setDestinationAddress(0x80);
  m.write<uint8_t>(fileType);
  m.write<uint8_t>(length);
  m.write<uint16_t>(offset);
  if (bytes != nullptr && length > 0) m.append(bytes, length);
  m.finalize();
  package.updateLength();
  m.setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
  return package;
}

inline lowlevelinterface::serdes::Package segment(const Bytes& block, size_t offset, size_t length) {
  return toolMessage(lowlevelinterface::SendFileMessage::SEGMENT_TYPE, static_cast<uint8_t>(length),
                     static_cast<uint16_t>(offset), block.data() + offset);
}

inline lowlevelinterface::serdes::Package ack(uint8_t length, uint16_t offset) {
  return toolMessage(lowlevelinterface::SendFileMessage::ACK_TYPE, length, offset);
}

// The block cut into `count` segments of at most 200 bytes (as even as the
// limit allows), then the empty closing segment.
inline std::vector<lowlevelinterface::serdes::Package> segmentsOf(const Bytes& block, size_t count) {
  std::vector<lowlevelinterface::serdes::Package> out;
  size_t offset = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t left = block.size() - offset;
    size_t length = (left + (count - k) - 1) / (count - k);
    if (length > 200) length = 200;
    if (k + 1 == count) length = left;
    out.push_back(segment(block, offset, length));
    offset += length;
  }
  out.push_back(toolMessage(lowlevelinterface::SendFileMessage::SEGMENT_TYPE, 0, static_cast<uint16_t>(offset)));
  return out;
}

// The tool: takes the segments the controller sent since the last call and
// acknowledges each one to `deliver` (a callable taking a package); keeps
// every segment and the bytes received.
class FakeTool {
 public:
  template <class Deliver>
  size_t acknowledge(boardfiletest::FileSender& sender, Deliver deliver) {
    size_t handled = 0;
    for (const auto& record : sender.take()) {
      const Sent s = decode(record);
      if (s.type != lowlevelinterface::SendFileMessage::SEGMENT_TYPE) {
        others.push_back(s);
        continue;
      }
      // A resent segment (its acknowledgement came late) is acknowledged
      // again but kept apart.
      if (s.offset == received.size() && !complete) {
        segments.push_back(s);
        received.insert(received.end(), s.bytes.begin(), s.bytes.end());
        if (s.length == 0) complete = true;
      } else {
        resent.push_back(s);
      }
      deliver(ack(s.length, s.offset));
      ++handled;
    }
    return handled;
  }

  std::vector<Sent> segments;
  std::vector<Sent> resent;
  std::vector<Sent> others;
  Bytes received;
  bool complete = false;
};

}  // namespace fttooltest
