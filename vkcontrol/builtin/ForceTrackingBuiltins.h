#pragma once
// The force and tracking builtins, for the factory: their headers, and the
// list of those whose constructor takes none of the factory's components.

#include "vkcontrol/builtin/ConveyorBuiltins.h"
#include "vkcontrol/builtin/EncoderBuiltins.h"
#include "vkcontrol/builtin/ForceBuiltins.h"
#include "vkcontrol/builtin/PayloadBuiltins.h"
#include "vkcontrol/builtin/PayloadEstimationBuiltin.h"
#include "vkcontrol/builtin/PoseTrackingBuiltins.h"
#include "vkcontrol/builtin/RevolutionCounterBuiltin.h"
#include "vkcontrol/builtin/ToolContactBuiltins.h"

#define VK_FORCE_TRACKING_BUILTINS(X)                                                                     \
  X(force_mode) X(end_force_mode) X(force_mode_set_damping) X(force_mode_get_damping)                     \
  X(force_mode_set_gain_scaling) X(force_mode_get_gain_scaling) X(screw_driving) X(end_screw_driving)    \
  X(joint_torque_mode) X(end_joint_torque_mode) X(set_joint_param) X(send_joint_regulation_parameter)    \
  X(high_holding_torque_enable) X(high_holding_torque_disable) X(jerk_gain_scaling_get)                  \
  X(jerk_gain_scaling_set) X(set_safety_mode_transition_hardness) X(set_payload_cog) X(set_tcp)          \
  X(set_tcp_wrench) X(set_gravity) X(set_base_acceleration) X(encoder_enable_pulse_decode)                \
  X(encoder_enable_set_tick_count) X(encoder_set_tick_count) X(encoder_get_tick_count)                   \
  X(encoder_unwind_delta_tick_count) X(conveyor_pulse_decode) X(set_conveyor_tick_count)                 \
  X(get_conveyor_tick_count) X(track_conveyor_linear) X(track_conveyor_circular) X(stop_conveyor_tracking)   \
  X(path_offset_disable) X(path_offset_set_max_offset) X(tracka) X(reset_revolution_counter)      \
  X(tool_contact) X(tool_wrench_limit_set) X(tool_wrench_limit_disable) X(zero_ftsensor)

// Those that take the factory's trajectory offsetter.
#define VK_OFFSETTER_BUILTINS(X)                                                                          \
  X(path_offset_enable) X(path_offset_set) X(path_offset_get) X(path_offset_set_alpha_filter)             \
  X(path_offset_get_motion_frame)
