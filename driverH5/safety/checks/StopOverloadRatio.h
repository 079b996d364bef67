#pragma once
// safety::IStopOverloadRatio: the joint overload of a stop of the given
// duration from the given positions and speeds. The torque-overload
// calculator answers it; the position-limit checker only asks.

#include "math/FixedVector.h"
#include "math/Q.h"

namespace safety {

class IStopOverloadRatio {
 public:
  virtual ~IStopOverloadRatio() = default;
  virtual double stopOverloadRatio(const math::Q& q, const math::Vector6d& qd, double stopTime) = 0;
};

}  // namespace safety
