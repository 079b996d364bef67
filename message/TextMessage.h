#pragma once
// message::TextMessage: a plain text for the clients (robot message type 0,
// source 253). Payload after the 15-byte frame: the text to the end of the
// package. The buffer holds 255 characters; a text the package could not
// hold (more than 1401 bytes) is replaced by "Error: TextMessage exceeds
// MAX_SIZE".

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class TextMessage : public Message {
 public:
  static constexpr size_t TEXT_CAPACITY = 256;
  static constexpr size_t MAX_TEXT_LENGTH = 1401;

  TextMessage();
  explicit TextMessage(const char* text);
  TextMessage(const TextMessage&) = default;
  TextMessage& operator=(const TextMessage&) = default;
  ~TextMessage() override;

  void setText(const char* text);
  const char* getText() const { return text_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(TextMessage)
  void printOn(std::ostream& os) const override;

 private:
  char text_[TEXT_CAPACITY] = {};
};

}  // namespace message
