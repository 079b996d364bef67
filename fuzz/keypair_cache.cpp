// The robot-place cache file keypairCache.dat on any text: the loader
// throws its own runtime_error or fills the store; a store it filled is
// written and read back to the same text (names survive their escapes).
//
// Promises: no read past a buffer, no error but the loader's, and the
// round trip of whatever the loader accepted.
// fuzz-deps: plate_correction

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "calibserver/plate_and_program_correction/RobotPlaceHandler.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    std::cout.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;
  if (size > 65536) return 0;
  robotPlaceHandler store("");
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    store.loadFrom(in);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("robotPlaceHandler:", 0) == 0);
    FUZZ_CHECK(store.placeCount() == 0);
    return 0;
  }
  std::ostringstream first;
  store.write(first);
  robotPlaceHandler again("");
  std::istringstream back(first.str());
  again.loadFrom(back);
  std::ostringstream second;
  again.write(second);
  FUZZ_CHECK(first.str() == second.str());
  FUZZ_CHECK(again.placeCount() == store.placeCount());
  return 0;
}
