#pragma once
// The digital I/O builtins: one port per call. Twelve reach one kind of
// port (standard, configurable or tool inputs and outputs); the four older
// ones (get_digital_in, get_digital_out, set_digital_in, set_digital_out)
// number the standard ports 0-7 and the tool ports after them, 8-9.
//
// A getter answers the level as a Bool; a port outside its range, or one the
// device answers negatively for, raises invalid_IO_port with the port the
// script passed. A setter pops the level first (a non-Bool fails before the
// port is looked at), hands it to the device, and logs a WARNING when the
// device does not take it; a configurable output used for safety purposes
// (the device answers -2) raises configurableOutputInUseForSafety. Writing
// an input drives a simulated input; the real arm refuses it, which only
// logs.

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace dev {
class IRobotDevice;
}

namespace builtin {

namespace io {

using DigitalRead = int (dev::IRobotDevice::*)(unsigned);
using DigitalWrite = int (dev::IRobotDevice::*)(unsigned, bool);

// Ports 0 .. firstCount-1 go to `first`; with a `second` operation the
// ports firstCount .. firstCount+secondCount-1 go to it as port - firstCount.
template <class Operation>
struct PortRange {
  Operation first;
  std::int32_t firstCount;
  Operation second = nullptr;
  std::int32_t secondCount = 0;
};

class digital_getter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  digital_getter(std::int32_t id, PortRange<DigitalRead> ports, bool restricted);
  void start() override;

 private:
  PortRange<DigitalRead> ports_;
  std::int32_t port_ = 0;
  bool result_ = false;
};

class digital_setter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  // `warningRefusal`: a refused level logs "Warning: Could not apply: %s"
  // instead of "Could not apply: %s". `safetyRefusal`: an answer of -2 means
  // the output is used for safety purposes.
  digital_setter(std::int32_t id, PortRange<DigitalWrite> ports, bool restricted, bool warningRefusal,
                 bool safetyRefusal);
  void start() override;

 private:
  PortRange<DigitalWrite> ports_;
  bool warningRefusal_;
  bool safetyRefusal_;
  std::int32_t port_ = 0;
  bool value_ = false;
};

}  // namespace io

#define VK_IO_DIGITAL_BUILTIN(NAME, BASE)         \
  class NAME : public io::BASE {                  \
   public:                                        \
    static constexpr std::int32_t ID = builtinId(#NAME); \
    NAME();                                       \
  };

VK_IO_DIGITAL_BUILTIN(get_standard_digital_in, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_standard_digital_out, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_configurable_digital_in, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_configurable_digital_out, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_tool_digital_in, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_tool_digital_out, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_digital_in, digital_getter)
VK_IO_DIGITAL_BUILTIN(get_digital_out, digital_getter)
VK_IO_DIGITAL_BUILTIN(set_standard_digital_out, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_configurable_digital_out, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_tool_digital_out, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_digital_out, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_standard_digital_in, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_configurable_digital_in, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_tool_digital_in, digital_setter)
VK_IO_DIGITAL_BUILTIN(set_digital_in, digital_setter)

#undef VK_IO_DIGITAL_BUILTIN

}  // namespace builtin
