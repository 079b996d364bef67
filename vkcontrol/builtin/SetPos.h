#pragma once
// set_pos(q): places the simulated arm at the joint positions q at once,
// without a motion: the device takes the positions and the commanded
// setpoint jumps to them with zero speed. The real arm refuses
// (runtime_exception::setPosErrorException, raised in the step). The step
// reports no time used.

#include <cstdint>
#include <iosfwd>

#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class set_pos : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_pos");
  // The motion id of the setpoint it writes.
  static constexpr std::int32_t MOTION_ID = 33;

  set_pos();
  ~set_pos() override = default;

  // Six total angles; a NaN or infinite one is refused with
  // runtime_exception::invalidArgumentValueException.
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override;
  // The name, "(", the target, ")".
  void print(std::ostream& out) const override;

  const math::Q& getTarget() const { return target_; }

 private:
  math::Q target_;
  runtime::Setpoint setpoint_;
};

}  // namespace builtin
