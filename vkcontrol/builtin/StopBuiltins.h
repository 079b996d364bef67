#pragma once
// The stops of the script language.
//
// builtin::stopj: speedj with a zero target speed, ending at standstill; the
// common base of the two joint stops:
//   - builtin::torque_limited_stopj, the script's "stopj": one joint-space
//     stop step a cycle (jointStopSetpoint), its deceleration bounded by the
//     torque the joints may use; the ends of freedrive and teach mode derive
//     from it;
//   - builtin::torque_unlimited_stopj: the plain speed-profile stop with
//     exactly the given deceleration (the conveyor-tracking ends derive from
//     it).
// builtin::stopl (in Speedl.h) stops the tool along its Cartesian path.
//
// A deceleration of 0 is taken as given: the torque-limited stop then never
// reduces the speed and does not end by itself (it goes on until the program
// stops it); the torque-unlimited stop ends in its first cycle keeping the
// current speed.

#include <cstdint>

#include "vkcontrol/builtin/SpeedBuiltin.h"

namespace builtin {

class stopj : public speedj {
 public:
  ~stopj() override = default;

  // a, kept with its sign (the stops use its magnitude); a NaN is refused
  // with runtime_exception::invalidArgumentValueException.
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  stopj();
};

class torque_limited_stopj : public stopj {
 public:
  static constexpr std::int32_t ID = builtinId("stopj");
  // The motion id of its setpoints.
  static constexpr std::int32_t MOTION_ID = 21;

  torque_limited_stopj() = default;
  ~torque_limited_stopj() override = default;

  // As stopj's, and a deceleration that is 0 or infinite is refused too.
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double advance(double s, bool& finished) override;
  // While the program pauses or stops, the stop follows the program's time
  // scale (see brakeWithProgram); otherwise speed::step.
  double step(double available, bool& finished) override;

  // Caps the torque factor of every later cycle (end_freedrive_mode: 0.3).
  void setTorqueFactorLimit(double limit) {
    torqueFactorLimit_ = limit;
    torqueFactorLimitSet_ = true;
  }
  double getPreviousSpeedScale() const { return previousSpeedScale_; }
  // The torque factor of the last advance.
  double getLastTorqueFactor() const { return lastTorqueFactor_; }

 protected:
  double previousSpeedScale_ = 1.0;
  double torqueFactorLimit_ = 1.0;
  bool torqueFactorLimitSet_ = false;
  double lastTorqueFactor_ = 0.0;
  // The stop runs in motion time, following the program's stop.
  bool followsProgramStop_ = false;
  // The program ran again after its pause: the next advance starts from the
  // command the arm was last sent.
  bool startFromSent_ = false;

 private:
  double brakeWithProgram(double available, bool& finished);
};

class torque_unlimited_stopj : public stopj {
 public:
  torque_unlimited_stopj();
  ~torque_unlimited_stopj() override = default;

  void init(bool& finished) override;
};

}  // namespace builtin
