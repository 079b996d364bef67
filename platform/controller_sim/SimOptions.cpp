#include "platform/controller_sim/SimOptions.h"

#include <cmath>
#include <cstdlib>

namespace controllerSim {

namespace {

// The numbers are read as strtod and strtoul read them (a text that is no
// number is 0, trailing text is ignored), as the program always has.
double number(const char* text) { return std::strtod(text, nullptr); }
unsigned seed(const char* text) { return static_cast<unsigned>(std::strtoul(text, nullptr, 10)); }

}  // namespace

simCommandLine parseOptions(int argc, const char* const* argv) {
  simCommandLine result;
  simOptions& o = result.options;
  bool badValue = false;
  auto bad = [&](const std::string& option, const char* value) {
    result.errors.push_back("bad value for " + option + ": " + value);
    badValue = true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--rate" || a == "--time-scale" || a == "--port" || a == "--spread") && i + 1 < argc) {
      const char* text = argv[++i];
      const double v = number(text);
      if (a == "--port") {
        // Converted only within the port range, so that no value is out of
        // an int's range; anything else is refused below.
        o.port = v >= 1.0 && v < 65536.0 ? static_cast<int>(v) : 0;
      } else if (!std::isfinite(v)) {
        bad(a, text);
      } else if (a == "--rate") {
        o.rate = v;
      } else if (a == "--spread") {
        o.spread = v;
      } else {
        o.timeScale = v;
      }
    } else if (a == "--control" && i + 1 < argc) {
      o.controlPath = argv[++i];
    } else if ((a == "--perturb" || a == "--offsets" || a == "--noise") && i + 2 < argc) {
      const char* text = argv[++i];
      const double sigma = number(text);
      const unsigned s = seed(argv[++i]);
      if (!std::isfinite(sigma)) {
        bad(a, text);
        continue;
      }
      (a == "--perturb" ? o.perturbSigma : a == "--offsets" ? o.offsetSigma : o.noiseSigma) = sigma;
      (a == "--perturb" ? o.perturbSeed : a == "--offsets" ? o.offsetSeed : o.noiseSeed) = s;
    } else if (a == "--trajectories" && i + 2 < argc) {
      o.trajectoryFolder = argv[++i];
      o.trajectoryCount = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--help" || a == "-h") {
      result.what = simCommandLine::action::help;
      return result;
    } else if (!a.empty() && a[0] == '-') {
      // An unknown option, or a known one without its values: never taken
      // for an address.
      result.errors.push_back("unknown option or missing value: " + a);
    } else {
      o.addresses.push_back(a);
    }
  }
  const bool usable = result.errors.empty() && !badValue && !o.addresses.empty() && o.port >= 1 &&
                      o.port <= 65535 && o.spread > 0.0 && o.spread <= 1.0;
  result.what = usable ? simCommandLine::action::run : simCommandLine::action::usage;
  return result;
}

}  // namespace controllerSim
