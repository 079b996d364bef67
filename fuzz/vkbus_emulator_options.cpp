// The bus emulator program's command line: any argument vector through
// parseOptions.
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: parseOptions returns; a run has a bus directory that one
// of the words named, a positive answer time-out and frame period within
// their limits, a rescan count within its limit, silent boards that are
// nodes 0-15, an energy eater type of 0 or 1 and six finite initial joint
// positions; an error names one of the words, and only help or an error
// comes without a directory.
// fuzz-deps: vkbus_emulator

#include <cmath>
#include <string>

#include "fuzz/ArgvWords.h"
#include "fuzz/FuzzSupport.h"
#include "platform/vkbus_emulator/EmulatorOptions.h"

namespace vkbus = platform::vkbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::ArgvWords words("vkbus-emulator", data, size);
  const vkbus::EmulatorCommandLine line = vkbus::parseOptions(words.argc(), words.argv());
  const vkbus::EmulatorOptions& o = line.options;
  switch (line.action) {
    case vkbus::EmulatorCommandLine::Action::Run:
      FUZZ_CHECK(line.error.empty());
      FUZZ_CHECK(!o.directory.empty() && words.isWord(o.directory));
      FUZZ_CHECK(o.answerTimeoutMs >= 1 && o.answerTimeoutMs <= 60000);
      FUZZ_CHECK(o.framePeriodUs >= 1 && o.framePeriodUs <= 1000000);
      FUZZ_CHECK(o.rescans >= 0 && o.rescans <= 1000);
      for (long node : o.silentBoards) FUZZ_CHECK(node >= 0 && node <= 15);
      FUZZ_CHECK(o.boardOptions.safety.energyEaterType <= 1);
      for (double angle : o.boardOptions.initialPositions) FUZZ_CHECK(std::isfinite(angle));
      break;
    case vkbus::EmulatorCommandLine::Action::Help:
      FUZZ_CHECK(words.isWord("--help") || words.isWord("-h"));
      break;
    case vkbus::EmulatorCommandLine::Action::Error:
      if (line.error.empty()) {
        FUZZ_CHECK(o.directory.empty());
      } else {
        const std::string prefix = "unknown or incomplete argument '";
        FUZZ_CHECK(line.error.rfind(prefix, 0) == 0 && line.error.back() == '\'');
        FUZZ_CHECK(words.isWord(line.error.substr(prefix.size(), line.error.size() - prefix.size() - 1)));
      }
      break;
  }
  return 0;
}
