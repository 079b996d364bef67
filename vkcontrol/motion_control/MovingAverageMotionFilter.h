#pragma once
// common_filters::motion::MovingAverageMotionFilter<T>: the mean of the
// samples of a time window. For joint positions a (fractional) sum over the
// history; for poses a recursive update of the previous output by the newest
// sample and the one that left the window with it, rotations averaged as
// quaternions.

#include <cstdint>

#include "math/Q.h"
#include "math/Quaternion.h"
#include "math/Transform3d.h"
#include "vkcontrol/motion_control/MotionFilter.h"

namespace common_filters::motion {

// The capacity of a window: ceil(|window / cycleTime|). A window of 0 or a
// non-finite ratio, or more than kMaxFilterCapacity samples, throws
// std::invalid_argument.
int32_t movingAverageCapacity(double cycleTime, double windowLength);

template <class T>
class MovingAverageMotionFilter : public MotionFilter<T> {
 public:
  MovingAverageMotionFilter(double cycleTime, double windowLength, const T& initialValue);

  void addInput(const T& v, bool reinitialise) override;
  void reset(const T& v) override;
  void computeOutput() override;
  // The window length W.
  double getFilterTime() const override { return windowLength_; }

  virtual int32_t getSampleCount() const { return this->capacity_; }
  // The share r of the window that the joint-space mean covers (1.0 at
  // construction): c = N * r + 1 samples, the last one fractional. r is
  // finite, at least 0 and keeps c within kMaxFilterCapacity + 1 samples;
  // anything else throws std::invalid_argument and keeps the old value.
  virtual void setWindowFraction(double r);
  double getWindowFraction() const { return windowFraction_; }
  const T& getPreviousOutput() const { return previousOutput_; }

 private:
  T previousOutput_;
  // The sample the newest one pushed out of the window (the initial or reset
  // value while the window is still full of it).
  T dropped_;
  // Poses only: the running mean of the window's rotations as a quaternion
  // sum, not normalised (normalising it every cycle would keep a rotation
  // step from ever settling), and its value before the newest input.
  math::Quaternion rotationSum_;
  math::Quaternion previousRotationSum_;
  double windowLength_;
  double windowFraction_ = 1.0;
};

template <>
void MovingAverageMotionFilter<math::Q>::computeOutput();
template <>
void MovingAverageMotionFilter<math::Transform3d>::computeOutput();

extern template class MovingAverageMotionFilter<math::Q>;
extern template class MovingAverageMotionFilter<math::Transform3d>;

}  // namespace common_filters::motion
