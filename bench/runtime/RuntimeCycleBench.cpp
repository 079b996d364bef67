// The per-cycle compute time of the runtime machine (the arm state read,
// the mode reactions, the program step, the compliance stage and the
// command to the device) on the simulated arm of the sample configuration,
// its wall clock faked so that the arm's receive does not sleep, with a
// program that runs a loop for the whole measurement. 10^5 cycles after a
// warm-up; the counters are the median, p99, p99.9 and maximum as shares of
// the 2 ms control period, and the heap allocations made by the measured
// cycles (the cycle must make none after start-up).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

void runtimeCycle(benchmark::State& state) {
  vktest::setUpIsolatedEnvironment();
  machinetest::MachineRig rig(true);
  rig.machine->handleRestartRequest();
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  if (!rig.cycleUntil([&] { return rig.simArm->getRobotMode().getInternalMode() == runtime::robot_mode::RUNNING; })) {
    state.SkipWithError("the simulated arm did not reach running");
    return;
  }
  rig.startPrimary("def loop():\n  x = 0\n  while True:\n    x = x + 1\n    sync()\n  end\nend\n");
  if (!rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == runtime::run_state::RUNNING; })) {
    state.SkipWithError("the program did not start");
    return;
  }
  // Warm-up: the ramps and the first blend of the checker settle.
  for (int i = 0; i < 2000; ++i) rig.machine->step();

  constexpr int kCycles = 100000;
  std::vector<double> seconds(kCycles);
  // The fake wall clock records every sleep of the arm: room for them all.
  rig.clock.sleeps.reserve(rig.clock.sleeps.size() + 2 * kCycles);
  long allocations = 0;
  for (auto _ : state) {
    const long before = vktest::allocationCount();
    for (int i = 0; i < kCycles; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      rig.machine->step();
      const auto t1 = std::chrono::steady_clock::now();
      seconds[static_cast<std::size_t>(i)] = std::chrono::duration<double>(t1 - t0).count();
    }
    allocations += vktest::allocationCount() - before;
  }
  if (rig.machine->getProgramPlayer().currentStateId() != runtime::run_state::RUNNING) {
    state.SkipWithError("the program stopped during the measurement");
    return;
  }
  std::sort(seconds.begin(), seconds.end());
  const double period = runtime::RuntimeMachine::CONTROL_PERIOD;
  auto at = [&](double q) { return seconds[static_cast<std::size_t>(q * (kCycles - 1))] / period; };
  state.counters["median_fraction"] = at(0.5);
  state.counters["p99_fraction"] = at(0.99);
  state.counters["p999_fraction"] = at(0.999);
  state.counters["max_fraction"] = seconds.back() / period;
  state.counters["allocations_per_cycle"] =
      static_cast<double>(allocations) / (static_cast<double>(kCycles) * static_cast<double>(state.iterations()));
}

BENCHMARK(runtimeCycle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
