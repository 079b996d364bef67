#pragma once
// Layout of the 18-byte segment header shared with the peer process: packed,
// little-endian, 32-bit fields at unaligned offsets, read and written byte by
// byte in place.

#include <cstddef>
#include <cstdint>

namespace shared_memory::header {

constexpr uint8_t kMajorVersion = 2;
constexpr uint8_t kMinorVersion = 0;

constexpr std::size_t kMajorOffset = 0;
constexpr std::size_t kMinorOffset = 1;
constexpr std::size_t kPrimaryCountOffset = 2;
constexpr std::size_t kSecondaryCountOffset = 6;
constexpr std::size_t kDataSizeOffset = 10;
constexpr std::size_t kChangeCounterOffset = 14;
constexpr std::size_t kSize = 18;
static_assert(kChangeCounterOffset + sizeof(uint32_t) == kSize, "header is 18 bytes");

// Largest data size a segment may have (1204 MiB).
constexpr uint32_t kMaxDataSize = 0x4B400000u;

inline uint32_t load32(const volatile uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void store32(volatile uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace shared_memory::header
