#pragma once
// The builtins that put the arm into force mode, joint torque mode and
// screw driving, and tune the force controller.
//
// force_mode hands task frame, compliant axes, wrench, type and limits to
// the force-mode parameters and switches the control mode to 2;
// end_force_mode makes the measured joint state the commanded setpoint and
// returns to position control. Damping (0..1) and gain scaling (0..2) are
// checked by the parameters themselves.
//
// joint_torque_mode fills the runtime's joint torque record (position
// gains, speed gains, torque limits, speed limits) and switches to control
// mode 3; end_joint_torque_mode holds the measured positions until every
// joint turns slower than 0.05 rad/s, then returns to position control.
//
// screw_driving starts the runtime's screw driver control with a force in
// [-125, 125] N and a speed limit in [0, 500] mm/s; end_screw_driving stops
// it.
//
// Values that would become setpoints or limits are refused when they are
// not finite (a NaN fails every "lies inside" check written here).

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace builtin {

class force_mode : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("force_mode");
  force_mode();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector6d taskFrame_{};
  std::array<std::uint8_t, 6> selection_{};
  math::Vector6d wrench_{};
  std::int32_t type_ = -1;
  math::Vector6d limits_{};
};

class end_force_mode : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("end_force_mode");
  // The setpoint kind of the hand-back.
  static constexpr std::int32_t SETPOINT_KIND = 2;
  end_force_mode();
  void init(bool& finished) override;
};

class force_mode_set_damping : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("force_mode_set_damping");
  force_mode_set_damping();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double value_ = 0.0;
};

class force_mode_get_damping : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("force_mode_get_damping");
  force_mode_get_damping();
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  double value_ = 0.0;
};

class force_mode_set_gain_scaling : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("force_mode_set_gain_scaling");
  force_mode_set_gain_scaling();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double value_ = 0.0;
};

class force_mode_get_gain_scaling : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("force_mode_get_gain_scaling");
  force_mode_get_gain_scaling();
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  double value_ = 0.0;
};

class screw_driving : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("screw_driving");
  screw_driving();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double force_ = 0.0;
  // mm/s, as the script gives it.
  double speedLimit_ = 0.0;
};

class end_screw_driving : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("end_screw_driving");
  static constexpr std::int32_t SETPOINT_KIND = 4;
  end_screw_driving();
  void init(bool& finished) override;
};

class joint_torque_mode : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("joint_torque_mode");
  joint_torque_mode();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  math::Vector6d positionGains_{};
  math::Vector6d speedGains_{};
  math::Vector6d torqueLimits_{};
  math::Vector6d speedLimits_{};
};

class end_joint_torque_mode : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("end_joint_torque_mode");
  static constexpr std::int32_t SETPOINT_KIND = 3;
  // Every joint slower than this ends joint torque mode (rad/s).
  static constexpr double kRestSpeed = 0.05;
  end_joint_torque_mode();
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
};

class set_joint_param : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_joint_param");
  set_joint_param();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

 private:
  std::int32_t joint_ = 0;
  std::int32_t parameterId_ = 0;
  double value_ = 0.0;
};

// Pops three integers and holds the script for one cycle; the values go
// nowhere.
class send_joint_regulation_parameter : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("send_joint_regulation_parameter");
  send_joint_regulation_parameter();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

 private:
  std::array<std::int32_t, 3> values_{};
};

class high_holding_torque_enable : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("high_holding_torque_enable");
  high_holding_torque_enable();
  void init(bool& finished) override;
};

class high_holding_torque_disable : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("high_holding_torque_disable");
  high_holding_torque_disable();
  void init(bool& finished) override;
};

class jerk_gain_scaling_get : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("jerk_gain_scaling_get");
  jerk_gain_scaling_get();
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;
};

class jerk_gain_scaling_set : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("jerk_gain_scaling_set");
  jerk_gain_scaling_set();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double gainScaling_ = 1.0;
};

class set_safety_mode_transition_hardness : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_safety_mode_transition_hardness");
  set_safety_mode_transition_hardness();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t hardness_ = 0;
};

}  // namespace builtin
