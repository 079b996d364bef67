#pragma once
// message::SafetyModeMessage: the arm's safety mode changed (robot message
// type 5, source 254), with the error that caused the change.
//
// Payload after the 15-byte frame (package length 32):
//   15 int32 code, 19 int32 sub-code, 23 uint8 safety mode,
//   24 int32 argument type, 28 int32 argument.
// A text argument cannot travel in this package: its argument is sent as 0.

#include <cstddef>
#include <cstdint>

#include "errorcodes/ErrorBase.h"
#include "message/Message.h"

namespace message {

class SafetyModeMessage : public Message {
 public:
  static constexpr size_t PACKAGE_LENGTH = 32;
  // The safety mode of a message nobody has set: UNDEFINED_SAFETY_MODE.
  static constexpr uint8_t UNDEFINED_SAFETY_MODE = 11;

  // Safety mode 11, everything else 0.
  SafetyModeMessage();
  SafetyModeMessage(const SafetyModeMessage&) = default;
  SafetyModeMessage& operator=(const SafetyModeMessage&) = default;
  ~SafetyModeMessage() override;

  // A change without argument: argument type and argument become 0.
  void set(uint64_t timestampUs, int8_t source, uint8_t safetyMode, uint32_t code, uint32_t subCode);
  // A change with the error's code, sub-code, argument type and argument.
  void setFromError(uint64_t timestampUs, int8_t source, uint8_t safetyMode,
                    const errorcodes::ErrorBase& error);

  // Equal in every field but the timestamp (and the sequence number).
  bool sameButTimestamp(const SafetyModeMessage& other) const {
    return getSource() == other.getSource() && safetyMode_ == other.safetyMode_ && code_ == other.code_ &&
           subCode_ == other.subCode_ && argumentType_ == other.argumentType_ && argument_ == other.argument_;
  }

  uint32_t getCode() const { return code_; }
  uint32_t getSubCode() const { return subCode_; }
  uint8_t getSafetyMode() const { return safetyMode_; }
  int32_t getArgumentType() const { return argumentType_; }
  uint32_t getArgument() const { return argument_; }

  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) SafetyModeMessage(*this); }
  void printOn(std::ostream& os) const override;

 private:
  uint32_t code_ = 0;
  uint32_t subCode_ = 0;
  uint8_t safetyMode_ = UNDEFINED_SAFETY_MODE;
  int32_t argumentType_ = errorcodes::ARGUMENT_NONE;
  uint32_t argument_ = 0;
};

}  // namespace message
