// The reader of the automatic measurement's trajectory files: "p[" twelve
// numbers "]" pair records (robot 1's six joint angles, then robot 2's),
// "f[...]" records that are skipped, blanks between them.
#include <fstream>

#include "calibserver/dual_robot_sequence/CalibrationState.h"
#include "calibserver/dual_robot_sequence/SequenceLog.h"

namespace dualRobot {
namespace {

constexpr std::size_t kPairNumbers = 12;

// Skips to and past the first '[' and reads numbers separated by ','
// up to ']'. False when the record did not end with ']' right after a
// number: a failed number, the end of the stream, or another character
// (which stays in the stream for the scan to consume).
bool readRecord(std::istream& in, double (&numbers)[kPairNumbers], std::size_t& count) {
  count = 0;
  int c;
  while ((c = in.get()) != std::char_traits<char>::eof() && c != '[') {
  }
  if (c != '[') return false;
  while (true) {
    double value = 0.0;
    if (!(in >> value)) return false;
    if (count < kPairNumbers) numbers[count] = value;
    if (count <= kPairNumbers) ++count;  // 13 stands for "too many"
    const int next = in.peek();
    if (next == ',') {
      in.get();
      continue;
    }
    if (next == ']') {
      in.get();
      return true;
    }
    return false;
  }
}

}  // namespace

void readTrajectoryRecords(std::istream& in, std::vector<configurationPair>& list) {
  enum { none, pair, skipped } kind = none;
  while (true) {
    const int c = in.peek();
    if (!in.good() || c == std::char_traits<char>::eof()) break;
    if (c == ' ') {
      in.get();
      continue;
    }
    if (kind != none) {
      double numbers[kPairNumbers];
      std::size_t count = 0;
      const bool complete = readRecord(in, numbers, count);
      if (kind == pair && complete && count == kPairNumbers) {
        calibUtil::vector<double> q1(6), q2(6);
        for (uint32_t i = 0; i < 6; ++i) {
          q1.data[i] = numbers[i];
          q2.data[i] = numbers[i + 6];
        }
        list.emplace_back(q1, q2);
      }
      kind = none;
      continue;
    }
    kind = c == 'p' ? pair : c == 'f' ? skipped : none;
    in.get();
  }
}

bool loadTrajectoryFile(const std::string& path, std::vector<configurationPair>& list) {
  list.clear();
  std::ifstream in(path);
  logLine("Load joint configurations from ", path, "\n");
  if (!in.is_open()) {
    logLine("Unable to open file: ", path, "\n");
    return false;
  }
  readTrajectoryRecords(in, list);
  logLine("Load ", static_cast<unsigned long>(list.size()), " configuration pairs\n");
  return !list.empty();
}

}  // namespace dualRobot
