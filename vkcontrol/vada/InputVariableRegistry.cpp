/*
 * Fills the table that maps input variable names to ids and ids to types, and keeps two running
 * sums over the entries. init resets the sums and the names, then passes every variable through
 * registerVariable, the one place that changes the table. Lookups chain: getId turns a name into
 * an id, and getType turns that id into a type. An unknown name gives 177, which getType answers
 * with kVADADataTypeCount.
 */
#include "vkcontrol/vada/InputVariableRegistry.h"

#include <string>

#include "utility/DataTypeSize.h"
#include "utility/Log.h"

namespace vada {

void InputVariableRegistry::init() {
  // registerVariable only adds to the sums, so a second init without this reset would double them,
  // 756 to 1512. types_ needs no clearing, since every id is registered again below.
  totalSize_ = 0;
  nameListLength_ = 0;
  names_.clear();
  using namespace RTInputData;
  registerVariable("speed_slider_mask", SPEED_SLIDER_MASK, UINT32);
  registerDouble("speed_slider_fraction", SPEED_SLIDER_FRACTION);
  registerVariable("standard_digital_output_mask", STANDARD_DIGITAL_OUTPUT_MASK, UINT8);
  registerVariable("configurable_digital_output_mask", CONFIGURABLE_DIGITAL_OUTPUT_MASK, UINT8);
  registerVariable("tool_digital_output_mask", TOOL_DIGITAL_OUTPUT_MASK, UINT8);
  registerVariable("standard_digital_output", STANDARD_DIGITAL_OUTPUT, UINT8);
  registerVariable("configurable_digital_output", CONFIGURABLE_DIGITAL_OUTPUT, UINT8);
  registerVariable("tool_digital_output", TOOL_DIGITAL_OUTPUT, UINT8);
  registerVariable("standard_analog_output_mask", STANDARD_ANALOG_OUTPUT_MASK, UINT8);
  registerVariable("standard_analog_output_type", STANDARD_ANALOG_OUTPUT_TYPE, UINT8);
  registerDouble("standard_analog_output_0", STANDARD_ANALOG_OUTPUT_0);
  registerDouble("standard_analog_output_1", STANDARD_ANALOG_OUTPUT_1);
  registerVariable("input_bit_registers0_to_31", INPUT_BIT_REGISTERS0_TO_31, UINT32);
  registerVariable("input_bit_registers32_to_63", INPUT_BIT_REGISTERS32_TO_63, UINT32);
  // Register 64 gets id 14 and register 127 id 77, directly before the first integer register at
  // 78.
  for (int n = 64; n <= 127; ++n) registerBool("input_bit_register_" + std::to_string(n), n - 50);
  for (int n = 0; n <= 47; ++n) registerInt32("input_int_register_" + std::to_string(n), INPUT_INT_REGISTER_0 + n);
  for (int n = 0; n <= 47; ++n)
    registerDouble("input_double_register_" + std::to_string(n), INPUT_DOUBLE_REGISTER_0 + n);
  registerVariable("external_force_torque", EXTERNAL_FORCE_TORQUE, VECTOR6D);
  registerVariable("external_tool_accel", EXTERNAL_TOOL_ACCEL, VECTOR3D);
}

int32_t InputVariableRegistry::registerVariable(const std::string& name, RTInputData::RTInputDataID id,
                                                VADADataType type) {
  // The id indexes types_, so it is tested before anything changes; a refused call leaves names
  // and sums as they were.
  if (id < 0 || id >= RTInputData::INPUT_VARIABLE_COUNT) {
    utility::log(utility::LOG_ERROR, "%s - input variable id %d out of range", "registerVariable", id);
    return 0;
  }
  names_.emplace(name, id);
  types_[id] = type;
  totalSize_ += serializeSize(type);
  // "speed_slider_mask" has 17 characters and counts as 19.
  const int32_t length = static_cast<int32_t>(name.size()) + 2;
  nameListLength_ += length;
  return length;
}

RTInputData::RTInputDataID InputVariableRegistry::getId(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? RTInputData::INPUT_VARIABLE_UNKNOWN : it->second;
}

uint32_t InputVariableRegistry::getType(RTInputData::RTInputDataID id) const {
  if (id < 0 || id >= RTInputData::INPUT_VARIABLE_COUNT) return kVADADataTypeCount;
  return types_[id];
}

}  // namespace vada
