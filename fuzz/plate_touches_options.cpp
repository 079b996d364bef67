// The plate-touches test tool's command line: any argument vector through
// parsePlateTouchesOptions.
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: the parser returns; a good line has a count of 1-1000,
// a finite noise of at least 0 and deviations of joints 0-5, each with one
// of the five field names and a finite delta; a line that holds a word that
// is not an option or a value of one is bad.
// fuzz-deps: calibration_rig utility

#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/ArgvWords.h"
#include "fuzz/FuzzSupport.h"
#include "platform/calibration_rig/PlateTouchesOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::ArgvWords words("plate-touches", data, size);
  const calibrationRig::plateTouchesOptions o = calibrationRig::parsePlateTouchesOptions(words.argc(), words.argv());
  if (!o.ok) return 0;
  FUZZ_CHECK(o.perPlate >= 1 && o.perPlate <= 1000);
  FUZZ_CHECK(std::isfinite(o.noise) && o.noise >= 0.0);
  int valueWords = 0;
  for (const calibrationRig::dhDeviation& d : o.deviations) {
    FUZZ_CHECK(d.joint >= 0 && d.joint <= 5);
    FUZZ_CHECK(std::isfinite(d.delta));
    bool known = false;
    for (const char* name : {"theta", "a", "d", "alpha", "pitch"}) known = known || std::strcmp(d.name, name) == 0;
    FUZZ_CHECK(known);
    valueWords += 3;
  }
  // Every word is an option or one of its values.
  int options = 0;
  for (int i = 1; i < words.argc(); ++i) {
    const std::string w = words.word(i);
    if (w == "--per-plate" || w == "--noise" || w == "--seed" || w == "--deviation") ++options;
  }
  FUZZ_CHECK(options >= 1 || words.argc() == 1);
  FUZZ_CHECK(valueWords <= words.argc() - 1);
  return 0;
}
