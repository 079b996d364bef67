#pragma once
// The controller stand-in program's command line, parsed into one record.
// The parser neither prints nor ends the process; the program prints the
// usage or the errors and chooses the exit status.

#include <cstddef>
#include <string>
#include <vector>

namespace controllerSim {

struct simOptions {
  double rate = 10.0;            // Hz, finite (start() takes a value <= 0 as 10)
  double timeScale = 1.0;        // finite (start() takes a value <= 0 as 1)
  int port = 30002;              // 1..65535
  std::string controlPath;
  std::string trajectoryFolder;  // empty: no trajectory files
  size_t trajectoryCount = 0;
  double perturbSigma = 0.0;     // finite; <= 0: no perturbation
  unsigned perturbSeed = 0;
  double offsetSigma = 0.0;      // finite; <= 0: no offsets
  unsigned offsetSeed = 0;
  double noiseSigma = 0.0;       // finite; <= 0: no noise
  unsigned noiseSeed = 0;
  double spread = 0.35;          // rad, in (0, 1]
  std::vector<std::string> addresses;  // at least one in a run
};

struct simCommandLine {
  enum class action { run, help, usage };
  action what = action::usage;
  simOptions options;
  // One line per unknown option, option without its values or value out of
  // its range, without the program's name; may be empty with usage (no
  // address, for one). With help: the lines of the arguments before it.
  std::vector<std::string> errors;
};

// Parses argv[1..argc-1]. Words that do not start with '-' are addresses.
// "--help" or "-h" ends the scan with help.
simCommandLine parseOptions(int argc, const char* const* argv);

}  // namespace controllerSim
