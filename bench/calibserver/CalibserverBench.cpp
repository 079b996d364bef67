// The calibration back end's two steady costs: a value written to the
// calibration log (file and echo), against the bare open-append-close of the
// same value that every log value includes; and the robot-state reader on a
// controller's 10 Hz package, as time per package and as its share of the
// 100 ms between two packages.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "calibserver/client/ControllerConnection.h"
#include "calibserver/comm/CalibrationFileHandler.h"

namespace {

// A private folder for the log, removed at exit; the echo goes nowhere.
const std::string& benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/calibbench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string f = made != nullptr ? made : "/tmp";
    ::setenv("VKCONTROL_VARDIR", f.c_str(), 1);
    static std::string toRemove = f;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(toRemove, ignored);
    });
    return f;
  }();
  return folder;
}

void BM_CalibrationLogValue(benchmark::State& state) {
  (void)benchFolder();
  std::streambuf* previous = std::cout.rdbuf(nullptr);
  comm::calibrationFileHandler& log = comm::calibLog();
  const std::string reference = benchFolder() + "/reference.log";
  vkbench::ratioRun(
      state, [&](int i) { log << 0.1 * i; },
      [&](int i) {
        std::ofstream file(reference, std::ios::out | std::ios::app);
        file.precision(20);
        file << 0.1 * i;
      },
      64, "openAppendCloseNs");
  std::cout.rdbuf(previous);
  state.counters["valuesPerSecond"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 64, benchmark::Counter::kIsRate);
  std::filesystem::remove(log.getPath());
  std::filesystem::remove(reference);
}
BENCHMARK(BM_CalibrationLogValue)->Unit(benchmark::kMicrosecond);

// The package a generation-3 controller sends ten times a second: robot
// mode, joints, tool, board and kind 4 (no kinematics or configuration
// information, which come on connect and on changes).
std::vector<uint8_t> tenHertzPackage() {
  std::vector<uint8_t> body;
  auto u8 = [&](uint8_t v) { body.push_back(v); };
  auto u32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(v >> s));
  };
  auto u64 = [&](uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(v >> s));
  };
  auto f64 = [&](double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    u64(u);
  };
  auto f32 = [&](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    u32(u);
  };
  auto sub = [&](uint8_t kind, uint32_t length, auto fields) {
    u32(length);
    u8(kind);
    fields();
  };
  sub(0, 47, [&] {
    u64(123456);
    for (int i = 0; i < 9; ++i) u8(0);
    f64(1.0);
    f64(1.0);
    f64(0.0);
    u8(0);
  });
  sub(1, 251, [&] {
    for (int j = 0; j < 6; ++j) {
      f64(0.1 * j);
      f64(0.0);
      f64(0.0);
      for (int f = 0; f < 4; ++f) f32(0.5f);
      u8(253);
    }
  });
  sub(2, 37, [&] {
    u8(0);
    u8(0);
    f64(0.0);
    f64(0.0);
    f32(24.0f);
    u8(0);
    f32(0.0f);
    f32(0.0f);
    u8(0);
  });
  sub(3, 75, [&] {
    u32(0);
    u32(0);
    u8(0);
    u8(0);
    f64(0.0);
    f64(0.0);
    u8(0);
    u8(0);
    f64(0.0);
    f64(0.0);
    for (int f = 0; f < 4; ++f) f32(0.0f);
    u8(0);
    u8(0);
    u8(0);
    u32(0);
    u8(0);
    u8(0);
    u8(1);
  });
  sub(4, 53, [&] {
    for (int i = 0; i < 6; ++i) f64(0.0);
  });
  std::vector<uint8_t> package;
  const auto length = static_cast<uint32_t>(body.size() + 5);
  for (int s = 24; s >= 0; s -= 8) package.push_back(static_cast<uint8_t>(length >> s));
  package.push_back(16);
  package.insert(package.end(), body.begin(), body.end());
  return package;
}

void BM_RobotStatePackage(benchmark::State& state) {
  (void)benchFolder();
  std::streambuf* previous = std::cout.rdbuf(nullptr);
  client::controllerConnection connection("");
  // Makes the connection generation 3 first (logs its configuration line).
  std::vector<uint8_t> configuration = {0, 0, 1, 0xC2, 16, 0, 0, 1, 0xBD, 6};
  configuration.resize(5 + 445 - 16, 0);
  for (uint8_t b : {0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2}) configuration.push_back(b);
  (void)connection.processStreamForTest(configuration.data(), configuration.size());
  const std::vector<uint8_t> package = tenHertzPackage();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(connection.processStreamForTest(package.data(), package.size()));
  }
  const double perPackage =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  std::cout.rdbuf(previous);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
  // Time per package over the 100 ms between two packages.
  state.counters["periodShare"] = perPackage / 0.1;
  state.counters["perPackageUs"] = perPackage * 1e6;
  if (connection.getControllerGeneration() != 3) state.SkipWithError("the configuration package was not read");
}
BENCHMARK(BM_RobotStatePackage)->Unit(benchmark::kMicrosecond);

}  // namespace
