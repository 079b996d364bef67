// The world model's part of one control cycle with external axes: 2 axis
// groups with 6 axes on the simulated bus (every drive live and switched
// off, so every axis follows its actual position each cycle), 50 frames of
// which 10 hang below axes. One cycle is the per-cycle update from the bus,
// the six supervision queries, the commanded-motion query, the commit, the
// time scale, the velocity of a carried frame and the safety checks' read
// of the axis velocities.
//
// Counters: the median and the 99.9th percentile of one cycle as a ratio to
// a budget of 5 % of the 2 ms control cycle (100 us), and the allocations per
// cycle after warm-up; the run fails when a cycle allocates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace {

constexpr double kBudgetUs = 100.0;

std::string benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/axis-group-bench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

class BlockTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  const CycleBlock& getCycleBlock() const override { return block; }
  CycleBlock& getCycleBlock() override { return block; }
  runtime::Setpoint setpoint;
  CycleBlock block{};
};

void populate(actin::ActinWrapper& model) {
  actin::testing::setUpModel(model, benchFolder());
  auto& groups = model.getAxisGroup();
  groups.addAxisGroup(std::nullopt, "track", math::Transform3d(), "world");
  groups.addAxisGroup(std::nullopt, "table", math::Transform3d(math::Vector6d(2.0, 0, 0, 0, 0, 0)), "world");
  const char* names[6] = {"t0", "t1", "t2", "p0", "p1", "p2"};
  for (int i = 0; i < 6; ++i) {
    actin::AxisDefinition d;
    d.name = names[i];
    d.parent = i % 3 == 0 ? "" : names[i - 1];
    d.pose = math::Transform3d(math::Vector6d(0.0, 0.0, 0.1, 0.0, 0.0, 0.0));
    d.type = i == 0 ? 1 : 0;
    d.minPosition = -10.0;
    d.maxPosition = 10.0;
    d.maxVelocity = 1.0;
    d.maxAcceleration = 2.0;
    d.index = i;
    d.positionDefined = true;
    groups.addAxis(i < 3 ? "track" : "table", d);
  }
  auto& frames = model.impl().framesModule;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "frame" + std::to_string(i);
    frames.addFrameAt(nullptr, name, math::Transform3d(math::Vector6d(0.01 * i, 0.02, 0.03, 0, 0.1, 0)), "world");
    if (i < 10) frames.attachFrameAt(nullptr, name, names[i % 6]);
  }
  model.getExternalAxesBus().useSimulation();
  model.getExternalAxesBus().enable(false);
}

void BM_AxisGroupCycle(benchmark::State& state) {
  actin::ActinWrapper model;
  populate(model);
  actin::interfaces::IAxisGroup& groups = model.getAxisGroup();
  BlockTarget target;
  double velocities[6], limits[6];
  double sink = 0.0;
  auto cycle = [&](int n) {
    for (std::size_t i = 0; i < 6; ++i) target.block[6 + i] = 0.01 * static_cast<double>((n % 7) + 1);
    groups.updateFromBus(target);
    sink += groups.findEnabledAxisNotLive(target).value_or(0);
    sink += groups.findFaultedMovingAxis(target).value_or(0);
    sink += groups.findUnexpectedlyDisabledAxis(target).value_or(0);
    sink += groups.findHomingAxis().value_or(0);
    sink += groups.findNotEnabledMovingAxis(target).value_or(0);
    sink += groups.countHomingAxes();
    sink += groups.hasCommandedAxisMotion(target) ? 1.0 : 0.0;
    groups.setTimeScale(0.9);
    groups.commitCycle(2, target, 0.9);
    sink += groups.getVelocityFromAxisMotion(target, "frame4", "world", 1.0)[1];
    sink += groups.getAxisVelocitiesAndLimits(velocities, limits);
  };
  for (int i = 0; i < 20; ++i) cycle(i);  // warm-up sizes every state and scratch

  std::vector<double> times;
  times.reserve(1 << 20);
  long allocations = 0;
  int n = 0;
  for (auto _ : state) {
    const long before = vktest::allocationCount();
    const auto t0 = std::chrono::steady_clock::now();
    cycle(n++);
    const auto t1 = std::chrono::steady_clock::now();
    allocations += vktest::allocationCount() - before;
    if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  benchmark::DoNotOptimize(sink);
  std::sort(times.begin(), times.end());
  auto percentile = [&](double p) {
    return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<std::size_t>(p * times.size()))];
  };
  state.counters["median_over_budget"] = percentile(0.5) / kBudgetUs;
  state.counters["p999_over_budget"] = percentile(0.999) / kBudgetUs;
  state.counters["allocations_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations != 0) state.SkipWithError("the axis-group cycle allocated after warm-up");
}
BENCHMARK(BM_AxisGroupCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
