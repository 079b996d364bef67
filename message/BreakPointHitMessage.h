#pragma once
// message::BreakPointHitMessage: a script thread stopped at a break point
// (robot message type 15, source 253).
//
// Payload after the 15-byte frame (package length 19):
//   15 int32 break point identifier (-1 when none was set).

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class BreakPointHitMessage : public Message {
 public:
  static constexpr size_t PACKAGE_LENGTH = 19;

  BreakPointHitMessage();
  BreakPointHitMessage(const BreakPointHitMessage&) = default;
  BreakPointHitMessage& operator=(const BreakPointHitMessage&) = default;
  ~BreakPointHitMessage() override;

  void set(int32_t identifier) { identifier_ = identifier; }
  int32_t getIdentifier() const { return identifier_; }

  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) BreakPointHitMessage(*this); }
  void printOn(std::ostream& os) const override;

 private:
  int32_t identifier_ = -1;
};

}  // namespace message
