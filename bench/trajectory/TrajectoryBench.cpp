// Timing of the synchronised six-joint trapezoid trajectory: sampling
// position, velocity and acceleration at one time (what a move does every
// control cycle), directly and through a segment in its container, and
// planning one move. There is no reference library for these trajectories;
// the figures are absolute: the time per iteration is ns per sample of all
// three, and us per plan.

#include <benchmark/benchmark.h>

#include <vector>

#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace {

using math::Vector6d;

const Vector6d kStart(0.1, -1.4, 1.2, -0.3, 1.5, 0.2);
const Vector6d kEnd(1.3, -0.6, 0.4, 0.9, 0.5, -2.1);

trajectory::TrapTrajectory plannedMove() {
  trajectory::TrapTrajectory t;
  t.plan(kStart, kEnd, 1.4, 1.4, 1.05);
  return t;
}

// Times spread over the move, phases mixed as in a real run.
std::vector<double> sampleTimes(double duration) {
  std::vector<double> times;
  for (int i = 0; i < 256; ++i) times.push_back(duration * i / 255.0);
  return times;
}

void BM_TrapTrajectorySample(benchmark::State& state) {
  const trajectory::TrapTrajectory t = plannedMove();
  const std::vector<double> times = sampleTimes(t.getDuration());
  std::size_t i = 0;
  for (auto _ : state) {
    const double time = times[i++ & 255];
    benchmark::DoNotOptimize(t.getPos(time));
    benchmark::DoNotOptimize(t.getVel(time));
    benchmark::DoNotOptimize(t.getAcc(time));
  }
}
BENCHMARK(BM_TrapTrajectorySample);

void BM_TrapTrajectorySampleThroughSegment(benchmark::State& state) {
  const trajectory::JointTrajectorySegment s(trajectory::JointTrajectoryVariant(plannedMove()), 0.3, 2.0);
  const std::vector<double> times = sampleTimes(s.getDuration());
  std::size_t i = 0;
  for (auto _ : state) {
    const double time = times[i++ & 255];
    benchmark::DoNotOptimize(s.getPos(time));
    benchmark::DoNotOptimize(s.getVel(time));
    benchmark::DoNotOptimize(s.getAcc(time));
  }
}
BENCHMARK(BM_TrapTrajectorySampleThroughSegment);

void BM_TrapTrajectoryPlan(benchmark::State& state) {
  trajectory::TrapTrajectory t;
  double v = 1.0;
  for (auto _ : state) {
    t.plan(kStart, kEnd, 1.4, 1.2, v);
    benchmark::DoNotOptimize(t.t3);
    v = v == 1.0 ? 3.0 : 1.0;  // trapezoid and triangle alternately
  }
}
BENCHMARK(BM_TrapTrajectoryPlan)->Unit(benchmark::kMicrosecond);

void BM_TrapBlendPlanPerJoint(benchmark::State& state) {
  trajectory::TrapBlendTrajectory t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.planPerJoint(kStart, Vector6d(0.2), kEnd, Vector6d(-0.1), Vector6d(1.0), Vector6d(2.0)));
  }
}
BENCHMARK(BM_TrapBlendPlanPerJoint)->Unit(benchmark::kMicrosecond);

void BM_TrapProfileFitted(benchmark::State& state) {
  double T = 3.0;
  for (auto _ : state) {
    const trajectory::TrapProfile p(2.0, 1.0, 2.0, 1.5, T, true);
    benchmark::DoNotOptimize(p.getPos(1.0));
    T = T == 3.0 ? 4.0 : 3.0;
  }
}
BENCHMARK(BM_TrapProfileFitted);

}  // namespace
