#pragma once
// The axis calibration builtins: calibrate_linear_axis fits the line of
// travel of a linear axis through measured positions and returns a frame on
// it; calibrate_rotary_axis fits a circle through positions about a rotary
// axis and returns a frame at its centre with z along the axis, and the
// radius. Both report the largest and the mean residual. They only compute
// (no world model, no bus) and also run while the simulated arm is
// commanded. Only the positions of the given poses are used.

#include <cstdint>
#include <vector>

#include "math/Vector3d.h"
#include "math/Vector6d.h"
#include "vkcontrol/builtin/BuiltinBases.h"

namespace builtin::axis_group {

// The fits behind the builtins, on plain points.
struct LinearAxisFit {
  math::Vector6d pose{};
  double maxError = 0.0;
  double meanError = 0.0;
};
struct RotaryAxisFit {
  math::Vector6d pose{};
  double radius = 0.0;
  double maxError = 0.0;
  double meanError = 0.0;
};
// Raises invalid_argument_value for no z point, points too close together
// and an x direction on the fitted line.
LinearAxisFit fitLinearAxis(const math::Vector3d& origin, const std::vector<math::Vector3d>& zPoints,
                            const math::Vector3d& xDirection, bool isMounted);
// Raises invalid_argument_value for fewer than three headstock points, one
// or two tailstock points and points on a line.
RotaryAxisFit fitRotaryAxis(const std::vector<math::Vector3d>& headstock, const std::vector<math::Vector3d>& tailstock);

class calibrate_linear_axis : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("calibrate_linear_axis");
  calibrate_linear_axis();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::Vector6d origin_{};
  std::vector<math::Vector6d> zPoints_;
  math::Vector6d xDirection_{};
  bool isMounted_ = false;
  LinearAxisFit result_;
};

class calibrate_rotary_axis : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("calibrate_rotary_axis");
  calibrate_rotary_axis();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::vector<math::Vector6d> headstock_;
  std::vector<math::Vector6d> tailstock_;
  RotaryAxisFit result_;
};

}  // namespace builtin::axis_group
