#pragma once
// safety::ComplianceSettings: the robot-type parameters of the compliance
// checks, copied by the compliance checker and handed to the trajectory
// limiter, the protective-stop preventer and the torque and power search.
// A plain record; only the fields the safety checks read are held.

#include <cstdint>
#include <optional>

namespace safety {

struct ComplianceSettings {
  // Factor of the headroom in the 1 % torque band and its enable flag.
  double torqueBandFactor = 0.0;
  bool torqueBandCheck = false;
  // Speed-reduction curve type of the torque-overload candidates.
  int32_t curveType = 0;
  // Every increase of the scale is smoothed.
  bool alwaysSmooth = false;
  // Speed derating of the torque band.
  bool torqueDerating = false;
  // 1: joint speed limits near the base; 2 and 3: joint speed limits by
  // force; other values: the plain joint speed limits.
  int32_t speedTableMode = 0;
  // End of the force ramp and its floor of the force speed factor.
  std::optional<double> forceRampEnd;
  std::optional<double> forceFloor;
  // Look-ahead extension of the protective-stop preventer, milliseconds.
  double lookAheadExtensionMs = 0.0;
  // Cruising allowance of the preventer (cycles at time scale 1).
  uint8_t cruiseLimit = 0;
};

}  // namespace safety
