#include "vkcontrol/builtin/IoInputActionBuiltins.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace io {

namespace {

// The flag set of a kind, or a runtime error naming the builtin.
template <class Set>
Set& flagsOf(Set* set, const std::string& builtinName) {
  if (set == nullptr) throw rex::unknownRuntimeErrorException(builtinName + ": no input actions");
  return *set;
}

}  // namespace

input_action_setter::input_action_setter(std::int32_t id, InputActionSet set)
    : io_fun(id, 2, {"portNo", "value"}, false), set_(set) {}

void input_action_setter::popArguments(runtime::ValueStack& stack) {
  action_ = stack.popString();
  port_ = stack.popInt();
}

void input_action_setter::start() {
  std::int32_t count = 0;
  switch (set_) {
    case InputActionSet::StandardDigital: count = STANDARD_DIGITAL_INPUTS; break;
    case InputActionSet::ConfigurableDigital: count = CONFIGURABLE_DIGITAL_INPUTS; break;
    case InputActionSet::ToolDigital: count = TOOL_DIGITAL_INPUTS; break;
    case InputActionSet::GpBooleanRegister: count = GP_BOOLEAN_REGISTERS; break;
  }
  // Compared as unsigned: a negative port is out of range as well.
  if (static_cast<std::uint32_t>(port_) >= static_cast<std::uint32_t>(count)) {
    throw rex::invalidIoPortException(name, port_);
  }
  bool freedrive = false;
  if (action_ == "freedrive") {
    freedrive = true;
  } else if (action_ != "default") {
    throw rex::gotAnUnexpectedKeywordArgumentException(name, action_);
  }
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  const auto index = static_cast<std::size_t>(port_);
  switch (set_) {
    case InputActionSet::StandardDigital: flagsOf(env.getStandardDigitalInputActions(), name)[index] = freedrive; break;
    case InputActionSet::ConfigurableDigital:
      flagsOf(env.getConfigurableDigitalInputActions(), name)[index] = freedrive;
      break;
    case InputActionSet::ToolDigital: flagsOf(env.getToolDigitalInputActions(), name)[index] = freedrive; break;
    case InputActionSet::GpBooleanRegister: flagsOf(env.getGpBooleanInputActions(), name)[index] = freedrive; break;
  }
}

}  // namespace io

set_standard_digital_input_action::set_standard_digital_input_action()
    : input_action_setter(ID, io::InputActionSet::StandardDigital) {}
set_configurable_digital_input_action::set_configurable_digital_input_action()
    : input_action_setter(ID, io::InputActionSet::ConfigurableDigital) {}
set_tool_digital_input_action::set_tool_digital_input_action()
    : input_action_setter(ID, io::InputActionSet::ToolDigital) {}
set_gp_boolean_input_action::set_gp_boolean_input_action()
    : input_action_setter(ID, io::InputActionSet::GpBooleanRegister) {}

set_input_actions_to_default::set_input_actions_to_default() : io_fun(ID, 0, {}, false) {}

void set_input_actions_to_default::start() {
  runtime::IRuntimeEnvironment& env = builtin::environmentOf(*this);
  io::flagsOf(env.getStandardDigitalInputActions(), name).reset();
  io::flagsOf(env.getToolDigitalInputActions(), name).reset();
  io::flagsOf(env.getGpBooleanInputActions(), name).reset();
  io::flagsOf(env.getConfigurableDigitalInputActions(), name).reset();
}

}  // namespace builtin
