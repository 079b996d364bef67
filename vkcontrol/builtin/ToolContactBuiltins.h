#pragma once
// Forces at the tool: tool_contact asks the device's contact detection
// whether the tool touched something (0, or the cycles since), along a
// direction given in base coordinates; tool_wrench_limit_set and
// tool_wrench_limit_disable switch the safety checker's limit on the wrench
// at the tool; zero_ftsensor re-zeroes the tool force/torque reading.
// A threshold or limit that is not a number is refused like one too small.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class tool_contact : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("tool_contact");
  // Steps added to the script thread's count, so it yields sooner.
  static constexpr std::uint32_t kStepCost = 500;
  tool_contact();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::Vector6d direction_{};
  double threshold_ = 0.0;
  bool thresholdGiven_ = false;
};

class tool_wrench_limit_set : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("tool_wrench_limit_set");
  tool_wrench_limit_set();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector6d limits_{};
  math::Transform3d frame_;
};

class tool_wrench_limit_disable : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("tool_wrench_limit_disable");
  tool_wrench_limit_disable();
  void init(bool& finished) override;
};

class zero_ftsensor : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("zero_ftsensor");
  zero_ftsensor();
  void init(bool& finished) override;
};

}  // namespace builtin
