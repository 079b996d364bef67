/*
 * Smooths a stream of joint or pose samples into a weighted average of past inputs, so that motion
 * does not excite one vibration mode. setFrequencyAndDamping turns the mode into two amplitudes
 * and times; computeOutput, run by the base class's getOutput, converts these into sample indices
 * and weights, and a combine overload sums the history. A design must be set before the first
 * output is taken.
 */
#include "vkcontrol/motion_control/InputShaper.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "math/Quaternion.h"

namespace motion_control::avd {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMaxEntries = 20;

struct Entry {
  uint32_t index;
  double weight;
};

// The weighted sample list of the design: two entries per impulse.
struct SampleList {
  std::array<Entry, kMaxEntries> entries;
  std::size_t count = 0;
};

math::Q combine(const common_filters::motion::CircularHistory<math::Q>& history, const SampleList& list) {
  math::Q out;
  for (std::size_t i = 0; i < list.count; ++i) out = out + history.at(list.entries[i].index) * list.entries[i].weight;
  return out;
}

// Translations summed; rotations summed as quaternions, each turned to the
// hemisphere of the running sum, then normalised.
math::Transform3d combine(const common_filters::motion::CircularHistory<math::Transform3d>& history,
                          const SampleList& list) {
  math::Vector3d t;
  // Starts at all zeros, not the identity, so that only samples enter the sum; the first dot
  // product is then 0 and the first sample keeps its sign.
  math::Quaternion a(0.0, 0.0, 0.0, 0.0);
  for (std::size_t i = 0; i < list.count; ++i) {
    const math::Transform3d& sample = history.at(list.entries[i].index);
    const double w = list.entries[i].weight;
    t += sample.translation * w;
    math::Quaternion q;
    q.fromRotationVector(math::rotationMatrixToRotationVector(sample.rotation));
    // q and -q are the same rotation, but added with opposite signs they would cancel.
    if (q.dot(a) < 0.0) q = -q;
    a = a + q * w;
  }
  a.normalize();
  return math::Transform3d(a.toRotationMatrix(), t);
}

}  // namespace

template <class T>
InputShaper<T>::InputShaper(double cycleTime, const T& initialValue, int32_t capacity)
    : common_filters::motion::MotionFilter<T>(cycleTime, capacity, initialValue) {}

template <class T>
bool InputShaper<T>::acceptsFrequency(double frequency) const {
  return std::isfinite(frequency) && frequency > 0.0 && 0.5 / frequency / this->cycleTime_ <= kMaxShaperDelayCycles;
}

template <class T>
void InputShaper<T>::setFrequencyAndDamping(double frequency, double damping) {
  if (!acceptsFrequency(frequency))
    throw std::invalid_argument("InputShaper::setFrequencyAndDamping() : the frequency must be finite and positive, "
                                "with a delay the history can index");
  frequency_ = frequency;
  damping_ = damping;
  computeImpulses();
}

template <class T>
void InputShaper<T>::computeImpulses() {
  // Damping 0 gives k = 1 and amplitudes of 0.5 each; above 1 the square root is NaN, which
  // reaches both amplitudes and fails checkImpulseSum.
  const double k = std::exp(-kPi * damping_ / std::sqrt(1.0 - damping_ * damping_));
  amplitudes_[0] = 1.0 / (1.0 + k);
  amplitudes_[1] = k / (1.0 + k);
  times_[0] = 0.0;
  times_[1] = 0.5 / frequency_;
}

template <class T>
void InputShaper<T>::checkImpulseSum() const {
  if (!(std::fabs(amplitudes_[0] + amplitudes_[1] - 1.0) <= kImpulseSumTolerance))
    throw std::invalid_argument(
        "InputShaper::computeOutput() : Sum of impulses in shaper not 1. Has the filter been initialized?");
}

template <class T>
void InputShaper<T>::computeOutput() {
  checkImpulseSum();
  if (2 * static_cast<int64_t>(impulseCount_) > static_cast<int64_t>(kMaxEntries))
    throw std::length_error("Exceed the FixedVector length");
  SampleList list;
  const double dt = this->cycleTime_;
  for (int32_t i = 0; i < impulseCount_; ++i) {
    // The frequency check keeps every delay within 32-bit sample indices.
    const uint32_t k = static_cast<uint32_t>(std::floor(times_[i] / dt));
    // Fraction of a cycle past sample k. At 8 Hz and 2 ms the delay is 0.0625 s, or 31.25 cycles:
    // k = 31, phi = 0.25, and an amplitude of 0.5 splits into 0.375 and 0.125.
    const double phi = (times_[i] - k * dt) / dt;
    list.entries[list.count++] = {k, amplitudes_[i] * (1.0 - phi)};
    list.entries[list.count++] = {k + 1, amplitudes_[i] * phi};
  }
  this->output_ = combine(this->history_, list);
}

template class InputShaper<math::Q>;
template class InputShaper<math::Transform3d>;

}  // namespace motion_control::avd
