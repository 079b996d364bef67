#pragma once
// servoj: follows a stream of joint targets. Each call moves a joint
// reference in a straight line from the previous target to the call's
// target q during the servo time t; a proportional law with a look-ahead
// prediction pulls the setpoint towards that reference, limited per joint by
// the configured acceleration and speed limits (one common factor, so the
// joints keep their proportions). a and v are kept but do not enter the law.
//
// Consecutive calls continue seamlessly: the environment keeps the last
// target, and a call whose predicted position lies within 0.2 rad of it in
// every joint starts its reference there instead of at the setpoint. The
// robot is released with continue state 2 so that this continuation stays.
//
// The speed limit never amplifies or reverses an increment: the common
// factor lies in [0, 1], and a joint whose increment lowers its speed is left
// out of the speed rule, so a joint above its limit can still slow down.
// A call that finishes without a setpoint (t <= 0) uses no negative time and
// releases the robot as a normal finish does.

#include <cstdint>
#include <iosfwd>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/ServoBuiltin.h"
#include "vkcontrol/runtime/ConstantSpeedRest.h"

namespace builtin {

// The arguments of one servoj call, as popped.
struct ServojArguments {
  math::Q q;
  double a = 0.0;
  double v = 0.0;
  double t = 0.0;
  double lookaheadTime = 0.0;
  double gain = 0.0;
};

class servoj : public servo {
 public:
  static constexpr std::int32_t ID = builtinId("servoj");
  static constexpr std::int32_t MOTION_ID = 17;
  // The clamps of lookahead_time and gain.
  static constexpr double kMinLookahead = 0.03;
  static constexpr double kMaxLookahead = 0.2;
  static constexpr double kMinGain = 100.0;
  static constexpr double kMaxGain = 2000.0;
  // A stored target this close to the predicted position continues the
  // reference.
  static constexpr double kContinuationTolerance = 0.2;
  // A shorter (scaled) cycle writes no setpoint.
  static constexpr double kSmallestStep = 1e-9;

  servoj(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~servoj() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void print(std::ostream& out) const override;
  double advance(double dt, bool& finished) override;
  bool coastsToCallStart() const override { return true; }

  // Clamped to [lo, hi]; a value that is not a number becomes lo.
  static double clampOrLower(double x, double lo, double hi);

  const ServojArguments& getArguments() const { return args_; }
  const math::Q& getPreviousTarget() const { return previousTarget_; }
  double getLookaheadTime() const { return lookaheadTime_; }
  double getGain() const { return gain_; }
  const math::Vector6d& getTrackingError() const { return trackingError_; }

 private:
  ServojArguments staged_;
  ServojArguments args_;
  math::Q previousTarget_;
  double lookaheadTime_ = 0.0;
  double gain_ = 0.0;
  math::Vector6d jointGains_;
  math::Vector6d trackingError_;
  math::Vector6d speedLimits_;
  math::Vector6d accelerationLimits_;
  runtime::ConstantSpeedRest cycleRest_;
};

}  // namespace builtin
