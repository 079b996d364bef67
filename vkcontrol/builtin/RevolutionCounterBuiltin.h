#pragma once
// reset_revolution_counter(qNear="default", offset="default"): removes whole
// turns from the joints' revolution counters, either those that bring every
// joint within half a turn of qNear, or the given turns, or (neither given)
// all of them; the angles and thus the pose stay. The commanded setpoint
// moves to the new joint positions (kind 59), so the next motion starts
// from them. A string argument, whatever its text, means "not given"; an
// argument that is neither a list nor a string is popped and refused.

#include <array>
#include <cstdint>
#include <optional>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class reset_revolution_counter : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("reset_revolution_counter");
  static constexpr std::int32_t SETPOINT_KIND = 59;
  reset_revolution_counter();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

  const std::array<std::int32_t, 6>& offsets() const { return offsets_; }

 private:
  std::array<std::int32_t, 6> offsets_{};
};

}  // namespace builtin
