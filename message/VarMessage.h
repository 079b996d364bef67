#pragma once
// message::VarMessage: one script variable for the clients (package type 25,
// robot message type 2). Layout: 0 int32 length, 4 uint8 25, 5 uint64
// timestamp, 13 int8 type 2, 14 uint8 name length n, 15 name, 15 + n value
// text to the end. Name 50 characters, value 500.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class VarMessage : public Message {
 public:
  static constexpr size_t NAME_CAPACITY = 51;
  static constexpr size_t VALUE_CAPACITY = 501;

  VarMessage();
  VarMessage(const VarMessage&) = default;
  VarMessage& operator=(const VarMessage&) = default;
  ~VarMessage() override;

  void set(const char* name, const char* value);
  const char* getName() const { return name_; }
  const char* getValue() const { return value_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(VarMessage)
  void printOn(std::ostream& os) const override;

 private:
  char name_[NAME_CAPACITY] = {};
  char value_[VALUE_CAPACITY] = {};
};

}  // namespace message
