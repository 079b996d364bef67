#pragma once
// The input action builtins: what an input does beside being readable.
// "freedrive" makes a high input request freedrive from the runtime
// machine, "default" takes that away. The actions are flags of the runtime
// environment (one set per kind of input and one for the general-purpose
// boolean input registers), kept across programs; the runtime machine reads
// them every control cycle. The port is checked before the action name; an
// action name must match exactly (case and blanks count).

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

namespace io {

enum class InputActionSet { StandardDigital, ConfigurableDigital, ToolDigital, GpBooleanRegister };

class input_action_setter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  input_action_setter(std::int32_t id, InputActionSet set);
  void start() override;

 private:
  InputActionSet set_;
  std::int32_t port_ = 0;
  std::string action_ = "default";
};

}  // namespace io

#define VK_IO_INPUT_ACTION_BUILTIN(NAME)                  \
  class NAME : public io::input_action_setter {           \
   public:                                                \
    static constexpr std::int32_t ID = builtinId(#NAME);  \
    NAME();                                               \
  };

VK_IO_INPUT_ACTION_BUILTIN(set_standard_digital_input_action)
VK_IO_INPUT_ACTION_BUILTIN(set_configurable_digital_input_action)
VK_IO_INPUT_ACTION_BUILTIN(set_tool_digital_input_action)
VK_IO_INPUT_ACTION_BUILTIN(set_gp_boolean_input_action)

#undef VK_IO_INPUT_ACTION_BUILTIN

// Every input and register action back to "default" (the actions of Modbus
// signals stay).
class set_input_actions_to_default : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_input_actions_to_default");
  set_input_actions_to_default();

 protected:
  void start() override;
};

}  // namespace builtin
