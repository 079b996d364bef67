/*
 * Maps type identifiers to packed sizes and cuts variable lists into names. The two functions
 * share no state.
 */
#include "utility/DataTypeSize.h"

#include <algorithm>
#include <sstream>

#include "utility/Log.h"

int32_t serializeSize(uint32_t typeId) {
  switch (typeId) {
    case 0:  // VECTOR6D
      return 6 * 8;
    case 1:  // VECTOR3D
      return 3 * 8;
    case 2:  // VECTOR6INT32
      return 6 * 4;
    case 3:  // VECTOR6UINT32
      return 6 * 4;
    case 4:  // DOUBLE
      return 8;
    case 5:  // UINT64
      return 8;
    case 6:  // UINT32
      return 4;
    case 7:  // INT32
      return 4;
    case 8:  // BOOL
      return 1;
    case 9:  // UINT8
      return 1;
    default:
      // No listed type has size 0, so a caller can tell an unknown id from the result.
      utility::log(utility::LOG_ERROR, "%s - type unknown", "serializeSize");
      return 0;
  }
}

namespace utility {

std::vector<std::string> splitCommaSeparated(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string piece;
  // For "a, b,,c," the pieces are "a", "b", "" and "c"; after the last comma nothing is left to
  // read, so the loop ends.
  while (std::getline(stream, piece, ',')) {
    // Spaces inside a name go too, while tabs stay.
    piece.erase(std::remove(piece.begin(), piece.end(), ' '), piece.end());
    result.push_back(piece);
  }
  return result;
}

}  // namespace utility
