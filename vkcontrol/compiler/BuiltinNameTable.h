#pragma once
// The names of the script builtins by id (0 to 371), as the compiler knows
// them: a call of one of these names is a call of that builtin. The names
// are unique, so name and id map one to one. The table is constant data and
// needs no start-up; it is usable in constant expressions, so that every
// builtin class can state its id by its name and have it checked when it is
// compiled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace compiler {

inline constexpr std::size_t BUILTIN_COUNT = 372;

// Position = builtin id.
inline constexpr std::array<std::string_view, BUILTIN_COUNT> BUILTIN_NAMES = {
    "movej",  // 0
    "movel",  // 1
    "movel_rel",  // 2
    "movec",  // 3
    "movep",  // 4
    "speedj",  // 5
    "speedl",  // 6
    "stopj",  // 7
    "stopl",  // 8
    "set_pos",  // 9
    "sleep",  // 10
    "textmsg",  // 11
    "varmsg",  // 12
    "popup",  // 13
    "set_analog_inputrange",  // 14
    "set_standard_analog_input_domain",  // 15
    "set_tool_analog_input_domain",  // 16
    "set_analog_outputdomain",  // 17
    "set_tool_voltage",  // 18
    "set_payload",  // 19
    "set_tcp",  // 20
    "set_runstate_gp_boolean_output_to_value",  // 21
    "set_runstate_gp_integer_output_to_value",  // 22
    "set_runstate_gp_float_output_to_value",  // 23
    "reset_runstate_gp",  // 24
    "set_runstate_outputs",  // 25
    "set_runstate_output_to_value",  // 26
    "set_runstate_standard_digital_outputs",  // 27
    "set_runstate_standard_digital_output_to_value",  // 28
    "set_runstate_tool_digital_outputs",  // 29
    "set_runstate_tool_digital_output_to_value",  // 30
    "set_runstate_configurable_digital_outputs",  // 31
    "set_runstate_configurable_digital_output_to_value",  // 32
    "set_runstate_standard_analog_outputs",  // 33
    "set_runstate_standard_analog_output_to_value",  // 34
    "set_gravity",  // 35
    "set_base_acceleration",  // 36
    "get_forward_kin",  // 37
    "get_inverse_kin",  // 38
    "get_numerical_inverse_kin",  // 39
    "interpolate_pose",  // 40
    "pose_dist",  // 41
    "pose_add",  // 42
    "pose_sub",  // 43
    "pose_trans",  // 44
    "pose_inv",  // 45
    "inv",  // 46
    "transpose",  // 47
    "random",  // 48
    "socket_open",  // 49
    "socket_close",  // 50
    "socket_get_var",  // 51
    "socket_set_var",  // 52
    "socket_send_byte",  // 53
    "socket_send_int",  // 54
    "socket_send_string",  // 55
    "socket_read_ascii_float",  // 56
    "socket_read_binary_integer",  // 57
    "socket_read_byte_list",  // 58
    "modbus_add_signal",  // 59
    "modbus_delete_signal",  // 60
    "modbus_get_signal_status",  // 61
    "modbus_set_output_signal",  // 62
    "modbus_send_custom_command",  // 63
    "modbus_set_output_register",  // 64
    "modbus_set_runstate_dependent_choice",  // 65
    "modbus_set_signal_update_frequency",  // 66
    "modbus_request_update_signal_value",  // 67
    "modbus_set_digital_input_action",  // 68
    "floor",  // 69
    "norm",  // 70
    "sync",  // 71
    "force",  // 72
    "get_joint_temp",  // 73
    "get_controller_temp",  // 74
    "get_joint_positions",  // 75
    "get_joint_speeds",  // 76
    "get_joint_torques",  // 77
    "get_tcp_force",  // 78
    "get_tcp_speed",  // 79
    "get_tcp_power",  // 80
    "get_robot_power",  // 81
    "debugmsg",  // 82
    "powerdown",  // 83
    "servol",  // 84
    "servoj",  // 85
    "servoc",  // 86
    "tracka",  // 87
    "request_integer_from_primary_client",  // 88
    "request_float_from_primary_client",  // 89
    "request_boolean_from_primary_client",  // 90
    "request_string_from_primary_client",  // 91
    "set_digital_out",  // 92
    "set_standard_digital_out",  // 93
    "get_digital_out",  // 94
    "get_standard_digital_out",  // 95
    "set_digital_in",  // 96
    "set_standard_digital_in",  // 97
    "get_digital_in",  // 98
    "get_standard_digital_in",  // 99
    "set_input_actions_to_default",  // 100
    "set_standard_digital_input_action",  // 101
    "set_gp_boolean_input_action",  // 102
    "set_tool_digital_input_action",  // 103
    "set_configurable_digital_input_action",  // 104
    "set_tool_digital_output_mode",  // 105
    "get_tool_digital_output_mode",  // 106
    "set_tool_output_mode",  // 107
    "get_tool_output_mode",  // 108
    "set_tool_digital_out",  // 109
    "get_tool_digital_out",  // 110
    "set_tool_digital_in",  // 111
    "get_tool_digital_in",  // 112
    "get_tool_analog_in",  // 113
    "get_tool_current",  // 114
    "set_configurable_digital_out",  // 115
    "get_configurable_digital_out",  // 116
    "set_configurable_digital_in",  // 117
    "get_configurable_digital_in",  // 118
    "set_analog_out",  // 119
    "set_standard_analog_out",  // 120
    "get_analog_out",  // 121
    "get_standard_analog_out",  // 122
    "get_analog_in",  // 123
    "get_standard_analog_in",  // 124
    "set_flag",  // 125
    "get_flag",  // 126
    "pathj",  // 127
    "set_tcp_wrench",  // 128
    "get_list_length",  // 129
    "length",  // 130
    "size",  // 131
    "get_euromap_input",  // 132
    "get_euromap_output",  // 133
    "set_euromap_output",  // 134
    "set_euromap_runstate_dependent_choice",  // 135
    "sqrt",  // 136
    "ceil",  // 137
    "pow",  // 138
    "sin",  // 139
    "cos",  // 140
    "tan",  // 141
    "asin",  // 142
    "acos",  // 143
    "atan",  // 144
    "atan2",  // 145
    "log",  // 146
    "d2r",  // 147
    "r2d",  // 148
    "force_mode",  // 149
    "force_mode_set_damping",  // 150
    "force_mode_set_gain_scaling",  // 151
    "tool_pose",  // 152
    "binary_list_to_integer",  // 153
    "integer_to_binary_list",  // 154
    "point_dist",  // 155
    "read_register",  // 156
    "write_register",  // 157
    "read_input_boolean_register",  // 158
    "read_output_boolean_register",  // 159
    "write_output_boolean_register",  // 160
    "read_input_integer_register",  // 161
    "read_output_integer_register",  // 162
    "write_output_integer_register",  // 163
    "read_input_float_register",  // 164
    "read_output_float_register",  // 165
    "write_output_float_register",  // 166
    "vada_set_watchdog",  // 167
    "socket_read_string",  // 168
    "socket_read_line",  // 169
    "socket_send_line",  // 170
    "end_force_mode",  // 171
    "send_joint_regulation_parameter",  // 172
    "get_tool_accelerometer_reading",  // 173
    "joint_torque_mode",  // 174
    "end_joint_torque_mode",  // 175
    "get_actual_joint_positions",  // 176
    "get_target_joint_positions",  // 177
    "get_actual_joint_speeds",  // 178
    "get_target_joint_speeds",  // 179
    "get_actual_joint_accelerations",  // 180
    "get_target_joint_accelerations",  // 181
    "get_actual_tcp_pose",  // 182
    "get_target_tcp_pose",  // 183
    "get_target_waypoint",  // 184
    "get_actual_tcp_speed",  // 185
    "get_target_tcp_speed",  // 186
    "read_port_bit",  // 187
    "read_port_register",  // 188
    "write_port_bit",  // 189
    "write_port_register",  // 190
    "track_conveyor_linear",  // 191
    "track_conveyor_circular",  // 192
    "stop_conveyor_tracking",  // 193
    "set_conveyor_tick_count",  // 194
    "conveyor_pulse_decode",  // 195
    "get_conveyor_tick_count",  // 196
    "teach_mode",  // 197
    "freedrive_mode",  // 198
    "end_teach_mode",  // 199
    "end_freedrive_mode",  // 200
    "reset_revolution_counter",  // 201
    "rpc_factory",  // 202
    "dynamic_dispatch_stub",  // 203
    "is_within_safety_limits",  // 204
    "cma_tick",  // 205
    "cma_tock",  // 206
    "cma_min",  // 207
    "cma_max",  // 208
    "cma_avg",  // 209
    "cma_reset",  // 210
    "assert",  // 211
    "assert_equals",  // 212
    "position_deviation_warning",  // 213
    "is_steady",  // 214
    "set_joint_param",  // 215
    "rotvec2rpy",  // 216
    "rpy2rotvec",  // 217
    "get_actual_tool_flange_pose",  // 218
    "enable_external_ft_sensor",  // 219
    "blocking_usleep",  // 220
    "set_payload_mass",  // 221
    "set_payload_cog",  // 222
    "zero_ftsensor",  // 223
    "position_deviation_protective_stop",  // 224
    "protective_stop",  // 225
    "wrench_trans",  // 226
    "set_tool_communication",  // 227
    "get_tcp_offset",  // 228
    "set_safety_mode_transition_hardness",  // 229
    "get_steptime",  // 230
    "get_target_payload",  // 231
    "get_target_payload_cog",  // 232
    "get_jacobian",  // 233
    "get_jacobian_time_derivative",  // 234
    "get_damped_jacobian_inv",  // 235
    "get_link_pose",  // 236
    "get_mass_matrix",  // 237
    "get_coriolis_and_centrifugal_torques",  // 238
    "str_cat",  // 239
    "str_at",  // 240
    "str_len",  // 241
    "str_empty",  // 242
    "str_find",  // 243
    "str_sub",  // 244
    "to_str",  // 245
    "to_num",  // 246
    "encoder_enable_pulse_decode",  // 247
    "encoder_enable_set_tick_count",  // 248
    "encoder_set_tick_count",  // 249
    "encoder_get_tick_count",  // 250
    "encoder_unwind_delta_tick_count",  // 251
    "jump_to_label",  // 252
    "tool_contact",  // 253
    "get_actual_joint_positions_history",  // 254
    "normalize",  // 255
    "estimate_payload",  // 256
    "eip_reader_factory",  // 257
    "eip_writer_factory",  // 258
    "direct_torque",  // 259
    "screw_driving",  // 260
    "end_screw_driving",  // 261
    "path_offset_set_max_offset",  // 262
    "path_offset_disable",  // 263
    "path_offset_enable",  // 264
    "path_offset_set_alpha_filter",  // 265
    "path_offset_get",  // 266
    "path_offset_set",  // 267
    "path_offset_get_motion_frame",  // 268
    "get_freedrive_status",  // 269
    "get_target_tcp_pose_along_path",  // 270
    "get_target_tcp_speed_along_path",  // 271
    "get_target_flange_pose_along_path",  // 272
    "get_target_flange_speed_along_path",  // 273
    "set_target_payload",  // 274
    "get_target_payload_inertia",  // 275
    "high_holding_torque_disable",  // 276
    "high_holding_torque_enable",  // 277
    "ft_vada_input_enable",  // 278
    "accel_vada_input_enable",  // 279
    "interpreter_mode",  // 280
    "end_interpreter",  // 281
    "clear_interpreter",  // 282
    "pause_on_error_code",  // 283
    "get_inverse_kin_has_solution",  // 284
    "is_axis_group",  // 285
    "is_axis",  // 286
    "is_frame",  // 287
    "add_frame",  // 288
    "attach_frame",  // 289
    "convert_pose",  // 290
    "frame_tracking_disable",  // 291
    "frame_tracking_enable",  // 292
    "delete_all_frames",  // 293
    "delete_frame",  // 294
    "get_frame_parent",  // 295
    "get_children",  // 296
    "get_pose",  // 297
    "get_pose_from_axis_group_positions",  // 298
    "get_waypoint_parent",  // 299
    "move_frame",  // 300
    "move_waypoint",  // 301
    "set_qnear",  // 302
    "reset_world_model",  // 303
    "set_mass_properties",  // 304
    "set_payload_from_attached_frames",  // 305
    "in_simulation_mode",  // 306
    "axis_group_add",  // 307
    "axis_group_delete",  // 308
    "axis_group_add_axis",  // 309
    "axis_group_update_axis",  // 310
    "axis_group_await_axis_position",  // 311
    "axis_group_await_positions",  // 312
    "axis_group_get_actual_positions",  // 313
    "axis_group_get_target_positions",  // 314
    "axis_group_get_axis_index",  // 315
    "axis_group_get_axis_name",  // 316
    "axis_group_get_axis_limits",  // 317
    "axis_group_get_axis_command_word",  // 318
    "axis_group_set_axis_command_word",  // 319
    "axis_group_get_axis_status_word",  // 320
    "axis_group_set_axes_command_words",  // 321
    "axis_group_set_target_positions",  // 322
    "axis_group_speedj",  // 323
    "axis_group_movej",  // 324
    "axis_group_offset_positions",  // 325
    "axis_group_sync_target_position",  // 326
    "calibrate_linear_axis",  // 327
    "calibrate_rotary_axis",  // 328
    "movej_with_axis_group",  // 329
    "movel_with_axis_group",  // 330
    "movep_with_axis_group",  // 331
    "movec_with_axis_group",  // 332
    "servoj_with_axis_group",  // 333
    "avd_enable",  // 334
    "avd_disable",  // 335
    "avd_add_filter",  // 336
    "avd_clear_filters",  // 337
    "avd_clear_filters_to_default",  // 338
    "freedrive_mode_no_incorrect_payload_check",  // 339
    "time",  // 340
    "struct",  // 341
    "make_list",  // 342
    "sort_list",  // 343
    "optimovej",  // 344
    "optimovel",  // 345
    "get_gear_torsions",  // 346
    "set_baselight_color",  // 347
    "set_baselight_mode",  // 348
    "set_baselight_off",  // 349
    "set_baselight_iec",  // 350
    "set_baselight_solid",  // 351
    "modbus_get_error",  // 352
    "halt_popup",  // 353
    "modbus_set_signal_watchdog",  // 354
    "modbus_get_time_since_signal_invalid",  // 355
    "modbus_reset_connection",  // 356
    "modbus_add_rw_signal",  // 357
    "get_gravity",  // 358
    "get_base_acceleration",  // 359
    "get_tool_temp",  // 360
    "tool_wrench_limit_set",  // 361
    "tool_wrench_limit_disable",  // 362
    "motion_version_set",  // 363
    "motion_version_get",  // 364
    "get_vada_value",  // 365
    "force_mode_get_damping",  // 366
    "force_mode_get_gain_scaling",  // 367
    "serialize",  // 368
    "deserialize",  // 369
    "jerk_gain_scaling_set",  // 370
    "jerk_gain_scaling_get",  // 371
};

// Ids the compiler itself names.
inline constexpr int BUILTIN_ID_DYNAMIC_DISPATCH_STUB = 203;
inline constexpr int BUILTIN_ID_INTERPRETER_MODE = 280;
inline constexpr int BUILTIN_ID_END_INTERPRETER = 281;
inline constexpr int BUILTIN_ID_CLEAR_INTERPRETER = 282;

const std::array<std::string_view, BUILTIN_COUNT>& builtinNameTable();

// The id of a name, -1 for a name that is no builtin. Usable at compile time
// (a linear search: at run time the compiler's BuiltinIndex looks names up).
constexpr std::int32_t builtinIdOf(std::string_view name) {
  for (std::size_t i = 0; i < BUILTIN_COUNT; ++i) {
    if (BUILTIN_NAMES[i] == name) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// A builtin id that names an entry of the table: compiling it with a name
// that is not in the table fails.
consteval std::int32_t requireBuiltinId(std::string_view name) {
  const std::int32_t id = builtinIdOf(name);
  if (id < 0) throw "not a builtin name";
  return id;
}

static_assert(BUILTIN_NAMES[BUILTIN_ID_DYNAMIC_DISPATCH_STUB] == "dynamic_dispatch_stub");
static_assert(BUILTIN_NAMES[BUILTIN_ID_INTERPRETER_MODE] == "interpreter_mode");
static_assert(BUILTIN_NAMES[BUILTIN_ID_END_INTERPRETER] == "end_interpreter");
static_assert(BUILTIN_NAMES[BUILTIN_ID_CLEAR_INTERPRETER] == "clear_interpreter");

}  // namespace compiler
