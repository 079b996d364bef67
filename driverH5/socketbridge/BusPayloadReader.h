#pragma once
// A bounds-checked reader of one received bus message: it reads only bytes
// that the message really carries (its payload, and with the CRC word when
// asked), and gives 0 for anything past them. A message whose header
// announces more than its view holds has nothing readable.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "driverH5/lowlevelinterface/Serdes.h"

namespace socketbridge {

class BusPayloadReader {
 public:
  explicit BusPayloadReader(const lowlevelinterface::serdes::Message& message, bool withCrc = false)
      : data_(message.getData() != nullptr ? message.getData() + lowlevelinterface::serdes::Message::HEADER_SIZE
                                           : nullptr),
        size_(message.getData() != nullptr && message.fitsCapacity() ? message.getPayloadSize() + (withCrc ? 4u : 0u)
                                                                      : 0u),
        payloadSize_(message.getPayloadSize()) {}

  // Readable bytes (payload, plus the CRC word when asked).
  uint32_t size() const { return size_; }
  // The payload size the header announces (4 x the word count).
  uint32_t announcedPayloadSize() const { return payloadSize_; }
  const uint8_t* data() const { return data_; }

  uint8_t u8(uint32_t offset) const { return offset < size_ ? data_[offset] : 0; }
  uint16_t u16(uint32_t offset) const { return static_cast<uint16_t>(u8(offset) | (u8(offset + 1) << 8)); }
  uint32_t u32(uint32_t offset) const {
    return static_cast<uint32_t>(u16(offset)) | (static_cast<uint32_t>(u16(offset + 2)) << 16);
  }
  // Copies count bytes from offset; bytes past the message are 0. Returns
  // the number of bytes that came from the message.
  uint32_t copy(uint32_t offset, uint8_t* out, uint32_t count) const {
    const uint32_t available = offset < size_ ? std::min(count, size_ - offset) : 0;
    if (available > 0) std::memcpy(out, data_ + offset, available);
    if (available < count) std::memset(out + available, 0, count - available);
    return available;
  }

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t payloadSize_;
};

}  // namespace socketbridge
