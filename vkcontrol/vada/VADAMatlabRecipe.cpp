/*
 * Widens the chosen fields of an output record to big-endian doubles, so a receiver can read the
 * result as one array of doubles. The registry gives each field's offset and type; fields already
 * made of doubles are copied as they are, and the others are decoded and encoded again.
 */
#include "vkcontrol/vada/VADAMatlabRecipe.h"

#include <cstring>

#include "utility/Log.h"
#include "vkcontrol/vada/BigEndian.h"

namespace vada {

VADAMatlabRecipe::VADAMatlabRecipe(const OutputVariableRegistry& registry,
                                   std::vector<RTOutputData::RTOutputDataID> variables)
    : VADAOutputRecipe(registry, std::move(variables), 1), matlabRegistry_(registry) {}

VADAMatlabRecipe::~VADAMatlabRecipe() = default;

int32_t VADAMatlabRecipe::reserialize(uint8_t* destination, const uint8_t* record) {
  uint8_t* out = destination;
  for (RTOutputData::RTOutputDataID id : variables_) {
    // A variable without an offset is left out and leaves no gap.
    const int32_t offset = matlabRegistry_.getOffset(id);
    if (offset < 0) continue;
    const uint8_t* in = record + offset;
    switch (matlabRegistry_.getType(id)) {
      case VECTOR6D:
        std::memcpy(out, in, 48);
        out += 48;
        break;
      case VECTOR3D:
        std::memcpy(out, in, 24);
        out += 24;
        break;
      case DOUBLE:
        std::memcpy(out, in, 8);
        out += 8;
        break;
      case VECTOR6INT32:
        // Reads advance by 4 bytes and writes by 8, so 24 bytes become 48.
        for (int i = 0; i < 6; ++i, out += 8) be::putF64(out, static_cast<double>(be::getI32(in + 4 * i)));
        break;
      case VECTOR6UINT32:
        for (int i = 0; i < 6; ++i, out += 8) be::putF64(out, static_cast<double>(be::getU32(in + 4 * i)));
        break;
      case UINT64:
        // A double holds whole numbers exactly up to 2^53; a larger value is rounded.
        be::putF64(out, static_cast<double>(be::getU64(in)));
        out += 8;
        break;
      case UINT32:
        be::putF64(out, static_cast<double>(be::getU32(in)));
        out += 8;
        break;
      case INT32:
        be::putF64(out, static_cast<double>(be::getI32(in)));
        out += 8;
        break;
      case BOOL:
        be::putF64(out, *in != 0 ? 1.0 : 0.0);
        out += 8;
        break;
      default:
        utility::log(utility::LOG_ERROR, "%s - type unknown", "reserialize");
        break;
    }
  }
  return static_cast<int32_t>(out - destination);
}

}  // namespace vada
