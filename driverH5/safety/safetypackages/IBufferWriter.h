#pragma once
// Byte sink through which every safety parameter package writes itself. Each
// value is appended at the writer's position, little-endian, without padding
// or alignment: uint8, int8 and bool take one byte (bool as 0 or 1), uint16
// and int16 two, uint32, int32 and float four (IEEE 754 single precision).

#include <cstdint>

namespace safety {
namespace safetypackages {

class IBufferWriter {
 public:
  virtual void write(uint8_t value) = 0;
  virtual void write(int8_t value) = 0;
  virtual void write(uint16_t value) = 0;
  virtual void write(int16_t value) = 0;
  virtual void write(uint32_t value) = 0;
  virtual void write(int32_t value) = 0;
  virtual void write(bool value) = 0;
  virtual void write(float value) = 0;
  virtual ~IBufferWriter() = default;
};

}  // namespace safetypackages
}  // namespace safety
