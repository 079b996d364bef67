/*
 * Records a safety mode change with its cause and writes it as a fixed-length package. Both
 * setters overwrite every field, so one object can be reused without carrying over an old
 * argument. The source passed to them replaces the table's default from the constructor.
 */
#include "message/SafetyModeMessage.h"

#include <ostream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

SafetyModeMessage::SafetyModeMessage()
    : Message(kind::SafetyModeMessage.type, kind::SafetyModeMessage.source) {}

SafetyModeMessage::~SafetyModeMessage() = default;

void SafetyModeMessage::set(uint64_t timestampUs, int8_t source, uint8_t safetyMode, uint32_t code,
                            uint32_t subCode) {
  setTimestamp(timestampUs);
  setSource(source);
  safetyMode_ = safetyMode;
  code_ = code;
  subCode_ = subCode;
  // Clears what an earlier setFromError may have left.
  argumentType_ = errorcodes::ARGUMENT_NONE;
  argument_ = 0;
}

void SafetyModeMessage::setFromError(uint64_t timestampUs, int8_t source, uint8_t safetyMode,
                                     const errorcodes::ErrorBase& error) {
  set(timestampUs, source, safetyMode, error.getCode(), error.getSubCode());
  // Must follow set, which resets both argument fields. With the address dropped, two text errors
  // that differ only in their text are equal for sameButTimestamp.
  argumentType_ = error.getArgumentType();
  // The slot of a text argument holds an address, never sent.
  argument_ = argumentType_ == errorcodes::ARGUMENT_TEXT ? 0 : error.getArgument();
}

size_t SafetyModeMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  // The fields take 4 + 4 + 1 + 4 + 4 = 17 bytes, which with the 15-byte frame gives
  // PACKAGE_LENGTH, 32.
  writer.u32(code_);
  writer.u32(subCode_);
  writer.u8(safetyMode_);
  writer.i32(argumentType_);
  writer.u32(argument_);
  return writer.finish();
}

void SafetyModeMessage::printOn(std::ostream& os) const {
  os << "SafetyModeMessage(\"" << getTimestamp();
}

}  // namespace message
