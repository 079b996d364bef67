// Timing of the circular move in the control cycle: planning the costliest
// case (a moving start that blends into a circle, both orientation modes)
// and one step of the combined trajectory while it re-aims the orientation
// from the arm's actual orientation (forward kinematics on top of the
// integration). There is no reference library for these trajectories; the
// figures are absolute, and "budget_fraction" is the share of the 2 ms
// control period one call takes (a plain fraction, although the library
// prints it with a seconds unit).

#include <benchmark/benchmark.h>

#include <memory>

#include "math/FixedVector.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"
#include "vkcontrol/trajectory/tests/MovecTestSupport.h"

namespace {

using math::Vector6d;

void budget(benchmark::State& state) {
  state.counters["budget_fraction"] =
      benchmark::Counter(0.002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::unique_ptr<trajectory::MovecTrajectory> make(bool fixed) {
  if (fixed) return std::make_unique<trajectory::MovecTrajectoryFixed>();
  return std::make_unique<trajectory::MovecTrajectoryUnconstrained>();
}

const Vector6d kTwist(0.06, -0.18, 0.06, 0.1, -0.2, 0.3);

// Range 0: 1 fixed orientation, 0 unconstrained.
void BM_MovecPlanMovingStart(benchmark::State& state) {
  const movectest::Arm arm;
  const movectest::Move move = arm.moving(kTwist, 0.02);
  auto m = make(state.range(0) == 1);
  for (auto _ : state) {
    move.planOn(*m);
    benchmark::DoNotOptimize(m->getCombinedTrajectory());
  }
  budget(state);
}
BENCHMARK(BM_MovecPlanMovingStart)->Arg(1)->Arg(0);

// One 2 ms step during the first orientation segment, where the fixed
// mode's adaptive blend re-aims and the unconstrained mode's combined
// trajectory re-targets every cycle; the move is planned again (untimed)
// when the segment ends.
void BM_MovecStepWhileReaiming(benchmark::State& state) {
  const movectest::Arm arm;
  const movectest::Move move = arm.moving(kTwist, 0.02);
  auto m = make(state.range(0) == 1);
  move.planOn(*m);
  trajectory::JointSetpoint sp = move.start;
  const double D1 = m->getBlendInOrientationMotion().duration();
  trajectory::BaseCombinedTrajectory* c = m->getCombinedTrajectory();
  for (auto _ : state) {
    if (c->getTime() + 0.002 >= D1) {
      state.PauseTiming();
      move.planOn(*m);
      sp = move.start;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(c->step(0.002, sp, arm.tcp(), arm.links()));
  }
  budget(state);
}
BENCHMARK(BM_MovecStepWhileReaiming)->Arg(1)->Arg(0);

}  // namespace
