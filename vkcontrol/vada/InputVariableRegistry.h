#pragma once
// vada::InputVariableRegistry: the fixed table of the 176 input variables a
// client of the real-time data exchange may write, with their ids and types.
// Built once by the variable manager; afterwards only read, without a lock.

#include <cstdint>
#include <map>
#include <string>

#include "vkcontrol/vada/VADADataType.h"

namespace vada {

namespace RTInputData {
using RTInputDataID = int32_t;
inline constexpr int32_t INPUT_VARIABLE_COUNT = 176;
// The answer of a lookup for a name no input variable has.
inline constexpr RTInputDataID INPUT_VARIABLE_UNKNOWN = 177;

// Ids the input recipe dispatches on.
inline constexpr RTInputDataID SPEED_SLIDER_MASK = 0;
inline constexpr RTInputDataID SPEED_SLIDER_FRACTION = 1;
inline constexpr RTInputDataID STANDARD_DIGITAL_OUTPUT_MASK = 2;
inline constexpr RTInputDataID CONFIGURABLE_DIGITAL_OUTPUT_MASK = 3;
inline constexpr RTInputDataID TOOL_DIGITAL_OUTPUT_MASK = 4;
inline constexpr RTInputDataID STANDARD_DIGITAL_OUTPUT = 5;
inline constexpr RTInputDataID CONFIGURABLE_DIGITAL_OUTPUT = 6;
inline constexpr RTInputDataID TOOL_DIGITAL_OUTPUT = 7;
inline constexpr RTInputDataID STANDARD_ANALOG_OUTPUT_MASK = 8;
inline constexpr RTInputDataID STANDARD_ANALOG_OUTPUT_TYPE = 9;
inline constexpr RTInputDataID STANDARD_ANALOG_OUTPUT_0 = 10;
inline constexpr RTInputDataID STANDARD_ANALOG_OUTPUT_1 = 11;
inline constexpr RTInputDataID INPUT_BIT_REGISTERS0_TO_31 = 12;
inline constexpr RTInputDataID INPUT_BIT_REGISTERS32_TO_63 = 13;
inline constexpr RTInputDataID INPUT_BIT_REGISTER_64 = 14;    // to 77: registers 64 to 127
inline constexpr RTInputDataID INPUT_INT_REGISTER_0 = 78;     // to 125
inline constexpr RTInputDataID INPUT_DOUBLE_REGISTER_0 = 126;  // to 173
inline constexpr RTInputDataID EXTERNAL_FORCE_TORQUE = 174;
inline constexpr RTInputDataID EXTERNAL_TOOL_ACCEL = 175;
}  // namespace RTInputData

class InputVariableRegistry {
 public:
  using NameMap = std::map<std::string, RTInputData::RTInputDataID>;

  InputVariableRegistry() = default;

  // Empties the registry and registers the 176 variables in id order.
  void init();
  // Enters the name (an existing name keeps its id), stores the type and
  // returns the name's length + 2. An id outside 0-175 is refused (logged, 0).
  int32_t registerVariable(const std::string& name, RTInputData::RTInputDataID id, VADADataType type);
  int32_t registerBool(const std::string& name, RTInputData::RTInputDataID id) {
    return registerVariable(name, id, BOOL);
  }
  int32_t registerDouble(const std::string& name, RTInputData::RTInputDataID id) {
    return registerVariable(name, id, DOUBLE);
  }
  int32_t registerInt32(const std::string& name, RTInputData::RTInputDataID id) {
    return registerVariable(name, id, INT32);
  }

  // The id of the name (exact bytes), or 177.
  RTInputData::RTInputDataID getId(const std::string& name) const;
  // The type code of the id; kVADADataTypeCount for an id outside 0-175.
  uint32_t getType(RTInputData::RTInputDataID id) const;
  // The sum of the sizes of all variables: 756 after init().
  int32_t getTotalSize() const { return totalSize_; }
  // The sum over all names of (name length + 2): 4250 after init().
  int32_t getNameListLength() const { return nameListLength_; }
  const NameMap& getNameMap() const { return names_; }

 private:
  int32_t totalSize_ = 0;
  uint32_t types_[RTInputData::INPUT_VARIABLE_COUNT] = {};
  NameMap names_;
  int32_t nameListLength_ = 0;
};

}  // namespace vada
