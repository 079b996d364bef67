#pragma once
// Reads what the calibration log received during a test: the log is pointed
// at the test's own variable-data folder, and the text written after that is
// returned with every "HH:MM:SS:mmm " time prefix stripped.

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "calibserver/comm/CalibrationFileHandler.h"

namespace calibtest {

class CalibLogReader {
 public:
  CalibLogReader() {
    comm::calibLog().restartForTest();
    start_ = raw().size();
  }

  // The file text written since construction, prefixes included.
  std::string rawSince() const { return raw().substr(start_); }
  // The same with every time prefix removed.
  std::string text() const {
    int count = 0;
    return strip(rawSince(), count);
  }
  // The number of entries (time prefixes) written since construction.
  int entries() const {
    int count = 0;
    strip(rawSince(), count);
    return count;
  }

 private:
  // "HH:MM:SS:mmm " at position i.
  static bool prefixAt(const std::string& s, std::size_t i) {
    static const char shape[] = "dd:dd:dd:ddd ";
    if (i + sizeof shape - 1 > s.size()) return false;
    for (std::size_t k = 0; k + 1 < sizeof shape; ++k) {
      const char c = s[i + k];
      if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[k]) return false;
    }
    return true;
  }
  static std::string strip(const std::string& s, int& count) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      if (prefixAt(s, i)) {
        ++count;
        i += 13;
      } else {
        out += s[i++];
      }
    }
    return out;
  }
  static std::string raw() {
    std::ifstream in(comm::calibLog().getPath());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::size_t start_ = 0;
};

// A count of non-overlapping occurrences of needle in text.
inline int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

}  // namespace calibtest
