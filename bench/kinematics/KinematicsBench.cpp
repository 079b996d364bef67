// Timing of forward kinematics, the Jacobian, the closed-form and the full
// inverse kinematics and the inverse dynamics of the arm, each beside an
// independent kinematics and dynamics library (forward kinematics, Jacobian,
// Levenberg-Marquardt inverse kinematics, recursive Newton-Euler) on the same
// arm. Each run times both of a pair in the same run and reports ns per call
// as "oursNs" and "referenceNs" and ours/reference as "ratio" (below 1: ours
// is faster).

#include <benchmark/benchmark.h>

#include "bench/BenchRatio.h"

#include <chrono>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <random>
#include <vector>

#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/KdlReference.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

constexpr int kSamples = 64;

struct Sample {
  math::Q q;
  math::Vector6d qd, qdd;
  math::Q seed;  // near q, for the iterative solvers
  math::Transform3d flange;
  KDL::JntArray kq, kqd, kqdd, kseed;
  KDL::Frame kflange;
};

struct Fixture {
  kintest::TestArm arm;
  kinematics::CalibLinks links;
  configuration::PayloadData payload{1.5, math::Vector3d(0.01, 0.02, 0.05), math::Vector6d(0.01, 0.02, 0.03, 0, 0, 0)};
  KDL::Chain kinematicChain;
  KDL::Chain dynamicChain;
  std::vector<Sample> samples;

  Fixture() : links(arm.links()) {
    kinematicChain = kintest::kinematicChain(links, math::Transform3d());
    dynamicChain = kintest::dynamicChain(links, arm.dynamics->getLinkMassParameters(), arm.dynamics->getRotorInertias(),
                                         payload);
    std::mt19937 rng(1);
    auto u = [&](double lo, double hi) { return kintest::uniform(rng, lo, hi); };
    for (int i = 0; i < kSamples; ++i) {
      Sample s;
      const math::Vector6d angles(u(-3, 3), u(-2.8, -0.3), u(0.3, 2.6), u(-3, 3), u(0.3, 2.8), u(-3, 3));
      s.q = math::Q(angles);
      s.qd = kintest::randomVector6(rng, -2, 2);
      s.qdd = kintest::randomVector6(rng, -5, 5);
      s.seed = math::Q(angles + kintest::randomVector6(rng, -0.1, 0.1));
      s.flange = kinematics::forwardKinematicsFlange(s.q, links);
      s.kq = kintest::toJnt(angles);
      s.kqd = kintest::toJnt(s.qd);
      s.kqdd = kintest::toJnt(s.qdd);
      s.kseed = kintest::toJnt(s.seed.toVector());
      s.kflange = kintest::toKdl(s.flange);
      samples.push_back(s);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Times `ours` and `reference` over the same batches of samples in one run.
template <class Ours, class Reference>
void ratioRun(benchmark::State& state, Ours ours, Reference reference) {
  vkbench::ratioRun(
      state, [&](int i) { ours(fixture().samples[i % kSamples]); },
      [&](int i) { reference(fixture().samples[i % kSamples]); });
}

void ForwardKinematicsFlange(benchmark::State& state) {
  Fixture& f = fixture();
  KDL::ChainFkSolverPos_recursive fk(f.kinematicChain);
  KDL::Frame out;
  ratioRun(
      state, [&](const Sample& s) { benchmark::DoNotOptimize(kinematics::forwardKinematicsFlange(s.q, f.links)); },
      [&](const Sample& s) {
        fk.JntToCart(s.kq, out, 6);
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(ForwardKinematicsFlange);

void Jacobian(benchmark::State& state) {
  Fixture& f = fixture();
  KDL::ChainJntToJacSolver solver(f.kinematicChain);
  KDL::Jacobian out(6);
  ratioRun(
      state,
      [&](const Sample& s) { benchmark::DoNotOptimize(kinematics::jacobian(s.q, math::Transform3d(), f.links)); },
      [&](const Sample& s) {
        solver.JntToJac(s.kq, out);
        benchmark::DoNotOptimize(out.data);
      });
}
BENCHMARK(Jacobian);

// All eight closed-form branches against one iterative solution from a near
// seed.
void ClosedFormInverseKinematics(benchmark::State& state) {
  Fixture& f = fixture();
  KDL::ChainIkSolverPos_LMA lma(f.kinematicChain);
  KDL::JntArray out(6);
  ratioRun(
      state,
      [&](const Sample& s) {
        int32_t status = 0;
        benchmark::DoNotOptimize(kinematics::analyticInverseKinematics(s.flange, f.links.getDhConf(), status));
      },
      [&](const Sample& s) {
        lma.CartToJnt(s.kseed, s.kflange, out);
        benchmark::DoNotOptimize(out.data);
      });
}
BENCHMARK(ClosedFormInverseKinematics);

// The full driver (closed form, branch choice and refinement to 1e-10) from
// the same seed.
void InverseKinematics(benchmark::State& state) {
  Fixture& f = fixture();
  KDL::ChainIkSolverPos_LMA lma(f.kinematicChain);
  KDL::JntArray out(6);
  ratioRun(
      state,
      [&](const Sample& s) {
        int32_t status = 0;
        benchmark::DoNotOptimize(kinematics::inverseKinematics(s.flange, s.seed, math::Transform3d(), f.links, status,
                                                               true, nullptr, nullptr, 1e-10, 1e-10, 15));
      },
      [&](const Sample& s) {
        lma.CartToJnt(s.kseed, s.kflange, out);
        benchmark::DoNotOptimize(out.data);
      });
}
BENCHMARK(InverseKinematics);

void InverseDynamics(benchmark::State& state) {
  Fixture& f = fixture();
  KDL::ChainIdSolver_RNE rne(f.dynamicChain, KDL::Vector(0.0, 0.0, -9.82));
  KDL::Wrenches external(f.dynamicChain.getNrOfSegments(), KDL::Wrench::Zero());
  KDL::JntArray out(6);
  kinematics::Dynamics& dynamics = *f.arm.dynamics;
  ratioRun(
      state,
      [&](const Sample& s) {
        benchmark::DoNotOptimize(dynamics.getTorques(s.q, s.qd, s.qdd, f.payload, math::Vector6d(), true, true));
      },
      [&](const Sample& s) {
        rne.CartToJnt(s.kq, s.kqd, s.kqdd, external, out);
        benchmark::DoNotOptimize(out.data);
      });
}
BENCHMARK(InverseDynamics);

void MassMatrix(benchmark::State& state) {
  Fixture& f = fixture();
  kinematics::Dynamics& dynamics = *f.arm.dynamics;
  for (auto _ : state) {
    for (const Sample& s : f.samples) benchmark::DoNotOptimize(dynamics.getMassMatrix(s.q, f.payload, true));
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(MassMatrix);

}  // namespace
