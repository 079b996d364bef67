// One control cycle of servoj_with_axis_group against one of plain servoj,
// both streaming towards a fixed target on the tests' arm (the group has two
// axes). Each iteration steps both once, in alternation, so both see the same
// machine state; the counters are the median and the 99th percentile of one
// cycle of each (servoj_p50_us, servoj_p99_us, group_p50_us, group_p99_us)
// and the group's overhead at both (overhead_p50_us, overhead_p99_us), which
// must stay well below the 2 ms cycle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "bench/builtin/CycleTiming.h"
#include "vkcontrol/builtin/Servoj.h"
#include "vkcontrol/builtin/ServojWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoAxisGroupSupport.h"

namespace {

using math::Vector6d;

using builtinbench::percentile;

// A servo builtin with its own environment, streaming for as long as the
// benchmark runs.
template <class Servo>
struct Stream {
  Stream() : thread(nullptr, nullptr, 1, 0x1000, false), servo(&env.arm.conf, &blendtest::toolConf()),
             driver(servo, env, env.target, thread, &compliance.scale) {
    servo.setMoveCompliance(&compliance);
    env.placeArm(zztest::kHome);
    env.groups.addGroup("g");
    env.groups.addAxis("g", "a", actin::AxisLimits{-1e300, 1e300, 10.0, 100.0});
    env.groups.addAxis("g", "b", actin::AxisLimits{-1e300, 1e300, 10.0, 100.0});
  }
  void start(int given, bool group) {
    const Vector6d q = zztest::kHome + Vector6d(0.05, -0.05, 0.05, 0.0, 0.0, 0.05);
    driver.call(
        [&](runtime::ValueStack& s) {
          s.pushNumberList(q);
          s.pushFloat(1.4);
          s.pushFloat(1.05);
          s.pushFloat(1e9);  // never ends while the benchmark runs
          s.pushFloat(0.1);
          s.pushFloat(300.0);
          if (group) {
            s.pushString("g");
            s.pushNumberList(std::vector<double>{0.3, -0.2});
            s.pushFloat(0.1);
            s.pushFloat(300.0);
          }
        },
        given);
    // Past the first cycles of the start.
    for (int i = 0; i < 10; ++i) step();
  }
  void step() {
    bool finished = false;
    builtinbench::stepCycle(servo, thread, env.target, finished);
  }

  servoaxistest::GroupEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  Servo servo;
  movetest::CycleDriver driver;
};

void ServojWithAxisGroupCycle(benchmark::State& state) {
  Stream<builtin::servoj> plain;
  Stream<builtin::axis_group::servoj_with_axis_group> grouped;
  plain.start(6, false);
  grouped.start(10, true);
  std::vector<double> plainUs, groupUs;
  plainUs.reserve(1 << 20);
  groupUs.reserve(1 << 20);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    plain.step();
    const auto t1 = Clock::now();
    grouped.step();
    const auto t2 = Clock::now();
    plainUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    groupUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double plain50 = percentile(plainUs, 0.5);
  const double plain99 = percentile(plainUs, 0.99);
  const double group50 = percentile(groupUs, 0.5);
  const double group99 = percentile(groupUs, 0.99);
  state.counters["servoj_p50_us"] = plain50;
  state.counters["servoj_p99_us"] = plain99;
  state.counters["group_p50_us"] = group50;
  state.counters["group_p99_us"] = group99;
  state.counters["overhead_p50_us"] = group50 - plain50;
  state.counters["overhead_p99_us"] = group99 - plain99;
}
BENCHMARK(ServojWithAxisGroupCycle)->Iterations(100000);

}  // namespace
