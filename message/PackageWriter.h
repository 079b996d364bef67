#pragma once
// Writes the fields of one package on the primary interface: every number
// big-endian (floats and doubles as their IEEE 754 bits, high-order byte
// first), field by field, whatever the host's layout. The first four bytes
// are kept for the total length, which finish() fills in.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace message {

class PackageWriter {
 public:
  // buffer has room for at least Message::MAX_SIZE bytes.
  explicit PackageWriter(uint8_t* buffer) : buffer_(buffer), position_(4) {}

  void u8(uint8_t value) { buffer_[position_++] = value; }
  void i8(int8_t value) { u8(static_cast<uint8_t>(value)); }
  void u16(uint16_t value) { big(value, 2); }
  void u32(uint32_t value) { big(value, 4); }
  void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
  void u64(uint64_t value) { big(value, 8); }
  void f32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
  }
  void f64(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    u64(bits);
  }
  void bytes(const void* data, size_t length) {
    if (length > 0) std::memcpy(buffer_ + position_, data, length);
    position_ += length;
  }

  size_t position() const { return position_; }

  // Writes the total length (the whole package, these four bytes included)
  // at the start and returns it.
  size_t finish() {
    const size_t length = position_;
    position_ = 0;
    i32(static_cast<int32_t>(length));
    position_ = length;
    return length;
  }

 private:
  void big(uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) buffer_[position_++] = static_cast<uint8_t>(value >> (8 * i));
  }

  uint8_t* buffer_;
  size_t position_;
};

}  // namespace message
