#pragma once
// The Modbus server map builtins: from inside a program, the same address
// map the controller's Modbus server serves. read_port_bit and
// write_port_bit reach its bit addresses, read_port_register and
// write_port_register its register addresses, read_register and
// write_register its 128 general-purpose registers by the numbers 0-127
// (map addresses 128-255). Addresses and register values are the low 16
// bits of the integers the script passes; the map answers every address
// with a Modbus exception code, and a code above 0 raises
// modbus_server_exception with it.

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

namespace io {

enum class PortMapAccess { ReadBit, WriteBit, ReadRegister, WriteRegister };

class port_map_fun : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  // generalPurpose: the address numbers a general-purpose register.
  port_map_fun(std::int32_t id, PortMapAccess access, bool generalPurpose);
  void start() override;

 private:
  PortMapAccess access_;
  bool generalPurpose_;
  std::uint16_t address_ = 0;
  bool bit_ = false;
  std::int16_t register_ = 0;
  bool bitResult_ = false;
  std::int32_t registerResult_ = 0;
};

}  // namespace io

#define VK_IO_PORT_MAP_BUILTIN(NAME, ACCESS, GP)                               \
  class NAME : public io::port_map_fun {                                      \
   public:                                                                    \
    static constexpr std::int32_t ID = builtinId(#NAME);                      \
    NAME() : port_map_fun(ID, io::PortMapAccess::ACCESS, GP) {}               \
  };

VK_IO_PORT_MAP_BUILTIN(read_port_bit, ReadBit, false)
VK_IO_PORT_MAP_BUILTIN(write_port_bit, WriteBit, false)
VK_IO_PORT_MAP_BUILTIN(read_port_register, ReadRegister, false)
VK_IO_PORT_MAP_BUILTIN(write_port_register, WriteRegister, false)
VK_IO_PORT_MAP_BUILTIN(read_register, ReadRegister, true)
VK_IO_PORT_MAP_BUILTIN(write_register, WriteRegister, true)

#undef VK_IO_PORT_MAP_BUILTIN

}  // namespace builtin
