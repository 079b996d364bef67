/*
 * Holds a package built elsewhere and passes its bytes on as they are. The producer first fills
 * buffer() and then calls setLength, which reads the frame fields out of those bytes; serialize
 * then copies them.
 */
#include "message/SerializedMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"

namespace message {

SerializedMessage::SerializedMessage() : Message(0, 0) {}

SerializedMessage::~SerializedMessage() = default;

void SerializedMessage::setLength(size_t length) {
  length_ = length < MAX_SIZE ? length : MAX_SIZE;
  // Shorter or other packages keep the previous timestamp, source and type.
  if (length_ >= FRAME_SIZE && bytes_[4] == kPackageTypeRobotMessage) {
    uint64_t t = 0;
    // Big-endian: the first byte ends up highest, so bytes 0 0 0 0 0 0 1 2 give 258.
    for (size_t i = 5; i < 13; ++i) t = (t << 8) | bytes_[i];
    setTimestamp(t);
    setSource(static_cast<int8_t>(bytes_[13]));
    setRobotMessageType(static_cast<int8_t>(bytes_[14]));
  }
}

size_t SerializedMessage::serialize(uint8_t* buffer) const {
  std::memcpy(buffer, bytes_, length_);
  return length_;
}

void SerializedMessage::printOn(std::ostream& os) const {
  os << "SerializedMessage(type: " << static_cast<int>(getPackageType());
  if (getPackageType() == kPackageTypeProgramVariables && length_ > 13) {
    os << " subtype: " << static_cast<int>(bytes_[13]);
  }
  os << " length: " << length_ << ")";
}

}  // namespace message
