#include "vkcontrol/motion_control/MovingAverageMotionFilter.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "math/Quaternion.h"

namespace common_filters::motion {

namespace {

math::Quaternion quaternionOf(const math::Rotation3d& r) {
  math::Quaternion q;
  q.fromRotationVector(math::rotationMatrixToRotationVector(r));
  return q;
}

}  // namespace

int32_t movingAverageCapacity(double cycleTime, double windowLength) {
  const double ratio = std::fabs(windowLength / cycleTime);
  if (!(std::isfinite(ratio) && windowLength != 0.0))
    throw std::invalid_argument("MovingAverageMotionFilter: the window must be finite and not 0");
  const double n = std::ceil(ratio);
  if (!(n <= kMaxFilterCapacity))
    throw std::invalid_argument("MovingAverageMotionFilter: the window holds more samples than a filter keeps");
  // A window shorter than one cycle keeps one sample.
  return n < 1.0 ? 1 : static_cast<int32_t>(n);
}

template <class T>
MovingAverageMotionFilter<T>::MovingAverageMotionFilter(double cycleTime, double windowLength,
                                                        const T& initialValue)
    : MotionFilter<T>(checkedCycleTime(cycleTime, "MovingAverageMotionFilter"),
                      movingAverageCapacity(cycleTime, windowLength), initialValue),
      previousOutput_(initialValue),
      dropped_(initialValue),
      windowLength_(windowLength) {
  if constexpr (std::is_same_v<T, math::Transform3d>)
    previousRotationSum_ = rotationSum_ = quaternionOf(initialValue.rotation);
}

template <class T>
void MovingAverageMotionFilter<T>::addInput(const T& v, bool reinitialise) {
  if (this->initialised_ && !reinitialise) {
    dropped_ = this->history_.at(static_cast<uint32_t>(this->capacity_ - 1));
    this->history_.push(v);
    previousOutput_ = this->output_;
    if constexpr (std::is_same_v<T, math::Transform3d>) previousRotationSum_ = rotationSum_;
  } else {
    reset(v);
  }
}

template <class T>
void MovingAverageMotionFilter<T>::reset(const T& v) {
  this->history_.fill(v);
  this->output_ = v;
  previousOutput_ = v;
  dropped_ = v;
  if constexpr (std::is_same_v<T, math::Transform3d>)
    previousRotationSum_ = rotationSum_ = quaternionOf(v.rotation);
  this->initialised_ = true;
}

template <class T>
void MovingAverageMotionFilter<T>::setWindowFraction(double r) {
  if (!(std::isfinite(r) && r >= 0.0 && this->capacity_ * r + 1.0 <= kMaxFilterCapacity + 1.0))
    throw std::invalid_argument("MovingAverageMotionFilter: the window fraction must be finite, at least 0 and "
                                "within the filter's capacity");
  windowFraction_ = r;
}

// Sum of the first m = floor(c) samples scaled by 1/m; with m < N a
// fractional last sample between h(m-1) and h(m) is added and the sum divided
// by c instead. With r = 1, m = N + 1: the sum wraps and counts the newest
// sample twice.
template <>
void MovingAverageMotionFilter<math::Q>::computeOutput() {
  const int32_t n = capacity_;
  const double c = n * windowFraction_ + 1.0;
  const int32_t m = static_cast<int32_t>(std::floor(c));
  math::Q out;
  const double w = 1.0 / m;
  for (int32_t i = 0; i < m; ++i) out = out + history_.at(static_cast<uint32_t>(i)) * w;
  if (m < n) {
    const double f = c - m;
    const math::Q last = history_.at(static_cast<uint32_t>(m - 1)) * (1.0 - f) + history_.at(static_cast<uint32_t>(m)) * f;
    out = (out * static_cast<double>(m) + last * f) * (1.0 / c);
  }
  output_ = out;
}

// output = previous output + (newest - dropped) / N, where dropped is the
// sample that the newest one pushed out of the window: the mean of the N
// samples now in the window, so a constant input is reached after N samples.
// (Subtracting the oldest sample still in the window instead would keep the
// dropped one in the mean for ever: a step would settle at (N-1)/N.) The
// rotations are averaged the same way as a quaternion sum, each sample taken
// in the hemisphere of the sum it joins or leaves; the output is the
// normalised sum. The window fraction is not used.
template <>
void MovingAverageMotionFilter<math::Transform3d>::computeOutput() {
  const double w = 1.0 / capacity_;
  const math::Transform3d& newest = history_.at(0);
  const math::Transform3d& dropped = dropped_;
  const math::Quaternion qp = previousRotationSum_;
  math::Quaternion qn = quaternionOf(newest.rotation);
  math::Quaternion qo = quaternionOf(dropped.rotation);
  if (qn.dot(qp) < 0.0) qn = -qn;
  math::Quaternion a = qp + qn * w;
  if (qo.dot(a) < 0.0) qo = -qo;
  a = a - qo * w;
  rotationSum_ = a;
  // Rotations spread over more than a half turn can cancel: the rotation
  // of the previous output then stands rather than a division by zero.
  const math::Rotation3d rotation =
      a.norm() > 1e-12 ? a.normalized().toRotationMatrix() : previousOutput_.rotation;
  const math::Vector3d t = previousOutput_.translation + (newest.translation - dropped.translation) * w;
  output_ = math::Transform3d(rotation, t);
}

template class MovingAverageMotionFilter<math::Q>;
template class MovingAverageMotionFilter<math::Transform3d>;

}  // namespace common_filters::motion
