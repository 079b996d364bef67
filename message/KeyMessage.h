#pragma once
// message::KeyMessage: a program-state or error key for the clients (robot
// message type 7, source 253): a title such as "PROGRAM_XXX_STARTED", a
// text (the program's name, an error text), a code and an argument.
//
// Payload after the 15-byte frame:
//   15 int32 code, 19 int32 argument, 23 uint8 title length n,
//   24 title (n bytes), 24 + n text to the end of the package.
// Title and text hold at most 63 characters each (longer ones are cut), so
// the package always fits.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class KeyMessage : public Message {
 public:
  static constexpr size_t TEXT_CAPACITY = 64;  // 63 characters and the end

  KeyMessage();
  // A title and an empty text.
  explicit KeyMessage(const char* title);
  KeyMessage(const KeyMessage&) = default;
  KeyMessage& operator=(const KeyMessage&) = default;
  ~KeyMessage() override;

  // Title and text cut to 63 characters each; null counts as empty.
  void set(const char* title, const char* text, int32_t code, int32_t argument);

  const char* getTitle() const { return title_; }
  const char* getText() const { return text_; }
  int32_t getCode() const { return code_; }
  int32_t getArgument() const { return argument_; }

  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) KeyMessage(*this); }
  void printOn(std::ostream& os) const override;

 private:
  int32_t code_ = 0;
  int32_t argument_ = 0;
  char title_[TEXT_CAPACITY] = {};
  char text_[TEXT_CAPACITY] = {};
};

}  // namespace message
