#pragma once
// The command line of the plate-touches test tool:
//
//   plate-touches [--per-plate N] [--noise SIGMA] [--seed N] [--deviation JOINT FIELD DELTA]...
//
// N is a whole count of 1-1000 touches a plate, SIGMA a finite noise of at
// least 0, the seed a finite number of at least 0 (it is truncated to an
// unsigned), JOINT 0-5, FIELD "theta", "a", "d", "alpha" or "pitch" and
// DELTA a finite number. Anything else makes the line bad.

#include <vector>

#include "platform/calibration_rig/PlateProbe.h"

namespace calibrationRig {

struct plateTouchesOptions {
  bool ok = true;
  int perPlate = 30;
  double noise = 0.0;
  unsigned seed = 7;
  // Each name is one of the five field names as a literal: it outlives argv.
  std::vector<dhDeviation> deviations;
};

plateTouchesOptions parsePlateTouchesOptions(int argc, char** argv);

}  // namespace calibrationRig
