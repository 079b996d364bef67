#pragma once
// vada::VADAInputRecipe: one input recipe of a client of the real-time data
// exchange, an ordered list of input variables (a name listed twice is held
// twice) and the size of a data package body. processBuffer applies one body
// on the runtime thread: registers, the force/torque and tool acceleration
// samples at once, and after the last value the speed slider and the
// digital and analog outputs whose masks and values the body holds.
//
// The use count (packages of this recipe waiting in the hub's queue) is the
// only shared state, guarded by the recipe's mutex.

#include <cstdint>
#include <vector>

#include "utility/Mutex.h"
#include "vkcontrol/vada/InputVariableRegistry.h"

namespace runtime {
class IRTDataFacilitator;
}

namespace vada {

class VADAInputRecipe {
 public:
  VADAInputRecipe(uint32_t recipeId, uint32_t payloadSize, std::vector<RTInputData::RTInputDataID> variables);
  // Logs "~VADAInputRecipe still in use!" when packages still refer to it.
  virtual ~VADAInputRecipe();

  VADAInputRecipe(const VADAInputRecipe&) = delete;
  VADAInputRecipe& operator=(const VADAInputRecipe&) = delete;

  uint32_t getRecipeId() const { return recipeId_; }
  const std::vector<RTInputData::RTInputDataID>& getVariables() const { return variables_; }
  // The exact length of a data package body of this recipe.
  uint32_t getSize() const { return payloadSize_; }

  void addUser();
  void removeUser();
  bool isInUse();

  // Applies one body of getSize() bytes (never read beyond them). No
  // allocation, no lock; the device's answers are not looked at.
  void processBuffer(runtime::IRTDataFacilitator& machine, const uint8_t* body);

 private:
  uint32_t recipeId_;
  uint32_t payloadSize_;
  std::vector<RTInputData::RTInputDataID> variables_;
  int32_t useCount_ = 0;
  utility::Mutex mutex_{
      "vada::VADAInputRecipe::VADAInputRecipe(uint32_t, uint32_t, std::vector<vada::RTInputData::RTInputDataID>)"};
};

}  // namespace vada
