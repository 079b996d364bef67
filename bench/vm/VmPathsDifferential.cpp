// The differential test of the script machine's two paths over more seeds
// than the test suite runs: random valid programs, each run through the
// scheduler's loop of common steps and one instruction at a time, must
// agree after every cycle on every stack and heap word, step count and time,
// and on the error and its position.
//
//   vm_paths_differential [first seed] [count]     (defaults 1000 and 5000)
//
// Prints each program that disagrees with its first difference, then one
// line "N passed, N failed"; exits 1 when any disagreed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/compiler/tests/ScriptProgramGenerator.h"

int main(int argc, char** argv) {
  utility::stopConsoleLogger();  // the joins of ended threads log warnings
  const unsigned long first = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000ul;
  const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000ul;
  unsigned long passed = 0;
  unsigned long failed = 0;
  for (unsigned long seed = first; seed < first + count; ++seed) {
    cgtest::ProgramGenerator generator(static_cast<std::uint32_t>(seed));
    const std::string text = generator.program();
    const cgtest::Comparison c = cgtest::compareRuns(text);
    if (!c.compiled) {
      std::printf("seed %lu does not compile: %s\n%s\n", seed, c.compileError.c_str(), text.c_str());
      ++failed;
    } else if (!c.difference.empty()) {
      std::printf("seed %lu disagrees: %s\n%s\n", seed, c.difference.c_str(), text.c_str());
      ++failed;
    } else {
      ++passed;
    }
  }
  std::printf("%lu passed, %lu failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
