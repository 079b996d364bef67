// The dual-robot control loop against two simulated controllers (in this
// process, on loopback addresses of their own, port 30002): the loop's
// ticks are made here on 10 ms deadlines while one job runs, and each tick's
// duration is kept. Counters: "p50_us", "p99_us", "max_us" and "ticks" per
// job (connect, zero all joints, apply, save). And the cost of one piece of
// the calibration log ("s_per_piece", seconds) in a folder on tmpfs and on disk.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/dual_robot_sequence/DualRobotControl.h"
#include "calibserver/dual_robot_sequence/SequenceTexts.h"
#include "calibserver/dual_robot_sequence/tests/FakePopups.h"
#include "calibserver/dual_robot_sequence/tests/FakeSink.h"
#include "platform/calibration_rig/CalibrationRig.h"
#include "platform/controller_sim/ControllerSim.h"

namespace {

const calibrationRig::joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const calibrationRig::joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};

// mkdtemp overwrites the six X in place, so it needs a writable string of its own; the result is
// empty when no folder could be made.
std::string makeFolder(const std::string& base) {
  std::string pattern = base + "/dual-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

// Quiet standard output while the calibration log echoes to it.
struct Quiet {
  // With a null buffer std::cout goes into a failed state and drops what is written; putting the
  // saved buffer back also clears that state.
  Quiet() : saved(std::cout.rdbuf(nullptr)) {}
  ~Quiet() { std::cout.rdbuf(saved); }
  std::streambuf* saved;
};

void BM_TickDuringJob(benchmark::State& st) {
  const int job = static_cast<int>(st.range(0));
  Quiet quiet;
  const std::string folder = makeFolder("/tmp");
  ::setenv("VKCONTROL_CONFDIR", folder.c_str(), 1);
  ::setenv("VKCONTROL_VARDIR", folder.c_str(), 1);
  // Both environment variables already name the new folder here, ahead of the log's restart and
  // the building of the control, so whatever reads them from now on finds this run's folder.
  comm::calibLog().restartForTest();
  comm::toolMode = true;
  comm::simulationMode = false;
  calibrationRig::rig rig;
  const auto pairs = rig.closedPairsAround(kMasterStart, kSlaveStart, 0.1, 6, 5);
  (void)calibrationRig::rig::writeTrajectoryFile(folder + dualRobot::trajectoryLevel0BIRCH, pairs, true);
  (void)calibrationRig::rig::writeTrajectoryFile(folder + dualRobot::trajectoryLevel1BIRCH, pairs, false);

  controllerSim::controllerSim sim(rig);
  std::string hosts[2];
  std::mt19937 random(std::random_device{}());
  for (int arm = 0; arm < 2; ++arm) {
    for (int attempt = 0; attempt < 200 && hosts[arm].empty(); ++attempt) {
      controllerSim::armSettings s;
      s.address = "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) + "." +
                  std::to_string(2 + random() % 252);
      if (sim.addArm(s)) hosts[arm] = s.address;
    }
  }
  sim.mount(true);
  sim.start(100.0, 0.1);

  sequencetest::FakeSink sink;
  sequencetest::FakePopups popups;
  for (const std::string* t : {&dualRobot::mountToolMasterTitle, &dualRobot::mountToolSlaveTitle,
                               &dualRobot::removeToolTitle}) {
    popups.answers[*t] = 1;
  }
  // The thread starter throws instead of starting anything, so the ticks come from this function
  // alone, where each can be timed.
  dualRobot::dualRobotControl control(&sink, &popups, {},
                                      [](utility::PThread&) { throw utility::ThreadStartError("ticked here", EAGAIN); });
  (void)control.setHosts(hosts[0], hosts[1]);
  dualRobot::calibrationState& state = *control.getCalibrationState();

  using clock = std::chrono::steady_clock;
  std::vector<double> durations;
  // Ticks until done() holds or the limit has passed. The condition is tested before each tick and
  // once more at the end, so a job that finishes in the last tick before the limit still counts as
  // done.
  const auto runTicks = [&](const std::function<bool()>& done, bool keep, std::chrono::seconds limit) {
    const auto end = clock::now() + limit;
    auto deadline = clock::now();
    while (!done() && clock::now() < end) {
      // The deadline moves on from the previous deadline, not from the current time, so a late
      // tick does not shift the later ones. If the first tick takes 14 ms, the sleep until 10
      // returns at once, the next deadline is 20, and a 3 ms tick then sleeps from 17 to 20.
      deadline += std::chrono::milliseconds(10);
      const auto t0 = clock::now();
      control.tick();
      if (keep) durations.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
      std::this_thread::sleep_until(deadline);
    }
    return done();
  };
  const auto idle = [&] { return state.getState() == calibUtil::idle && state.job == 0; };
  // Connecting and settling come first with keep false, so these ticks stay out of the job's
  // percentiles.
  bool ok = runTicks([&] { return state.robot1->isConnected() && state.robot2->isConnected() && idle(); }, false,
                     std::chrono::seconds(20));
  for (auto _ : st) {
    if (!ok) break;
    // The argument is the job's number: 1 connects, 7 zeroes all joints, 8 applies, and 9 reaches
    // the default branch and saves.
    switch (job) {
      case 1: control.connectRobots(); break;
      case 7:
        control.setApplyArguments(15);
        control.zeroAllJoints();
        break;
      case 8: control.applyCalibration(); break;
      default: control.saveCalibrationToFile(); break;
    }
    // runTicks tests idle before it ticks. This extra tick, which is not kept, lets the requested
    // job leave the idle state first; otherwise the wait could end at once with no durations.
    control.tick();
    ok = runTicks(idle, true, std::chrono::seconds(60));
  }
  // An empty list has to be caught here as well, since the indexing and back() below need at least
  // one element.
  if (!ok || durations.empty()) {
    st.SkipWithError("the job did not finish on the stand-ins");
  } else {
    std::sort(durations.begin(), durations.end());
    st.counters["ticks"] = static_cast<double>(durations.size());
    // The percentiles are plain indexes into the sorted list: 200 ticks give index 100 for p50 and
    // 198 for p99, and a single tick gives index 0 for both.
    st.counters["p50_us"] = durations[durations.size() / 2];
    st.counters["p99_us"] = durations[std::min(durations.size() - 1, durations.size() * 99 / 100)];
    st.counters["max_us"] = durations.back();
  }
  sim.stop();
}
BENCHMARK(BM_TickDuringJob)->Arg(1)->Arg(7)->Arg(8)->Arg(9)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CalibLogPiece(benchmark::State& st) {
  const std::string folder = makeFolder(st.range(0) == 0 ? "/dev/shm" : "/var/tmp");
  if (folder.empty()) {
    st.SkipWithError("no folder");
    return;
  }
  ::setenv("VKCONTROL_VARDIR", folder.c_str(), 1);
  Quiet quiet;
  comm::calibLog().restartForTest();
  int64_t pieces = 0;
  for (auto _ : st) {
    comm::calibLog() << "Robot1 - a piece of the calibration log\n";
    ++pieces;
  }
  // Rate and invert together turn a count into seconds per item: 1,000 pieces in 0.002 s are
  // 500,000 per second, reported as 0.000002.
  st.counters["s_per_piece"] =
      benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.SetLabel(st.range(0) == 0 ? "tmpfs" : "disk");
}
BENCHMARK(BM_CalibLogPiece)->Arg(0)->Arg(1);

}  // namespace
