#pragma once
// motion_control::ForceModeParameters: the current force-mode request (task
// frame, compliant axes, wrench, type, limits) and its tuning (gain scaling,
// damping). The force controller reads it every cycle and takes its per-axis
// gains from getScaledGains, attenuated by how fast the TCP moves.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Matrix.h"

namespace motion_control {

// The seven force-control settings handed to the runtime at start-up.
using ForceControlSettings = std::array<double, 7>;

struct GainAttenuation {
  double linearSpeedScale = 0.0;
  double angularSpeedScale = 0.0;
  double angularRateFactor = 0.0;
  double angularCap = 0.7;
};

// What the force controller hands to getScaledGains: linear and angular TCP
// velocity, the coupling matrix of the rotational axes and the speed measure.
struct ForceControllerState {
  math::Vector3d linear;
  math::Vector3d angular;
  math::Rotation3d coupling;
  double speed = 0.0;
};

class ForceModeParameters {
 public:
  explicit ForceModeParameters(const ForceControlSettings& settings);

  void setTaskFrame(const math::Vector6d& pose) { taskFrame_ = pose; }
  void setSelection(const std::array<uint8_t, 6>& selection) { selection_ = selection; }
  void setWrench(const math::Vector6d& wrench) { wrench_ = wrench; }
  void setType(int32_t type) { type_ = type; }
  void setLimits(const math::Vector6d& limits) { limits_ = limits; }
  const math::Vector6d& getTaskFrame() const { return taskFrame_; }
  const std::array<uint8_t, 6>& getSelection() const { return selection_; }
  const math::Vector6d& getWrench() const { return wrench_; }
  const int32_t& getType() const { return type_; }
  const math::Vector6d& getLimits() const { return limits_; }

  // Stored when 0 <= x <= 2, else invalidForceModeGainScalingException and
  // the stored value stays.
  void setGainScaling(double x);
  double getGainScaling() const { return gainScaling_; }
  // Stored when 0 <= x <= 1, else invalidForceModeDampingException.
  void setDamping(double x);
  double getDamping() const { return damping_; }

  double getSettingA() const { return settingA_; }
  double getSettingB() const { return settingB_; }
  const math::Vector6d& getGains() const { return gains_; }
  double getLinearDeadband() const { return linearDeadband_; }
  double getAngularDeadband() const { return angularDeadband_; }
  const GainAttenuation& getAttenuation() const { return attenuation_; }

  // The per-axis gains for the controller state: halved when two or more axes
  // are compliant, reduced on the linear axes by the largest linear speed and
  // on the rotational axes by their coupled rotation rate and the speed.
  math::Vector6d getScaledGains(const ForceControllerState& state) const;

 private:
  double settingA_;
  double settingB_;
  math::Vector6d gains_;
  double linearDeadband_ = 0.005;
  double angularDeadband_ = 0.02;
  GainAttenuation attenuation_;
  math::Vector6d taskFrame_;
  std::array<uint8_t, 6> selection_{};
  math::Vector6d wrench_;
  int32_t type_ = 0;
  math::Vector6d limits_;
  double gainScaling_ = 1.0;
  double damping_ = 0.005;
};

}  // namespace motion_control
