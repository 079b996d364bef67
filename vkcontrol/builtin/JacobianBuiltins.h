#pragma once
// The Jacobian builtins: get_jacobian, get_jacobian_time_derivative and
// get_damped_jacobian_inv. The first two take None for the active device's
// target joints and speeds (target kind 0) and its TCP; the damped inverse
// takes "default" for the measured joints and the active TCP, and checks its
// damping parameters in the order sbp, sbm, sap, sam, beta. Each finishes
// in its start and computes when it pushes, with a copy of the calibrated
// link set.

#include <cstdint>
#include <optional>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class get_jacobian : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_jacobian");
  get_jacobian();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  std::optional<math::Transform3d> tcp_;
};

class get_jacobian_time_derivative : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_jacobian_time_derivative");
  get_jacobian_time_derivative();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  std::optional<math::Vector6d> qd_;
  std::optional<math::Transform3d> tcp_;
};

// The result is the struct (jacobianInv, minSingularVal,
// towardsSingularity).
class get_damped_jacobian_inv : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_damped_jacobian_inv");
  get_damped_jacobian_inv();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  std::optional<math::Transform3d> tcp_;
  math::Vector6d v_{};
  double beta_ = 0.02;
  double sam_ = 0.05;
  double sap_ = 0.2;
  double sbm_ = 0.1;
  double sbp_ = 0.2;
};

}  // namespace builtin
