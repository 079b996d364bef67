// One control cycle of movej_with_axis_group: the arm's advance, the group's
// control-block step, the speed check, the world model's desired positions,
// the group's setpoint in the computed target and the block's publication,
// on the tests' arm with a two-axis group in the world model of a simulated
// device. Two forms: a move started at rest (a plain path) and one entering
// blended from a previous synchronised move (the group blends first).
//
// Each iteration is one cycle of a long move (restarted when it ends,
// outside the timing). Counters: the median cycle in microseconds, and the
// allocations per cycle after the first cycle of each move; the run fails
// when a cycle allocates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/builtin/MovejWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/SyncMoveTestSupport.h"

namespace {

using math::Vector6d;

const Vector6d kQ0 = zztest::kHome;
const Vector6d kQ1 = zztest::kHome + Vector6d(0.4, -0.2, 0.3, 0.1, -0.2, 0.3);
const Vector6d kQ2 = kQ1 + Vector6d(0.3, 0.2, -0.2, 0.1, 0.2, 0.0);

std::string benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/movej-axis-group-bench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

struct SyncMove {
  SyncMove()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        group(benchFolder()),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.real = &group.device;
    env.device = &group.device;
    env.stop = &stop;
    group.addGroup("g", {"a", "b"});
    // The test environment records every robot unlock and thread change;
    // room for them, so that its records do not count as the move's.
    env.unlocks.reserve(1 << 16);
    env.selected.reserve(1 << 16);
  }
  // A new move of arm and group; with an entry blend the previous move (r
  // > 0) runs first, outside the measurement. Returns after the first cycle.
  void start(bool blended) {
    env.placeArm(kQ0);
    if (blended) {
      driver.call(syncmovetest::syncGoal(kQ1, 0.05, "g", std::vector<double>{0.5, 0.5}), 7);
      driver.runToEnd();
      driver.call(syncmovetest::syncGoal(kQ2, 0.0, "g", std::vector<double>{1.0, -0.5}), 7);
    } else {
      driver.call(syncmovetest::syncGoal(kQ1, 0.0, "g", std::vector<double>{0.4, -0.3}), 7);
    }
    driver.cycle();
    driver.clearRecords();
  }
  // One cycle as the runtime machine brackets it.
  bool step() {
    thread.beginCycle(movetest::CycleDriver::kPeriod);
    env.target.startCycle();
    // The current thread stays the one the call set (the test environment
    // records every change).
    bool finished = false;
    benchmark::DoNotOptimize(move.step(thread.getRemainingTime(), finished));
    return finished;
  }

  syncmovetest::SyncEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  syncmovetest::GroupDevice group;
  syncmovetest::RecordingStop stop;
  builtin::axis_group::movej_with_axis_group move;
  movetest::CycleDriver driver;
};

void MovejWithAxisGroupCycle(benchmark::State& state) {
  const bool blended = state.range(0) != 0;
  SyncMove m;
  m.start(blended);
  std::vector<double> us;
  us.reserve(1 << 20);
  long allocations = 0;
  for (auto _ : state) {
    const long before = vktest::allocationCount();
    const auto t0 = std::chrono::steady_clock::now();
    const bool finished = m.step();
    const auto t1 = std::chrono::steady_clock::now();
    allocations += vktest::allocationCount() - before;
    if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (finished) {
      state.PauseTiming();
      m.start(blended);
      state.ResumeTiming();
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0.0 : us[us.size() / 2];
  state.counters["allocations_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations != 0) state.SkipWithError("a movej_with_axis_group cycle allocated after the first one");
}
BENCHMARK(MovejWithAxisGroupCycle)->Arg(0)->Arg(1)->ArgNames({"entry_blend"})->Unit(benchmark::kMicrosecond);

}  // namespace
