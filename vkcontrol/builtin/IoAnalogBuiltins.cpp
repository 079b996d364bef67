#include "vkcontrol/builtin/IoAnalogBuiltins.h"

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace io {

namespace {

constexpr std::int32_t DOMAIN_CURRENT = 0;
constexpr std::int32_t DOMAIN_VOLTAGE = 1;

bool inRange(std::int32_t port, std::int32_t count) { return port >= 0 && port < count; }

}  // namespace

analog_getter::analog_getter(std::int32_t id, AnalogReading reading, bool restricted)
    : io_fun(id, 1, {"portNo"}, restricted), reading_(reading) {}

void analog_getter::popArguments(runtime::ValueStack& stack) { port_ = stack.popInt(); }

void analog_getter::start() {
  const auto port = static_cast<unsigned>(port_);
  switch (reading_) {
    case AnalogReading::AnyInput:
      if (port_ < 0) break;
      if (port_ < STANDARD_ANALOG_INPUTS) {
        result_ = deviceOf(*this).getStandardAnalogInput(port);
        return;
      }
      if (port_ < STANDARD_ANALOG_INPUTS + TOOL_ANALOG_INPUTS) {
        result_ = deviceOf(*this).getToolAnalogInput(port - STANDARD_ANALOG_INPUTS);
        return;
      }
      break;
    case AnalogReading::StandardInput:
      if (!inRange(port_, STANDARD_ANALOG_INPUTS)) break;
      result_ = deviceOf(*this).getStandardAnalogInput(port);
      return;
    case AnalogReading::ToolInput:
      if (!inRange(port_, TOOL_ANALOG_INPUTS)) break;
      result_ = deviceOf(*this).getToolAnalogInput(port);
      return;
    case AnalogReading::StandardOutput:
      if (!inRange(port_, STANDARD_ANALOG_OUTPUTS)) break;
      result_ = deviceOf(*this).getStandardAnalogOutput(port);
      return;
  }
  throw rex::invalidIoPortException(name, port_);
}

void analog_getter::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

analog_output_setter::analog_output_setter(std::int32_t id) : io_fun(id, 2, {"portNo", "value"}, true) {}

void analog_output_setter::popArguments(runtime::ValueStack& stack) {
  value_ = stack.popFloat();
  port_ = stack.popInt();
}

void analog_output_setter::start() {
  if (!inRange(port_, STANDARD_ANALOG_OUTPUTS)) throw rex::invalidIoPortException(name, port_);
  if (deviceOf(*this).setStandardAnalogOutput(static_cast<unsigned>(port_), value_) != 0) logCouldNotApply(name);
}

analog_domain_setter::analog_domain_setter(std::int32_t id, AnalogDomainPort kind)
    : io_fun(id, 2, {"port", "domain"}, false), kind_(kind) {}

void analog_domain_setter::popArguments(runtime::ValueStack& stack) {
  domain_ = stack.popInt();
  port_ = stack.popInt();
}

void analog_domain_setter::start() {
  const std::int32_t count = kind_ == AnalogDomainPort::StandardInput ? STANDARD_ANALOG_INPUTS
                             : kind_ == AnalogDomainPort::ToolInput   ? TOOL_ANALOG_INPUTS
                                                                      : STANDARD_ANALOG_OUTPUTS;
  if (!inRange(port_, count)) throw rex::invalidIoPortException(name, port_);
  dev::IRobotDevice& device = deviceOf(*this);
  const auto port = static_cast<unsigned>(port_);
  int answer = 0;
  switch (kind_) {
    case AnalogDomainPort::StandardInput: answer = device.setStandardAnalogInputMode(port, domain_); break;
    case AnalogDomainPort::ToolInput: answer = device.setToolAnalogInputMode(port, domain_); break;
    case AnalogDomainPort::StandardOutput: answer = device.setStandardAnalogOutputMode(port, domain_); break;
  }
  if (answer != 0) logCouldNotApply(name);
}

}  // namespace io

get_analog_in::get_analog_in() : analog_getter(ID, io::AnalogReading::AnyInput, true) {}
get_standard_analog_in::get_standard_analog_in() : analog_getter(ID, io::AnalogReading::StandardInput, true) {}
get_tool_analog_in::get_tool_analog_in() : analog_getter(ID, io::AnalogReading::ToolInput, false) {}
get_analog_out::get_analog_out() : analog_getter(ID, io::AnalogReading::StandardOutput, true) {}
get_standard_analog_out::get_standard_analog_out() : analog_getter(ID, io::AnalogReading::StandardOutput, true) {}
set_analog_out::set_analog_out() : analog_output_setter(ID) {}
set_standard_analog_out::set_standard_analog_out() : analog_output_setter(ID) {}
set_standard_analog_input_domain::set_standard_analog_input_domain()
    : analog_domain_setter(ID, io::AnalogDomainPort::StandardInput) {}
set_tool_analog_input_domain::set_tool_analog_input_domain()
    : analog_domain_setter(ID, io::AnalogDomainPort::ToolInput) {}
set_analog_outputdomain::set_analog_outputdomain() : analog_domain_setter(ID, io::AnalogDomainPort::StandardOutput) {}

set_analog_inputrange::set_analog_inputrange() : io_fun(ID, 2, {"port", "range"}, false) {}

void set_analog_inputrange::popArguments(runtime::ValueStack& stack) {
  range_ = stack.popInt();
  port_ = stack.popInt();
}

void set_analog_inputrange::warnRangeZeroOnce() {
  if (!warnOnce_) return;
  warnOnce_ = false;
  utility::log(utility::LOG_WARNING, "Input range %d now maps to 0 to 10V instead in %s", 0, name.c_str());
}

void set_analog_inputrange::start() {
  if (port_ < 0) throw rex::invalidIoPortException(name, port_);
  int answer = 0;
  if (port_ < io::STANDARD_ANALOG_INPUTS) {
    // Only bit 1 may be set: ranges 0 and 2.
    if ((range_ & ~2) != 0) throw rex::unsupportedIoDomainException(name, range_);
    if (range_ == 0) warnRangeZeroOnce();
    answer = io::deviceOf(*this).setStandardAnalogInputMode(static_cast<unsigned>(port_), io::DOMAIN_VOLTAGE);
  } else if (port_ < io::STANDARD_ANALOG_INPUTS + io::TOOL_ANALOG_INPUTS) {
    if (range_ < 0 || range_ > 2) throw rex::unsupportedIoDomainException(name, range_);
    if (range_ == 0) warnRangeZeroOnce();
    const std::int32_t domain = range_ == 2 ? io::DOMAIN_CURRENT : io::DOMAIN_VOLTAGE;
    answer = io::deviceOf(*this).setToolAnalogInputMode(static_cast<unsigned>(port_ - io::STANDARD_ANALOG_INPUTS),
                                                        domain);
  } else {
    throw rex::invalidIoPortException(name, port_);
  }
  if (answer != 0) io::logCouldNotApply(name);
}

}  // namespace builtin
