#pragma once
// message::FirmwareUpdateMessage: the progress of a firmware update of the
// arm's boards (robot message type 11, source 254).
//
// Payload after the 15-byte frame (package length 17):
//   15 uint8 active flag, 16 uint8 progress in percent.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class FirmwareUpdateMessage : public Message {
 public:
  static constexpr size_t PACKAGE_LENGTH = 17;

  // Active 1, progress 0.
  FirmwareUpdateMessage();
  FirmwareUpdateMessage(const FirmwareUpdateMessage&) = default;
  FirmwareUpdateMessage& operator=(const FirmwareUpdateMessage&) = default;
  ~FirmwareUpdateMessage() override;

  void setProgress(uint8_t active, uint8_t percent);
  // No update under way: active 0, progress 0.
  void clear() { setProgress(0, 0); }
  // An update is under way (active is not 0).
  bool isValid() const { return active_ != 0; }
  uint8_t getActive() const { return active_; }
  uint8_t getProgress() const { return progress_; }

  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) FirmwareUpdateMessage(*this); }
  void printOn(std::ostream& os) const override;

 private:
  uint8_t active_ = 1;
  uint8_t progress_ = 0;
};

}  // namespace message
