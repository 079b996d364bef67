// The start of a tool move in the control cycle: movec and movep step their
// whole move ahead at their start (where a joint would need more than its
// limits the move is slowed) and, from a moving state, look ahead over
// their first cycles. One iteration is one call's start (pop and plan), on
// the tests' arm with the real computed target:
//   - movec on a tight arc (radius about 6 cm, at 1.3 m/s asked) from rest
//     and from a speedl-like motion along its start tangent (0.03 m/s): both
//     slowed;
//   - movec on a wide, slow arc from a motion at 0.1 m/s: not slowed;
//   - movep 8 cm straight ahead from a motion at 0.1 m/s (the 1 mm blend):
//     not slowed; and 3 cm ahead turning the tool 0.2 rad about its z axis
//     from 0.02 m/s: slowed (the tests' arm has 10 rad/s^2 joints);
//   - movep 8 cm from rest with its orientation kept: not stepped ahead.
// There is no reference library for these moves; the figures are absolute,
// and "budget_fraction" is the share of the 2 ms control period one start
// takes (a plain fraction, although the library prints it with a seconds
// unit).
//
// The StartCycles_ benchmarks time every single start alone, 1000 of them:
// the start's cycle (pop, plan and the move's first step, as the script
// machine runs them in one cycle) and each of the cycles after it up to
// 120 ms (where a start would spread its look-ahead), on the wall clock and
// the thread's CPU clock, each with its median, p99, p99.9 and worst against
// the 2 ms period and the host's noise figure beside them (see
// CycleTiming.h; run on one core, taskset -c N). Each start from motion
// is timed twice: as it ships, and with its probe and look-ahead on the
// Jacobian's pseudo-inverse as before the direct joint solve
// ("_pinv_probe"; see trajectory::LookAheadSolve), so that one run on one
// host gives the figures before and after.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "bench/builtin/CycleTiming.h"
#include "math/FixedVector.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;

void budget(benchmark::State& state) {
  state.counters["budget_fraction"] =
      benchmark::Counter(0.002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Never limited by the safety (movep's speed handling).
class NoLimiting : public builtin::IMotionLimiting {
 public:
  bool isLimiting() override { return false; }
};

// One move with its own environment; every start from the arm at home,
// moving with the tool twist given.
template <class Move>
struct Start {
  explicit Start(const Vector6d& twist)
      : thread(nullptr, nullptr, 1, 0x1000, false),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale),
        twist_(twist) {
    move.setMoveCompliance(&compliance);
    if constexpr (requires { move.setMotionLimiting(&limiting); }) move.setMotionLimiting(&limiting);
    place();
    home = env.toolPose(env.target.getSetpoint());
  }
  void place() {
    const math::Q q(zztest::kHome);
    env.placeArm(zztest::kHome, kinematics::inverseVelocity(q, twist_, env.arm.tcp, env.arm.links));
    env.target.getBlendBuilder().clearBlendPending();
  }
  // One start; the arm placed again (untimed) for the next.
  void run(benchmark::State& state, const std::function<void(runtime::ValueStack&)>& arguments, int given) {
    for (auto _ : state) {
      state.PauseTiming();
      place();
      env.clock.time += 1.0;
      state.ResumeTiming();
      try {
        benchmark::DoNotOptimize(driver.call(arguments, given));
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        break;
      }
      state.PauseTiming();
      stretch = move.getStretch();
      state.ResumeTiming();
    }
    state.counters["stretch"] = stretch;
    budget(state);
  }
  // Every start timed alone (its cycle: the call and the first step), and
  // each cycle after it up to kFollowing cycles or the move's end.
  static constexpr int kStarts = 1000;
  static constexpr int kFollowing = 60;
  void timeStarts(benchmark::State& state, const std::function<void(runtime::ValueStack&)>& arguments, int given,
                  const std::string& what) {
    static const builtinbench::Noise noise = builtinbench::hostNoise(kStarts, 5000);
    builtinbench::Samples starts;
    builtinbench::Samples following;
    starts.reserve(kStarts);
    following.reserve(static_cast<std::size_t>(kStarts) * kFollowing);
    builtinbench::Stopwatch watch;
    for (auto _ : state) {
      for (int i = 0; i < kStarts; ++i) {
        place();
        env.clock.time += 1.0;
        driver.clearRecords();
        try {
          watch.start();
          thread.beginCycle(CycleDriver::kPeriod);
          env.target.startCycle();
          bool finished = driver.callMidCycle(arguments, given, CycleDriver::kPeriod).finished;
          watch.stop(starts);
          for (int c = 0; c < kFollowing && !finished; ++c) {
            watch.start();
            finished = driver.cycle().finished;
            watch.stop(following);
          }
        } catch (const std::exception& e) {
          state.SkipWithError(e.what());
          return;
        }
      }
    }
    std::printf("cores allowed: %d%s\n", builtinbench::coresAllowed(),
                builtinbench::coresAllowed() == 1 ? "" : " (run on one core: taskset -c N)");
    builtinbench::report(state, what + "_start", starts, noise);
    builtinbench::report(state, what + "_after", following, noise);
  }
  Vector6d at(const Vector3d& offset) const { return movetest::translatedPose(home, offset); }

  movetest::ContinuationEnvironment env;
  movetest::FakeMoveCompliance compliance;
  NoLimiting limiting;
  runtime::Thread thread;
  Move move;
  CycleDriver driver;
  math::Transform3d home;
  Vector6d twist_;
  double stretch = 1.0;
};

auto movecArgs(const Vector6d& via, const Vector6d& end, double a, double v) {
  return [=](runtime::ValueStack& s) {
    s.pushPose(via);
    s.pushPose(end);
    s.pushFloat(a);
    s.pushFloat(v);
    s.pushFloat(0.0);
    s.pushInt(0);
  };
}

auto movepArgs(const Vector6d& target, double a, double v) {
  return [=](runtime::ValueStack& s) {
    s.pushPose(target);
    s.pushFloat(a);
    s.pushFloat(v);
    s.pushFloat(0.0);
  };
}

// Range 0: the start speed along the arc's start tangent in mm/s.
void BM_MovecTightArc(benchmark::State& state) {
  Start<builtin::movec> m(Vector6d(0.0, 0.001 * static_cast<double>(state.range(0)), 0.0, 0.0, 0.0, 0.0));
  m.run(state,
        movecArgs(m.at(Vector3d(0.045417, 0.101250, 0.0)), m.at(Vector3d(0.090834, 0.0, 0.042177)), 3.2824, 1.3211),
        6);
}
BENCHMARK(BM_MovecTightArc)->Arg(0)->Arg(30);

void BM_MovecWideArcFromMotion(benchmark::State& state) {
  Start<builtin::movec> m(Vector6d(0.0, 0.1, 0.0, 0.0, 0.0, 0.0));
  m.run(state, movecArgs(m.at(Vector3d(0.05, 0.1, 0.0)), m.at(Vector3d(0.1, 0.15, 0.0)), 1.2, 0.25), 6);
}
BENCHMARK(BM_MovecWideArcFromMotion);

void BM_MovepStraightAheadFromMotion(benchmark::State& state) {
  Start<builtin::movep> m(Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0));
  m.run(state, movepArgs(m.at(Vector3d(0.08, 0.0, 0.0)), 1.2, 0.25), 4);
}
BENCHMARK(BM_MovepStraightAheadFromMotion);

void BM_MovepLargeTurnFromMotion(benchmark::State& state) {
  Start<builtin::movep> m(Vector6d(0.02, 0.0, 0.0, 0.0, 0.0, 0.0));
  math::Transform3d target = m.home * math::Transform3d(Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, 0.2));
  target.translation = m.home.translation + Vector3d(0.03, 0.0, 0.0);
  m.run(state, movepArgs(target.toPose(), 1.2, 0.25), 4);
}
BENCHMARK(BM_MovepLargeTurnFromMotion);

void BM_MovepFromRest(benchmark::State& state) {
  Start<builtin::movep> m{Vector6d()};
  m.run(state, movepArgs(m.at(Vector3d(0.08, 0.0, 0.0)), 1.2, 0.25), 4);
}
BENCHMARK(BM_MovepFromRest);

// Every start timed alone, with the cycles after it. The last argument 1:
// the starts as they ship (their probe and look-ahead with the direct joint
// solve); 0: the probe and look-ahead with the pseudo-inverse, as before
// the direct solve ("_pinv_probe"), for the figures before and after in one
// run on the same host.
std::string probeName(benchmark::State& state, int index, const std::string& what) {
  const bool direct = state.range(index) != 0;
  trajectory::LookAheadSolve::setEnabled(direct);
  return direct ? what : what + "_pinv_probe";
}

void StartCycles_MovecTightArc(benchmark::State& state) {
  const std::string what = probeName(
      state, 1, state.range(0) == 0 ? "movec_tight_arc_from_rest" : "movec_tight_arc_from_motion");
  Start<builtin::movec> m(Vector6d(0.0, 0.001 * static_cast<double>(state.range(0)), 0.0, 0.0, 0.0, 0.0));
  m.timeStarts(state,
               movecArgs(m.at(Vector3d(0.045417, 0.101250, 0.0)), m.at(Vector3d(0.090834, 0.0, 0.042177)), 3.2824,
                         1.3211),
               6, what);
  trajectory::LookAheadSolve::setEnabled(true);
}
BENCHMARK(StartCycles_MovecTightArc)
    ->Args({0, 1})
    ->Args({30, 1})
    ->Args({0, 0})
    ->Args({30, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void StartCycles_MovecWideArcFromMotion(benchmark::State& state) {
  const std::string what = probeName(state, 0, "movec_wide_arc_from_motion");
  Start<builtin::movec> m(Vector6d(0.0, 0.1, 0.0, 0.0, 0.0, 0.0));
  m.timeStarts(state, movecArgs(m.at(Vector3d(0.05, 0.1, 0.0)), m.at(Vector3d(0.1, 0.15, 0.0)), 1.2, 0.25), 6, what);
  trajectory::LookAheadSolve::setEnabled(true);
}
BENCHMARK(StartCycles_MovecWideArcFromMotion)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void StartCycles_MovepStraightAheadFromMotion(benchmark::State& state) {
  const std::string what = probeName(state, 0, "movep_straight_ahead_from_motion");
  Start<builtin::movep> m(Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0));
  m.timeStarts(state, movepArgs(m.at(Vector3d(0.08, 0.0, 0.0)), 1.2, 0.25), 4, what);
  trajectory::LookAheadSolve::setEnabled(true);
}
BENCHMARK(StartCycles_MovepStraightAheadFromMotion)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void StartCycles_MovepLargeTurnFromMotion(benchmark::State& state) {
  const std::string what = probeName(state, 0, "movep_large_turn_from_motion");
  Start<builtin::movep> m(Vector6d(0.02, 0.0, 0.0, 0.0, 0.0, 0.0));
  math::Transform3d target = m.home * math::Transform3d(Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, 0.2));
  target.translation = m.home.translation + Vector3d(0.03, 0.0, 0.0);
  m.timeStarts(state, movepArgs(target.toPose(), 1.2, 0.25), 4, what);
  trajectory::LookAheadSolve::setEnabled(true);
}
BENCHMARK(StartCycles_MovepLargeTurnFromMotion)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void StartCycles_MovepFromRest(benchmark::State& state) {
  Start<builtin::movep> m{Vector6d()};
  m.timeStarts(state, movepArgs(m.at(Vector3d(0.08, 0.0, 0.0)), 1.2, 0.25), 4, "movep_from_rest");
}
BENCHMARK(StartCycles_MovepFromRest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
