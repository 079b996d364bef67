#pragma once
// motion_control::avd::InputShaper<T>: a zero-vibration input shaper for
// joint positions (math::Q) and tool poses (math::Transform3d). The output is
// a weighted sum of past input samples at the times of a two-impulse sequence
// that does not excite a lightly damped mode of the given frequency and
// damping ratio. An impulse between two samples is split linearly between its
// neighbours; a delay beyond the history wraps to a newer sample.

#include <array>
#include <cstdint>

#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/motion_control/MotionFilter.h"

namespace motion_control::avd {

// The largest impulse delay an input shaper accepts, in cycles: the sample
// index of the delay (and the one after it) must fit 32 bits.
inline constexpr double kMaxShaperDelayCycles = 4294967294.0;

template <class T>
class InputShaper : public common_filters::motion::MotionFilter<T> {
 public:
  static constexpr int32_t kMaxImpulses = 10;
  // |A0 + A1 - 1| must not exceed 3 * 2^-52.
  static constexpr double kImpulseSumTolerance = 6.661338147750939e-16;

  // A history of `capacity` samples of the initial value; no impulse design
  // yet, so getOutput throws until setFrequencyAndDamping is called.
  InputShaper(double cycleTime, const T& initialValue, int32_t capacity);

  // The delay of the second impulse, t1 (seconds).
  double getFilterTime() const override { return times_[1]; }
  void computeOutput() override;

  // Stores f (Hz) and the damping ratio and designs the impulses. f must be
  // finite and positive with a delay of 0.5 / f within kMaxShaperDelayCycles
  // cycles; otherwise std::invalid_argument is thrown and the shaper keeps
  // its previous design. A damping ratio of 1 or more (or NaN) is stored: it
  // makes the amplitudes unusable and getOutput throws.
  virtual void setFrequencyAndDamping(double frequency, double damping);
  // True when setFrequencyAndDamping would take the frequency (it throws
  // otherwise), so that a caller can check several shapers before it
  // changes any.
  bool acceptsFrequency(double frequency) const;
  // Zero-vibration design: K = exp(-pi zeta / sqrt(1 - zeta^2)),
  // A0 = 1 / (1 + K), A1 = K / (1 + K), t0 = 0, t1 = 0.5 / f.
  virtual void computeImpulses();

  // Throws std::invalid_argument unless the first two amplitudes sum to 1
  // (NaN amplitudes fail).
  void checkImpulseSum() const;

  double getFrequency() const { return frequency_; }
  double getDamping() const { return damping_; }
  int32_t getImpulseCount() const { return impulseCount_; }
  const std::array<double, kMaxImpulses>& getAmplitudes() const { return amplitudes_; }
  const std::array<double, kMaxImpulses>& getTimes() const { return times_; }

 private:
  double frequency_ = 0.0;
  double damping_ = 0.0;
  int32_t impulseCount_ = 2;
  std::array<double, kMaxImpulses> amplitudes_{};
  std::array<double, kMaxImpulses> times_{};
};

extern template class InputShaper<math::Q>;
extern template class InputShaper<math::Transform3d>;

}  // namespace motion_control::avd
