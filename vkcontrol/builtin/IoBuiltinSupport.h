#pragma once
// What the I/O builtins share: the port counts of the arm's I/O (every range
// check of the I/O builtins uses them), the base of builtins that do their
// work in their start and finish there, and the lookup of the components
// they hand their work to. Each lookup asks the runtime environment afresh
// on every start; an environment without the component makes the call fail
// with a runtime error naming the builtin.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/builtin/BuiltinAccess.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace dev {
class IRobotDevice;
}
namespace modbuscomm {
class IModbusPortMap;
}
namespace vada {
class GeneralPurposeRegisters;
}
namespace runtime {
class RunStateDependentIO;
class IRuntimeEnvironment;
}  // namespace runtime

namespace builtin::io {

// Ports of each kind and direction, numbered from 0.
inline constexpr std::int32_t STANDARD_DIGITAL_INPUTS = 8;
inline constexpr std::int32_t STANDARD_DIGITAL_OUTPUTS = 8;
inline constexpr std::int32_t CONFIGURABLE_DIGITAL_INPUTS = 8;
inline constexpr std::int32_t CONFIGURABLE_DIGITAL_OUTPUTS = 8;
inline constexpr std::int32_t TOOL_DIGITAL_INPUTS = 2;
inline constexpr std::int32_t TOOL_DIGITAL_OUTPUTS = 2;
inline constexpr std::int32_t STANDARD_ANALOG_INPUTS = 2;
inline constexpr std::int32_t STANDARD_ANALOG_OUTPUTS = 2;
inline constexpr std::int32_t TOOL_ANALOG_INPUTS = 2;
inline constexpr std::int32_t GP_BOOLEAN_REGISTERS = 128;
inline constexpr std::int32_t GP_INTEGER_REGISTERS = 48;
inline constexpr std::int32_t GP_FLOAT_REGISTERS = 48;

// A builtin that does all its work in start() and finishes in the cycle in
// which the call is reached. `restricted`: restricted programs may call it.
class io_fun : public runtime::builtin_fun {
 public:
  void init(bool& finished) override {
    start();
    finished = true;
  }
  bool allowedInRestrictedPrograms() const override { return restricted_; }

 protected:
  io_fun(std::int32_t id, std::int32_t required, std::vector<std::string> keywords, bool restricted,
         std::int32_t optional = 0)
      : restricted_(restricted) {
    setSignature(*this, id, required, optional, std::move(keywords));
  }
  virtual void start() = 0;

 private:
  bool restricted_;
};

dev::IRobotDevice& deviceOf(const runtime::builtin_fun& b);
runtime::RunStateDependentIO& runStateIoOf(const runtime::builtin_fun& b);
vada::GeneralPurposeRegisters& registersOf(const runtime::builtin_fun& b);
modbuscomm::IModbusPortMap& portMapOf(const runtime::builtin_fun& b);

// The WARNING of a request the device did not take: "Could not apply: %s"
// with the builtin's name (the builtin name is an argument, never the
// format).
void logCouldNotApply(const std::string& builtinName);

}  // namespace builtin::io
