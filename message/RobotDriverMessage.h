#pragma once
// message::RobotDriverMessage: a hardware or controller error reported to the
// clients (robot message type 6). It carries the error's code, sub-code and
// typed argument, the report level and the source of its producer. A text
// argument (argument type 5) is held by address: the text (a catalogue
// text, for example) must outlive the message and every copy of it.
//
// Payload after the 15-byte frame:
//   15 int32 code, 19 int32 sub-code, 23 int32 report level,
//   27 int32 argument type (0 none, 1 unsigned, 2 signed, 3 float, 4 hex,
//      5 text),
//   31 int32 argument                   (types 4 and below; length 35), or
//   31 uint16 text length n, 33 text    (types 5 and above; length 33 + n).
// A text longer than MAX_TEXT_LENGTH is not sent: its length field is 0 and
// the package ends there (length 33).

#include <cstddef>
#include <cstdint>

#include "errorcodes/ErrorBase.h"
#include "message/Message.h"

namespace message {

class RobotDriverMessage : public Message {
 public:
  // The longest argument text that fits the package.
  static constexpr size_t MAX_TEXT_LENGTH = MAX_SIZE - 33;

  struct Fields {
    uint64_t timestamp;
    int8_t source;
    uint32_t code;
    uint32_t subCode;
    int32_t reportLevel;
    int32_t argumentType;
    uint32_t argument;     // the argument's 32 bits (a float's bits for type 3)
    const char* text;      // the text of type 5, else null
  };

  // No error: code 0, source 255.
  RobotDriverMessage();
  // Copies the error's code, sub-code, argument type and argument (its text
  // for type 5).
  RobotDriverMessage(const errorcodes::ErrorBase& error, uint64_t timestampUs, int8_t source,
                     int32_t reportLevel);
  // The same with another robot message type.
  RobotDriverMessage(int8_t messageType, const errorcodes::ErrorBase& error, uint64_t timestampUs,
                     int8_t source, int32_t reportLevel);
  RobotDriverMessage(const RobotDriverMessage&) = default;
  RobotDriverMessage& operator=(const RobotDriverMessage&) = default;
  ~RobotDriverMessage() override;

  // An error whose argument is a value (argument types 0 to 4; the bits of
  // a float for type 3).
  void setErrorWithData(uint64_t timestampUs, int8_t source, uint32_t code, uint32_t subCode,
                        int32_t reportLevel, int32_t argumentType, uint32_t argument);
  // An error whose argument is a text (argument type 5).
  void setErrorWithData(uint64_t timestampUs, int8_t source, uint32_t code, uint32_t subCode,
                        int32_t reportLevel, const char* text);
  // An error without argument.
  void setError(uint64_t timestampUs, int8_t source, int32_t reportLevel, uint32_t code,
                uint32_t subCode);
  // The error, its time, source and level.
  void setError(const errorcodes::ErrorBase& error, uint64_t timestampUs, int8_t source,
                int32_t reportLevel);

  Fields getFields() const;
  uint32_t getCode() const { return code_; }
  uint32_t getSubCode() const { return subCode_; }
  int32_t getReportLevel() const { return reportLevel_; }
  int32_t getArgumentType() const { return argumentType_; }
  uint32_t getArgument() const { return argument_; }
  const char* getArgumentText() const { return text_; }
  // The error value; argument types outside 0 to 5 give an error without
  // argument.
  errorcodes::ErrorBase getError() const;

  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) RobotDriverMessage(*this); }
  void printOn(std::ostream& os) const override;

 private:
  void takeError(const errorcodes::ErrorBase& error);

  uint32_t code_ = 0;
  uint32_t subCode_ = 0;
  int32_t reportLevel_ = 0;
  int32_t argumentType_ = errorcodes::ARGUMENT_NONE;
  uint32_t argument_ = 0;
  const char* text_ = nullptr;
};

}  // namespace message
