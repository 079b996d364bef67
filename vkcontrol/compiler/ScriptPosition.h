#pragma once
// Where a construct stands in a script: line and column (both from 1, the
// column in bytes) and the id of the interpreter statement it belongs to (0
// for everything the parsers build).

#include <cstdint>

namespace compiler {

struct ScriptPosition {
  std::int32_t line = 0;
  std::int32_t column = 0;
  std::int32_t interpreterStatementId = 0;
};

}  // namespace compiler
