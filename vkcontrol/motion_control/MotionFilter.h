#pragma once
// common_filters::motion::MotionFilter<T>: the base of the motion filters,
// for joint positions (math::Q) and tool poses (math::Transform3d). A filter
// keeps the most recent input samples (one per control cycle) in a history
// of fixed capacity and computes its output from it.
//
// Capacities are checked at construction: a filter keeps between 1 and
// kMaxFilterCapacity samples, and its cycle time is finite and positive;
// anything else throws std::invalid_argument, so no history is ever empty or
// unreasonably large. The history is allocated once; the cycle's operations
// (addInput, replaceLatestInput, getOutput) do not allocate.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/motion_control/CircularHistory.h"

namespace common_filters::motion {

// 200 s of samples at the 2 ms control period.
inline constexpr int32_t kMaxFilterCapacity = 100000;

// The output of a filter before it computed one: the zero joint position or
// the identity pose.
template <class T>
inline T zeroValue() {
  return T();
}

// Throws std::invalid_argument unless the cycle time is finite and positive.
inline double checkedCycleTime(double cycleTime, const char* who) {
  if (!(std::isfinite(cycleTime) && cycleTime > 0.0))
    throw std::invalid_argument(std::string(who) + ": the cycle time must be finite and positive");
  return cycleTime;
}

// Throws std::invalid_argument unless 1 <= capacity <= kMaxFilterCapacity.
inline uint32_t checkedCapacity(int64_t capacity, const char* who) {
  if (capacity < 1 || capacity > kMaxFilterCapacity)
    throw std::invalid_argument(std::string(who) + ": a filter keeps 1 to " + std::to_string(kMaxFilterCapacity) +
                                " samples, not " + std::to_string(capacity));
  return static_cast<uint32_t>(capacity);
}

template <class T>
class MotionFilter {
 public:
  MotionFilter(double cycleTime, int32_t capacity, const T& initialValue)
      : cycleTime_(checkedCycleTime(cycleTime, "MotionFilter")),
        capacity_(static_cast<int32_t>(checkedCapacity(capacity, "MotionFilter"))),
        history_(static_cast<uint32_t>(capacity_), initialValue),
        output_(zeroValue<T>()) {}
  MotionFilter(const MotionFilter&) = default;
  MotionFilter& operator=(const MotionFilter&) = default;
  virtual ~MotionFilter() = default;

  // Pushes v; the first input, or one with reinitialise set, resets the
  // filter to v instead.
  virtual void addInput(const T& v, bool reinitialise) {
    if (initialised_ && !reinitialise)
      history_.push(v);
    else
      reset(v);
  }
  // Overwrites the newest sample; the first input, or one with reinitialise
  // set, resets the filter to v instead.
  virtual void replaceLatestInput(const T& v, bool reinitialise) {
    if (initialised_ && !reinitialise)
      history_.setNewest(v);
    else
      reset(v);
  }
  // Recomputes the output from the history and returns it.
  virtual T getOutput() {
    computeOutput();
    return output_;
  }
  // Adapts the filter to the arm's state (joint positions, payload, flange
  // wrench, two model parameters); only the twist filters use it.
  virtual void updateModel(const math::Q& q, const configuration::PayloadData& payload, const math::Vector6d& wrench,
                           const math::Vector2d& parameters) {
    (void)q;
    (void)payload;
    (void)wrench;
    (void)parameters;
  }
  // A characteristic time of the filter, seconds (each filter says which).
  virtual double getFilterTime() const = 0;
  virtual void computeOutput() = 0;
  // Fills the history with v, sets the output to v, marks the filter
  // initialised.
  virtual void reset(const T& v) {
    history_.fill(v);
    output_ = v;
    initialised_ = true;
  }

  double getCycleTime() const { return cycleTime_; }
  int32_t getCapacity() const { return capacity_; }
  bool isInitialised() const { return initialised_; }
  const CircularHistory<T>& getHistory() const { return history_; }
  // The stored output, without recomputing it.
  const T& getStoredOutput() const { return output_; }

 protected:
  double cycleTime_;
  int32_t capacity_;
  CircularHistory<T> history_;
  bool initialised_ = false;
  T output_;
};

}  // namespace common_filters::motion
