#pragma once
// tracka(pose, t): moves the TCP from where the commanded joints put it to
// the pose in t seconds, straight in position and by spherical
// interpolation in orientation. No trajectory is planned: every cycle the
// desired pose and velocity of that moment are compared, 0.1 s ahead, with
// those of the commanded joint state, and the joint speeds are corrected
// through the Jacobian by a Cartesian feedback whose length is at most
// 10 * dt a cycle; the positions advance by the mean of the speeds before
// and after the correction. It runs in motion time (dt is the cycle's time
// times the safety time scale, as for every other motion), so a pause, a
// stop or the speed slider slow its positions with its speeds. It holds the
// robot while it runs and writes every setpoint itself (kind 25). A pose or
// time that is not a number is refused before the first setpoint.

#include <cstdint>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class tracka : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("tracka");
  static constexpr std::int32_t SETPOINT_KIND = 25;
  static constexpr double kLookAhead = 0.1;
  static constexpr double kPoseGain = 0.01;
  static constexpr double kVelocityGain = 0.1;
  static constexpr double kCorrectionLimitFactor = 10.0;
  static constexpr double kPseudoInverseTolerance = 1e-8;

  tracka();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

  // The length of the last cycle's Cartesian correction.
  double lastCorrectionNorm() const { return lastCorrectionNorm_; }

 private:
  math::Vector6d startPose_{};
  math::Vector6d targetPose_{};
  double duration_ = 0.0;
  double elapsed_ = 0.0;
  math::Vector6d previousDesired_{};
  runtime::Setpoint setpoint_;
  double lastCorrectionNorm_ = 0.0;
};

}  // namespace builtin
