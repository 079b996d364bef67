/*
 * Defines the constant cable table; look types up with find() or at(), since operator[] needs a
 * non-const map.
 */
#include "vkcontrol/configuration/CableExtenderTypes.h"

namespace configuration {

const std::unordered_map<int32_t, float> supportedExtenderCableTypes = {{0, 1.0e9f}, {1, 1.0e9f}};

}  // namespace configuration
