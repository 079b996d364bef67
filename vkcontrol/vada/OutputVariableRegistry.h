#pragma once
// vada::OutputVariableRegistry: the fixed vocabulary of the real-time data
// exchange's outputs, 438 variables with a name, an id, a type and an offset
// in the per-cycle output record. The record is the values of all variables
// in id order, each in its type's size, without gaps (3787 bytes).
//
// Built once by the variable manager; afterwards only read, by any thread,
// without a lock.

#include <cstdint>
#include <map>
#include <string>

#include "vkcontrol/vada/VADADataType.h"

namespace vada {

namespace RTOutputData {
using RTOutputDataID = int32_t;
inline constexpr int32_t OUTPUT_VARIABLE_COUNT = 438;
// The answer of a lookup for a name no output variable has.
inline constexpr RTOutputDataID OUTPUT_VARIABLE_UNKNOWN = 439;
}  // namespace RTOutputData

class OutputVariableRegistry {
 public:
  using NameMap = std::map<std::string, RTOutputData::RTOutputDataID>;

  // An empty registry; init() fills it.
  OutputVariableRegistry() = default;

  // Empties the registry and registers the 438 variables in id order.
  void init();
  // Enters the name (an existing name keeps its id), places the variable at
  // the end of the record and returns the name's length + 2. An id outside
  // 0-437 is refused (logged, 0).
  int32_t registerVariable(const std::string& name, RTOutputData::RTOutputDataID id, VADADataType type);

  // The id of the name (exact bytes), or 439.
  RTOutputData::RTOutputDataID getId(const std::string& name) const;
  // The type code of the id; kVADADataTypeCount for an id outside 0-437.
  uint32_t getType(RTOutputData::RTOutputDataID id) const;
  // The offset of the id's value in the record; -1 for an id outside 0-437.
  int32_t getOffset(RTOutputData::RTOutputDataID id) const;
  // The record size: 3787 after init().
  int32_t getTotalSize() const { return totalSize_; }
  // The sum over all names of (name length + 2): 10140 after init().
  int32_t getNameListLength() const { return nameListLength_; }
  const NameMap& getNameMap() const { return names_; }

  // The name another component uses for getId.
  RTOutputData::RTOutputDataID findId(const std::string& name) const { return getId(name); }

 private:
  int32_t totalSize_ = 0;
  int32_t offsets_[RTOutputData::OUTPUT_VARIABLE_COUNT] = {};
  uint32_t types_[RTOutputData::OUTPUT_VARIABLE_COUNT] = {};
  NameMap names_;
  int32_t nameListLength_ = 0;
};

}  // namespace vada
