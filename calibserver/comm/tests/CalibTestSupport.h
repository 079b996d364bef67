#pragma once
// Helpers of the calibration back end's tests: standard output captured
// while a test runs, and the calibration log restarted in the test's own
// variable-data folder.

#include <unistd.h>

#include <iostream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "testsupport/TestEnvironment.h"

namespace calibtest {

// Collects what is written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(previous_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() const { return buffer_.str(); }
  void clear() { buffer_.str(""); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// The log of this test: restarted in vktest::varDir(), so each test reads a
// file of its own.
inline std::string restartLog() {
  bool noHome = false;
  comm::calibrationFileHandler& log = comm::calibLog();  // created on first use
  ::unlink(comm::calibrationLogPath(noHome).c_str());
  log.restartForTest();
  return log.getPath();
}

inline std::string logText() { return vktest::readFile(comm::calibLog().getPath()); }

// The lines of the log without its opening lines, each without its time
// stamp ("HH:MM:SS:mmm " at the start of a piece is dropped wherever it
// occurs, so a line written as two stamped pieces reads as one text).
inline std::string withoutStamps(const std::string& text) {
  auto isStamp = [&](size_t at) {
    static const char shape[] = "00:00:00:000 ";
    if (at + sizeof shape - 1 > text.size()) return false;
    for (size_t i = 0; i + 1 < sizeof shape; ++i) {
      const char c = text[at + i];
      if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    return true;
  };
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (isStamp(at)) {
      at += 13;
    } else {
      out += text[at++];
    }
  }
  return out;
}

inline std::vector<std::string> logLines() {
  std::istringstream in(withoutStamps(logText()));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("-- File open ", 0) == 0) continue;  // with its date
    lines.push_back(line);
  }
  return lines;
}

inline size_t countLines(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : logLines()) n += line == text ? 1 : 0;
  return n;
}

inline bool hasLine(const std::string& text) { return countLines(text) > 0; }

}  // namespace calibtest
