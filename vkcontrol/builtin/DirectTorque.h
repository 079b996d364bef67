#pragma once
// direct_torque(torque, friction_comp=True): hands six joint torques (Nm)
// and the friction-compensation switch to the runtime's direct-torque
// parameters, which put the runtime into control mode 3. The torques are
// checked in joint order at start (the first NaN or infinite one decides the
// error); the one step holds the arm where it is measured to be (unless the
// program is pausing or stopping), releases the robot keeping the pending
// continuation, and hands the torques over. The torques stay in force after
// the builtin has finished.

#include <cstdint>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class direct_torque : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("direct_torque");
  // The motion id of the hold setpoint.
  static constexpr std::int32_t MOTION_ID = 29;

  direct_torque();
  ~direct_torque() override = default;

  // friction_comp = True.
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  // std::out_of_range "Invalid target torque values: NaN detected." or
  // "... Inf detected."; then the robot lock.
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

  const math::Vector6d& getTargetTorques() const { return targetTorques_; }
  bool getFrictionCompensation() const { return frictionCompensation_; }

 private:
  // One object serves every script thread: a call's arguments are taken
  // over only once that call holds the robot.
  math::Vector6d stagedTorques_;
  bool stagedFriction_ = true;
  math::Vector6d targetTorques_;
  bool frictionCompensation_ = true;
};

}  // namespace builtin
