#pragma once
// is_within_safety_limits: whether a joint position or a TCP pose lies
// inside the active safety limits. The builtin prepares the joints (by the
// closed-form inverse kinematics nearest to qNear when a pose is given), the
// TCP pose (by forward kinematics when joints are given) and the safety
// kinematic state, and asks the compliance checker's joint, pose and
// kinematic-state tests; all three always run. An unreachable pose is no
// error: it warns and answers False.

#include <cstdint>
#include <optional>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace safety {
class Setup;
}
namespace configuration {
class IGeometryConf;
}

namespace builtin {

class is_within_safety_limits : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("is_within_safety_limits");
  // The elbow radius is read from the geometry once, here; either argument
  // may be null, which makes a call fail with a runtime error.
  is_within_safety_limits(const safety::Setup* setup, const configuration::IGeometryConf* geometry);
  // qNear's default is taken when the call starts, from the commanded joints
  // of that cycle.
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  const safety::Setup* setup_;
  std::optional<double> elbowRadius_;
  math::Q joints_;
  math::Vector6d pose_{};
  bool jointsGiven_ = true;
  std::optional<math::Q> qNear_;
  bool result_ = true;
};

}  // namespace builtin
