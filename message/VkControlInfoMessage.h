#pragma once
// message::VkControlInfoMessage: the controller's software version for a new
// client (robot message type 17, source 7).
//
// Payload: 15 int32 major, 19 int32 minor, 23 int32 patch, 27 uint16 suffix
// length h (at most 48), 29 suffix, 29 + h uint16 build date length t (at
// most 28), 31 + h date, 31 + h + t uint8 1, 32 + h + t uint8 simulated,
// 33 + h + t int32 0.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class VkControlInfoMessage : public Message {
 public:
  static constexpr size_t MAX_SUFFIX = 48;
  static constexpr size_t MAX_DATE = 28;

  VkControlInfoMessage(int32_t major, int32_t minor, int32_t patch, const char* suffix, const char* buildDate,
                       bool simulated);
  VkControlInfoMessage(const VkControlInfoMessage&) = default;
  VkControlInfoMessage& operator=(const VkControlInfoMessage&) = default;
  ~VkControlInfoMessage() override;

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(VkControlInfoMessage)
  void printOn(std::ostream& os) const override;

 private:
  int32_t major_;
  int32_t minor_;
  int32_t patch_;
  char suffix_[MAX_SUFFIX + 1] = {};
  char date_[MAX_DATE + 1] = {};
  uint8_t simulated_;
};

}  // namespace message
