/*
 * Holds a title and a text in fixed arrays inside the object, so that a plain copy of the message
 * carries its strings along. serialize writes the two numbers, the title with its length, and then
 * the text.
 */
#include "message/KeyMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

namespace {

// Copies at most 63 characters and always ends the result with a zero, which the strlen calls in
// serialize rely on. Null gives an empty string.
void copyCut(char (&to)[KeyMessage::TEXT_CAPACITY], const char* from) {
  size_t n = 0;
  if (from != nullptr) {
    while (n < KeyMessage::TEXT_CAPACITY - 1 && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
  }
  to[n] = '\0';
}

}  // namespace

KeyMessage::KeyMessage() : Message(kind::KeyMessage.type, kind::KeyMessage.source) {}

KeyMessage::KeyMessage(const char* title) : KeyMessage() { copyCut(title_, title); }

KeyMessage::~KeyMessage() = default;

void KeyMessage::set(const char* title, const char* text, int32_t code, int32_t argument) {
  copyCut(title_, title);
  copyCut(text_, text);
  code_ = code;
  argument_ = argument;
}

size_t KeyMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.i32(code_);
  writer.i32(argument_);
  const size_t titleLength = std::strlen(title_);
  // The length marks where the title stops, as no separator follows it: a 2-character title puts
  // the text at 24 + 2 = 26.
  writer.u8(static_cast<uint8_t>(titleLength));
  writer.bytes(title_, titleLength);
  writer.bytes(text_, std::strlen(text_));
  return writer.finish();
}

void KeyMessage::printOn(std::ostream& os) const {
  os << "KeyMessage(\"" << title_ << "\", \"" << text_ << "\", " << code_ << ", " << argument_ << ")";
}

}  // namespace message
