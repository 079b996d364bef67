/*
 * Lays out the output record by registering the variables one after another: the position in that
 * sequence is the id, and the running sum of type sizes is the offset. init() walks a leading
 * table, then generates the numbered registers of the output and input banks, then walks a
 * trailing table, with one id counter running through all of it. The lookups afterwards go from
 * name to id, and from id to type and offset. Since ids and offsets both follow from order alone,
 * inserting, removing or moving an entry renumbers the variables behind it and shifts their bytes.
 */
#include "vkcontrol/vada/OutputVariableRegistry.h"

#include <string>

#include "utility/DataTypeSize.h"
#include "utility/Log.h"

namespace vada {

namespace {

// One table entry. It carries no id, because the id comes from the row's position.
struct Row {
  const char* name;
  VADADataType type;
};

// Ids 0 to 88.
constexpr Row kFirstRows[] = {
    {"timestamp", DOUBLE},
    {"target_q", VECTOR6D},
    {"target_qd", VECTOR6D},
    {"target_qdd", VECTOR6D},
    {"target_current", VECTOR6D},
    {"target_moment", VECTOR6D},
    {"actual_q", VECTOR6D},
    {"actual_qd", VECTOR6D},
    {"actual_current", VECTOR6D},
    {"joint_control_output", VECTOR6D},
    {"actual_TCP_pose", VECTOR6D},
    {"actual_TCP_speed", VECTOR6D},
    {"actual_TCP_force", VECTOR6D},
    {"target_TCP_pose", VECTOR6D},
    {"target_TCP_speed", VECTOR6D},
    {"actual_digital_input_bits", UINT64},
    {"joint_temperatures", VECTOR6D},
    {"actual_execution_time", DOUBLE},
    {"target_execution_time", DOUBLE},
    {"robot_mode", INT32},
    {"joint_mode", VECTOR6INT32},
    {"safety_mode", INT32},
    {"actual_current_window", VECTOR6D},
    {"actual_tool_accelerometer", VECTOR3D},
    {"actual_motor_commutation_position", VECTOR6UINT32},
    {"speed_scaling", DOUBLE},
    {"target_speed_fraction", DOUBLE},
    {"actual_momentum", DOUBLE},
    {"motor_command", UINT32},
    {"SCB_command", UINT32},
    {"actual_main_voltage", DOUBLE},
    {"actual_robot_voltage", DOUBLE},
    {"actual_robot_current", DOUBLE},
    {"actual_joint_voltage", VECTOR6D},
    {"actual_digital_output_bits", UINT64},
    {"runtime_state", UINT32},
    {"elbow_position", VECTOR3D},
    {"elbow_velocity", VECTOR3D},
    {"safety_status", INT32},
    {"robot_status_bits", UINT32},
    {"safety_status_bits", UINT32},
    {"analog_io_types", UINT32},
    {"standard_analog_input0", DOUBLE},
    {"standard_analog_input1", DOUBLE},
    {"standard_analog_output0", DOUBLE},
    {"standard_analog_output1", DOUBLE},
    {"io_current", DOUBLE},
    {"euromap67_input_bits", UINT32},
    {"euromap67_output_bits", UINT32},
    {"euromap67_24V_voltage", DOUBLE},
    {"euromap67_24V_current", DOUBLE},
    {"tool_mode", UINT32},
    {"tool_analog_input_types", UINT32},
    {"tool_analog_input0", DOUBLE},
    {"tool_analog_input1", DOUBLE},
    {"tool_output_voltage", INT32},
    {"tool_output_current", DOUBLE},
    {"tool_temperature", DOUBLE},
    {"tcp_force_scalar", DOUBLE},
    {"joint_position_deviation_ratio", DOUBLE},
    {"collision_detection_ratio", DOUBLE},
    {"actual_configurable_digital_input_bits", UINT64},
    {"actual_configurable_digital_output_bits", UINT64},
    {"wrench_calc_from_currents", VECTOR6D},
    {"external_joint_torque", VECTOR6D},
    {"ft_sensor_temperature", DOUBLE},
    {"ft_sensor_Z0", DOUBLE},
    {"ft_sensor_Z1", DOUBLE},
    {"ft_sensor_Z2", DOUBLE},
    {"ft_sensor_Z3", DOUBLE},
    {"ft_sensor_T0", DOUBLE},
    {"ft_sensor_T1", DOUBLE},
    {"ft_sensor_T2", DOUBLE},
    {"ft_sensor_T3", DOUBLE},
    {"ft_sensor_ref", DOUBLE},
    {"ft_raw_wrench", VECTOR6D},
    {"ft_expected_wrench_from_gravity", VECTOR6D},
    {"ft_wrench_offset_from_zeroing", VECTOR6D},
    {"gear_torsion", VECTOR6D},
    {"hw_ol", DOUBLE},
    {"hw_ol_source", INT32},
    {"payload", DOUBLE},
    {"payload_cog", VECTOR3D},
    {"tcp_offset", VECTOR6D},
    {"tool_output_mode", UINT8},
    {"tool_digital_output0_mode", UINT8},
    {"tool_digital_output1_mode", UINT8},
    {"output_bit_registers0_to_31", UINT32},
    {"output_bit_registers32_to_63", UINT32},
};

// Ids 411 to 437.
constexpr Row kLastRows[] = {
    {"payload_inertia", VECTOR6D},
    {"setpoint_source", INT32},
    {"setpoint_modifier", INT32},
    {"script_control_line", UINT32},
    {"encoder0_raw", INT32},
    {"encoder1_raw", INT32},
    {"custom_0", VECTOR6D},
    {"custom_1", VECTOR6D},
    {"custom_2", VECTOR6D},
    {"custom_3", VECTOR6D},
    {"x_axis_link_force", VECTOR6D},
    {"y_axis_link_force", VECTOR6D},
    {"z_axis_link_force", VECTOR6D},
    {"x_axis_link_torque", VECTOR6D},
    {"y_axis_link_torque", VECTOR6D},
    {"time_scale_source", INT32},
    {"time_scale_secondary_source", INT32},
    {"time_scale_ignored_limits", UINT32},
    {"tool_flange_wrench", VECTOR6D},
    {"target_external_q", VECTOR6D},
    {"actual_external_q", VECTOR6D},
    {"control_mode", UINT32},
    {"actual_robot_energy_consumed", DOUBLE},
    {"actual_robot_braking_energy_dissipated", DOUBLE},
    {"actual_TCP_acceleration", VECTOR6D},
    {"target_TCP_acceleration", VECTOR6D},
    {"actual_current_as_torque", VECTOR6D},
};

// These two checks stop the build when a row is added or dropped, which would shift the generated
// registers or the trailing ids. They count rows only: two swapped rows still compile but exchange
// their ids.
static_assert(sizeof(kFirstRows) / sizeof(kFirstRows[0]) == 89, "ids 0 to 88");
static_assert(sizeof(kLastRows) / sizeof(kLastRows[0]) == 27, "ids 411 to 437");

}  // namespace

// Id ranges that result: 0-88 from the first table, 89-248 for the output bank (64 + 48 + 48),
// 249-410 for the input bank (2 + 160) and 411-437 from the last table. The totals and names are
// reset first so that a repeated call does not add to the old sums; offsets and types need no
// reset because every id is written again.
void OutputVariableRegistry::init() {
  totalSize_ = 0;
  nameListLength_ = 0;
  names_.clear();
  RTOutputData::RTOutputDataID id = 0;
  for (const Row& row : kFirstRows) registerVariable(row.name, id++, row.type);
  for (const char* bank : {"output", "input"}) {
    // A std::string makes the comparison below go by content rather than by pointer, and lets the
    // names be built with +.
    const std::string b(bank);
    // Only the input bank adds its two packed words here, as ids 249 and 250. Those of the output
    // bank are the last two rows of the first table, ids 87 and 88.
    if (b == "input") {
      registerVariable("input_bit_registers0_to_31", id++, UINT32);
      registerVariable("input_bit_registers32_to_63", id++, UINT32);
    }
    // Starts at 64 because bits 0 to 63 are covered by the packed words. In the output bank, bit
    // 64 gets id 89, integer 0 gets id 153 and double 0 gets id 201.
    for (int n = 64; n <= 127; ++n) registerVariable(b + "_bit_register_" + std::to_string(n), id++, BOOL);
    for (int n = 0; n <= 47; ++n) registerVariable(b + "_int_register_" + std::to_string(n), id++, INT32);
    for (int n = 0; n <= 47; ++n) registerVariable(b + "_double_register_" + std::to_string(n), id++, DOUBLE);
  }
  for (const Row& row : kLastRows) registerVariable(row.name, id++, row.type);
}

int32_t OutputVariableRegistry::registerVariable(const std::string& name, RTOutputData::RTOutputDataID id,
                                                 VADADataType type) {
  if (id < 0 || id >= RTOutputData::OUTPUT_VARIABLE_COUNT) {
    utility::log(utility::LOG_ERROR, "%s - output variable id %d out of range", "registerVariable", id);
    return 0;
  }
  // emplace leaves an existing name's id alone, but the lines below still place the given id at
  // the end of the record and grow both sums, even for a name or id that was registered before.
  names_.emplace(name, id);
  // The offset is taken before the size is added: timestamp lands at 0, target_q at 8 and
  // target_qd at 56.
  offsets_[id] = totalSize_;
  types_[id] = type;
  totalSize_ += serializeSize(type);
  // For example, timestamp has 9 characters and counts as 11.
  const int32_t length = static_cast<int32_t>(name.size()) + 2;
  nameListLength_ += length;
  return length;
}

// Uses find, so asking for an unknown name adds nothing to the map. The answer for such a name
// lies outside the id range, so getType and getOffset reject it in turn.
RTOutputData::RTOutputDataID OutputVariableRegistry::getId(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? RTOutputData::OUTPUT_VARIABLE_UNKNOWN : it->second;
}

uint32_t OutputVariableRegistry::getType(RTOutputData::RTOutputDataID id) const {
  // The range check keeps the index inside the array; the value returned instead is a count, so
  // callers can test for a real type with a plain less-than.
  if (id < 0 || id >= RTOutputData::OUTPUT_VARIABLE_COUNT) return kVADADataTypeCount;
  return types_[id];
}

int32_t OutputVariableRegistry::getOffset(RTOutputData::RTOutputDataID id) const {
  if (id < 0 || id >= RTOutputData::OUTPUT_VARIABLE_COUNT) return -1;
  return offsets_[id];
}

}  // namespace vada
