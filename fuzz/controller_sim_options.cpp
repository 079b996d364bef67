// The controller stand-in program's command line: any argument vector
// through parseOptions.
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: parseOptions returns; a run has no error, at least one
// address, each a word that does not start with '-', a port in 1-65535, a
// spread in (0, 1] and finite rate, time scale and standard deviations;
// help comes only from "--help" or "-h"; every error line is one of the two
// kinds and names a word.
// fuzz-deps: controller_sim utility

#include <cmath>
#include <string>

#include "fuzz/ArgvWords.h"
#include "fuzz/FuzzSupport.h"
#include "platform/controller_sim/SimOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::ArgvWords words("controller-sim", data, size);
  const controllerSim::simCommandLine line = controllerSim::parseOptions(words.argc(), words.argv());
  const controllerSim::simOptions& o = line.options;
  for (const std::string& error : line.errors) {
    const std::string unknown = "unknown option or missing value: ";
    const std::string badValue = "bad value for ";
    if (error.rfind(unknown, 0) == 0) {
      FUZZ_CHECK(words.isWord(error.substr(unknown.size())));
    } else {
      FUZZ_CHECK(error.rfind(badValue, 0) == 0);
      const size_t colon = error.find(": ", badValue.size());
      FUZZ_CHECK(colon != std::string::npos && words.isWord(error.substr(badValue.size(), colon - badValue.size())));
    }
  }
  switch (line.what) {
    case controllerSim::simCommandLine::action::run:
      FUZZ_CHECK(line.errors.empty());
      FUZZ_CHECK(!o.addresses.empty());
      for (const std::string& address : o.addresses) FUZZ_CHECK(words.isWord(address) && (address.empty() || address[0] != '-'));
      FUZZ_CHECK(o.port >= 1 && o.port <= 65535);
      FUZZ_CHECK(o.spread > 0.0 && o.spread <= 1.0);
      FUZZ_CHECK(std::isfinite(o.rate) && std::isfinite(o.timeScale));
      FUZZ_CHECK(std::isfinite(o.perturbSigma) && std::isfinite(o.offsetSigma) && std::isfinite(o.noiseSigma));
      FUZZ_CHECK(o.trajectoryFolder.empty() || words.isWord(o.trajectoryFolder));
      break;
    case controllerSim::simCommandLine::action::help:
      FUZZ_CHECK(words.isWord("--help") || words.isWord("-h"));
      break;
    case controllerSim::simCommandLine::action::usage:
      break;
  }
  return 0;
}
