// plate-touches: the plate probe's touches as text, for the whole-program
// plate tests (a Python front end sends them to calibserver).
//
//   plate-touches [--per-plate N] [--noise SIGMA] [--seed N] [--deviation JOINT FIELD DELTA]...
//
// --deviation adds a deviation of the probe's true arm (FIELD "theta", "a",
// "d", "alpha" or "pitch") to those every probe has. Prints one line
// "tcp X Y Z" (the true tool point on the flange), then one line per touch:
// "touch PLATE ID Q0..Q5 RX RY RZ WX WY WZ" with the reported joint values,
// the point in the plate's frame and the point in the arm's base, each with
// 17 significant digits.

#include <cstdio>

#include "platform/calibration_rig/PlateProbe.h"
#include "platform/calibration_rig/PlateTouchesOptions.h"

int main(int argc, char** argv) {
  const calibrationRig::plateTouchesOptions o = calibrationRig::parsePlateTouchesOptions(argc, argv);
  if (!o.ok) {
    std::fprintf(stderr,
                 "usage: plate-touches [--per-plate N] [--noise SIGMA] [--seed N] [--deviation JOINT FIELD DELTA]...\n");
    return 2;
  }
  calibrationRig::plateProbe probe(o.noise, o.seed, o.deviations);
  std::printf("tcp %.17g %.17g %.17g\n", probe.tcp[0], probe.tcp[1], probe.tcp[2]);
  for (const calibrationRig::plateTouch& t : probe.touches(o.perPlate)) {
    std::printf("touch %d %d", t.plate, t.id);
    for (double q : t.q) std::printf(" %.17g", q);
    for (double r : t.relative) std::printf(" %.17g", r);
    for (int k = 0; k < 3; ++k) std::printf(" %.17g", t.world[k]);
    std::printf("\n");
  }
  return 0;
}
