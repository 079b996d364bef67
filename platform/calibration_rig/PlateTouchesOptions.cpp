/*
 * Turns the command line into one options struct in a single pass from left to right. Each branch
 * accepts an option only when its values are present and in range, so a missing or bad value falls
 * through to the last branch, which clears ok and stops. Options read before the bad one stay in
 * the result, so callers must check ok first.
 */
#include "platform/calibration_rig/PlateTouchesOptions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace calibrationRig {

namespace {

// Rejects empty text, trailing characters as in "5x", and infinity, NaN or an overflow such as
// "1e999".
bool number(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

const char* fieldName(const char* text) {
  for (const char* name : {"theta", "a", "d", "alpha", "pitch"}) {
    if (std::strcmp(text, name) == 0) return name;
  }
  return nullptr;
}

}  // namespace

plateTouchesOptions parsePlateTouchesOptions(int argc, char** argv) {
  plateTouchesOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    double value = 0.0;
    if (option == "--per-plate" && i + 1 < argc && number(argv[i + 1], value) && value >= 1 && value <= 1000) {
      o.perPlate = static_cast<int>(value);
      ++i;
    } else if (option == "--noise" && i + 1 < argc && number(argv[i + 1], value) && value >= 0.0) {
      o.noise = value;
      ++i;
    } else if (option == "--seed" && i + 1 < argc && number(argv[i + 1], value) && value >= 0.0 &&
               value <= 4294967295.0) {
      o.seed = static_cast<unsigned>(value);
      ++i;
    } else if (option == "--deviation" && i + 3 < argc) {
      double joint = 0.0, delta = 0.0;
      const char* field = fieldName(argv[i + 2]);
      if (!number(argv[i + 1], joint) || joint < 0 || joint > 5 || field == nullptr || !number(argv[i + 3], delta)) {
        o.ok = false;
        return o;
      }
      o.deviations.push_back({static_cast<int>(joint), field, delta});
      // Skips the three values; the loop's own step then moves past the last one.
      i += 3;
    } else {
      o.ok = false;
      return o;
    }
  }
  return o;
}

}  // namespace calibrationRig
