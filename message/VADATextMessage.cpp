/*
 * Carries a client's text with its source name and severity level. Each text travels behind a
 * one-byte length, and the level comes last, so a reader must step over both texts to find it.
 */
#include "message/VADATextMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

namespace {
const char kError[] = "Error: VADATextMessage exceeds MAX_SIZE";
}

VADATextMessage::VADATextMessage(const char* source, const char* text, uint8_t level)
    : Message(kind::VADATextMessage.type, kind::VADATextMessage.source), level_(level) {
  copyCut(sourceName_, source);
  copyCut(text_, text);
}

VADATextMessage::~VADATextMessage() = default;

const char* VADATextMessage::levelName(uint8_t level) {
  static const char* const names[] = {"debug", "info", "warning", "violation", "fault"};
  // Levels from 5 up get a fallback name instead of reading past the table.
  return level < 5 ? names[level] : "unknown_type";
}

size_t VADATextMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  const size_t n = std::strlen(sourceName_);
  if (n > 1400) {
    writer.u8(sizeof kError - 1);
    writer.bytes(kError, sizeof kError - 1);
  } else {
    // The length fits one byte because the buffer holds at most 255 characters; a TEXT_CAPACITY
    // above 256 would let it wrap.
    writer.u8(static_cast<uint8_t>(n));
    writer.bytes(sourceName_, n);
  }
  const size_t m = std::strlen(text_);
  // The 1 counts the length byte; stopping at 1415 leaves one byte for the level.
  if (writer.position() + 1 + m > 1415) {
    writer.u8(sizeof kError - 1);
    writer.bytes(kError, sizeof kError - 1);
  } else {
    writer.u8(static_cast<uint8_t>(m));
    writer.bytes(text_, m);
  }
  writer.u8(level_);
  return writer.finish();
}

void VADATextMessage::printOn(std::ostream& os) const {
  os << "ContributedMessage(\"" << sourceName_ << "\", \"" << text_ << "\", " << levelName(level_) << ")";
}

}  // namespace message
