#include "vkcontrol/compiler/SymbolKindNames.h"

namespace compiler {

const std::string symbolKindNames[5] = {"Function Parameter", "Function", "Variable", "Thread", ""};

}  // namespace compiler
