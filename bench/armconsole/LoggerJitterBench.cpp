// The console daemon's control cycle against the bus emulator's 2 ms
// hand-off: the Logger on the real driver stack (the sample configuration),
// the emulator with the arm's board models in the same process, either in
// lockstep (a pacing thread sends a frame every millisecond and waits for
// the link's answer) or free-running (the emulator's own 1 ms cycle).
//   BM_CycleJitter/0  lockstep     /1  free-running
// Counters: the period between the starts of successive cycles (p50, p99,
// max, in microseconds) and its deviation from 2000 us (p99, max).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/Logger.h"
#include "platform/vkbus_emulator/BoardModels.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes the samples by value so that sorting leaves the caller's series in time order. The index
// is p times the count, cut to a whole number: 1500 samples with p = 0.5 give index 750. The min
// keeps p = 1.0 on the last element, and an empty series gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each run builds its own configuration tree, emulator and logger, lets them settle and then times
// cycle() alone. Objects are nested so that they go in reverse order: logger, terminal descriptor,
// emulator, and the folder last.
void BM_CycleJitter(benchmark::State& state) {
  const bool freeRunning = state.range(0) != 0;
  char pattern[] = "/tmp/armconsole-jitter-XXXXXX";
  // mkdtemp writes the real name over the X's, so the pattern has to be a writable array.
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path work = pattern;
  for (const char* sub : {"conf", "vk", "var", "home", "bin/firmware"}) fs::create_directories(work / sub);
  // Working on copies keeps the edit of vkcontrol.conf below away from the sample itself.
  for (const auto& entry : fs::directory_iterator(SAMPLE_CONFIG_DIR))
    fs::copy_file(entry.path(), work / "conf" / entry.path().filename(), fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(SAMPLE_CONFIG_DIR) / "safety.conf", work / "vk" / "safety.conf",
                fs::copy_options::overwrite_existing);
  // The in-process emulator's energy eater is not the sample's type.
  std::string main = readAll(work / "conf" / "vkcontrol.conf");
  const std::string key = "ignore_energy_eater_type = 0";
  // The match is exact, spacing included; without one the text is written back unchanged.
  if (const auto at = main.find(key); at != std::string::npos) main.replace(at, key.size(), "ignore_energy_eater_type = 1");
  // The unnamed stream closes at the end of this statement, so the content is on file before the
  // configuration loads it.
  std::ofstream(work / "conf" / "vkcontrol.conf") << main;
  ::setenv("VKCONTROL_CONFDIR", (work / "conf").c_str(), 1);
  ::setenv("VK_CONFDIR", (work / "vk").c_str(), 1);
  ::setenv("VKCONTROL_VARDIR", (work / "var").c_str(), 1);
  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("VK_BINDIR", (work / "bin").c_str(), 1);
  ::setenv("VKCONTROL_BUS_DIR", (work / "bus/").c_str(), 1);
  ::setenv("VK_FORCE_SCHED_OTHER", "1", 1);
  utility::resetStopStateForTest();

  {
    platform::vkbus::BusEmulator::Options busOptions;
    busOptions.mode = freeRunning ? platform::vkbus::BusEmulator::Mode::FreeRunning
                                  : platform::vkbus::BusEmulator::Mode::Lockstep;
    busOptions.drainTime = std::chrono::microseconds(50);
    platform::vkbus::BusEmulator bus((work / "bus").string(), busOptions);
    std::array<int8_t, 16> map;
    map.fill(-1);
    // After both loops entries 0 to 7 and 13 to 15 hold their own index, while 8 to 12 keep the -1
    // from fill.
    for (int node : {0, 13, 14, 15}) map[static_cast<size_t>(node)] = static_cast<int8_t>(node);
    for (int node = 1; node <= 7; ++node) map[static_cast<size_t>(node)] = static_cast<int8_t>(node);
    bus.setNetworkMap(map);
    auto boards = platform::vkbus::ArmBoards::attach(bus);
    boards->silenceBoard(11, 0x7FFFFFFF);

    Configuration configuration;
    configuration.setConfigurationFolder((work / "conf").string());
    configuration.loadMainConfiguration((work / "conf" / "vkcontrol.conf").string());
    configuration.loadJoints();
    configuration::RobotKinematicModel model(&configuration, &configuration, &configuration);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    logger::LoggerOptions options;
    options.controlPort = 0;
    options.controlAddress = 0x7F000001;
    options.logFolder = (work / "var").string();
    options.terminalInput = options.terminalOutput = devNull;
    options.linkOptions.loggerSettings.port = 0;
    options.linkOptions.loggerSettings.ipv4Address = 0x7F000001;
    options.linkOptions.bootStatusPort = 0;
    {
      logger::Logger logger(0, model, configuration, options);
      if (!logger.arm().devices().link.open()) {
        // No return here: the descriptor and the folder are still cleaned up below.
        state.SkipWithError("the link did not open");
      } else {
        // Starts false when free-running, so the pacer's loop ends at once and the join below
        // serves both modes.
        std::atomic<bool> pacing{!freeRunning};
        std::thread pacer([&] {
          auto next = Clock::now();
          while (pacing.load()) {
            std::this_thread::sleep_until(next);
            // Deadlines advance from the previous deadline, not from now, so delays do not add up.
            // After a 3 ms step the overdue sleeps return immediately until the pacer has caught
            // up.
            next += std::chrono::milliseconds(1);
            bus.stepAndWaitForAnswer(std::chrono::milliseconds(100));
          }
        });
        // Settle: the boards come up and the hand-off runs.
        for (int i = 0; i < 500; ++i) logger.cycle();
        std::vector<double> periods;
        // Taken after settling, so the first period holds one cycle and none of the start-up.
        auto last = Clock::now();
        for (auto _ : state) {
          logger.cycle();
          const auto now = Clock::now();
          periods.push_back(std::chrono::duration<double, std::micro>(now - last).count());
          last = now;
        }
        // The pacer must outlast the timed loop, whose lockstep cycles depend on its frames, and
        // must be joined before the link closes and before the captured locals go.
        pacing.store(false);
        pacer.join();
        std::vector<double> deviation;
        // Early and late count alike: 1950 and 2050 us both give 50.
        for (double p : periods) deviation.push_back(std::abs(p - 2000.0));
        state.counters["period_p50_us"] = percentile(periods, 0.5);
        state.counters["period_p99_us"] = percentile(periods, 0.99);
        state.counters["period_max_us"] = periods.empty() ? 0.0 : *std::max_element(periods.begin(), periods.end());
        state.counters["jitter_p99_us"] = percentile(deviation, 0.99);
        state.counters["jitter_max_us"] =
            deviation.empty() ? 0.0 : *std::max_element(deviation.begin(), deviation.end());
        logger.arm().devices().link.close();
      }
    }
    ::close(devNull);
  }
  // The error_code overload reports a failed removal here instead of throwing.
  std::error_code ignored;
  fs::remove_all(work, ignored);
}
// A fixed count avoids trial runs to find one, each of which would repeat the whole set-up; 1500
// cycles of 2 ms take about 3 s.
BENCHMARK(BM_CycleJitter)->Arg(0)->Arg(1)->Iterations(1500)->Unit(benchmark::kMillisecond);

}  // namespace
