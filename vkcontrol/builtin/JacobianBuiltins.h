#pragma once
// The Jacobian and dynamics builtins: get_jacobian,
// get_jacobian_time_derivative, get_damped_jacobian_inv, get_mass_matrix,
// get_coriolis_and_centrifugal_torques, get_gravity and
// get_base_acceleration. The first two take None for the active device's
// target joints and speeds (target kind 0) and its TCP; the damped inverse
// takes "default" for the measured joints and the active TCP, and checks its
// damping parameters in the order sbp, sbm, sap, sam, beta. Each finishes
// in its start and computes when it pushes, with a copy of the calibrated
// link set. The mass matrix and the Coriolis torques use the dynamics and
// payload of the device the runtime machine was built with, also while the
// program drives the simulated device; the joint defaults come from the
// active device. get_gravity and get_base_acceleration read in start.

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

class get_mass_matrix : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_mass_matrix");
  get_mass_matrix();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  bool includeRotorInertia_ = false;
};

// The joint torques of the speeds alone: no acceleration, no gravity, no
// rotor inertia and no wrench.
class get_coriolis_and_centrifugal_torques : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_coriolis_and_centrifugal_torques");
  get_coriolis_and_centrifugal_torques();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  std::optional<math::Vector6d> qd_;
};

// The gravity the runtime's gravity handler holds, without the added base
// acceleration.
class get_gravity : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_gravity");
  get_gravity();
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::Vector3d value_{};
};

// The base's linear acceleration from the axis group that carries "base";
// without one, the gravity handler's added base acceleration.
class get_base_acceleration : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_base_acceleration");
  get_base_acceleration();
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::Vector3d value_{};
};

}  // namespace builtin
