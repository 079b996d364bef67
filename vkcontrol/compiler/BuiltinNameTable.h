#pragma once
// The names of the script builtins by id (0 to 371), as the compiler knows
// them: a call of one of these names is a call of that builtin. The names
// are unique, so name and id map one to one. The table is constant data and
// needs no start-up.

#include <array>
#include <cstddef>
#include <string_view>

namespace compiler {

inline constexpr std::size_t BUILTIN_COUNT = 372;

// Ids the compiler itself names.
inline constexpr int BUILTIN_ID_DYNAMIC_DISPATCH_STUB = 203;
inline constexpr int BUILTIN_ID_INTERPRETER_MODE = 280;
inline constexpr int BUILTIN_ID_END_INTERPRETER = 281;
inline constexpr int BUILTIN_ID_CLEAR_INTERPRETER = 282;

const std::array<std::string_view, BUILTIN_COUNT>& builtinNameTable();

}  // namespace compiler
