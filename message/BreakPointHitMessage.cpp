/*
 * Builds the break point package: the common frame from writeFrame, then the identifier as one
 * int32, 19 bytes in all. An identifier that was never set goes out as -1.
 */
#include "message/BreakPointHitMessage.h"

#include <ostream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

BreakPointHitMessage::BreakPointHitMessage()
    : Message(kind::BreakPointHitMessage.type, kind::BreakPointHitMessage.source) {}

BreakPointHitMessage::~BreakPointHitMessage() = default;

size_t BreakPointHitMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.i32(identifier_);
  return writer.finish();
}

void BreakPointHitMessage::printOn(std::ostream& os) const { os << "BreakPointHitMessage: " << identifier_; }

}  // namespace message
