/*
 * Carries one script variable as a name and value pair, set together and written in a layout of
 * its own.
 */
#include "message/VarMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

VarMessage::VarMessage() : Message(kind::VarMessage.type, kind::VarMessage.source) {}
VarMessage::~VarMessage() = default;

void VarMessage::set(const char* name, const char* value) {
  copyCut(name_, name);
  copyCut(value_, value);
}

size_t VarMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  // writeFrame is not used because this header has no source byte: byte 13 holds the message type
  // and byte 14 the name length.
  writer.u8(kPackageTypeProgramVariables);
  writer.u64(getTimestamp());
  writer.i8(getRobotMessageType());
  const size_t nameLength = std::strlen(name_);
  writer.u8(static_cast<uint8_t>(nameLength));
  writer.bytes(name_, nameLength);
  const size_t valueLength = std::strlen(value_);
  // The 15 is the header up to the name. Name "speed" with value "1.5" puts the value at byte 20
  // and makes 23 bytes; the value's end is the package's end.
  if (15 + nameLength + valueLength > MAX_SIZE) {
    static const char kError[] = "Error: VarMessage exceeds MAX_SIZE";
    writer.bytes(kError, sizeof kError - 1);
    logOversizeOnce("VarMessage exceeds MAX_SIZE");
  } else {
    writer.bytes(value_, valueLength);
  }
  return writer.finish();
}

void VarMessage::printOn(std::ostream& os) const {
  os << "VarMessage(\"" << name_ << "\", \"" << value_ << "\")";
}

}  // namespace message
