/*
 * Names the builtin classes once, as a macro list, so that code generated per class stays in step
 * with the list. Including this header also brings in the headers that declare them.
 */
#pragma once
// Every axis-group and axis calibration builtin class (namespace
// builtin::axis_group, each named as its builtin, constructed without
// arguments), for the factory's registration.

#include "vkcontrol/builtin/AxisCalibrationBuiltins.h"
#include "vkcontrol/builtin/AxisGroupBuiltins.h"
#include "vkcontrol/builtin/AxisGroupMoves.h"

// Applies X to each class name with nothing between the expansions, so X must supply its own
// separators or semicolons. The names are unqualified: X has to add the namespace or be used
// inside it.
#define VK_AXIS_GROUP_BUILTINS(X)                                                                              \
  X(axis_group_add) X(axis_group_delete) X(axis_group_add_axis) X(axis_group_update_axis)                      \
  X(axis_group_speedj) X(axis_group_movej)                                                                     \
  X(is_axis_group) X(is_axis) X(get_pose_from_axis_group_positions) X(axis_group_get_actual_positions)         \
  X(axis_group_get_target_positions) X(axis_group_get_axis_index) X(axis_group_get_axis_name)                  \
  X(axis_group_get_axis_limits) X(axis_group_get_axis_command_word) X(axis_group_set_axis_command_word)        \
  X(axis_group_get_axis_status_word) X(axis_group_set_axes_command_words)                                      \
  X(axis_group_await_axis_position) X(axis_group_await_positions) X(axis_group_set_target_positions)           \
  X(axis_group_offset_positions) X(axis_group_sync_target_position)                                            \
  X(calibrate_linear_axis) X(calibrate_rotary_axis)
