/*
 * Carries one plain text, which setText replaces and serialize writes straight after the frame.
 */
#include "message/TextMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

TextMessage::TextMessage() : Message(kind::TextMessage.type, kind::TextMessage.source) {}
TextMessage::TextMessage(const char* text) : TextMessage() { setText(text); }
TextMessage::~TextMessage() = default;

void TextMessage::setText(const char* text) { copyCut(text_, text); }

size_t TextMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  // The package length alone tells a reader where the text ends, so neither terminator is sent:
  // sizeof kError - 1 drops it too. The limit comes to 15 + 1401 = 1416 bytes.
  const size_t length = std::strlen(text_);
  if (length > MAX_TEXT_LENGTH) {
    static const char kError[] = "Error: TextMessage exceeds MAX_SIZE";
    writer.bytes(kError, sizeof kError - 1);
    logOversizeOnce(kError);
  } else {
    writer.bytes(text_, length);
  }
  return writer.finish();
}

void TextMessage::printOn(std::ostream& os) const { os << "TextMessage(\"" << text_ << "\")"; }

}  // namespace message
