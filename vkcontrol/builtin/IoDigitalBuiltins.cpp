#include "vkcontrol/builtin/IoDigitalBuiltins.h"

#include <utility>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace io {

namespace {

constexpr bool PLAIN_REFUSAL = false;
constexpr bool WARNING_REFUSAL = true;

// The operation and device port of a script port, or a null operation when
// the port is outside the range.
template <class Operation>
std::pair<Operation, unsigned> route(const PortRange<Operation>& ports, std::int32_t port) {
  if (port < 0) return {nullptr, 0};
  if (port < ports.firstCount) return {ports.first, static_cast<unsigned>(port)};
  if (ports.second != nullptr && port < ports.firstCount + ports.secondCount) {
    return {ports.second, static_cast<unsigned>(port - ports.firstCount)};
  }
  return {nullptr, 0};
}

}  // namespace

digital_getter::digital_getter(std::int32_t id, PortRange<DigitalRead> ports, bool restricted)
    : io_fun(id, 1, {"portNo"}, restricted), ports_(ports) {}

void digital_getter::popArguments(runtime::ValueStack& stack) { port_ = stack.popInt(); }

void digital_getter::start() {
  const auto [read, devicePort] = route(ports_, port_);
  if (read == nullptr) throw rex::invalidIoPortException(name, port_);
  const int level = (deviceOf(*this).*read)(devicePort);
  if (level < 0) throw rex::invalidIoPortException(name, port_);
  result_ = level != 0;
}

void digital_getter::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

digital_setter::digital_setter(std::int32_t id, PortRange<DigitalWrite> ports, bool restricted,
                               bool warningRefusal, bool safetyRefusal)
    : io_fun(id, 2, {"portNo", "value"}, restricted),
      ports_(ports),
      warningRefusal_(warningRefusal),
      safetyRefusal_(safetyRefusal) {}

void digital_setter::popArguments(runtime::ValueStack& stack) {
  value_ = stack.popBool();
  port_ = stack.popInt();
}

void digital_setter::start() {
  const auto [write, devicePort] = route(ports_, port_);
  if (write == nullptr) throw rex::invalidIoPortException(name, port_);
  const int answer = (deviceOf(*this).*write)(devicePort, value_);
  if (answer == -2 && safetyRefusal_) throw rex::configurableOutputInUseForSafetyException(name, port_);
  if (answer == 0) return;
  if (warningRefusal_) {
    utility::log(utility::LOG_WARNING, "Warning: Could not apply: %s", name.c_str());
  } else {
    logCouldNotApply(name);
  }
}

}  // namespace io

using dev::IRobotDevice;
using io::PortRange;

get_standard_digital_in::get_standard_digital_in()
    : digital_getter(ID, PortRange<io::DigitalRead>{&IRobotDevice::getStandardDigitalInput, io::STANDARD_DIGITAL_INPUTS},
                     true) {}
get_standard_digital_out::get_standard_digital_out()
    : digital_getter(ID,
                     PortRange<io::DigitalRead>{&IRobotDevice::getStandardDigitalOutput, io::STANDARD_DIGITAL_OUTPUTS},
                     true) {}
get_configurable_digital_in::get_configurable_digital_in()
    : digital_getter(ID,
                     PortRange<io::DigitalRead>{&IRobotDevice::getConfigurableDigitalInput,
                                                io::CONFIGURABLE_DIGITAL_INPUTS},
                     true) {}
get_configurable_digital_out::get_configurable_digital_out()
    : digital_getter(ID,
                     PortRange<io::DigitalRead>{&IRobotDevice::getConfigurableDigitalOutput,
                                                io::CONFIGURABLE_DIGITAL_OUTPUTS},
                     true) {}
get_tool_digital_in::get_tool_digital_in()
    : digital_getter(ID, PortRange<io::DigitalRead>{&IRobotDevice::getToolDigitalInput, io::TOOL_DIGITAL_INPUTS},
                     false) {}
get_tool_digital_out::get_tool_digital_out()
    : digital_getter(ID, PortRange<io::DigitalRead>{&IRobotDevice::getToolDigitalOutput, io::TOOL_DIGITAL_OUTPUTS},
                     false) {}
get_digital_in::get_digital_in()
    : digital_getter(ID,
                     PortRange<io::DigitalRead>{&IRobotDevice::getStandardDigitalInput, io::STANDARD_DIGITAL_INPUTS,
                                                &IRobotDevice::getToolDigitalInput, io::TOOL_DIGITAL_INPUTS},
                     true) {}
get_digital_out::get_digital_out()
    : digital_getter(ID,
                     PortRange<io::DigitalRead>{&IRobotDevice::getStandardDigitalOutput, io::STANDARD_DIGITAL_OUTPUTS,
                                                &IRobotDevice::getToolDigitalOutput, io::TOOL_DIGITAL_OUTPUTS},
                     true) {}

set_standard_digital_out::set_standard_digital_out()
    : digital_setter(ID,
                     PortRange<io::DigitalWrite>{&IRobotDevice::setStandardDigitalOutput, io::STANDARD_DIGITAL_OUTPUTS},
                     true, io::PLAIN_REFUSAL, false) {}
set_configurable_digital_out::set_configurable_digital_out()
    : digital_setter(ID,
                     PortRange<io::DigitalWrite>{&IRobotDevice::setConfigurableDigitalOutput,
                                                 io::CONFIGURABLE_DIGITAL_OUTPUTS},
                     true, io::PLAIN_REFUSAL, true) {}
set_tool_digital_out::set_tool_digital_out()
    : digital_setter(ID, PortRange<io::DigitalWrite>{&IRobotDevice::setToolDigitalOutput, io::TOOL_DIGITAL_OUTPUTS},
                     false, io::PLAIN_REFUSAL, false) {}
set_digital_out::set_digital_out()
    : digital_setter(ID,
                     PortRange<io::DigitalWrite>{&IRobotDevice::setStandardDigitalOutput, io::STANDARD_DIGITAL_OUTPUTS,
                                                 &IRobotDevice::setToolDigitalOutput, io::TOOL_DIGITAL_OUTPUTS},
                     true, io::WARNING_REFUSAL, false) {}
set_standard_digital_in::set_standard_digital_in()
    : digital_setter(ID,
                     PortRange<io::DigitalWrite>{&IRobotDevice::setStandardDigitalInput, io::STANDARD_DIGITAL_INPUTS},
                     true, io::PLAIN_REFUSAL, false) {}
set_configurable_digital_in::set_configurable_digital_in()
    : digital_setter(ID,
                     PortRange<io::DigitalWrite>{&IRobotDevice::setConfigurableDigitalInput,
                                                 io::CONFIGURABLE_DIGITAL_INPUTS},
                     true, io::PLAIN_REFUSAL, false) {}
set_tool_digital_in::set_tool_digital_in()
    : digital_setter(ID, PortRange<io::DigitalWrite>{&IRobotDevice::setToolDigitalInput, io::TOOL_DIGITAL_INPUTS},
                     false, io::PLAIN_REFUSAL, false) {}
set_digital_in::set_digital_in()
    : digital_setter(ID,
                     PortRange<io::DigitalWrite>{&IRobotDevice::setStandardDigitalInput, io::STANDARD_DIGITAL_INPUTS,
                                                 &IRobotDevice::setToolDigitalInput, io::TOOL_DIGITAL_INPUTS},
                     true, io::PLAIN_REFUSAL, false) {}

}  // namespace builtin
