#pragma once
// vada::VADAMatlabRecipe: the fixed recipe of the real-time interface
// stream. It writes every value of its 44 variables as big-endian doubles
// (integers converted, vectors element by element), 1216 bytes per record;
// the stream's sender puts the length 1220 in front.

#include <cstdint>
#include <vector>

#include "vkcontrol/vada/VADAOutputRecipe.h"

namespace vada {

class VADAMatlabRecipe : public VADAOutputRecipe {
 public:
  // The size of the record of the 44 fixed variables.
  static constexpr int32_t RECORD_SIZE = 1216;

  VADAMatlabRecipe(const OutputVariableRegistry& registry, std::vector<RTOutputData::RTOutputDataID> variables);
  ~VADAMatlabRecipe() override;

  // Every value as doubles; a UINT8 variable writes nothing and is logged.
  int32_t reserialize(uint8_t* destination, const uint8_t* record) override;

 private:
  const OutputVariableRegistry& matlabRegistry_;
};

}  // namespace vada
