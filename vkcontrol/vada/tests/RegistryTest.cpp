// The output and input variable registries and the real-time interface's
// fixed layout.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/DataTypeSize.h"
#include "vkcontrol/vada/InputVariableRegistry.h"
#include "vkcontrol/vada/OutputVariableRegistry.h"
#include "vkcontrol/vada/VADARecipeFactory.h"

namespace {

using vada::InputVariableRegistry;
using vada::OutputVariableRegistry;

// Builds a freshly initialised output registry for each test that asks for one, so no test depends
// on what another registered. The tests pin down names, ids, offsets and types of both tables,
// since a recipe is resolved from name to id and from id to a place in the record. The last test
// fixes the order of the real-time fields, which decides where each value lands in the output.
OutputVariableRegistry outputs() {
  OutputVariableRegistry r;
  r.init();
  return r;
}

TEST(OutputVariableRegistry, ConstantsOfTheTable) {
  const OutputVariableRegistry r = outputs();
  // The total is the length of a whole record. A recipe may ask for more than this by listing
  // names repeatedly, so it does not bound what a client can request.
  EXPECT_EQ(r.getTotalSize(), 3787);
  // This length also sizes the receive buffer: with the 3 bytes of a package header it gives the
  // capacity of 10143 that the protocol test expects.
  EXPECT_EQ(r.getNameListLength(), 10140);
  EXPECT_EQ(r.getNameMap().size(), 438u);
  // Valid ids run from 0 to 437. The unknown id is 439 and not 438, so 438 is neither a variable
  // nor the answer for an unknown name.
  EXPECT_EQ(vada::RTOutputData::OUTPUT_VARIABLE_UNKNOWN, 439);

  // Offsets grow with the id and close without a gap at the total size.
  for (int id = 0; id < 437; ++id)
    ASSERT_EQ(r.getOffset(id + 1), r.getOffset(id) + serializeSize(r.getType(id))) << id;
  // The loop compares neighbours and so cannot cover the end; the last variable starts at 3739 and
  // its 48 bytes reach 3787.
  EXPECT_EQ(r.getOffset(437) + serializeSize(r.getType(437)), 3787);
}

// The first variable of every row of the table with its id, offset and type.
TEST(OutputVariableRegistry, IdsOffsetsAndTypesOfEveryRow) {
  // Offsets are written out instead of being summed up, so a wrong type or a swapped pair shows at
  // its own row and not just in the total.
  struct Row {
    const char* name;
    int id;
    int offset;
    uint32_t type;
  };
  using namespace vada;
  // Values are packed without alignment: standard_analog_input0 is a double at 1060, directly
  // after a 4-byte value at 1056. Ids missing between two rows belong to names that continue the
  // earlier one, as 42 and 43 do before 44. The two register banks fill 1671 to 2966, which is
  // 1296 bytes, the same length the register file serialises.
  const Row rows[] = {
      {"timestamp", 0, 0, DOUBLE}, {"target_q", 1, 8, VECTOR6D}, {"target_qd", 2, 56, VECTOR6D},
      {"target_qdd", 3, 104, VECTOR6D}, {"target_current", 4, 152, VECTOR6D}, {"target_moment", 5, 200, VECTOR6D},
      {"actual_q", 6, 248, VECTOR6D}, {"actual_qd", 7, 296, VECTOR6D}, {"actual_current", 8, 344, VECTOR6D},
      {"joint_control_output", 9, 392, VECTOR6D}, {"actual_TCP_pose", 10, 440, VECTOR6D},
      {"actual_TCP_speed", 11, 488, VECTOR6D}, {"actual_TCP_force", 12, 536, VECTOR6D},
      {"target_TCP_pose", 13, 584, VECTOR6D}, {"target_TCP_speed", 14, 632, VECTOR6D},
      {"actual_digital_input_bits", 15, 680, UINT64}, {"joint_temperatures", 16, 688, VECTOR6D},
      {"actual_execution_time", 17, 736, DOUBLE}, {"target_execution_time", 18, 744, DOUBLE},
      {"robot_mode", 19, 752, INT32}, {"joint_mode", 20, 756, VECTOR6INT32}, {"safety_mode", 21, 780, INT32},
      {"actual_current_window", 22, 784, VECTOR6D}, {"actual_tool_accelerometer", 23, 832, VECTOR3D},
      {"actual_motor_commutation_position", 24, 856, VECTOR6UINT32}, {"speed_scaling", 25, 880, DOUBLE},
      {"target_speed_fraction", 26, 888, DOUBLE}, {"actual_momentum", 27, 896, DOUBLE},
      {"motor_command", 28, 904, UINT32}, {"SCB_command", 29, 908, UINT32},
      {"actual_main_voltage", 30, 912, DOUBLE}, {"actual_robot_voltage", 31, 920, DOUBLE},
      {"actual_robot_current", 32, 928, DOUBLE}, {"actual_joint_voltage", 33, 936, VECTOR6D},
      {"actual_digital_output_bits", 34, 984, UINT64}, {"runtime_state", 35, 992, UINT32},
      {"elbow_position", 36, 996, VECTOR3D}, {"elbow_velocity", 37, 1020, VECTOR3D},
      {"safety_status", 38, 1044, INT32}, {"robot_status_bits", 39, 1048, UINT32},
      {"safety_status_bits", 40, 1052, UINT32}, {"analog_io_types", 41, 1056, UINT32},
      {"standard_analog_input0", 42, 1060, DOUBLE}, {"standard_analog_output0", 44, 1076, DOUBLE},
      {"io_current", 46, 1092, DOUBLE}, {"euromap67_input_bits", 47, 1100, UINT32},
      {"euromap67_24V_voltage", 49, 1108, DOUBLE}, {"tool_mode", 51, 1124, UINT32},
      {"tool_analog_input_types", 52, 1128, UINT32}, {"tool_analog_input0", 53, 1132, DOUBLE},
      {"tool_output_voltage", 55, 1148, INT32}, {"tool_output_current", 56, 1152, DOUBLE},
      {"tool_temperature", 57, 1160, DOUBLE}, {"tcp_force_scalar", 58, 1168, DOUBLE},
      {"joint_position_deviation_ratio", 59, 1176, DOUBLE}, {"collision_detection_ratio", 60, 1184, DOUBLE},
      {"actual_configurable_digital_input_bits", 61, 1192, UINT64},
      {"wrench_calc_from_currents", 63, 1208, VECTOR6D}, {"external_joint_torque", 64, 1256, VECTOR6D},
      {"ft_sensor_temperature", 65, 1304, DOUBLE}, {"ft_sensor_Z0", 66, 1312, DOUBLE},
      {"ft_sensor_T0", 70, 1344, DOUBLE}, {"ft_sensor_ref", 74, 1376, DOUBLE}, {"ft_raw_wrench", 75, 1384, VECTOR6D},
      {"ft_expected_wrench_from_gravity", 76, 1432, VECTOR6D}, {"ft_wrench_offset_from_zeroing", 77, 1480, VECTOR6D},
      {"gear_torsion", 78, 1528, VECTOR6D}, {"hw_ol", 79, 1576, DOUBLE}, {"hw_ol_source", 80, 1584, INT32},
      {"payload", 81, 1588, DOUBLE}, {"payload_cog", 82, 1596, VECTOR3D}, {"tcp_offset", 83, 1620, VECTOR6D},
      {"tool_output_mode", 84, 1668, UINT8}, {"tool_digital_output0_mode", 85, 1669, UINT8},
      {"output_bit_registers0_to_31", 87, 1671, UINT32}, {"output_bit_register_64", 89, 1679, BOOL},
      {"output_bit_register_127", 152, 1742, BOOL}, {"output_int_register_0", 153, 1743, INT32},
      {"output_double_register_0", 201, 1935, DOUBLE}, {"input_bit_registers0_to_31", 249, 2319, UINT32},
      {"input_bit_register_64", 251, 2327, BOOL}, {"input_int_register_0", 315, 2391, INT32},
      {"input_double_register_0", 363, 2583, DOUBLE}, {"input_double_register_47", 410, 2959, DOUBLE},
      {"payload_inertia", 411, 2967, VECTOR6D}, {"setpoint_source", 412, 3015, INT32},
      {"setpoint_modifier", 413, 3019, INT32}, {"script_control_line", 414, 3023, UINT32},
      {"encoder0_raw", 415, 3027, INT32}, {"custom_0", 417, 3035, VECTOR6D},
      {"x_axis_link_force", 421, 3227, VECTOR6D}, {"x_axis_link_torque", 424, 3371, VECTOR6D},
      {"time_scale_source", 426, 3467, INT32}, {"time_scale_secondary_source", 427, 3471, INT32},
      {"time_scale_ignored_limits", 428, 3475, UINT32}, {"tool_flange_wrench", 429, 3479, VECTOR6D},
      {"target_external_q", 430, 3527, VECTOR6D}, {"actual_external_q", 431, 3575, VECTOR6D},
      {"control_mode", 432, 3623, UINT32}, {"actual_robot_energy_consumed", 433, 3627, DOUBLE},
      {"actual_robot_braking_energy_dissipated", 434, 3635, DOUBLE},
      {"actual_TCP_acceleration", 435, 3643, VECTOR6D}, {"target_TCP_acceleration", 436, 3691, VECTOR6D},
      {"actual_current_as_torque", 437, 3739, VECTOR6D},
  };
  const OutputVariableRegistry r = outputs();
  for (const Row& row : rows) {
    // Adds the variable's name to each failure in this pass; the checks are not fatal, so one run
    // lists all wrong rows.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.getId(row.name), row.id);
    EXPECT_EQ(r.getOffset(row.id), row.offset);
    EXPECT_EQ(r.getType(row.id), row.type);
  }
}

TEST(OutputVariableRegistry, UnknownNamesAndIds) {
  const OutputVariableRegistry r = outputs();
  // Lookup is exact: case, a trailing space and a leading zero in the number all count. Integer
  // registers end at 47, and bits 0-63 have no names of their own because they travel in the two
  // 32-bit words.
  for (const char* name : {"z_axis_link_torque", "output_int_register_48", "", "Timestamp", "timestamp ",
                           "output_bit_register_63", "input_bit_register_064"})
    EXPECT_EQ(r.getId(name), 439) << name;
  EXPECT_EQ(r.findId("actual_q"), 6);
  // An id outside the table gives -1 as its offset and the number of data types as its type.
  // Neither can be used as it stands, so a caller has to check the id first.
  EXPECT_EQ(r.getOffset(438), -1);
  EXPECT_EQ(r.getOffset(-1), -1);
  EXPECT_EQ(r.getType(438), vada::kVADADataTypeCount);

  // This registry is deliberately left without init(), so the table is empty and each result comes
  // from the calls below.
  OutputVariableRegistry bad;
  EXPECT_EQ(bad.registerVariable("x", 438, vada::DOUBLE), 0);  // refused, nothing written out of bounds
  // An accepted registration returns a length, here 11 for a name of nine letters, while a refused
  // one returns 0.
  EXPECT_EQ(bad.registerVariable("timestamp", 0, vada::DOUBLE), 11);
  // The return value does not tell a new name from a repeated one: both give 11, although the
  // second call leaves the name at id 0.
  EXPECT_EQ(bad.registerVariable("timestamp", 1, vada::DOUBLE), 11);  // the name keeps its first id
  EXPECT_EQ(bad.getId("timestamp"), 0);
}

TEST(InputVariableRegistry, ConstantsIdsAndTypes) {
  InputVariableRegistry r;
  r.init();
  // The sum is 12 bytes for the speed slider, 8 for eight UINT8 values, 16 for two analog outputs,
  // 8 for the bit words, 64 for single bits, 192 for integers, 384 for doubles and 72 for the two
  // vectors.
  EXPECT_EQ(r.getTotalSize(), 756);
  EXPECT_EQ(r.getNameListLength(), 4250);
  EXPECT_EQ(r.getNameMap().size(), 176u);
  struct Row {
    const char* name;
    int id;
    uint32_t type;
  };
  using namespace vada;
  // Ids here are independent of the output table: input_int_register_0 is 78 for writing but 315
  // when it is read back in a record. An id must be used with the registry it came from.
  const Row rows[] = {
      {"speed_slider_mask", 0, UINT32}, {"speed_slider_fraction", 1, DOUBLE},
      {"standard_digital_output_mask", 2, UINT8}, {"tool_digital_output", 7, UINT8},
      {"standard_analog_output_type", 9, UINT8}, {"standard_analog_output_1", 11, DOUBLE},
      {"input_bit_registers0_to_31", 12, UINT32}, {"input_bit_registers32_to_63", 13, UINT32},
      {"input_bit_register_64", 14, BOOL}, {"input_bit_register_127", 77, BOOL},
      {"input_int_register_0", 78, INT32}, {"input_int_register_47", 125, INT32},
      {"input_double_register_0", 126, DOUBLE}, {"input_double_register_47", 173, DOUBLE},
      {"external_force_torque", 174, VECTOR6D}, {"external_tool_accel", 175, VECTOR3D},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.getId(row.name), row.id);
    EXPECT_EQ(r.getType(row.id), row.type);
  }
  // As in the output table, the unknown id lies one past the first free one: ids end at 175, 176
  // is refused, and 177 answers an unknown name.
  for (const char* name : {"input_int_register_48", "Speed_slider_mask", "", "input_bit_register_63"})
    EXPECT_EQ(r.getId(name), 177) << name;
  EXPECT_EQ(r.getType(176), vada::kVADADataTypeCount);
  EXPECT_EQ(r.registerVariable("x", 176, vada::BOOL), 0);
}

TEST(RealTimeLayout, FortyFourFieldsOf1216Bytes) {
  const OutputVariableRegistry r = outputs();
  const auto recipe = vada::VADARecipeFactory::createMatlabOutputRecipe(r);
  // Values are written in list order, so this order is the layout. Id 26 is left out, and the
  // payload fields follow the setpoint fields although 81 and 82 are smaller ids. That makes 26 +
  // 12 + 6 = 44 fields.
  std::vector<int> expected;
  for (int id = 0; id <= 25; ++id) expected.push_back(id);
  for (int id = 27; id <= 38; ++id) expected.push_back(id);
  for (int id : {412, 413, 414, 81, 82, 411}) expected.push_back(id);
  EXPECT_EQ(recipe->getVariables(), expected);
  EXPECT_EQ(recipe->getRecipeId(), 1u);

  // The output buffer is larger than the result, so the returned length comes from the recipe and
  // not from the space available.
  std::vector<uint8_t> record(3787, 0), out(2048, 0xAA);
  // The 44 fields hold 20 six-element vectors, 4 three-element vectors and 20 single values. That
  // is 120 + 12 + 20 = 152 doubles, or 1216 bytes.
  EXPECT_EQ(recipe->reserialize(out.data(), record.data()), vada::VADAMatlabRecipe::RECORD_SIZE);
}

}  // namespace
