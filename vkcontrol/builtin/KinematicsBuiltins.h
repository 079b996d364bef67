#pragma once
// The kinematics builtins: get_forward_kin, get_inverse_kin,
// get_inverse_kin_has_solution, get_numerical_inverse_kin and get_link_pose.
// Each finishes in its start. Joint and TCP arguments may be the text
// "default": the active device's target joints (target kind 0), the
// commanded joints of the cycle (qnear of get_inverse_kin) and the active
// TCP. Every call computes with a copy of the kinematic model's calibrated
// link set.
//
// The last inverse-kinematics request and its answer are kept once for the
// process (InverseKinematicsCache), so that get_inverse_kin_has_solution
// followed by get_inverse_kin with the same arguments computes once; a cached
// answer charges the script thread 15 steps, a computed one 162.

#include <cstdint>
#include <optional>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace runtime {
class IRuntimeEnvironment;
}

namespace builtin {

// The last computed inverse-kinematics request. Besides the request's
// arguments the key holds the calibrated link set it was computed with, so
// that a calibration change is never answered from a stale entry.
class InverseKinematicsCache {
 public:
  static constexpr std::uint32_t CACHED_COST = 15;
  static constexpr std::uint32_t COMPUTED_COST = 162;

  bool matches(const math::Transform3d& target, const math::Transform3d& tcp, const math::Q& qnear,
               double maxPositionError, double maxOrientationError, double tolerance,
               const kinematics::Links& links) const;
  void store(const math::Transform3d& target, const math::Transform3d& tcp, const math::Q& qnear,
             double maxPositionError, double maxOrientationError, const math::Q& solution, std::int32_t status,
             const kinematics::Links& links);
  // 1 until the first request has been stored.
  std::int32_t status() const { return valid ? statusCode : 1; }
  const math::Q& solution() const { return solutionQ; }
  bool isValid() const { return valid; }

  // The record shared by all programs; used only from the control-cycle
  // thread that steps the script threads, so it takes no lock.
  static InverseKinematicsCache& instance();

  math::Transform3d target;
  math::Transform3d tcp;
  math::Q qnear;
  double maxPositionError = 0.0;
  double maxOrientationError = 0.0;
  math::Q solutionQ;
  std::int32_t statusCode = 0;
  bool valid = false;
  kinematics::LinkArray links{};
};

// The helpers the kinematics, Jacobian and getter builtins share.
namespace kinematics_args {

// A Pose, or "default" for the active TCP (nullopt); anything else raises
// type_not_pose (without popping for kinds other than String).
std::optional<math::Transform3d> popTcp(runtime::ValueStack& stack);
// A List of six numbers, or "default" (nullopt); anything else raises
// type_not_list_size (6).
std::optional<math::Q> popJointsOrDefault(runtime::ValueStack& stack);
// The calibrated link set of the environment's kinematic model; an
// environment without one raises a runtime error.
kinematics::CalibLinks activeLinks(runtime::IRuntimeEnvironment* env, const std::string& function);
math::Transform3d activeTcp(runtime::IRuntimeEnvironment* env, const std::string& function);
// The target joint positions of target kind 0 of the active device; no
// device raises a runtime error.
math::Q defaultTargetJoints(runtime::IRuntimeEnvironment* env, const std::string& function);
// Adds a cost to the step counter of the script thread being stepped.
void chargeSteps(runtime::IRuntimeEnvironment* env, std::uint32_t steps);
// Whether a joint position holds this total angle as it is: a number whose
// whole turns stay below the 2147483647 that a joint's turn counter holds
// either way (a value at or beyond that, or no number, would be pinned to
// another angle). Shared by every reader of joint values that answers a
// pose for them.
bool isWithinJointAngleRange(double totalAngle);

}  // namespace kinematics_args

class get_forward_kin : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_forward_kin");
  get_forward_kin();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  std::optional<math::Transform3d> tcp_;
  math::Vector6d result_{};
};

class get_inverse_kin : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_inverse_kin");
  get_inverse_kin();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  explicit get_inverse_kin(std::int32_t id);

 private:
  math::Vector6d x_{};
  std::optional<math::Q> qnear_;
  double maxPositionError_ = 1e-10;
  double maxOrientationError_ = 1e-10;
  std::optional<math::Transform3d> tcp_;
};

class get_inverse_kin_has_solution : public get_inverse_kin {
 public:
  static constexpr std::int32_t ID = builtinId("get_inverse_kin_has_solution");
  get_inverse_kin_has_solution() : get_inverse_kin(ID) {}
  void pushResult(runtime::ValueStack& stack) override;
};

class get_numerical_inverse_kin : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_numerical_inverse_kin");
  get_numerical_inverse_kin();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::Vector6d x_{};
  math::Q qnear_;
  double maxPositionError_ = 0.0;
  double maxOrientationError_ = 0.0;
  math::Q result_;
};

class get_link_pose : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_link_pose");
  get_link_pose();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::optional<math::Q> q_;
  std::int32_t j_ = 6;
  math::Vector6d result_{};
};

}  // namespace builtin
