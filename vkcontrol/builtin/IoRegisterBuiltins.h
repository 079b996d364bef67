#pragma once
// The general-purpose register builtins: reads of the 128 boolean, 48
// integer and 48 float registers of either bank, and writes of the output
// bank, which outside clients (the real-time data exchange, the Modbus
// server) read. An address outside its kind's range, a negative one
// included, raises outside_of_address_range with the address as the script
// passed it; a write pops its value first, so a value of the wrong type
// fails before the address is looked at. Each call is one access of one
// register.

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

namespace io {

enum class RegisterBank { Input, Output };
enum class RegisterKind { Boolean, Integer, Float };

class register_reader : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  register_reader(std::int32_t id, RegisterBank bank, RegisterKind kind);
  void start() override;

 private:
  RegisterBank bank_;
  RegisterKind kind_;
  std::int32_t address_ = 0;
  bool bit_ = false;
  std::int32_t integer_ = 0;
  double number_ = 0.0;
};

class register_writer : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  register_writer(std::int32_t id, RegisterKind kind);
  void start() override;

 private:
  RegisterKind kind_;
  std::int32_t address_ = 0;
  bool bit_ = false;
  std::int32_t integer_ = 0;
  double number_ = 0.0;
};

}  // namespace io

#define VK_IO_REGISTER_READER(NAME, BANK, KIND)                                   \
  class NAME : public io::register_reader {                                       \
   public:                                                                        \
    static constexpr std::int32_t ID = builtinId(#NAME);                          \
    NAME() : register_reader(ID, io::RegisterBank::BANK, io::RegisterKind::KIND) {} \
  };
#define VK_IO_REGISTER_WRITER(NAME, KIND)                          \
  class NAME : public io::register_writer {                        \
   public:                                                         \
    static constexpr std::int32_t ID = builtinId(#NAME);           \
    NAME() : register_writer(ID, io::RegisterKind::KIND) {}        \
  };

VK_IO_REGISTER_READER(read_input_boolean_register, Input, Boolean)
VK_IO_REGISTER_READER(read_input_integer_register, Input, Integer)
VK_IO_REGISTER_READER(read_input_float_register, Input, Float)
VK_IO_REGISTER_READER(read_output_boolean_register, Output, Boolean)
VK_IO_REGISTER_READER(read_output_integer_register, Output, Integer)
VK_IO_REGISTER_READER(read_output_float_register, Output, Float)
VK_IO_REGISTER_WRITER(write_output_boolean_register, Boolean)
VK_IO_REGISTER_WRITER(write_output_integer_register, Integer)
VK_IO_REGISTER_WRITER(write_output_float_register, Float)

#undef VK_IO_REGISTER_READER
#undef VK_IO_REGISTER_WRITER

}  // namespace builtin
