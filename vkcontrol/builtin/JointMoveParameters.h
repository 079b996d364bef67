#pragma once
// The robot type's joint-move parameters: per joint the divisor of the
// joint's torque limit that gives the torque-based jerk bound, and the floor
// of the jerk ratio. A jerk-limited move ramps its acceleration in
// max(floor, |torque| / (torque_max / divisor), |acceleration| / (a_max /
// 0.05)) seconds, so the divisor is the ramp time at the full torque limit,
// as 0.05 s is at the full acceleration limit. A parameter set without the
// record (none of the built-in robot types has one) gives the defaults:
// 0.05 s at the full torque limit, and never shorter than 0.01 s.

#include <optional>

#include "math/FixedVector.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace builtin {

struct JointMoveParameters {
  math::Vector6d torqueDivisors{0.05, 0.05, 0.05, 0.05, 0.05, 0.05};
  double floor = 0.01;

  // The parameter set's record, or the defaults without one.
  static JointMoveParameters of(const std::optional<configuration::JointMotionParameters>& record) {
    JointMoveParameters p;
    if (!record.has_value()) return p;
    for (unsigned j = 0; j < 6; ++j) p.torqueDivisors[j] = record->torqueDivisors[j];
    p.floor = record->floor;
    return p;
  }
};

}  // namespace builtin
