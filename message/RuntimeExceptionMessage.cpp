/*
 * Carries one script error, its text and its place in the program, to the client. The position and
 * the text have separate setters, so either can be replaced alone; serialize only reads them and
 * can run repeatedly on one object.
 */
#include "message/RuntimeExceptionMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

RuntimeExceptionMessage::RuntimeExceptionMessage()
    : Message(kind::RuntimeExceptionMessage.type, kind::RuntimeExceptionMessage.source) {}

RuntimeExceptionMessage::RuntimeExceptionMessage(int32_t line, int32_t column, const char* text)
    : RuntimeExceptionMessage() {
  setPosition(line, column);
  setText(text);
}

RuntimeExceptionMessage::~RuntimeExceptionMessage() = default;

void RuntimeExceptionMessage::setText(const char* text) {
  // Only a null pointer gets the default sentence; an empty string stays empty.
  copyCut(text_, text != nullptr ? text : "Non-specified Error Message.");
}

size_t RuntimeExceptionMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.i32(line_);
  writer.i32(column_);
  // The text has no length field and runs from byte 23 to the end of the package, so the limit
  // allows 23 + 1393 = 1416 bytes.
  const size_t length = std::strlen(text_);
  if (length > MAX_TEXT_LENGTH) {
    static const char kError[] = "Error: RuntimeExceptionMessage exceeds MAX_SIZE";
    writer.bytes(kError, sizeof kError - 1);
    logOversizeOnce("RuntimeExceptionMessage exceeds MAX_SIZE");
  } else {
    writer.bytes(text_, length);
  }
  return writer.finish();
}

void RuntimeExceptionMessage::printOn(std::ostream& os) const {
  os << "RuntimeExceptionMessage(\"" << text_ << "\")";
}

}  // namespace message
