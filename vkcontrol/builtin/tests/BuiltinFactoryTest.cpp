// The builtin name table and the factory: names and ids, which ids give an
// object, the objects' names, classes and argument counts.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/DynamicDispatch.h"
#include "vkcontrol/builtin/ListBuiltins.h"
#include "vkcontrol/builtin/MathBuiltins.h"
#include "vkcontrol/builtin/StringBuiltins.h"
#include "vkcontrol/builtin/TimingBuiltins.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/MethodCalls.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using Owned = std::unique_ptr<runtime::builtin_fun>;

// The builtins built so far: every one of them has an object.
const std::set<std::string> LANDED = {
    // communication: sockets, Modbus client signals, primary-client requests,
    // VADA inputs, XML-RPC and EtherNet/IP factories
    "socket_open", "socket_close", "socket_send_byte", "socket_send_int", "socket_send_string", "socket_send_line",
    "socket_set_var", "socket_get_var", "socket_read_ascii_float", "socket_read_binary_integer",
    "socket_read_byte_list", "socket_read_line", "socket_read_string", "modbus_add_signal", "modbus_add_rw_signal",
    "modbus_delete_signal", "modbus_set_signal_update_frequency", "modbus_set_signal_watchdog",
    "modbus_set_runstate_dependent_choice", "modbus_set_digital_input_action", "modbus_get_signal_status",
    "modbus_set_output_signal", "modbus_set_output_register", "modbus_request_update_signal_value",
    "modbus_send_custom_command", "modbus_get_error", "modbus_get_time_since_signal_invalid",
    "modbus_reset_connection", "request_boolean_from_primary_client", "request_integer_from_primary_client",
    "request_float_from_primary_client", "request_string_from_primary_client", "get_vada_value",
    "vada_set_watchdog", "ft_vada_input_enable", "enable_external_ft_sensor", "accel_vada_input_enable",
    "rpc_factory", "eip_reader_factory", "eip_writer_factory",
    // axis groups and axis calibration
    "axis_group_add", "axis_group_delete", "axis_group_add_axis", "axis_group_update_axis", "axis_group_speedj",
    "axis_group_movej", "is_axis_group", "is_axis", "get_pose_from_axis_group_positions",
    "axis_group_get_actual_positions", "axis_group_get_target_positions", "axis_group_get_axis_index",
    "axis_group_get_axis_name", "axis_group_get_axis_limits", "axis_group_get_axis_command_word",
    "axis_group_set_axis_command_word", "axis_group_get_axis_status_word", "axis_group_set_axes_command_words",
    "axis_group_await_axis_position", "axis_group_await_positions", "axis_group_set_target_positions",
    "axis_group_offset_positions", "axis_group_sync_target_position", "calibrate_linear_axis",
    "calibrate_rotary_axis",
    "speedj", "speedl", "stopj", "stopl", "set_pos", "teach_mode", "freedrive_mode", "end_teach_mode",
    "end_freedrive_mode", "direct_torque", "get_freedrive_status", "freedrive_mode_no_incorrect_payload_check",
    "powerdown", "protective_stop", "position_deviation_warning", "pause_on_error_code", "assert",
    "motion_version_set", "motion_version_get", "in_simulation_mode", "jump_to_label",
    "assert_equals", "position_deviation_protective_stop", "textmsg", "varmsg", "debugmsg", "halt_popup", "popup",
    "sqrt", "ceil", "floor", "pow", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "log", "d2r", "r2d",
    "norm", "normalize", "random", "sleep", "sync", "blocking_usleep", "get_steptime", "time", "cma_tick",
    "cma_tock", "cma_min", "cma_max", "cma_avg", "cma_reset", "length", "size", "get_list_length", "make_list",
    "sort_list", "str_at", "str_cat", "str_empty", "str_find", "str_len", "str_sub", "to_num", "to_str",
    "integer_to_binary_list", "binary_list_to_integer", "serialize", "deserialize", "dynamic_dispatch_stub",
    "movel", "optimovej", "optimovel",
    "movec", "pathj", "movej_with_axis_group",
    "movel_with_axis_group", "movep_with_axis_group", "movec_with_axis_group",
    "movej", "pose_add", "pose_sub", "pose_trans", "pose_inv", "point_dist", "pose_dist", "interpolate_pose",
    "rotvec2rpy", "rpy2rotvec", "wrench_trans", "inv", "transpose", "get_forward_kin", "get_inverse_kin",
    "get_inverse_kin_has_solution", "get_numerical_inverse_kin", "get_link_pose", "get_jacobian",
    "get_jacobian_time_derivative", "get_damped_jacobian_inv", "is_within_safety_limits",
    "get_mass_matrix", "get_coriolis_and_centrifugal_torques", "get_gravity", "get_base_acceleration",
    "get_actual_joint_positions", "get_actual_joint_speeds", "get_actual_joint_accelerations", "get_joint_speeds",
    "get_joint_positions", "get_target_joint_positions", "get_target_joint_speeds",
    "get_target_joint_accelerations", "get_joint_torques", "get_gear_torsions", "get_actual_tcp_pose",
    "get_actual_tcp_speed", "get_target_tcp_pose", "get_target_tcp_speed", "get_tcp_speed",
    "get_actual_tool_flange_pose", "tool_pose", "get_tcp_offset", "get_target_tcp_pose_along_path",
    "get_target_tcp_speed_along_path", "get_target_flange_pose_along_path", "get_target_flange_speed_along_path",
    "get_tcp_force", "force", "get_tcp_power", "get_robot_power", "get_controller_temp",
    "get_tool_accelerometer_reading", "get_target_payload", "get_target_payload_cog", "is_steady",
    "get_target_payload_inertia", "get_actual_joint_positions_history", "get_joint_temp",
    "get_tool_temp", "get_target_waypoint",
    "is_frame", "add_frame", "delete_frame", "delete_all_frames", "get_frame_parent", "get_pose", "convert_pose",
    "set_mass_properties",
    "attach_frame", "move_frame", "get_children", "reset_world_model", "set_payload_from_attached_frames",
    "frame_tracking_enable", "frame_tracking_disable",
    // I/O
    "get_standard_digital_in", "get_standard_digital_out", "get_configurable_digital_in",
    "get_configurable_digital_out", "get_tool_digital_in", "get_tool_digital_out", "get_digital_in",
    "get_digital_out", "set_standard_digital_out", "set_configurable_digital_out", "set_tool_digital_out",
    "set_digital_out", "set_standard_digital_in", "set_configurable_digital_in", "set_tool_digital_in",
    "set_digital_in", "set_standard_digital_input_action", "set_configurable_digital_input_action",
    "set_tool_digital_input_action", "set_gp_boolean_input_action", "set_input_actions_to_default", "get_flag",
    "set_flag", "get_euromap_input", "get_euromap_output", "set_euromap_output",
    "set_euromap_runstate_dependent_choice", "get_analog_in", "get_standard_analog_in", "get_tool_analog_in",
    "get_analog_out", "get_standard_analog_out", "set_analog_out", "set_standard_analog_out",
    "set_standard_analog_input_domain", "set_tool_analog_input_domain", "set_analog_outputdomain",
    "set_analog_inputrange", "set_tool_voltage", "get_tool_current", "set_tool_output_mode", "get_tool_output_mode",
    "set_tool_digital_output_mode", "get_tool_digital_output_mode", "set_tool_communication", "set_baselight_mode",
    "set_baselight_off", "set_baselight_iec", "set_baselight_solid", "set_baselight_color",
    "read_input_boolean_register", "read_input_integer_register", "read_input_float_register",
    "read_output_boolean_register", "read_output_integer_register", "read_output_float_register",
    "write_output_boolean_register", "write_output_integer_register", "write_output_float_register",
    "read_port_bit", "write_port_bit", "read_port_register", "write_port_register", "read_register",
    "write_register", "set_runstate_outputs", "set_runstate_output_to_value",
    "set_runstate_standard_digital_outputs", "set_runstate_standard_digital_output_to_value",
    "set_runstate_tool_digital_outputs", "set_runstate_tool_digital_output_to_value",
    "set_runstate_configurable_digital_outputs", "set_runstate_configurable_digital_output_to_value",
    "set_runstate_standard_analog_outputs", "set_runstate_standard_analog_output_to_value",
    "set_runstate_gp_boolean_output_to_value", "set_runstate_gp_integer_output_to_value",
    "set_runstate_gp_float_output_to_value", "reset_runstate_gp",
    "movep", "servoj", "servoc", "servol", "servoj_with_axis_group",
    // force and tracking
    "force_mode", "end_force_mode", "force_mode_set_damping", "force_mode_get_damping",
    "force_mode_set_gain_scaling", "force_mode_get_gain_scaling", "screw_driving", "end_screw_driving",
    "joint_torque_mode", "end_joint_torque_mode", "set_joint_param", "send_joint_regulation_parameter",
    "high_holding_torque_enable", "high_holding_torque_disable", "jerk_gain_scaling_get", "jerk_gain_scaling_set",
    "set_safety_mode_transition_hardness", "set_payload", "set_payload_mass", "set_payload_cog",
    "set_target_payload", "set_tcp", "set_tcp_wrench", "set_gravity", "set_base_acceleration",
    "encoder_enable_pulse_decode", "encoder_enable_set_tick_count", "encoder_set_tick_count",
    "encoder_get_tick_count", "encoder_unwind_delta_tick_count", "conveyor_pulse_decode", "set_conveyor_tick_count",
    "get_conveyor_tick_count", "track_conveyor_linear", "track_conveyor_circular", "stop_conveyor_tracking",
    "path_offset_enable", "path_offset_disable", "path_offset_set", "path_offset_get", "path_offset_set_alpha_filter",
    "path_offset_set_max_offset", "path_offset_get_motion_frame", "tracka", "reset_revolution_counter",
    "estimate_payload", "tool_contact", "tool_wrench_limit_set", "tool_wrench_limit_disable", "zero_ftsensor",
    "interpreter_mode", "end_interpreter", "clear_interpreter"};

// The builtins that restricted programs may not call: the motion builtins,
// and the pose, kinematics and state builtins other than plain geometry and
// the measured joint values.
const std::set<std::string> MOTION = {
    // communication: the one not allowed in restricted programs
    "accel_vada_input_enable",
    // axis groups and axis calibration
    "axis_group_add", "axis_group_delete", "axis_group_add_axis", "axis_group_update_axis", "axis_group_speedj",
    "axis_group_movej", "is_axis_group", "is_axis", "get_pose_from_axis_group_positions",
    "axis_group_get_actual_positions", "axis_group_get_target_positions", "axis_group_get_axis_index",
    "axis_group_get_axis_name", "axis_group_get_axis_limits", "axis_group_get_axis_command_word",
    "axis_group_set_axis_command_word", "axis_group_get_axis_status_word", "axis_group_set_axes_command_words",
    "axis_group_await_axis_position", "axis_group_await_positions", "axis_group_set_target_positions",
    "axis_group_offset_positions", "axis_group_sync_target_position", "calibrate_linear_axis",
    "calibrate_rotary_axis",
    "speedj", "speedl", "stopj", "stopl", "set_pos", "teach_mode", "freedrive_mode", "end_teach_mode",
    "end_freedrive_mode", "direct_torque", "get_freedrive_status", "freedrive_mode_no_incorrect_payload_check",
    "protective_stop", "motion_version_set", "motion_version_get", "position_deviation_protective_stop",
    "movel", "optimovej", "optimovel",
    "movec", "pathj", "movej_with_axis_group",
    "movel_with_axis_group", "movep_with_axis_group", "movec_with_axis_group",
    "movej", "pose_add", "pose_sub", "pose_trans", "pose_inv", "pose_dist", "interpolate_pose", "wrench_trans",
    "inv", "transpose", "get_forward_kin", "get_inverse_kin", "get_inverse_kin_has_solution",
    "get_numerical_inverse_kin", "get_link_pose", "get_jacobian", "get_jacobian_time_derivative",
    "get_damped_jacobian_inv", "is_within_safety_limits", "get_joint_speeds", "get_joint_positions",
    "get_mass_matrix", "get_coriolis_and_centrifugal_torques", "get_gravity", "get_base_acceleration",
    "get_target_joint_positions", "get_target_joint_speeds", "get_target_joint_accelerations", "get_joint_torques",
    "get_gear_torsions", "get_actual_tcp_pose", "get_actual_tcp_speed", "get_target_tcp_pose",
    "get_target_tcp_speed", "get_tcp_speed", "get_actual_tool_flange_pose", "tool_pose", "get_tcp_offset",
    "get_target_tcp_pose_along_path", "get_target_tcp_speed_along_path", "get_target_flange_pose_along_path",
    "get_target_flange_speed_along_path", "get_tcp_force", "force", "get_tcp_power", "get_robot_power",
    "get_controller_temp", "get_tool_accelerometer_reading", "get_target_payload", "get_target_payload_cog",
    "is_steady", "get_target_payload_inertia", "get_joint_temp", "is_frame", "add_frame", "delete_frame",
    "get_tool_temp", "get_target_waypoint",
    "delete_all_frames", "get_frame_parent", "convert_pose", "set_mass_properties",
    "attach_frame", "move_frame", "get_children", "reset_world_model", "set_payload_from_attached_frames",
    "frame_tracking_enable", "frame_tracking_disable",
    // I/O builtins that restricted programs may not call
    "get_tool_digital_in", "get_tool_digital_out", "set_tool_digital_out", "set_tool_digital_in",
    "set_standard_digital_input_action", "set_configurable_digital_input_action", "set_tool_digital_input_action",
    "set_gp_boolean_input_action", "set_input_actions_to_default", "get_euromap_input", "get_euromap_output",
    "set_euromap_output", "set_euromap_runstate_dependent_choice", "get_tool_analog_in",
    "set_standard_analog_input_domain", "set_tool_analog_input_domain", "set_analog_outputdomain",
    "set_analog_inputrange", "set_tool_voltage", "get_tool_current", "set_tool_output_mode", "get_tool_output_mode",
    "set_tool_digital_output_mode", "get_tool_digital_output_mode", "set_tool_communication", "set_baselight_mode",
    "set_baselight_off", "set_baselight_iec", "set_baselight_solid", "set_baselight_color", "set_runstate_outputs",
    "set_runstate_output_to_value", "set_runstate_standard_digital_outputs",
    "set_runstate_standard_digital_output_to_value", "set_runstate_tool_digital_outputs",
    "set_runstate_tool_digital_output_to_value", "set_runstate_configurable_digital_outputs",
    "set_runstate_configurable_digital_output_to_value", "set_runstate_standard_analog_outputs",
    "set_runstate_standard_analog_output_to_value", "set_runstate_gp_boolean_output_to_value",
    "set_runstate_gp_integer_output_to_value", "set_runstate_gp_float_output_to_value", "reset_runstate_gp",
    "movep", "servoj", "servoc", "servol", "servoj_with_axis_group",
    // force and tracking
    "force_mode", "end_force_mode", "force_mode_set_damping", "force_mode_get_damping",
    "force_mode_set_gain_scaling", "force_mode_get_gain_scaling", "screw_driving", "end_screw_driving",
    "joint_torque_mode", "end_joint_torque_mode", "set_joint_param", "send_joint_regulation_parameter",
    "high_holding_torque_enable", "high_holding_torque_disable", "jerk_gain_scaling_get", "jerk_gain_scaling_set",
    "set_safety_mode_transition_hardness", "set_payload", "set_payload_mass", "set_payload_cog",
    "set_target_payload", "set_tcp", "set_tcp_wrench", "set_gravity", "set_base_acceleration",
    "encoder_enable_pulse_decode", "encoder_enable_set_tick_count", "encoder_set_tick_count",
    "encoder_get_tick_count", "encoder_unwind_delta_tick_count", "conveyor_pulse_decode", "set_conveyor_tick_count",
    "get_conveyor_tick_count", "track_conveyor_linear", "track_conveyor_circular", "stop_conveyor_tracking",
    "path_offset_enable", "path_offset_disable", "path_offset_set", "path_offset_get", "path_offset_set_alpha_filter",
    "path_offset_set_max_offset", "path_offset_get_motion_frame", "tracka", "reset_revolution_counter",
    "estimate_payload", "tool_contact", "tool_wrench_limit_set", "tool_wrench_limit_disable", "zero_ftsensor",
    "interpreter_mode", "end_interpreter", "clear_interpreter"};

// These ids have a name in the table, but the factory gives null for them. One of them, 341, is
// struct by the compile-time check below, so a successful name look-up does not yet mean there is
// an object to call. An id moves out of this set and its name into LANDED when the factory starts
// to create it; changing only one of the two makes the factory test fail.
const std::set<std::int32_t> NO_OBJECT = {2, 299, 301, 302, 334, 335, 336, 337, 338, 341};

// An id is nothing more than the position in the table, so inserting, removing or moving an entry
// renumbers what follows. The checks on chosen ids below act as anchors that make such a shift
// visible, while the loop checks the form of each name.
TEST(BuiltinNamesTest, TheTableHas372UniqueIdentifiersInIdOrder) {
  // Fatal on purpose: the look-up of entry 371 further down would read past the end of a shorter
  // table.
  ASSERT_EQ(builtin::builtinNames.size(), 372u);
  // Compares addresses, not contents: the compiler has to use this very table. An equal copy would
  // pass a comparison by value today and could drift to other ids later.
  EXPECT_EQ(&builtin::builtinNames, &compiler::builtinNameTable());
  std::set<std::string_view> seen;
  std::size_t longest = 0;
  // Stays at -1 if no name is ever measured, which cannot be mistaken for a real id.
  std::int32_t longestId = -1;
  for (std::size_t id = 0; id < builtin::builtinNames.size(); ++id) {
    const std::string_view n = builtin::builtinNames[id];
    // An empty entry would look like an unknown id, because builtinName returns an empty string
    // for ids outside the table, as checked at the end of this test.
    ASSERT_FALSE(n.empty()) << id;
    // The insertion reports false in its second member when the name is already there, so the
    // failure names the repeated entry directly instead of only showing a wrong total afterwards.
    EXPECT_TRUE(seen.insert(n).second) << "repeated name " << n;
    for (char c : n) {
      // The cast matters for plain char that is signed: passing a negative value other than EOF to
      // the character functions is undefined behaviour. Anything but lower-case letters, digits
      // and the underscore fails, upper-case letters included.
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                  c == '_')
          << n;
    }
    // Strictly greater, so among names of equal length the lowest id is kept and the result does
    // not depend on later ties.
    if (n.size() > longest) {
      longest = n.size();
      longestId = static_cast<std::int32_t>(id);
    }
  }
  EXPECT_EQ(seen.size(), 372u);
  // For example, set_runstate_configurable_digital_output_to_value has 49 characters: 13 for
  // "set_runstate_", 13 for "configurable_", 8 for "digital_" and 15 for "output_to_value". A
  // longer new name, or one of equal length at a lower id, changes these two expectations.
  EXPECT_EQ(longest, 49u);
  EXPECT_EQ(longestId, 32);
  // Both ends are pinned. Together with the size, this catches an entry added at one place and
  // removed at another when the shift reaches either end.
  EXPECT_EQ(builtin::builtinNames[0], "movej");
  EXPECT_EQ(builtin::builtinNames[371], "jerk_gain_scaling_get");

  // Look-up by name, at compile time and in the compiler's index.
  static_assert(compiler::builtinIdOf("log") == 146);
  // A static_assert needs the look-up to be usable in constant expressions, so a wrong id here
  // stops the build of this test instead of failing when it runs.
  static_assert(compiler::builtinIdOf("assert") == 211);
  // Found by name although the id is in NO_OBJECT: the look-up reads only the table and does not
  // ask whether a creator exists.
  static_assert(compiler::builtinIdOf("struct") == 341);
  // The result for an unknown name is -1, an id for which the factory gives null. Feeding a failed
  // look-up straight into create therefore yields no object rather than some other builtin.
  static_assert(compiler::builtinIdOf("no_such_builtin") == -1);
  // The index is the run-time counterpart of builtinIdOf. The loop takes every id to its name and
  // back, which can only succeed if the index agrees with the table order and no name occurs
  // twice, since one name can give back only one id.
  const compiler::BuiltinIndex index;
  for (std::size_t id = 0; id < builtin::builtinNames.size(); ++id) {
    EXPECT_EQ(index.idOf(std::string(builtin::builtinNames[id])), static_cast<std::int32_t>(id));
  }
  // The opposite direction, with the same pair of name and id as in the first compile-time check.
  EXPECT_EQ(builtin::builtinName(146), "log");
  // The first id past the end, 372, is the boundary case: the last valid one is 371. It and the
  // negative id below must give an empty name and not an access outside the table.
  EXPECT_EQ(builtin::builtinName(372), "");
  EXPECT_EQ(builtin::builtinName(-1), "");
}

// Walks through all ids of the table and collects the names of the objects that come out. Three
// sources have to agree for this to pass: the factory's creators, the name table, and the
// hand-kept sets LANDED, MOTION and NO_OBJECT. A new builtin needs its entry in LANDED, and also
// in MOTION if restricted programs may not call it.
TEST(BuiltinFactoryTest, ExactlyTheLandedIdsGiveObjectsNamedByTheTable) {
  builtin::BuiltinFactory factory;
  // A set, so the comparison with LANDED at the end does not depend on the order of the ids.
  std::set<std::string> made;
  for (std::int32_t id = 0; id < 372; ++id) {
    // The owner deletes the object at the end of each pass, also when the pass is left early by
    // one of the continue statements.
    Owned object(factory.create(id));
    // Checked in both directions: hasCreator may neither promise an object that create does not
    // deliver nor deny one that it does. It is called on the class, so it can be asked without a
    // factory at hand.
    EXPECT_EQ(object != nullptr, builtin::BuiltinFactory::hasCreator(id)) << id;
    // Listed ids have to give null and are left here, so their names never reach the collected
    // set.
    if (NO_OBJECT.count(id)) {
      EXPECT_EQ(object, nullptr) << "id " << id << " has a name but no object";
      continue;
    }
    // Guards the accesses below. An id that gives null without being in NO_OBJECT is not reported
    // at this point; if its name is in LANDED, it is then missing from the collected set and the
    // final comparison fails.
    if (object == nullptr) continue;
    // Catches a creator registered under the wrong id, which would give a working object with
    // another builtin's name. The check after it reads MOTION as the list of exceptions:
    // point_dist is not in it and must be allowed in restricted programs, while pose_dist is in it
    // and must be refused.
    EXPECT_EQ(object->name, builtin::builtinNames[static_cast<std::size_t>(id)]) << id;
    // The core builtins all run in restricted programs.
    EXPECT_EQ(object->allowedInRestrictedPrograms(), MOTION.count(object->name) == 0) << object->name;
    made.insert(object->name);
  }
  // Equality of the sets fails both for a name in LANDED that no object carries and for an object
  // whose name nobody entered there.
  EXPECT_EQ(made, LANDED);
  // Ids outside the table: the first one past the end, one far beyond it, the -1 of a failed name
  // look-up, and both ends of the 32-bit range. The factory has to turn each of them down with
  // null.
  for (std::int32_t id : {372, 1000, -1, std::numeric_limits<std::int32_t>::max(),
                          std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(factory.create(id), nullptr) << id;
  }
}

// Looks at the objects themselves: the class behind a name, and the argument description each
// object carries.
TEST(BuiltinFactoryTest, ClassesAndArgumentCountsOfTheCoreBuiltins) {
  builtin::BuiltinFactory factory;
  // Goes from the name through the id to the object, the two steps that the tests above check one
  // by one. A misspelled name becomes -1 and so a null object, which is why the loop below tests
  // for null first.
  auto make = [&](const char* n) { return Owned(factory.create(compiler::builtinIdOf(n))); };

  Owned log = make("log");
  // The class behind log has a different name, logarithm, so the cast confirms the pairing that
  // the name alone cannot show.
  EXPECT_NE(dynamic_cast<builtin::logarithm*>(log.get()), nullptr);
  EXPECT_EQ(log->name, "log");
  // The temporary owner lives until the end of the whole statement, so the raw pointer taken from
  // it is still valid while it is compared.
  EXPECT_NE(dynamic_cast<builtin::dynamic_dispatch_stub*>(make("dynamic_dispatch_stub").get()), nullptr);
  EXPECT_NE(dynamic_cast<builtin::make_list*>(make("make_list").get()), nullptr);

  // One row of expectations for a builtin, compared field by field with the object in the loop
  // below.
  struct Counts {
    const char* name;
    std::int32_t required;
    std::int32_t optional;
    // The argument names the object lists. An empty list does not mean that there are no
    // arguments: pow has two required ones and no names. In the rows that have names, there is one
    // for each argument, as in make_list with 2 required, 1 optional and 3 names.
    std::vector<std::string> keywords;
  };
  const Counts cases[] = {
      {"random", 0, 0, {}},       {"sync", 0, 0, {}},           {"floor", 1, 0, {}},
      {"norm", 1, 0, {}},         {"sqrt", 1, 0, {}},           {"normalize", 1, 0, {}},
      {"pow", 2, 0, {}},          {"atan2", 2, 0, {}},          {"log", 2, 0, {}},
      {"binary_list_to_integer", 1, 0, {}},                     {"integer_to_binary_list", 1, 0, {}},
      {"sleep", 1, 0, {"t"}},     {"time", 0, 1, {"mode"}},     {"cma_reset", 0, 1, {"key"}},
      {"cma_tock", 1, 0, {}},     {"str_find", 2, 1, {}},       {"str_sub", 2, 1, {}},
      {"make_list", 2, 1, {"length", "initial_value", "capacity"}},
      {"deserialize", 3, 0, {}},  {"serialize", 2, 0, {}},      {"dynamic_dispatch_stub", 0, 0, {}},
  };
  for (const Counts& c : cases) {
    Owned b = make(c.name);
    // Fatal, because the lines after it dereference the object.
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(b->requiredArgumentCount, c.required) << c.name;
    EXPECT_EQ(b->optionalArgumentCount, c.optional) << c.name;
    EXPECT_EQ(b->argumentNames, c.keywords) << c.name;
    // Converting to a string compares the characters; comparing the two char pointers would
    // compare addresses. In these rows only dynamic_dispatch_stub takes extra arguments, so its
    // counts of 0 and 0 do not limit a call to it.
    EXPECT_EQ(b->acceptsExtraArguments, std::string(c.name) == "dynamic_dispatch_stub") << c.name;
  }
  // Only sleep goes on while the program lock is held elsewhere.
  EXPECT_TRUE(make("sleep")->runsWithoutLock());
  EXPECT_FALSE(make("sync")->runsWithoutLock());
}

// Objects belong to the caller and must not lean on the factory or on each other. The test
// destroys everything except the first object and then puts that one through a complete call.
TEST(BuiltinFactoryTest, EveryCallMakesAnIndependentObjectThatOutlivesTheFactory) {
  // Held by pointer so that it can be destroyed in the middle of the test.
  auto factory = std::make_unique<builtin::BuiltinFactory>();
  // Id 136 is sqrt, as the name check below confirms. Asking twice for the same id shows that the
  // factory does not hand out one shared object.
  Owned first(factory->create(136));
  Owned second(factory->create(136));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first.get(), second.get());
  // The sibling goes first and the factory after it, both before the first object is used again,
  // so state shared with either of them would already be gone by then.
  second.reset();
  factory.reset();
  EXPECT_EQ(first->name, "sqrt");
  // Still callable.
  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  vmtest::FakeEnvironment env;
  // The call follows a fixed order: push the argument, let the object take it off the stack, start
  // it, then let it push its result. Asking for the result before init would ask for something not
  // yet computed.
  stack.pushFloat(9.0);
  first->popArguments(stack);
  // Starts as false, so the true expected below can only have been set by init. It means that sqrt
  // is done as soon as it is started and the result can be fetched without stepping it through any
  // cycles.
  bool finished = false;
  first->init(finished);
  first->pushResult(stack);
  EXPECT_TRUE(finished);
  // Exact comparison is fine here, since 9 and its root 3 are both represented without rounding.
  EXPECT_EQ(stack.popFloat(), 3.0);
}

// Covers what the constructor does besides creating builtins: it copies the parameters, passes
// part of them on as the dynamics parameters and installs a global hook. The text helpers of the
// factory are checked at the end.
TEST(BuiltinFactoryTest, KeepsItsOwnCopyOfTheParameterSetAndInstallsTheMethodNameCheck) {
  // The hook outlives single objects, so a factory from an earlier test may have left it set.
  // Clearing it first makes sure that the check below sees the work of the constructor in this
  // test.
  runtime::setMethodNameCheck(nullptr);
  configuration::ParametersConfig parameters;
  parameters.robotModel.value = 5.0;
  parameters.wristInertiaFloor.firstFactor = 0.25;
  // Only the parameter set carries values; construction has to succeed with null for everything
  // else.
  builtin::BuiltinFactory factory(nullptr, nullptr, parameters, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
  // Changed after construction: a factory that kept a reference to the caller's set would now
  // report 8.0, while one with its own copy still reports 5.0.
  parameters.robotModel.value = 8.0;
  EXPECT_EQ(factory.parameters().robotModel.value, 5.0);
  // The value was set in wristInertiaFloor above and comes back through the dynamics parameters,
  // which shows where the factory takes them from.
  EXPECT_EQ(factory.dynamicsParameters().firstFactor, 0.25);
  EXPECT_EQ(runtime::methodNameCheck(), &builtin::checkMethodName);
  EXPECT_EQ(builtin::BuiltinFactory::integerText(-5), "-5");
  // This is 2 to the power of 32, one more than an unsigned 32-bit integer can hold. Narrowing it
  // to 32 bits on the way would give "0".
  EXPECT_EQ(builtin::BuiltinFactory::integerText(4294967296), "4294967296");
  // Fixed notation with six decimals, the same form as the values in the out-of-range messages of
  // the axis group tests, such as '1.500000'.
  EXPECT_EQ(builtin::BuiltinFactory::doubleText(1.5), "1.500000");
  // A very long text in fixed notation, to show that no short buffer cuts it off.
  const std::string huge = builtin::BuiltinFactory::doubleText(-1e300);
  // One character for the sign, 301 digits before the point, because 1e300 is a 1 followed by 300
  // zeros, and 7 for the point with six decimals: 309 in all. The digits themselves are not
  // compared, since the nearest double is not exactly 1e300.
  EXPECT_EQ(huge.size(), 1u + 301u + 7u);
  // The last 7 of the 309 characters, from position 302 on; a text cut off at the end would lose
  // them.
  EXPECT_EQ(huge.substr(huge.size() - 7), ".000000");
}

}  // namespace
