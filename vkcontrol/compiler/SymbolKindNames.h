#pragma once
// Display names of the compiler's symbol kinds, by kind: 0 function
// parameter, 1 function, 2 variable, 3 thread, 4 none. A redefinition of a
// name as another kind of symbol names the earlier kind with one of them.

#include <string>

namespace compiler {

extern const std::string symbolKindNames[5];

}  // namespace compiler
