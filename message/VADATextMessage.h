#pragma once
// message::VADATextMessage: a text a VADA client sends for the user (robot
// message type 13, source 8).
// Payload: 15 uint8 source length n, 16 source, 16 + n uint8 text length m,
// 17 + n text, 17 + n + m uint8 level (0 debug, 1 info, 2 warning,
// 3 violation, 4 fault). Both texts hold at most 255 characters.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class VADATextMessage : public Message {
 public:
  static constexpr size_t TEXT_CAPACITY = 256;

  VADATextMessage(const char* source, const char* text, uint8_t level);
  VADATextMessage(const VADATextMessage&) = default;
  VADATextMessage& operator=(const VADATextMessage&) = default;
  ~VADATextMessage() override;

  static const char* levelName(uint8_t level);

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(VADATextMessage)
  void printOn(std::ostream& os) const override;

 private:
  char sourceName_[TEXT_CAPACITY] = {};
  char text_[TEXT_CAPACITY] = {};
  uint8_t level_;
};

}  // namespace message
