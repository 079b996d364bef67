/*
 * Sends a single version byte behind two zero integers.
 */
#include "message/SafetyVersionMessage.h"

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

SafetyVersionMessage::SafetyVersionMessage(uint8_t safetyVersion)
    : Message(kind::SafetyVersionMessage.type, kind::SafetyVersionMessage.source), version_(safetyVersion) {}
SafetyVersionMessage::~SafetyVersionMessage() = default;

size_t SafetyVersionMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  // The two zeros fill bytes 15 to 22, so the version lands at byte 23; dropping either would
  // shift it. printOn writes nothing for this message.
  writer.i32(0);
  writer.i32(0);
  writer.u8(version_);
  return writer.finish();
}

void SafetyVersionMessage::printOn(std::ostream&) const {}

}  // namespace message
