#pragma once
// vada::VADAValue: one output variable's value decoded from an output
// record, as the hub hands it to the scripts: a kind and at most 48 bytes.

#include <cstdint>

namespace vada {

struct VADAValue {
  enum Kind : int32_t {
    NONE = 0,
    VECTOR6UINT32 = 1,
    VECTOR6INT32 = 2,
    VECTOR3D = 3,
    VECTOR6D = 4,
    DOUBLE = 5,
    UINT8 = 6,
    BOOL = 7,
    INT32 = 8,
    UINT32 = 9,
    UINT64 = 10,
  };

  int32_t kind = NONE;
  // The field of the kind holds the value: doubles for kinds 3, 4 and 5
  // (element 0 for 5), ints for 2 and 8, uints for 1 and 9, u64 for 10, u8
  // for 6, boolean for 7.
  double doubles[6] = {};
  int32_t ints[6] = {};
  uint32_t uints[6] = {};
  uint64_t u64 = 0;
  uint8_t u8 = 0;
  bool boolean = false;
};

}  // namespace vada
