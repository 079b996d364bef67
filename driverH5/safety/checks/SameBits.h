#pragma once
// Bit-for-bit equality of plain values, as the checker's per-cycle memos key
// their kept results: -0.0 and 0.0 differ, a NaN equals the same NaN, so a
// kept result is handed back only for inputs that give the same bits again.

#include <cstring>
#include <type_traits>

namespace safety {

template <typename T>
bool sameBits(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace safety
