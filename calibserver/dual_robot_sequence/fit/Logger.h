#pragma once
// The logger every fit reports to: one virtual write of a whole text stream.
// Each value shifted into a logger is formatted into a fresh text stream in
// the stream's default format (six significant digits for doubles) and that
// stream is written; the shifts chain. Implementations decide where the text
// goes (the calibration log file, the front end).

#include <sstream>
#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"

namespace calibUtil {

class logger {
 public:
  virtual ~logger() = default;
  // Writes the stream's whole text.
  virtual void write(std::stringstream& text) = 0;

  // A null text leaves the stream empty and marked failed.
  logger& operator<<(const char* text) {
    std::stringstream s;
    if (text != nullptr) {
      s << text;
    } else {
      s.setstate(std::ios::failbit);
    }
    write(s);
    return *this;
  }
  logger& operator<<(const std::string& text) { return put(text); }
  logger& operator<<(char c) { return put(c); }
  logger& operator<<(bool value) { return put(value); }
  logger& operator<<(int value) { return put(value); }
  logger& operator<<(unsigned value) { return put(value); }
  logger& operator<<(long value) { return put(value); }
  logger& operator<<(unsigned long value) { return put(value); }
  logger& operator<<(long long value) { return put(value); }
  logger& operator<<(unsigned long long value) { return put(value); }
  logger& operator<<(double value) { return put(value); }
  // "[" the elements separated by "," "]".
  logger& operator<<(const vector<double>& values) {
    std::stringstream s;
    print(s, values);
    write(s);
    return *this;
  }

 private:
  template <class T>
  logger& put(const T& value) {
    std::stringstream s;
    s << value;
    write(s);
    return *this;
  }
};

}  // namespace calibUtil
