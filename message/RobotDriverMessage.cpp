/*
 * Carries one driver error from its producer to the clients. The constructors and setters fill the
 * same fields, either from an ErrorBase or from separate values, and getError() builds an
 * ErrorBase back from them. The argument type decides which of the two argument fields counts: the
 * 32-bit slot for types up to hex, the text pointer for a text. The setters keep the unused one at
 * zero or null, and serialize() picks the package layout by the same type.
 */
#include "message/RobotDriverMessage.h"

#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

RobotDriverMessage::RobotDriverMessage()
    : Message(kind::RobotDriverMessage.type, kind::RobotDriverMessage.source) {}

RobotDriverMessage::RobotDriverMessage(const errorcodes::ErrorBase& error, uint64_t timestampUs,
                                       int8_t source, int32_t reportLevel)
    : RobotDriverMessage(kind::RobotDriverMessage.type, error, timestampUs, source, reportLevel) {}

// The base gets the message type here, and setError() doesn't change it, so a caller's own type
// survives.
RobotDriverMessage::RobotDriverMessage(int8_t messageType, const errorcodes::ErrorBase& error,
                                       uint64_t timestampUs, int8_t source, int32_t reportLevel)
    : Message(messageType, source) {
  setError(error, timestampUs, source, reportLevel);
}

RobotDriverMessage::~RobotDriverMessage() = default;

void RobotDriverMessage::takeError(const errorcodes::ErrorBase& error) {
  code_ = error.getCode();
  subCode_ = error.getSubCode();
  argumentType_ = error.getArgumentType();
  if (argumentType_ == errorcodes::ARGUMENT_TEXT) {
    // The argument slot of a text holds its address, which is no value to
    // hand to anybody.
    argument_ = 0;
    // Just the pointer is taken, so the characters are read again when the message is serialized.
    text_ = error.getTextArgument();
  } else {
    argument_ = error.getArgument();
    text_ = nullptr;
  }
}

// Replaces every field except the message type, so nothing of an earlier error remains.
void RobotDriverMessage::setError(const errorcodes::ErrorBase& error, uint64_t timestampUs,
                                  int8_t source, int32_t reportLevel) {
  setTimestamp(timestampUs);
  setSource(source);
  reportLevel_ = reportLevel;
  takeError(error);
}

void RobotDriverMessage::setErrorWithData(uint64_t timestampUs, int8_t source, uint32_t code,
                                          uint32_t subCode, int32_t reportLevel,
                                          int32_t argumentType, uint32_t argument) {
  setTimestamp(timestampUs);
  setSource(source);
  code_ = code;
  subCode_ = subCode;
  reportLevel_ = reportLevel;
  argumentType_ = argumentType;
  // Relies on the value types being numbered up to hex. With a higher type the slot is cleared, so
  // a stray argument isn't kept.
  argument_ = argumentType <= errorcodes::ARGUMENT_HEX ? argument : 0;
  text_ = nullptr;
}

void RobotDriverMessage::setErrorWithData(uint64_t timestampUs, int8_t source, uint32_t code,
                                          uint32_t subCode, int32_t reportLevel, const char* text) {
  setErrorWithData(timestampUs, source, code, subCode, reportLevel, errorcodes::ARGUMENT_TEXT, 0);
  // Has to follow the call above, which sets the text to null.
  text_ = text;
}

void RobotDriverMessage::setError(uint64_t timestampUs, int8_t source, int32_t reportLevel,
                                  uint32_t code, uint32_t subCode) {
  setErrorWithData(timestampUs, source, code, subCode, reportLevel, errorcodes::ARGUMENT_NONE, 0);
}

RobotDriverMessage::Fields RobotDriverMessage::getFields() const {
  return Fields{getTimestamp(), getSource(), code_,     subCode_,
                reportLevel_,   argumentType_, argument_, text_};
}

// Picks the ErrorBase constructor by argument type, so that the rebuilt error has the same kind of
// argument as the one stored.
errorcodes::ErrorBase RobotDriverMessage::getError() const {
  switch (argumentType_) {
    case errorcodes::ARGUMENT_UNSIGNED:
      // The last parameter separates plain unsigned (false) from hex (true); both use the same 32
      // bits.
      return errorcodes::ErrorBase(code_, subCode_, argument_, false);
    case errorcodes::ARGUMENT_SIGNED:
      // The cast selects the signed constructor: stored bits 0xFFFFFFFF come back as -1.
      return errorcodes::ErrorBase(code_, subCode_, static_cast<int32_t>(argument_));
    case errorcodes::ARGUMENT_FLOAT: {
      float value;
      // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0f, where a cast
      // would give 1065353216.
      std::memcpy(&value, &argument_, sizeof value);
      return errorcodes::ErrorBase(code_, subCode_, value);
    }
    case errorcodes::ARGUMENT_HEX:
      return errorcodes::ErrorBase(code_, subCode_, argument_, true);
    case errorcodes::ARGUMENT_TEXT:
      return errorcodes::ErrorBase(code_, subCode_, text_);
    default:
      return errorcodes::ErrorBase(code_, subCode_);
  }
}

size_t RobotDriverMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.u32(code_);
  writer.u32(subCode_);
  writer.i32(reportLevel_);
  writer.i32(argumentType_);
  // Must split the types just as the setters do, or the slot left empty would be sent.
  if (argumentType_ <= errorcodes::ARGUMENT_HEX) {
    writer.u32(argument_);
  } else {
    // A null text counts as empty and gives length 0. The text "abc" gives length 3 and a package
    // of 36 bytes.
    const size_t length = text_ != nullptr ? std::strlen(text_) : 0;
    // Checked before any text byte is written, because the writer itself doesn't check the
    // buffer's end.
    if (length <= MAX_TEXT_LENGTH) {
      writer.u16(static_cast<uint16_t>(length));
      writer.bytes(text_, length);
    } else {
      writer.u16(0);
    }
  }
  return writer.finish();
}

void RobotDriverMessage::printOn(std::ostream& os) const {
  // The number printed after "Argument:" is the sub-code, not the typed argument.
  os << "RobotDriverMessage: Code: " << code_ << " .. Argument: " << subCode_;
}

}  // namespace message
