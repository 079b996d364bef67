#pragma once
// The VADA builtins: get_vada_value reads an output variable of the
// real-time data exchange by its key; vada_set_watchdog sets the watchdog of
// an input variable; ft_vada_input_enable and enable_external_ft_sensor
// switch the force/torque model to the samples a client sends as
// "external_force_torque" (the second in the external-sensor mode), and
// accel_vada_input_enable the tool acceleration to "external_tool_accel".
// Enabling an input whose watchdog is off arms it at 10 Hz with pause.
// All finish in their start.

#include <cstdint>
#include <string>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/CommBuiltinSupport.h"
#include "vkcontrol/vada/VADAValue.h"

namespace builtin {

class get_vada_value : public comm::immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_vada_value");
  get_vada_value();
  bool allowedInRestrictedPrograms() const override { return true; }
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t variableId_ = 439;
  vada::VADAValue value_;
};

class vada_set_watchdog : public comm::immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("vada_set_watchdog");
  vada_set_watchdog();
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::string variable_;
  double minimumFrequency_ = 0.0;
  std::string action_ = "ignore";
};

class ft_vada_input_enable : public comm::immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("ft_vada_input_enable");
  ft_vada_input_enable() : ft_vada_input_enable(ID, false) {}
  bool allowedInRestrictedPrograms() const override { return true; }
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  ft_vada_input_enable(std::int32_t id, bool externalSensor);
  void start() override;

 private:
  bool enable_ = false;
  double sensorMass_ = 0.0;
  math::Vector3d measuringOffset_{};
  math::Vector3d centreOfGravity_{};
  bool externalSensor_;
};

class enable_external_ft_sensor : public ft_vada_input_enable {
 public:
  static constexpr std::int32_t ID = builtinId("enable_external_ft_sensor");
  enable_external_ft_sensor() : ft_vada_input_enable(ID, true) {}
};

class accel_vada_input_enable : public comm::immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("accel_vada_input_enable");
  accel_vada_input_enable();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  bool enable_ = false;
  math::Vector3d measuringOffset_{};
};

}  // namespace builtin
