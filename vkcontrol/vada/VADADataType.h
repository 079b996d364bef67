#pragma once
// The value types of the real-time data exchange. The code is the index in
// the exchange's type table; the names are what set-up replies carry; the
// sizes are those of serializeSize (utility/DataTypeSize.h), which is the one
// size table.

#include <cstdint>

namespace vada {

enum VADADataType : uint32_t {
  VECTOR6D = 0,
  VECTOR3D = 1,
  VECTOR6INT32 = 2,
  VECTOR6UINT32 = 3,
  DOUBLE = 4,
  UINT64 = 5,
  UINT32 = 6,
  INT32 = 7,
  BOOL = 8,
  UINT8 = 9,
};

inline constexpr uint32_t kVADADataTypeCount = 10;

// "VECTOR6D" ... "UINT8"; "" for a code outside the table.
inline const char* typeName(uint32_t type) {
  static constexpr const char* kNames[kVADADataTypeCount] = {"VECTOR6D", "VECTOR3D", "VECTOR6INT32", "VECTOR6UINT32",
                                                             "DOUBLE",   "UINT64",   "UINT32",       "INT32",
                                                             "BOOL",     "UINT8"};
  return type < kVADADataTypeCount ? kNames[type] : "";
}

}  // namespace vada
