// Timing of one joint setpoint carried along with a moving frame (forward
// kinematics, the inverse kinematics near the setpoint with at most 15
// iterations, and the joint speeds in the moved frame), as the blends call it
// once per control cycle. "budget_fraction" is the share of the 2 ms control
// period one call takes (a plain fraction, although the library prints it
// with a seconds unit).

#include <benchmark/benchmark.h>

#include <array>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/BlendSetpoint.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using math::Transform3d;
using math::Vector6d;

void budget(benchmark::State& state) {
  state.counters["budget_fraction"] =
      benchmark::Counter(0.002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The frame moves by one cycle's step (range 0) or by a larger jump that
// needs more refinement steps (range 1) since the plan began.
void BM_BlendSetpointFromPose(benchmark::State& state) {
  const kinematics::Links links = blendtest::armLinks();
  const Transform3d tcp(Vector6d(0.0, 0.01, 0.15, 0.0, 0.2, 0.0));
  trajectory::JointSetpoint planned = blendtest::setpointAt(blendtest::kHome);
  planned.speeds = Vector6d(0.2, -0.3, 0.4, 0.1, -0.5, 0.6);
  const Transform3d start(Vector6d(0.5, 0.2, 0.0, 0.0, 0.0, 0.3));
  const double scale = state.range(0) == 0 ? 0.002 : 0.1;
  std::array<Transform3d, 16> frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double s = scale * static_cast<double>(i + 1) / static_cast<double>(frames.size());
    frames[i] = start * Transform3d(Vector6d(0.2 * s, -0.1 * s, 0.05 * s, 0.0, 0.1 * s, 0.3 * s));
  }
  const Vector6d frameTwist(0.2, -0.1, 0.05, 0.0, 0.1, 0.3);
  const Transform3d startInverse = start.inverse();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        trajectory::blendSetpointFromPose(planned, tcp, links, frames[i], frameTwist, startInverse));
    i = (i + 1) % frames.size();
  }
  budget(state);
}
BENCHMARK(BM_BlendSetpointFromPose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
