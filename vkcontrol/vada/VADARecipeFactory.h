#pragma once
// VADARecipeFactory: builds the recipes of the real-time data exchange. The
// fixed recipe of the real-time interface stream is built here from its 44
// names.

#include <memory>

#include "vkcontrol/vada/OutputVariableRegistry.h"
#include "vkcontrol/vada/VADAMatlabRecipe.h"

namespace vada {

class VADARecipeFactory {
 public:
  // The 44 variables of the real-time interface record, in record order.
  static const char* const kMatlabVariableNames[44];

  // The real-time interface's recipe (id 1). A name the registry does not
  // know ends the process with exit code -1 (it cannot happen with the
  // registry's own table).
  static std::unique_ptr<VADAMatlabRecipe> createMatlabOutputRecipe(const OutputVariableRegistry& registry);
};

}  // namespace vada
