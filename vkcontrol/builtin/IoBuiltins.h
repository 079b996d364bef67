#pragma once
// The I/O builtins, one class per builtin named as the builtin, none with
// constructor arguments: digital I/O, input actions, flags and Euromap,
// analog I/O, the tool connector, the base light, the general-purpose
// registers, the Modbus server map and the run-state dependent outputs.
// VK_IO_BUILTINS lists them for the factory.

#include "vkcontrol/builtin/IoAnalogBuiltins.h"
#include "vkcontrol/builtin/IoBaseLightBuiltins.h"
#include "vkcontrol/builtin/IoDigitalBuiltins.h"
#include "vkcontrol/builtin/IoFlagBuiltins.h"
#include "vkcontrol/builtin/IoInputActionBuiltins.h"
#include "vkcontrol/builtin/IoModbusMapBuiltins.h"
#include "vkcontrol/builtin/IoRegisterBuiltins.h"
#include "vkcontrol/builtin/IoRunStateBuiltins.h"
#include "vkcontrol/builtin/IoToolBuiltins.h"

// clang-format off
#define VK_IO_BUILTINS(X)                                                                                         \
  /* digital I/O */                                                                                               \
  X(get_standard_digital_in) X(get_standard_digital_out) X(get_configurable_digital_in)                           \
  X(get_configurable_digital_out) X(get_tool_digital_in) X(get_tool_digital_out) X(get_digital_in)                \
  X(get_digital_out) X(set_standard_digital_out) X(set_configurable_digital_out) X(set_tool_digital_out)          \
  X(set_digital_out) X(set_standard_digital_in) X(set_configurable_digital_in) X(set_tool_digital_in)             \
  X(set_digital_in)                                                                                               \
  /* input actions */                                                                                             \
  X(set_standard_digital_input_action) X(set_configurable_digital_input_action) X(set_tool_digital_input_action)  \
  X(set_gp_boolean_input_action) X(set_input_actions_to_default)                                                  \
  /* flags and Euromap */                                                                                         \
  X(get_flag) X(set_flag) X(get_euromap_input) X(get_euromap_output) X(set_euromap_output)                        \
  X(set_euromap_runstate_dependent_choice)                                                                        \
  /* analog I/O */                                                                                                \
  X(get_analog_in) X(get_standard_analog_in) X(get_tool_analog_in) X(get_analog_out) X(get_standard_analog_out)   \
  X(set_analog_out) X(set_standard_analog_out) X(set_standard_analog_input_domain)                                \
  X(set_tool_analog_input_domain) X(set_analog_outputdomain) X(set_analog_inputrange)                             \
  /* tool connector */                                                                                            \
  X(set_tool_voltage) X(get_tool_current) X(set_tool_output_mode) X(get_tool_output_mode)                         \
  X(set_tool_digital_output_mode) X(get_tool_digital_output_mode) X(set_tool_communication)                       \
  /* base light */                                                                                                \
  X(set_baselight_mode) X(set_baselight_off) X(set_baselight_iec) X(set_baselight_solid) X(set_baselight_color)   \
  /* general-purpose registers */                                                                                 \
  X(read_input_boolean_register) X(read_input_integer_register) X(read_input_float_register)                      \
  X(read_output_boolean_register) X(read_output_integer_register) X(read_output_float_register)                   \
  X(write_output_boolean_register) X(write_output_integer_register) X(write_output_float_register)                \
  /* Modbus server map */                                                                                         \
  X(read_port_bit) X(write_port_bit) X(read_port_register) X(write_port_register) X(read_register)                \
  X(write_register)                                                                                               \
  /* run-state dependent outputs */                                                                               \
  X(set_runstate_outputs) X(set_runstate_output_to_value) X(set_runstate_standard_digital_outputs)                \
  X(set_runstate_standard_digital_output_to_value) X(set_runstate_tool_digital_outputs)                           \
  X(set_runstate_tool_digital_output_to_value) X(set_runstate_configurable_digital_outputs)                       \
  X(set_runstate_configurable_digital_output_to_value) X(set_runstate_standard_analog_outputs)                    \
  X(set_runstate_standard_analog_output_to_value) X(set_runstate_gp_boolean_output_to_value)                      \
  X(set_runstate_gp_integer_output_to_value) X(set_runstate_gp_float_output_to_value) X(reset_runstate_gp)
// clang-format on
