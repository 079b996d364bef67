#include "vkcontrol/builtin/BuiltinNames.h"

namespace builtin {

std::string builtinName(std::int32_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= BUILTIN_COUNT) return {};
  return std::string(builtinNames[static_cast<std::size_t>(id)]);
}

}  // namespace builtin
