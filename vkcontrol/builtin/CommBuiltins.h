#pragma once
// The communication builtins, one class per builtin named as the builtin:
// script sockets, the Modbus client signals, the XML-RPC factory, the
// primary-client requests, the VADA and external sensor inputs and the
// EtherNet/IP factories. VK_COMM_BUILTINS lists those the factory makes
// without constructor arguments.

#include "vkcontrol/builtin/ClientRequestBuiltins.h"
#include "vkcontrol/builtin/EipBuiltins.h"
#include "vkcontrol/builtin/ModbusSignalBuiltins.h"
#include "vkcontrol/builtin/RpcBuiltins.h"
#include "vkcontrol/builtin/SocketBuiltins.h"
#include "vkcontrol/builtin/VadaInputBuiltins.h"

// clang-format off
#define VK_COMM_BUILTINS(X)                                                                                     \
  /* sockets */                                                                                                 \
  X(socket_open) X(socket_close) X(socket_send_byte) X(socket_send_int) X(socket_send_string)                   \
  X(socket_send_line) X(socket_set_var) X(socket_get_var) X(socket_read_ascii_float)                            \
  X(socket_read_binary_integer) X(socket_read_byte_list) X(socket_read_line) X(socket_read_string)              \
  /* Modbus client signals */                                                                                   \
  X(modbus_add_signal) X(modbus_add_rw_signal) X(modbus_delete_signal) X(modbus_set_signal_update_frequency)    \
  X(modbus_set_signal_watchdog) X(modbus_set_runstate_dependent_choice) X(modbus_set_digital_input_action)      \
  X(modbus_get_signal_status) X(modbus_set_output_signal) X(modbus_set_output_register)                         \
  X(modbus_request_update_signal_value) X(modbus_send_custom_command) X(modbus_get_error)                       \
  X(modbus_get_time_since_signal_invalid) X(modbus_reset_connection)                                            \
  /* primary-client requests */                                                                                 \
  X(request_boolean_from_primary_client) X(request_integer_from_primary_client)                                 \
  X(request_float_from_primary_client) X(request_string_from_primary_client)                                    \
  /* VADA and external sensor inputs */                                                                         \
  X(get_vada_value) X(vada_set_watchdog) X(ft_vada_input_enable) X(enable_external_ft_sensor)                   \
  X(accel_vada_input_enable)                                                                                    \
  /* XML-RPC and EtherNet/IP factories */                                                                       \
  X(rpc_factory) X(eip_reader_factory) X(eip_writer_factory)
// clang-format on
