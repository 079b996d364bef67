// Timing of the classic blends the blend builder creates in the control
// cycle in which the next move is planned, against the 2 ms cycle: the skip
// blend, the polynomial joint-space blend and the circular Cartesian blend,
// over pools of random move pairs shaped like the builder's (seeded, the
// same on every run), and the refusals: a polynomial whose duration no
// stretch fits (every stretch step tried, the most work of the three) and a
// circular blend that neither a candidate nor the stop at the corner fits.
// Each reports the
// 99th and 99.9th percentiles of one creation and those as fractions of the
// cycle (PerRunTiming.h). Also one step of each. There is no reference
// library for these blends: the figures are absolute.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/trajectory/PerRunTiming.h"
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/SkipBlend.h"
#include "vkcontrol/trajectory/tests/BlendShapes.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using trajectory::CartCircularBlendTrajectory;
using trajectory::PolynomialJointSpaceBlend;

constexpr int kPool = 256;

std::vector<blendshapes::LinearPair> linearPairs(bool stretched) {
  blendshapes::Random rng(20240611);
  std::vector<blendshapes::LinearPair> pairs;
  for (int i = 0; i < kPool; ++i) {
    blendshapes::LinearPair b = blendshapes::linearPair(rng);
    if (stretched) {
      const CartCircularBlendTrajectory fastest(b.startPose, b.endPose, b.startVelocity, b.endVelocity, b.maxSpeed,
                                                b.maxRotationSpeed, b.acceleration, b.corner, b.equivalentRadius,
                                                0.0);
      b.requiredDuration = fastest.getDuration() * rng.uniform(1.05, 3.0);
    }
    pairs.push_back(b);
  }
  return pairs;
}

CartCircularBlendTrajectory circular(const blendshapes::LinearPair& b) {
  return CartCircularBlendTrajectory(b.startPose, b.endPose, b.startVelocity, b.endVelocity, b.maxSpeed,
                                     b.maxRotationSpeed, b.acceleration, b.corner, b.equivalentRadius,
                                     b.requiredDuration);
}

// Arg 0: the fastest blend; arg 1: a required duration longer than that.
void BM_CircularBlendCreate(benchmark::State& state) {
  const std::vector<blendshapes::LinearPair> pairs = linearPairs(state.range(0) == 1);
  std::size_t i = 0;
  benchtiming::timeEachRun(state, [&] {
    const CartCircularBlendTrajectory blend = circular(pairs[i++ % kPool]);
    benchmark::DoNotOptimize(blend.getDuration());
  });
}
BENCHMARK(BM_CircularBlendCreate)->Arg(0)->Arg(1);

// 2 m/s, 5 cm before a right-angle corner, against a 0.25 m/s limit: no
// candidate and no stop at the corner keeps the limits.
void BM_CircularBlendCreateRefused(benchmark::State& state) {
  blendshapes::LinearPair b;
  b.corner = Vector3d(0.4, 0.1, 0.3);
  b.startPose = blendshapes::pose(b.corner - Vector3d(0.05, 0, 0), Vector3d(0, 3.0, 0));
  b.endPose = blendshapes::pose(b.corner + Vector3d(0, 0.05, 0), Vector3d(0, 3.0, 0));
  b.startVelocity = Vector6d(2.0, 0, 0, 0, 0, 0);
  b.endVelocity = Vector6d(0, 0.25, 0, 0, 0, 0);
  b.maxSpeed = 0.25;
  b.maxRotationSpeed = 1.0;
  b.acceleration = 3.0;
  std::int64_t accepted = 0;
  benchtiming::timeEachRun(state, [&] {
    const CartCircularBlendTrajectory blend = circular(b);
    accepted += blend.meetsLimits() ? 1 : 0;
    benchmark::DoNotOptimize(accepted);
  });
  if (accepted != 0) state.SkipWithError("the blend was expected to be refused");
}
BENCHMARK(BM_CircularBlendCreateRefused);

void BM_PolynomialBlendCreate(benchmark::State& state) {
  blendshapes::Random rng(77031);
  std::vector<blendshapes::JointPair> pairs;
  for (int i = 0; i < kPool; ++i) pairs.push_back(blendshapes::jointPair(rng));
  std::size_t i = 0;
  benchtiming::timeEachRun(state, [&] {
    const blendshapes::JointPair& p = pairs[i++ % kPool];
    const PolynomialJointSpaceBlend blend(p.start, p.end);
    benchmark::DoNotOptimize(blend.getDuration());
  });
}
BENCHMARK(BM_PolynomialBlendCreate);

// A joint that cruises at its limit into the blend and leaves it speeding
// up: no duration fits, so every stretch step is tried.
void BM_PolynomialBlendCreateRefused(benchmark::State& state) {
  const trajectory::JointBlendBoundary S{Vector6d(0.5, 0, 0, 0, 0, 0), Vector6d(-0.3, 0, 0, 0, 0, 0), Vector6d(),
                                         Vector6d(0.3), 2.4};
  const trajectory::JointBlendBoundary E{Vector6d(0.25, 0, 0, 0, 0, 0), Vector6d(-0.2, 0, 0, 0, 0, 0),
                                         Vector6d(-2.0, 0, 0, 0, 0, 0), Vector6d(0.3), 2.4};
  std::int64_t accepted = 0;
  benchtiming::timeEachRun(state, [&] {
    const PolynomialJointSpaceBlend blend(S, E);
    accepted += blend.meetsLimits() ? 1 : 0;
    benchmark::DoNotOptimize(accepted);
  });
  if (accepted != 0) state.SkipWithError("the blend was expected to be refused");
}
BENCHMARK(BM_PolynomialBlendCreateRefused);

struct SkipScene {
  kinematics::Links links = blendtest::armLinks();
  Vector6d q0 = blendtest::kHome;
  Vector6d qW = blendtest::kHome + Vector6d(0.3, -0.2, 0.2, 0.1, -0.1, 0.2);
  trajectory::TrajectorySegmentVariant first = blendtest::jointSegment(q0, qW);
  trajectory::TrajectorySegmentVariant second = blendtest::cartesianSegment(qW, Vector3d(0.05, 0.04, -0.02), links);
  trajectory::JointSetpoint start = blendtest::setpointAt(q0);
};

void BM_SkipBlendCreate(benchmark::State& state) {
  const SkipScene scene;
  benchtiming::timeEachRun(state, [&] {
    std::optional<math::Transform3d> frame;
    const trajectory::SkipBlend blend(scene.start, scene.first, 1, scene.second, 1, &frame);
    benchmark::DoNotOptimize(blend.getDuration());
  });
}
BENCHMARK(BM_SkipBlendCreate);

// One cycle of each, in the middle of the blend (the skip blend in its
// Cartesian segment, through the inverse kinematics).
void BM_SkipBlendStep(benchmark::State& state) {
  const SkipScene scene;
  std::optional<math::Transform3d> frame;
  trajectory::SkipBlend blend(scene.start, scene.first, 1, scene.second, 1, &frame);
  trajectory::JointSetpoint sp = scene.start;
  const double firstDuration = blend.firstSegmentDuration();
  while (blend.getTime() < firstDuration + 0.1) sp = blend.step(0.002, sp, math::Transform3d(), scene.links).setpoint;
  const trajectory::SkipBlend held = blend;
  trajectory::SkipBlend running = held;
  int steps = 0;
  for (auto _ : state) {
    if (++steps == 50) {  // stay in the middle of the segment
      state.PauseTiming();
      running = held;
      steps = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sp = running.step(0.002, sp, math::Transform3d(), scene.links).setpoint);
  }
}
BENCHMARK(BM_SkipBlendStep);

void BM_PolynomialBlendStep(benchmark::State& state) {
  blendshapes::Random rng(77031);
  const blendshapes::JointPair p = blendshapes::jointPair(rng);
  const PolynomialJointSpaceBlend held(p.start, p.end);
  const kinematics::Links links = blendtest::armLinks();
  trajectory::JointSetpoint sp = blendtest::setpointAt(p.start.position);
  for (auto _ : state) {
    PolynomialJointSpaceBlend blend = held;
    benchmark::DoNotOptimize(sp = blend.step(0.5 * held.getDuration(), sp, math::Transform3d(), links).setpoint);
  }
}
BENCHMARK(BM_PolynomialBlendStep);

// The circular blend's step solves the pose into joints by Newton
// refinement from the previous setpoint.
void BM_CircularBlendStep(benchmark::State& state) {
  const kinematics::Links links = blendtest::armLinks();
  const math::Transform3d start = kinematics::forwardKinematics(blendtest::kHome, math::Transform3d(), links);
  const Vector3d corner = start.translation + Vector3d(0.05, 0, 0);
  const math::Vector6d rot = start.toPose();
  const CartCircularBlendTrajectory held(
      blendshapes::pose(start.translation, Vector3d(rot[3], rot[4], rot[5])),
      blendshapes::pose(corner + Vector3d(0, 0.05, 0), Vector3d(rot[3], rot[4], rot[5])),
      Vector6d(0.2, 0, 0, 0, 0, 0), Vector6d(0, 0.2, 0, 0, 0, 0), 0.25, 1.0, 1.44, corner, 0.1, 0.0);
  CartCircularBlendTrajectory blend = held;
  trajectory::JointSetpoint sp = blendtest::setpointAt(blendtest::kHome);
  const double half = 0.5 * held.getDuration();
  sp = blend.step(half, sp, math::Transform3d(), links).setpoint;
  const trajectory::JointSetpoint middle = sp;
  for (auto _ : state) {
    CartCircularBlendTrajectory b = blend;
    benchmark::DoNotOptimize(sp = b.step(0.002, middle, math::Transform3d(), links).setpoint);
  }
}
BENCHMARK(BM_CircularBlendStep);

}  // namespace
