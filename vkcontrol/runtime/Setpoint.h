#pragma once
// runtime::Setpoint: the joint setpoint of one control cycle, the record that
// moves between the motion producers, the computed target, the runtime
// machine and the robot device. A plain record, copied by value.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"

namespace runtime {

struct Setpoint {
  // The six commanded joint positions (angle and revolution count per joint).
  math::Q positions;
  // Commanded joint speeds, rad/s.
  math::Vector6d speeds;
  // Commanded joint accelerations, rad/s^2.
  math::Vector6d accelerations;
  // Phase index of the producing motion; -1 when unset.
  int32_t index = -1;
  // Set only by the computed target's marked update; the device reads it as
  // its new-target flag.
  bool marked = false;
  // The code path that produced the setpoint, with three numbers that travel
  // with it.
  int32_t targetCode = 0;
  std::array<int32_t, 3> originDetail{};
  // The producer has filled the record; an unmodified record is refused.
  bool modified = false;
};

}  // namespace runtime
