#pragma once
// message::RuntimeExceptionMessage: a script error for the client that sent
// the program (robot message type 10, source 253).
// Payload: 15 int32 script line, 19 int32 script column, 23 error text to
// the end. The text buffer holds 255 characters; a null text reads
// "Non-specified Error Message.".

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class RuntimeExceptionMessage : public Message {
 public:
  static constexpr size_t TEXT_CAPACITY = 256;
  static constexpr size_t MAX_TEXT_LENGTH = 1393;

  RuntimeExceptionMessage();
  RuntimeExceptionMessage(int32_t line, int32_t column, const char* text);
  RuntimeExceptionMessage(const RuntimeExceptionMessage&) = default;
  RuntimeExceptionMessage& operator=(const RuntimeExceptionMessage&) = default;
  ~RuntimeExceptionMessage() override;

  void setText(const char* text);
  void setPosition(int32_t line, int32_t column) {
    line_ = line;
    column_ = column;
  }
  const char* getText() const { return text_; }
  int32_t getLine() const { return line_; }
  int32_t getColumn() const { return column_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(RuntimeExceptionMessage)
  void printOn(std::ostream& os) const override;

 private:
  int32_t line_ = 0;
  int32_t column_ = 0;
  char text_[TEXT_CAPACITY] = {};
};

}  // namespace message
