#pragma once
// The builtin names by id as the builtins see them: the compiler's table
// (one table for the whole controller), and the name a builtin object
// carries, copied from its id's entry.

#include <cstdint>
#include <string>

#include "vkcontrol/compiler/BuiltinNameTable.h"

namespace builtin {

inline constexpr std::size_t BUILTIN_COUNT = compiler::BUILTIN_COUNT;

// The 372 names in id order.
inline constexpr const auto& builtinNames = compiler::BUILTIN_NAMES;

// The id of a builtin name, checked when compiled: a class states its id as
// builtinId("sqrt"), and a name that is not in the table does not compile.
consteval std::int32_t builtinId(std::string_view name) { return compiler::requireBuiltinId(name); }

// The name of an id (0 to 371; any other id gives the empty text), from a
// table of texts made once, so that comparing a builtin's name with it
// builds no text.
const std::string& builtinName(std::int32_t id);

}  // namespace builtin
