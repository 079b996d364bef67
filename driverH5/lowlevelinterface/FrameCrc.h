#pragma once
// Table-driven byte-wise CRC engine of the bus frames. It carries its
// parameters; every frame reader and writer uses CRC-32/MPEG-2 (polynomial
// 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no final XOR).

#include <array>
#include <cstddef>
#include <cstdint>

namespace lowlevelinterface {
namespace charinterface {

class FrameCrc {
 public:
  FrameCrc(uint32_t polynomial, uint32_t initial, uint32_t finalXor, bool reflectInput, bool reflectOutput);
  // CRC-32/MPEG-2.
  static const FrameCrc& mpeg2();

  uint32_t compute(const uint8_t* data, size_t size) const;

 private:
  std::array<uint32_t, 256> table_{};
  std::array<uint8_t, 256> inputMap_{};  // identity without input reflection
  uint32_t initial_;
  uint32_t finalXor_;
  bool reflectInput_;
  bool reflectOutput_;
};

}  // namespace charinterface
}  // namespace lowlevelinterface
