// The console daemon's control cycle and its status screen:
//   BM_LoggerCycle       the body of one cycle of the Logger over the arm
//                        seam's fakes, with the blocking read taken out:
//                        mailbox drain, both steps of the power state
//                        machine, snapshot publish, the six joint views'
//                        updateControl, the status message, send; p50, p99
//                        and max per cycle in microseconds
//   BM_StatusScreenFrame one frame of the status screen: render into a
//                        200 x 60 off-screen grid and find the cells that
//                        changed since the last frame; p50, p99 and max
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "armconsole/Logger.h"
#include "armconsole/tests/QuietArm.h"
#include "armconsole/tui/Screen.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

void report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = us.empty() ? 0.0 : *std::max_element(us.begin(), us.end());
}

// A Logger over quiet fakes: log files in a fresh folder, the console
// headless, the control socket on a free loopback port (never started).
struct Rig {
  Rig() {
    char pattern[] = "/tmp/armconsole-bench-XXXXXX";
    folder = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    options.controlPort = 0;
    options.controlAddress = INADDR_LOOPBACK;
    options.logFolder = folder;
    options.terminalInput = options.terminalOutput = devNull;
    options.addressInterface = "vk-none0";
    options.bootReport = [] { return std::string("------------ Bootstatus ------------\r\n"); };
    quiet.fake.robotMode.mode = 7;
    quiet.fake.joints.modes = {253, 253, 253, 253, 253, 253};
    logger = std::make_unique<logger::Logger>(quiet.devices(), joints, options);
  }
  ~Rig() {
    logger.reset();
    ::close(devNull);
    std::string cmd = "rm -rf '" + folder + "'";
    if (folder.rfind("/tmp/armconsole-bench-", 0) == 0) (void)std::system(cmd.c_str());
  }
  std::string folder;
  int devNull = -1;
  logger::test::QuietArm quiet;
  cfgtest::FakeJointConf joints;
  logger::LoggerOptions options;
  std::unique_ptr<logger::Logger> logger;
};

void BM_LoggerCycle(benchmark::State& state) {
  Rig rig;
  rig.logger->jointView(0).setTargetSpeed(0.2);
  rig.logger->jointView(3).setTargetPosition(1.0f);
  std::vector<double> us;
  us.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = Clock::now();
    rig.logger->cycle();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report(state, us);
}
BENCHMARK(BM_LoggerCycle)->MinTime(1.0);

void BM_StatusScreenFrame(benchmark::State& state) {
  Rig rig;
  tui::VirtualScreen previous(200, 60), current(200, 60);
  std::vector<double> us;
  long changed = 0;
  int frame = 0;
  for (auto _ : state) {
    // A changing arm: the joint angles move every frame.
    for (int j = 0; j < 6; ++j) rig.quiet.fake.setMeasured(j, 0.001 * (frame % 1000) + j, 0, 0.1);
    rig.logger->arm().publishSnapshot();
    ++frame;
    const auto start = Clock::now();
    current.clear();
    tui::render(current, rig.logger->statusScreen().render(current));
    tui::forEachChangedCell(previous, current, [&](int, int, const tui::Cell&) { ++changed; });
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    std::swap(previous, current);
  }
  state.counters["changed_cells_per_frame"] = frame > 0 ? static_cast<double>(changed) / frame : 0.0;
  report(state, us);
}
BENCHMARK(BM_StatusScreenFrame)->MinTime(1.0);

}  // namespace
