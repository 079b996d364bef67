// One control cycle of movel_with_axis_group, movep_with_axis_group and
// movec_with_axis_group against one of the arm move each extends (movel,
// movep, movec), on the tests' arm with a two-axis group in the world model
// of a simulated device. Each iteration steps the arm move and its
// synchronised form once, in alternation, so both see the same machine
// state; only steady cycles are sampled (a move is restarted, untimed, before
// it ends, and its first cycles after a start are not sampled).
//
// Counters per move: the median and 99th percentile of one cycle of each
// (arm_p50_us, arm_p99_us, group_p50_us, group_p99_us), the group's overhead
// at both (overhead_p50_us, overhead_p99_us), the overhead against the 20 us
// budget of the 2 ms cycle (budget_p50_ratio, budget_p99_ratio: below 1
// meets it), the mean cost ratio of the synchronised move over the arm move
// (ratio), and the allocations per sampled cycle of the synchronised move
// (group_allocs_per_cycle, counted by the counting allocation functions
// linked into this program; 0 is the requirement), and the number of
// untimed restarts (restarts).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "bench/builtin/CycleTiming.h"
#include "testsupport/AllocationCount.h"
#include "testsupport/AllocationCounter.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/MovecWithAxisGroup.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/builtin/MovelWithAxisGroup.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/MovepWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CartesianSyncMoveFixture.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;
using trajectory::AxisValues;

constexpr double kBudgetUs = 20.0;
// Cycles after a start that are not sampled, and cycles before the move's
// planned end at which it is restarted.
constexpr int kWarmUp = 20;
constexpr double kEndMargin = 0.2;

using builtinbench::percentile;

double mean(const std::vector<double>& us) {
  double sum = 0.0;
  for (double u : us) sum += u;
  return us.empty() ? 0.0 : sum / static_cast<double>(us.size());
}

// Never limited by the safety (movep's speed handling).
class NoLimiting : public builtin::IMotionLimiting {
 public:
  bool isLimiting() override { return false; }
};

// Pushes a call's arguments for a move from `start` (the tool pose at home);
// `group` adds name "g" and the two axis targets.
using Arguments = std::function<void(runtime::ValueStack&, const math::Transform3d& start, bool group)>;

Vector6d offsetPose(const math::Transform3d& start, const Vector3d& offset) {
  math::Transform3d t = start;
  t.translation = t.translation + offset;
  return t.toPose();
}

void pushGroup(runtime::ValueStack& s, bool group) {
  if (!group) return;
  s.pushString("g");
  s.pushNumberList(std::vector<double>{0.4, -0.3});
}

// A move with its own environment, the group "g" of axes a and b at 0, and
// the arm at rest at home before each start.
template <class Move>
struct Stream {
  Stream(Arguments arguments, int given, bool group)
      : thread(nullptr, nullptr, 1, 0x1000, false),
        groupDevice(vktest::confDir()),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale),
        arguments_(std::move(arguments)),
        given_(given),
        group_(group) {
    move.setMoveCompliance(&compliance);
    if constexpr (requires { move.setMotionLimiting(&limiting); }) move.setMotionLimiting(&limiting);
    env.real = &groupDevice.device;
    env.stop = &stop;
    groupDevice.addGroup("g", {"a", "b"});
  }

  // From rest at home, the group at 0, then past the start's first cycles.
  void start() {
    if (group_) groupDevice.groups().unlockAxisGroup("g", 0.0);
    env.placeArm(zztest::kHome);
    env.target.getBlendBuilder().clearBlendPending();
    env.target.getBlendBuilder().setBlendRadius(0.0);
    groupDevice.groups().setGroupCommand(env.target, "g", AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0},
                                         AxisValues{0.0, 0.0});
    env.target.getMotionInfo().firstSegment().axisGroupControl.reset();
    env.target.getMotionInfo().secondSegment().axisGroupControl.reset();
    const math::Transform3d home = env.toolPose(env.target.getSetpoint());
    env.clock.time += CycleDriver::kPeriod;
    finished_ = driver.call([&](runtime::ValueStack& s) { arguments_(s, home, group_); }, given_);
    // The thread the cycles run on, set once (the environment fake records
    // every setting).
    env.setCurrentThread(&thread);
    for (int i = 0; i < kWarmUp && !finished_; ++i) step();
  }
  // The move has steady cycles left before its planned end.
  bool steady() const { return !finished_ && move.getElapsedTime() + kEndMargin < move.getDuration(); }
  // One cycle as the runtime machine brackets it.
  void step() {
    env.clock.time += CycleDriver::kPeriod;
    builtinbench::stepCycle(move, thread, env.target, finished_);
  }

  cartsynctest::Environment env;
  movetest::FakeMoveCompliance compliance;
  NoLimiting limiting;
  runtime::Thread thread;
  syncmovetest::GroupDevice groupDevice;
  syncmovetest::RecordingStop stop;
  Move move;
  CycleDriver driver;

 private:
  Arguments arguments_;
  int given_;
  bool group_;
  bool finished_ = false;
};

template <class Arm, class Grouped>
void compareCycles(benchmark::State& state, const Arguments& arguments, int armGiven) {
  vktest::setUpIsolatedEnvironment();
  {
    Stream<Arm> arm(arguments, armGiven, false);
    Stream<Grouped> grouped(arguments, armGiven + 2, true);
    arm.start();
    grouped.start();
    std::vector<double> armUs, groupUs;
    armUs.reserve(static_cast<std::size_t>(state.max_iterations));
    groupUs.reserve(static_cast<std::size_t>(state.max_iterations));
    long groupAllocations = 0;
    long restarts = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
      if (!arm.steady() || !grouped.steady()) {
        state.PauseTiming();
        ++restarts;
        if (!arm.steady()) arm.start();
        if (!grouped.steady()) grouped.start();
        state.ResumeTiming();
      }
      const auto t0 = Clock::now();
      arm.step();
      const auto t1 = Clock::now();
      const long before = vktest::allocationCount();
      const auto t2 = Clock::now();
      grouped.step();
      const auto t3 = Clock::now();
      groupAllocations += vktest::allocationCount() - before;
      armUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      groupUs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    const double armMean = mean(armUs);
    const double groupMean = mean(groupUs);
    const double cycles = static_cast<double>(groupUs.size());
    const double arm50 = percentile(armUs, 0.5);
    const double arm99 = percentile(armUs, 0.99);
    const double group50 = percentile(groupUs, 0.5);
    const double group99 = percentile(groupUs, 0.99);
    state.counters["arm_p50_us"] = arm50;
    state.counters["arm_p99_us"] = arm99;
    state.counters["group_p50_us"] = group50;
    state.counters["group_p99_us"] = group99;
    state.counters["overhead_p50_us"] = group50 - arm50;
    state.counters["overhead_p99_us"] = group99 - arm99;
    state.counters["budget_p50_ratio"] = (group50 - arm50) / kBudgetUs;
    state.counters["budget_p99_ratio"] = (group99 - arm99) / kBudgetUs;
    state.counters["ratio"] = armMean > 0.0 ? groupMean / armMean : 0.0;
    state.counters["restarts"] = static_cast<double>(restarts);
    state.counters["group_allocs_per_cycle"] = cycles > 0.0 ? static_cast<double>(groupAllocations) / cycles : 0.0;
  }
  vktest::tearDownIsolatedEnvironment();
}

// A 0.3 m line at 0.05 m/s: 6 s of cycles per start.
void MovelWithAxisGroupCycle(benchmark::State& state) {
  compareCycles<builtin::movel, builtin::axis_group::movel_with_axis_group>(
      state,
      [](runtime::ValueStack& s, const math::Transform3d& start, bool group) {
        s.pushPose(offsetPose(start, Vector3d(0.3, 0.0, 0.0)));
        s.pushFloat(1.2);
        s.pushFloat(0.05);
        s.pushFloat(0.0);
        s.pushFloat(0.0);
        pushGroup(s, group);
      },
      5);
}

void MovepWithAxisGroupCycle(benchmark::State& state) {
  compareCycles<builtin::movep, builtin::axis_group::movep_with_axis_group>(
      state,
      [](runtime::ValueStack& s, const math::Transform3d& start, bool group) {
        s.pushPose(offsetPose(start, Vector3d(0.3, 0.0, 0.0)));
        s.pushFloat(1.2);
        s.pushFloat(0.05);
        s.pushFloat(0.0);
        pushGroup(s, group);
      },
      4);
}

// A half circle of radius 0.1 m at 0.05 m/s, unconstrained orientation.
void MovecWithAxisGroupCycle(benchmark::State& state) {
  compareCycles<builtin::movec, builtin::axis_group::movec_with_axis_group>(
      state,
      [](runtime::ValueStack& s, const math::Transform3d& start, bool group) {
        s.pushPose(offsetPose(start, Vector3d(0.1, 0.1, 0.0)));
        s.pushPose(offsetPose(start, Vector3d(0.2, 0.0, 0.0)));
        s.pushFloat(1.2);
        s.pushFloat(0.05);
        s.pushFloat(0.0);
        s.pushInt(0);
        pushGroup(s, group);
      },
      6);
}

BENCHMARK(MovelWithAxisGroupCycle)->Iterations(50000);
BENCHMARK(MovepWithAxisGroupCycle)->Iterations(50000);
BENCHMARK(MovecWithAxisGroupCycle)->Iterations(50000);

}  // namespace
