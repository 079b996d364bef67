#pragma once
// For benchmarks of the calibration code, whose log ("calibration.log")
// echoes every value on standard output: the log goes to a private folder
// (VKCONTROL_VARDIR, made before main and removed at exit), so a benchmark
// never writes the user's own log, and QuietOutput silences std::cout while
// it lives, so the console shows the figures only. The console reporter
// prints through stdio, which QuietOutput leaves alone.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace vkbench {

inline const bool privateCalibrationLogFolder = [] {
  char pattern[] = "/tmp/vkbench-calibration.XXXXXX";
  const char* made = ::mkdtemp(pattern);
  static std::string folder = made != nullptr ? made : "/tmp";
  ::setenv("VKCONTROL_VARDIR", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    if (folder != "/tmp") std::filesystem::remove_all(folder, ignored);
  });
  return true;
}();

struct QuietOutput {
  QuietOutput() : previous(std::cout.rdbuf(nullptr)) {}
  ~QuietOutput() {
    std::cout.rdbuf(previous);
    std::cout.clear();
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;
  std::streambuf* previous;
};

}  // namespace vkbench
