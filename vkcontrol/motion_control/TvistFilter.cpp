/*
 * Predicts the frequency and damping of two vibration modes and tunes input shapers to them. An
 * updateModel call refreshes the mode model first and then hands the shapers their design;
 * addInput sends a sample through them and stores the result as the filter's output. The
 * single-shaper filter averages the modes, while the other gives each mode its own shaper.
 */
#include "vkcontrol/motion_control/TvistFilter.h"

#include <cmath>

namespace motion_control::avd {

// Must run before the mode formulas are used: y and x start at zero, and the formulas divide by
// them. The order in parameters is y first, then x.
void TvistModeModel::update(const math::Q& q, const configuration::PayloadData& payload, const math::Vector6d& wrench,
                            const math::Vector2d& parameters) {
  y_ = parameters[0];
  x_ = parameters[1];
  g_ = gravityTorques(q, payload, wrench)[1];
}

math::Vector6d TvistModeModel::gravityTorques(const math::Q& q, const configuration::PayloadData& payload,
                                              const math::Vector6d& wrench) {
  // The two zero vectors are speeds and accelerations, which leaves the static load.
  return dynamics_.getTorques(q, math::Vector6d(), math::Vector6d(), payload, wrench, true, true);
}

// With k2 = k3 = 0 and k4 = 1, y = 1 gives 0.5 and y = 4 gives 1 / (2 * 4 * 2) = 0.0625.
double TvistModeModel::firstModeDamping() const {
  const double* k = map_.k;
  return (1.0 + k[2] * y_ + k[3] * y_ * y_) / (2.0 * y_ * std::sqrt(k[4] * y_));
}

double TvistModeModel::firstModeFrequency() const {
  const double* k = map_.k;
  const double z = firstModeDamping();
  // The last factor lowers the frequency for damping: a ratio of 0.6 scales it by 0.8, and a ratio
  // above 1 gives NaN.
  return std::sqrt((k[0] * x_ + 1.0) / x_) * std::sqrt(k[1] / x_ + 1.0) * std::sqrt(1.0 - z * z);
}

double TvistModeModel::secondModeDamping() const {
  const double* k = map_.k;
  return (1.0 + k[8] * x_ + k[9] * x_ * x_) / (2.0 * x_ * std::sqrt(k[10]));
}

double TvistModeModel::secondModeFrequency() const {
  const double* k = map_.k;
  const double z = secondModeDamping();
  // Of the four mode values only this one uses g, so joint position and payload enter the model
  // here alone. The square makes the sign of the torque irrelevant.
  return std::sqrt((k[6] * x_ + 1.0 + k[5] * g_ * g_) / x_) * std::sqrt(k[7] / x_ + 1.0) * std::sqrt(1.0 - z * z);
}

template <class T>
TvistFilter<T>::TvistFilter(double cycleTime, const DynamicsMap& map, const T& initialValue,
                            kinematics::Dynamics& dynamics)
    : common_filters::motion::MotionFilter<T>(cycleTime, 1, initialValue),
      model_(map, dynamics),
      shaper_(cycleTime, initialValue, kShaperCapacity) {}

template <class T>
void TvistFilter<T>::addInput(const T& v, bool reinitialise) {
  shaper_.addInput(v, reinitialise);
  // The output has to be stored here because computeOutput does nothing in this class.
  this->output_ = shaper_.getOutput();
}

template <class T>
void TvistFilter<T>::updateModel(const math::Q& q, const configuration::PayloadData& payload,
                                 const math::Vector6d& wrench, const math::Vector2d& parameters) {
  model_.update(q, payload, wrench, parameters);
  // Modes at 10 and 14 with ratios 0.1 and 0.2 give a design of 12 and 0.15. NaN in either mode
  // carries into the mean.
  shaper_.setFrequencyAndDamping((model_.firstModeFrequency() + model_.secondModeFrequency()) / 2.0,
                                 (model_.firstModeDamping() + model_.secondModeDamping()) / 2.0);
}

template <class T>
TwoModeTvistFilter<T>::TwoModeTvistFilter(double cycleTime, const DynamicsMap& map, const T& initialValue,
                                          kinematics::Dynamics& dynamics, double modeOffset)
    : common_filters::motion::MotionFilter<T>(cycleTime, 1, initialValue),
      modeOffset_(modeOffset),
      model_(map, dynamics),
      shaper1_(cycleTime, initialValue, kShaperCapacity),
      shaper2_(cycleTime, initialValue, kShaperCapacity) {}

template <class T>
void TwoModeTvistFilter<T>::addInput(const T& v, bool reinitialise) {
  shaper1_.addInput(v, reinitialise);
  const T o1 = shaper1_.getOutput();
  // The second shaper sees the already shaped signal, which is why the delays add up. Both get the
  // same reinitialise flag so that they restart together.
  shaper2_.addInput(o1, reinitialise);
  this->output_ = shaper2_.getOutput();
}

template <class T>
void TwoModeTvistFilter<T>::updateModel(const math::Q& q, const configuration::PayloadData& payload,
                                        const math::Vector6d& wrench, const math::Vector2d& parameters) {
  model_.update(q, payload, wrench, parameters);
  const double f1 = model_.firstModeFrequency();
  const double z1 = model_.firstModeDamping();
  const double f2 = model_.secondModeFrequency();
  const double z2 = model_.secondModeDamping();
  const double d = modeOffset_;
  // Written as a negation so that a NaN frequency also counts as swapped. With d = 1, modes 10 and
  // 14 become 9 and 15, and modes 14 and 10 become 15 and 9; shaper 1 stays with the first mode
  // either way.
  const bool swapped = !(f2 >= f1);
  const double frequency1 = swapped ? f1 + d : f1 - d;
  const double frequency2 = swapped ? f2 - d : f2 + d;
  // Both designs are checked before either shaper changes: a refused one
  // leaves both shapers as they were (the refusing shaper throws its error).
  if (!shaper1_.acceptsFrequency(frequency1)) shaper1_.setFrequencyAndDamping(frequency1, z1);
  if (!shaper2_.acceptsFrequency(frequency2)) shaper2_.setFrequencyAndDamping(frequency2, z2);
  shaper1_.setFrequencyAndDamping(frequency1, z1);
  shaper2_.setFrequencyAndDamping(frequency2, z2);
}

// The template bodies are in this source file and the header declares these instances extern, so a
// further type needs its own line here to link.
template class TvistFilter<math::Q>;
template class TvistFilter<math::Transform3d>;
template class TwoModeTvistFilter<math::Q>;
template class TwoModeTvistFilter<math::Transform3d>;

}  // namespace motion_control::avd
