#pragma once
// safety::complianceParametersFor: the six sub-records the compliance checker
// is built from, for the robot type of a parameter set.
//
// The robot-type parameter set that "vkcontrol.conf" selects carries the
// dynamics record (the wrist inertia floor), which is taken from it. The
// safety configuration's limit set in force carries the force and power
// limits, which the checks read every cycle: the force limitation turns the
// force, elbow force and power limits into joint torque limits, and the
// trajectory limiter's power search takes the set's power limit where it
// is stricter than the power model's own. Nothing configured holds the
// other records; they are the checker's own values, the same for every
// robot type, and each is no looser than the safety set-up it runs with:
//   load parameter sets  both with dynamic torque margins of the whole joint
//                        torque limit (the torque band is the joints' own
//                        limits around the present torques) and no load
//                        ellipsoid (valid clear: the default tables), no
//                        torque models: the joints' configured torque
//                        limits bound every load;
//   force limitation     no lever floor and the wrist joints' own window
//                        minima (all values 0): the configured force limits
//                        alone decide the joint torque limits;
//   guard torques        no guard terms (all gains 0): nothing is added to
//                        the torque limits;
//   power model          algorithm 1 with a 0.1 ohm supply path and a
//                        1000 W ceiling; the limit set's power limit (300 W
//                        in normal mode in the sample configuration) is the
//                        one in force below it;
//   compliance settings  the linear speed-reduction curve (type 2: the
//                        scale falls in proportion to a stop's torque
//                        overload), the plain joint speed table and none of
//                        the optional bands, smoothing or prevention
//                        allowances.
// A checker built with empty records instead has no power limit that any
// scale meets and zero torque margins, so every search would pin the scale
// and the torque, wrench and load limits would never apply.

#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace safety {

// The power model of the checks: P = max(0, sum qd_i (tau_i + c_i qd_i)),
// I = (46 + P) / 48, power = P + I^2 k + 46, against limit - offset.
inline constexpr PowerModelParameters kRobotPowerModel{0.1, 1000.0, 0.0, 1};

ComplianceParameters complianceParametersFor(const configuration::ParametersConfig& parameters);

}  // namespace safety
