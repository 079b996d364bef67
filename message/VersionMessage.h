#pragma once
// message::VersionMessage: the controller's name and version for a new
// client (robot message type 3, source 254). Built on the sender's thread
// for each new client and never queued (it holds its texts as strings).
//
// Payload: 15 uint8 name length n, 16 name, 16 + n uint8 major, 17 + n uint8
// minor, 18 + n int32 patch, 22 + n int32 build number (0), 26 + n build date
// to the end.

#include <cstddef>
#include <cstdint>
#include <string>

#include "message/Message.h"

namespace message {

class VersionMessage : public Message {
 public:
  VersionMessage(std::string projectName, uint8_t major, uint8_t minor, int32_t patch, std::string buildDate);
  VersionMessage(const VersionMessage&) = default;
  VersionMessage& operator=(const VersionMessage&) = default;
  ~VersionMessage() override;

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(VersionMessage)
  void printOn(std::ostream& os) const override;

 private:
  std::string name_;
  uint8_t major_;
  uint8_t minor_;
  int32_t patch_;
  std::string date_;
};

}  // namespace message
