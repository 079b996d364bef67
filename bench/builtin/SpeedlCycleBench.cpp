// One control cycle of speedl on the tests' arm with the joints' speed and
// acceleration limits known (the controller's path: the rate the joints can
// follow, the look at the path ahead, the joint solution and the check of
// each joint's change of speed), turning the tool about its own axis for as
// long as the benchmark runs. The counters are the median and the 99th
// percentile of one cycle (speedl_p50_us, speedl_p99_us); every cycle is
// also timed on the thread's CPU clock, and the p99.9 and the worst of both
// clocks are printed against the 2 ms period beside the host's noise figure
// (see CycleTiming.h; run on one core, taskset -c N).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "bench/builtin/CycleTiming.h"
#include "vkcontrol/builtin/Speedl.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector6d;

using builtinbench::percentile;

struct Turning {
  Turning() : thread(nullptr, nullptr, 1, 0x1000, false), tool(&limits), driver(tool, env, env.target, thread) {
    tool.setMoveCompliance(&compliance);
    env.placeArm(zztest::kHome);
    env.stopDevice.targetQ = math::Q(zztest::kHome);
    driver.call(
        [](runtime::ValueStack& s) {
          s.pushNumberList(Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, 0.5));
          s.pushFloat(1.0);
          s.pushFloat(1e9);  // never ends while the benchmark runs
        },
        3);
    // Past the ramp: the steady cycles of a held speed.
    for (int i = 0; i < 300; ++i) step();
  }
  void step() {
    bool finished = false;
    builtinbench::stepCycle(tool, thread, env.target, finished);
  }

  speedtest::SpeedEnvironment env;
  movetest::FakeMoveCompliance compliance;
  zztest::LimitsJointConf limits;
  runtime::Thread thread;
  builtin::speedl tool;
  movetest::CycleDriver driver;
};

void SpeedlCycle(benchmark::State& state) {
  Turning turning;
  builtinbench::Samples samples;
  samples.reserve(1 << 20);
  builtinbench::Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    turning.step();
    watch.stop(samples);
  }
  std::vector<double> us = samples.wall;
  state.counters["speedl_p50_us"] = percentile(us, 0.5);
  state.counters["speedl_p99_us"] = percentile(us, 0.99);
  std::printf("cores allowed: %d%s\n", builtinbench::coresAllowed(),
              builtinbench::coresAllowed() == 1 ? "" : " (run on one core: taskset -c N)");
  builtinbench::report(state, "speedl_cycle_near_wrist_singularity", samples, builtinbench::hostNoise(20000, 5000));
}
BENCHMARK(SpeedlCycle)->Iterations(20000);

}  // namespace
