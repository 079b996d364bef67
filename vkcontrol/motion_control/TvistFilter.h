#pragma once
// Twist filters: input shaping tuned to the arm's two lowest vibration modes,
// which come from the torsional flexibility of the drive train. The mode
// model (eleven coefficients of the robot type's dynamics map) predicts each
// mode's frequency and damping ratio from the gravity torque of the second
// joint and two model parameters (y, x).
//
// TvistFilter<T> runs one shaper tuned to the mean of both modes;
// TwoModeTvistFilter<T> runs one shaper per mode in series, pushed apart by
// a mode offset. updateModel must come before the first addInput: until then
// the shapers have no impulse design and addInput throws.

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/InputShaper.h"
#include "vkcontrol/motion_control/MotionFilter.h"

namespace motion_control::avd {

using configuration::DynamicsMap;

class TvistModeModel {
 public:
  TvistModeModel(const DynamicsMap& map, kinematics::Dynamics& dynamics) : map_(map), dynamics_(dynamics) {}

  // Stores y and x and takes g = element 1 of the static torques (gravity and
  // rotor on, zero speeds and accelerations).
  void update(const math::Q& q, const configuration::PayloadData& payload, const math::Vector6d& wrench,
              const math::Vector2d& parameters);

  // zeta1 = (1 + k2 y + k3 y^2) / (2 y sqrt(k4 y));
  // f1 = sqrt((k0 x + 1) / x) sqrt(k1 / x + 1) sqrt(1 - zeta1^2);
  // zeta2 = (1 + k8 x + k9 x^2) / (2 x sqrt(k10));
  // f2 = sqrt((k6 x + 1 + k5 g^2) / x) sqrt(k7 / x + 1) sqrt(1 - zeta2^2).
  // A negative radicand gives NaN.
  double firstModeFrequency() const;
  double firstModeDamping() const;
  double secondModeFrequency() const;
  double secondModeDamping() const;

  // The full torque vector of the same call (not used by the filters).
  math::Vector6d gravityTorques(const math::Q& q, const configuration::PayloadData& payload,
                                const math::Vector6d& wrench);

  const DynamicsMap& getDynamicsMap() const { return map_; }
  double getY() const { return y_; }
  double getX() const { return x_; }
  double getG() const { return g_; }

 private:
  DynamicsMap map_;
  double y_ = 0.0;
  double x_ = 0.0;
  double g_ = 0.0;
  kinematics::Dynamics& dynamics_;
};

template <class T>
class TvistFilter : public common_filters::motion::MotionFilter<T> {
 public:
  static constexpr int32_t kShaperCapacity = 200;

  TvistFilter(double cycleTime, const DynamicsMap& map, const T& initialValue, kinematics::Dynamics& dynamics);

  // The shaper's addInput, then the shaper's output stored as this filter's.
  void addInput(const T& v, bool reinitialise) override;
  // The mode model, then the shaper tuned to ((f1 + f2) / 2, (zeta1 + zeta2) / 2).
  void updateModel(const math::Q& q, const configuration::PayloadData& payload, const math::Vector6d& wrench,
                   const math::Vector2d& parameters) override;
  double getFilterTime() const override { return shaper_.getFilterTime(); }
  // The output is the one stored by the last addInput.
  void computeOutput() override {}

  const TvistModeModel& getModel() const { return model_; }
  const InputShaper<T>& getShaper() const { return shaper_; }

 private:
  TvistModeModel model_;
  InputShaper<T> shaper_;
};

template <class T>
class TwoModeTvistFilter : public common_filters::motion::MotionFilter<T> {
 public:
  static constexpr int32_t kShaperCapacity = 200;

  TwoModeTvistFilter(double cycleTime, const DynamicsMap& map, const T& initialValue, kinematics::Dynamics& dynamics,
                     double modeOffset);

  // Shaper 1, then shaper 2 fed with shaper 1's output.
  void addInput(const T& v, bool reinitialise) override;
  // Shaper 1 gets the lower mode lowered by the offset, shaper 2 the higher
  // one raised by it: (f1 + d, zeta1) and (f2 - d, zeta2) when f2 < f1 or
  // unordered, else (f1 - d, zeta1) and (f2 + d, zeta2). When either shaper
  // refuses its frequency, its error is thrown and neither shaper changes.
  void updateModel(const math::Q& q, const configuration::PayloadData& payload, const math::Vector6d& wrench,
                   const math::Vector2d& parameters) override;
  // The sum of both shapers' delays.
  double getFilterTime() const override { return shaper1_.getFilterTime() + shaper2_.getFilterTime(); }
  void computeOutput() override {}

  double getModeOffset() const { return modeOffset_; }
  const TvistModeModel& getModel() const { return model_; }
  const InputShaper<T>& getShaper1() const { return shaper1_; }
  const InputShaper<T>& getShaper2() const { return shaper2_; }

 private:
  double modeOffset_;
  TvistModeModel model_;
  InputShaper<T> shaper1_;
  InputShaper<T> shaper2_;
};

extern template class TvistFilter<math::Q>;
extern template class TvistFilter<math::Transform3d>;
extern template class TwoModeTvistFilter<math::Q>;
extern template class TwoModeTvistFilter<math::Transform3d>;

}  // namespace motion_control::avd
