#pragma once
// Serialised sizes of the real-time data exchange's data types, and the
// splitting of its comma-separated variable lists.

#include <cstdint>
#include <string>
#include <vector>

// Type identifiers of the real-time data exchange and their sizes:
//   0 VECTOR6D 48, 1 VECTOR3D 24, 2 VECTOR6INT32 24, 3 VECTOR6UINT32 24,
//   4 DOUBLE 8, 5 UINT64 8, 6 UINT32 4, 7 INT32 4, 8 BOOL 1, 9 UINT8 1.
// Size in bytes of a packed value of the type; 0 (and an error line) for an
// unknown id.
int32_t serializeSize(uint32_t typeId);

namespace utility {

// Pieces between commas with every ' ' removed; empty pieces are kept, a
// trailing comma adds nothing, an empty text gives no piece.
std::vector<std::string> splitCommaSeparated(const std::string& text);

}  // namespace utility
