#pragma once
// message::SafetyVersionMessage: the safety system's version for a new
// client (robot message type 12, source 254). Payload: 15 int32 0, 19 int32
// 0, 23 uint8 safety version (package length 24).

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class SafetyVersionMessage : public Message {
 public:
  static constexpr size_t PACKAGE_LENGTH = 24;

  // The version byte as the robot device reports it.
  explicit SafetyVersionMessage(uint8_t safetyVersion = 0);
  SafetyVersionMessage(const SafetyVersionMessage&) = default;
  SafetyVersionMessage& operator=(const SafetyVersionMessage&) = default;
  ~SafetyVersionMessage() override;

  uint8_t getSafetyVersion() const { return version_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(SafetyVersionMessage)
  void printOn(std::ostream& os) const override;

 private:
  uint8_t version_;
};

}  // namespace message
