#pragma once
// The analog I/O builtins: readings of the two standard and two tool analog
// inputs and of the two standard analog outputs (Floats in amperes or
// volts, as the device reports them), the setpoint of a standard output (a
// fraction of its span, handed over unchecked), and the domain of each port
// (0 current, 1 voltage, handed over unchecked; the device refuses what it
// cannot take, which only logs). get_analog_in and set_analog_inputrange
// number the standard inputs 0-1 and the tool inputs 2-3;
// set_analog_inputrange translates the old range numbers into domains.

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

namespace io {

enum class AnalogReading { AnyInput, StandardInput, ToolInput, StandardOutput };
enum class AnalogDomainPort { StandardInput, ToolInput, StandardOutput };

class analog_getter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  analog_getter(std::int32_t id, AnalogReading reading, bool restricted);
  void start() override;

 private:
  AnalogReading reading_;
  std::int32_t port_ = 0;
  double result_ = 0.0;
};

class analog_output_setter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  explicit analog_output_setter(std::int32_t id);
  void start() override;

 private:
  std::int32_t port_ = 0;
  double value_ = 0.0;
};

class analog_domain_setter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  analog_domain_setter(std::int32_t id, AnalogDomainPort port);
  void start() override;

 private:
  AnalogDomainPort kind_;
  std::int32_t port_ = 0;
  std::int32_t domain_ = 0;
};

}  // namespace io

#define VK_IO_ANALOG_BUILTIN(NAME, BASE)                 \
  class NAME : public io::BASE {                         \
   public:                                               \
    static constexpr std::int32_t ID = builtinId(#NAME); \
    NAME();                                              \
  };

VK_IO_ANALOG_BUILTIN(get_analog_in, analog_getter)
VK_IO_ANALOG_BUILTIN(get_standard_analog_in, analog_getter)
VK_IO_ANALOG_BUILTIN(get_tool_analog_in, analog_getter)
VK_IO_ANALOG_BUILTIN(get_analog_out, analog_getter)
VK_IO_ANALOG_BUILTIN(get_standard_analog_out, analog_getter)
VK_IO_ANALOG_BUILTIN(set_analog_out, analog_output_setter)
VK_IO_ANALOG_BUILTIN(set_standard_analog_out, analog_output_setter)
VK_IO_ANALOG_BUILTIN(set_standard_analog_input_domain, analog_domain_setter)
VK_IO_ANALOG_BUILTIN(set_tool_analog_input_domain, analog_domain_setter)
VK_IO_ANALOG_BUILTIN(set_analog_outputdomain, analog_domain_setter)

#undef VK_IO_ANALOG_BUILTIN

// Old input ranges: ports 0-1 take 0 or 2 (both voltage), ports 2-3 take 0
// or 1 (voltage) and 2 (current). Range 0 now means voltage, which one
// object says once in its lifetime.
class set_analog_inputrange : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_analog_inputrange");
  set_analog_inputrange();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  void warnRangeZeroOnce();

  std::int32_t port_ = 0;
  std::int32_t range_ = 0;
  bool warnOnce_ = true;
};

}  // namespace builtin
