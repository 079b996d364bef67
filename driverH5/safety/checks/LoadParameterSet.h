#pragma once
// safety::LoadParameterSet: one of the robot type's two load parameter sets
// between which the checks choose by the motion kind. A plain record copied
// whole. The load values bound the flange wrench by a force ellipsoid (the
// three force values divided by the divisor are its semi-axes) and a moment
// ellipsoid (the three torque values likewise); see LoadParameterTables.h.
// The torque models that follow the valid flag belong to the torque-overload
// checks and are added there.

#include <array>

namespace safety {

struct LoadParameterSet {
  // Dynamic torque margins per joint, as fractions of the torque limits.
  std::array<double, 6> margins{};
  // Three force values (N), then three torque values (Nm).
  std::array<double, 6> loadValues{};
  double divisor = 1.0;
  // A set whose flag is clear gives the default tables and no load source.
  bool valid = false;
};

}  // namespace safety
