#include "driverH5/dev/simulated/SimulatedArmState.h"

namespace simulation_dev {

math::Q initialJointPositions() {
  math::Q q;
  const std::array<double, 6> angles{4.682485307179586, 4.556085307179586, 4.080185307179587,
                                     5.475185307179586, 1.5951,            6.2521853071795865};
  const std::array<int32_t, 6> revolutions{-1, -1, -1, -1, 0, -1};
  for (unsigned j = 0; j < 6; ++j) q.setJoint(j, angles[j], revolutions[j]);
  return q;
}

math::Vector6d simulatedJointTemperatures() { return math::Vector6d(25.5, 25.0, 24.5, 24.0, 23.5, 23.0); }

}  // namespace simulation_dev
