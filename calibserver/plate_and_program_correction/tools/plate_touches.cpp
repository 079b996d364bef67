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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/calibration_rig/PlateProbe.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: plate-touches [--per-plate N] [--noise SIGMA] [--seed N] [--deviation JOINT FIELD DELTA]...\n");
  return 2;
}

bool number(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  int perPlate = 30;
  double noise = 0.0, seed = 7.0;
  std::vector<calibrationRig::dhDeviation> extra;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    double value = 0.0;
    if (option == "--per-plate" && i + 1 < argc && number(argv[i + 1], value) && value >= 1 && value <= 1000) {
      perPlate = static_cast<int>(value);
      ++i;
    } else if (option == "--noise" && i + 1 < argc && number(argv[i + 1], noise) && noise >= 0.0) {
      ++i;
    } else if (option == "--seed" && i + 1 < argc && number(argv[i + 1], seed) && seed >= 0.0) {
      ++i;
    } else if (option == "--deviation" && i + 3 < argc) {
      double joint = 0.0, delta = 0.0;
      const char* field = argv[i + 2];
      const bool known = std::strcmp(field, "theta") == 0 || std::strcmp(field, "a") == 0 ||
                         std::strcmp(field, "d") == 0 || std::strcmp(field, "alpha") == 0 ||
                         std::strcmp(field, "pitch") == 0;
      if (!number(argv[i + 1], joint) || joint < 0 || joint > 5 || !known || !number(argv[i + 3], delta)) {
        return usage();
      }
      extra.push_back({static_cast<int>(joint), field, delta});
      i += 3;
    } else {
      return usage();
    }
  }
  calibrationRig::plateProbe probe(noise, static_cast<unsigned>(seed), extra);
  std::printf("tcp %.17g %.17g %.17g\n", probe.tcp[0], probe.tcp[1], probe.tcp[2]);
  for (const calibrationRig::plateTouch& t : probe.touches(perPlate)) {
    std::printf("touch %d %d", t.plate, t.id);
    for (double q : t.q) std::printf(" %.17g", q);
    for (double r : t.relative) std::printf(" %.17g", r);
    for (int k = 0; k < 3; ++k) std::printf(" %.17g", t.world[k]);
    std::printf("\n");
  }
  return 0;
}
