#pragma once
// VADARecipeFactory: builds the recipes of the real-time data exchange. The
// fixed recipe of the real-time interface stream is built here from its 44
// names; a client's output and input recipes are built from the name lists
// of its set-up requests, together with the types list of the reply: one
// type name per requested name, "NOT_FOUND" for a name no variable has and
// (inputs only) "IN_USE" for an input variable another connection holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/OutputVariableRegistry.h"
#include "vkcontrol/vada/VADAInputRecipe.h"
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

  // Looks every name up, in order (also after a miss): ids gets the found
  // ids, types one entry per name. True when every name was found (an empty
  // list counts as found).
  static bool resolveOutputNames(const OutputVariableRegistry& registry, const std::vector<std::string>& names,
                                 std::vector<RTOutputData::RTOutputDataID>& ids, std::vector<std::string>& types);
  // The recipe of the names, or none when a name is not found.
  static std::unique_ptr<VADAOutputRecipe> createOutputRecipe(const OutputVariableRegistry& registry,
                                                              uint32_t recipeId, const std::vector<std::string>& names,
                                                              std::vector<std::string>& types);
  // Claims every found name for the connection, in order (also after a
  // failure; claims that succeeded stay with the connection). The recipe,
  // or none when a name is not found or is held by another connection.
  static std::unique_ptr<VADAInputRecipe> createInputRecipe(IVADAVariableManager& manager, ConnectionId connection,
                                                            uint32_t recipeId, const std::vector<std::string>& names,
                                                            std::vector<std::string>& types);
};

}  // namespace vada
