#pragma once
// message::SerializedMessage: a complete package that its producer has
// already written (thread labels and global variables, which need more
// than one package), copied unchanged into the queue and onto the wire.
// Its robot message type and source are read from the package's frame.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

class SerializedMessage : public Message {
 public:
  SerializedMessage();
  SerializedMessage(const SerializedMessage&) = default;
  SerializedMessage& operator=(const SerializedMessage&) = default;
  ~SerializedMessage() override;

  // The buffer the producer writes the package into (MAX_SIZE bytes).
  uint8_t* buffer() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  // Takes the package written into buffer(): its length (cut to MAX_SIZE),
  // and the timestamp, source and type of a robot message frame.
  void setLength(size_t length);
  size_t getLength() const { return length_; }
  // The package type (byte 4), 0 for an empty package.
  uint8_t getPackageType() const { return length_ > 4 ? bytes_[4] : 0; }

  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) SerializedMessage(*this); }
  void printOn(std::ostream& os) const override;

 private:
  uint8_t bytes_[MAX_SIZE] = {};
  size_t length_ = 0;
};

}  // namespace message
