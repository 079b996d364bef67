// The reader of the automatic measurement's trajectory files (a file of the
// configuration folder: "p[" twelve numbers "]" pair records and "f[...]"
// records, blanks between them).
//
// Input: the file's bytes.
//
// Promises: the scan ends (every character is consumed at most once); every
// pair holds six finite-or-not numbers per robot taken from the input; no
// more pairs than '[' characters; the stream is read through only once.
// fuzz-deps: dual_robot_sequence

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/CalibrationState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<dualRobot::configurationPair> list;
  dualRobot::readTrajectoryRecords(in, list);
  size_t brackets = 0;
  for (char c : text) brackets += c == '[' ? 1 : 0;
  if (list.size() > brackets) std::abort();
  for (const auto& pair : list) {
    if (pair.first.size != 6 || pair.second.size != 6) std::abort();
  }
  return 0;
}
