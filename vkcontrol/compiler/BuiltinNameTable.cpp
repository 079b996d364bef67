#include "vkcontrol/compiler/BuiltinNameTable.h"

namespace compiler {

const std::array<std::string_view, BUILTIN_COUNT>& builtinNameTable() { return BUILTIN_NAMES; }

}  // namespace compiler
