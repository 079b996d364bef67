#include "driverH5/lowlevelinterface/RobotDataData.h"

#include <stdexcept>

namespace lowlevelinterface {

RobotDataData::RobotDataData() { std::memset(payload_, 0, sizeof payload_); }

RobotDataData::RobotDataData(uint8_t destinationNode, uint8_t destinationDevice, uint32_t type) : RobotDataData() {
  sourceNode_ = 0;
  sourceDevice_ = 8;
  destinationNode_ = destinationNode;
  destinationDevice_ = destinationDevice;
  type_ = type;
}

void RobotDataData::append(const void* bytes, size_t count) {
  if (count > PAYLOAD_SIZE || writePosition_ > PAYLOAD_SIZE - count) {
    throw std::length_error("RobotDataData: write beyond the 1024-byte payload");
  }
  if (count != 0) std::memcpy(payload_ + writePosition_, bytes, count);
  writePosition_ += static_cast<uint32_t>(count);
  length_ = writePosition_;
}

RobotDataData buildSpecialCommand(uint8_t node, uint8_t device, uint8_t command) {
  RobotDataData record(node, device, 240);
  record.write(command);
  return record;
}

}  // namespace lowlevelinterface
