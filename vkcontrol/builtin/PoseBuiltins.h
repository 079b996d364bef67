#pragma once
// The pose arithmetic builtins: pose_add, pose_sub, pose_trans, pose_inv,
// pose_dist, point_dist, interpolate_pose, rotvec2rpy, rpy2rotvec and
// wrench_trans. Each pops its arguments, computes in its start and finishes
// there; none keeps anything between calls. Rotations go back to rotation
// vectors through math::rotationMatrixToRotationVector, so every pose result
// has an angle in [0, pi].

#include <cstdint>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace configuration {
class IToolConf;
}

namespace builtin {

// A pose builtin: its name, its required arguments and keywords; start
// computes and finishes. Only some may run in restricted programs.
class pose_fun : public runtime::builtin_fun {
 public:
  void init(bool& finished) override {
    compute();
    finished = true;
  }
  bool allowedInRestrictedPrograms() const override { return restricted_; }

 protected:
  pose_fun(std::int32_t id, std::vector<std::string> keywords, bool restricted = false);
  virtual void compute() = 0;

 private:
  bool restricted_;
};

// A builtin of two poses with a pose result.
class two_pose_fun : public pose_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  using pose_fun::pose_fun;
  math::Vector6d first_{};
  math::Vector6d second_{};
  math::Vector6d result_{};
};

class pose_add : public two_pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pose_add");
  pose_add() : two_pose_fun(ID, {"x_from", "x_from_to"}) {}

 protected:
  void compute() override;
};

class pose_sub : public two_pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pose_sub");
  pose_sub() : two_pose_fun(ID, {"x_from", "x_to"}) {}

 protected:
  void compute() override;
};

class pose_trans : public two_pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pose_trans");
  pose_trans() : two_pose_fun(ID, {"x_from", "x_from_to"}) {}

 protected:
  void compute() override;
};

// A NaN in the result only warns; the result is pushed as it is.
class pose_inv : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pose_inv");
  pose_inv() : pose_fun(ID, {"x_from"}) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  math::Vector6d pose_{};
  math::Vector6d result_{};
};

// The distance of the two positions; rotations are ignored.
class point_dist : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("point_dist");
  point_dist() : pose_fun(ID, {"x_from", "x_to"}, true) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  math::Vector6d first_{};
  math::Vector6d second_{};
  double result_ = 0.0;
};

// The length of the line path between two poses: the larger of the
// translation and the rotation weighted by the tool's equivalent radius, with
// the motion version's distance tolerance.
class pose_dist : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pose_dist");
  explicit pose_dist(const configuration::IToolConf* toolConf)
      : pose_fun(ID, {"x_from", "x_to"}), toolConf_(toolConf) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  const configuration::IToolConf* toolConf_;
  math::Vector6d first_{};
  math::Vector6d second_{};
  double result_ = 0.0;
};

// The pose at alpha times the length of the line path from x_from to x_to
// (alpha outside [0, 1] extrapolates). Both poses are Poses or both Lists of
// six numbers; any other kind is refused before anything is popped after
// alpha.
class interpolate_pose : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("interpolate_pose");
  explicit interpolate_pose(const configuration::IToolConf* toolConf)
      : pose_fun(ID, {"x_from", "x_to", "alpha"}), toolConf_(toolConf) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  const configuration::IToolConf* toolConf_;
  math::Vector6d from_{};
  math::Vector6d to_{};
  double alpha_ = 0.0;
  math::Vector6d result_{};
};

// [roll, pitch, yaw] of a rotation vector.
class rotvec2rpy : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("rotvec2rpy");
  rotvec2rpy() : pose_fun(ID, {"rotation_vector"}, true) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  math::Vector3d vector_{};
  math::Vector3d result_{};
};

// The rotation vector of Rz(yaw) * Ry(pitch) * Rx(roll).
class rpy2rotvec : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("rpy2rotvec");
  rpy2rotvec() : pose_fun(ID, {"rpy_vector"}, true) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  math::Vector3d vector_{};
  math::Vector3d result_{};
};

// A wrench moved into the frame of which `transform` is the pose.
class wrench_trans : public pose_fun {
 public:
  static constexpr std::int32_t ID = builtinId("wrench_trans");
  wrench_trans() : pose_fun(ID, {"transform", "wrench_from"}) {}
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void compute() override;

 private:
  math::Vector6d transform_{};
  math::Vector6d wrench_{};
  math::Vector6d result_{};
};

// "[v0, v1, ...]" with each value as "%#g" writes it (1 as "1.00000"), the
// form of the NaN messages.
std::string nanReportList(const math::Vector6d& values);

}  // namespace builtin
