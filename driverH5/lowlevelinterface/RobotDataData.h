#pragma once
// One bus message as a value record: the unit of board traffic handed
// between components and copied whole into queues and bridges.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driverH5/lowlevelinterface/BusAddress.h"
#include "driverH5/safety/safetypackages/IBufferWriter.h"

namespace lowlevelinterface {

class RobotDataData : public safety::safetypackages::IBufferWriter {
 public:
  static constexpr uint32_t PAYLOAD_SIZE = 1024;
  static constexpr uint32_t DEFAULT_TYPE = 236;

  // Source 0x80 (device 8, node 0), destination 0, length 0, type 236,
  // zeroed payload.
  RobotDataData();
  // Source 0x80, the given destination and type.
  RobotDataData(uint8_t destinationNode, uint8_t destinationDevice, uint32_t type);
  RobotDataData(const RobotDataData&) = default;
  RobotDataData& operator=(const RobotDataData&) = default;
  ~RobotDataData() override = default;

  // Writers: append at the write position in host (little-endian) order,
  // advance the position and set length = position. A value that does not
  // fit into the 1024-byte payload throws std::length_error and changes
  // nothing.
  void write(uint8_t value) override { append(&value, sizeof value); }
  void write(int8_t value) override { append(&value, sizeof value); }
  void write(uint16_t value) override { append(&value, sizeof value); }
  void write(int16_t value) override { append(&value, sizeof value); }
  void write(uint32_t value) override { append(&value, sizeof value); }
  void write(int32_t value) override { append(&value, sizeof value); }
  void write(bool value) override {
    const uint8_t b = value ? 1 : 0;
    append(&b, 1);
  }
  void write(float value) override { append(&value, sizeof value); }
  void write(uint64_t value) { append(&value, sizeof value); }
  void write(double value) { append(&value, sizeof value); }
  void writeBytes(const void* bytes, size_t count) { append(bytes, count); }

  void rewind() { writePosition_ = 0; }

  void setSourceDevice(uint32_t device) { sourceDevice_ = device; }
  uint32_t getSourceDevice() const { return sourceDevice_; }
  void setSourceNode(uint8_t node) { sourceNode_ = node; }
  uint8_t getSourceNode() const { return sourceNode_; }
  void setDestinationDevice(uint32_t device) { destinationDevice_ = device; }
  uint32_t getDestinationDevice() const { return destinationDevice_; }
  void setDestinationNode(uint8_t node) { destinationNode_ = node; }
  uint8_t getDestinationNode() const { return destinationNode_; }

  uint8_t getSourceAddress() const { return shared::makeAddress(static_cast<uint8_t>(sourceDevice_), sourceNode_); }
  uint8_t getDestinationAddress() const {
    return shared::makeAddress(static_cast<uint8_t>(destinationDevice_), destinationNode_);
  }
  void setSourceAddress(uint8_t address) {
    sourceNode_ = address & 0xF;
    sourceDevice_ = address >> 4;
  }
  void setDestinationAddress(uint8_t address) {
    destinationNode_ = address & 0xF;
    destinationDevice_ = address >> 4;
  }

  uint32_t getLength() const { return length_; }
  // Lengths above the payload size are cut to it.
  void setLength(uint32_t length) { length_ = length > PAYLOAD_SIZE ? PAYLOAD_SIZE : length; }
  uint32_t getType() const { return type_; }
  void setType(uint32_t type) { type_ = type; }
  uint8_t* getData() { return payload_; }
  const uint8_t* getData() const { return payload_; }
  uint32_t getWritePosition() const { return writePosition_; }

  // Reads a value back at an offset of the payload (0 past the payload).
  template <class T>
  T readAt(uint32_t offset) const {
    T value{};
    if (static_cast<size_t>(offset) + sizeof(T) <= PAYLOAD_SIZE) std::memcpy(&value, payload_ + offset, sizeof(T));
    return value;
  }

 private:
  void append(const void* bytes, size_t count);

  uint32_t writePosition_ = 0;
  uint32_t sourceDevice_ = 8;
  uint8_t sourceNode_ = 0;
  uint32_t destinationDevice_ = 0;
  uint8_t destinationNode_ = 0;
  uint32_t length_ = 0;
  uint32_t type_ = DEFAULT_TYPE;
  uint8_t payload_[PAYLOAD_SIZE];
};

// A special command (type 240) from 0x80 to (device, node) whose payload
// starts with the command byte; further bytes are appended by the caller.
RobotDataData buildSpecialCommand(uint8_t node, uint8_t device, uint8_t command);

}  // namespace lowlevelinterface
