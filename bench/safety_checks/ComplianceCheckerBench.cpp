// Timing of one control cycle through the compliance checker as the runtime
// machine drives it: the state update, the trigger-plane watch, the position
// limits, the cycle's check with the smooth increase (on the torque and power
// path, and as the full check), and, for the torque-controlled modes, the
// guard torques and the force-control layer's calls; each also alone. The arm
// swings through a sinusoidal motion towards and away from a trigger plane.
// "budget_fraction" is the share of the 2 ms control period one evaluation
// takes (a plain fraction, although the library prints it with a seconds
// unit). No reference library computes these checks.

#include <benchmark/benchmark.h>

#include <cmath>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"

namespace {

using math::Q;
using math::Vector6d;

class NullSink : public safety::IComplianceErrorSink {
 public:
  void reportError(const errorcodes::ErrorBase&, bool) override {}
};

struct Motion : checkstest::ComplianceRig {
  Motion() : base(q.toVector()) {
    const math::Vector3d c = sphereCentre(q);
    triggerPlane(math::Vector3d(0.0, 0.0, 1.0), -(c[2] - 0.2), true);
  }

  // The k-th cycle's target and the readings of the one before.
  void step() {
    ++k;
    readings.actualPositions = positions;
    readings.actualSpeeds = speeds;
    readings.targetPositions = positions;
    const double w = 2.0 * M_PI * 0.25;
    const double t = k * 0.002;
    Vector6d p;
    for (int j = 0; j < 6; ++j) {
      p[j] = base[j] + 0.4 * std::sin(w * t + j);
      speeds[j] = 0.4 * w * std::cos(w * t + j);
    }
    positions = Q(p);
    input.target.positions = positions;
    input.target.scalableSpeeds = speeds;
  }

  Vector6d base;
  Q positions;
  Vector6d speeds;
  safety::ComplianceCycleInput input;
  NullSink sink;
  long k = 0;
};

// The motion with the parameters of a moving arm (torque margins and a
// speed-reduction curve, so that the full check runs its whole chain instead
// of halting at the first overload), the last commanded positions and speeds
// following the motion.
struct FullMotion : Motion {
  FullMotion() { rebuild(movingParameters()); }
  void step() {
    Motion::step();
    readings.commandedPositions = readings.actualPositions;
    readings.commandedSpeeds = readings.actualSpeeds;
  }
};

void budget(benchmark::State& state) {
  state.counters["budget_fraction"] =
      benchmark::Counter(0.002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ComplianceCycle(benchmark::State& st) {
  Motion m;
  for (auto _ : st) {
    m.step();
    m.compliance->updateState(m.readings.actualPositions, m.readings.actualSpeeds, 1.0);
    m.compliance->updatePlaneState(true, m.input.target, Vector6d(), Vector6d(), m.readings);
    benchmark::DoNotOptimize(m.compliance->checkPositionLimits(m.input.target, m.speeds, m.readings, nullptr));
    benchmark::DoNotOptimize(m.compliance->checkCycle(m.input, m.readings, false, 0, 1.0, nullptr, m.sink, true));
  }
  budget(st);
}
BENCHMARK(BM_ComplianceCycle)->Unit(benchmark::kMicrosecond);

// The same cycle with the full check (the hand-over calls for it): the
// speed-like limits with the stopping times, the torque-overload candidates
// and the protective-stop prevention, their hold, the torque and power
// search, and the smooth transition while the trigger plane is crossed. The
// counters give the share of the cycles that the limits slowed and the
// smallest scale seen.
void BM_ComplianceFullCheckCycle(benchmark::State& st) {
  FullMotion m;
  double x = 1.0;
  long limited = 0;
  long cycles = 0;
  double least = 1.0;
  for (auto _ : st) {
    m.step();
    m.compliance->updateState(m.readings.actualPositions, m.readings.actualSpeeds, x);
    m.compliance->updatePlaneState(true, m.input.target, Vector6d(), Vector6d(), m.readings);
    benchmark::DoNotOptimize(m.compliance->checkPositionLimits(m.input.target, m.speeds, m.readings, nullptr));
    x = m.compliance->checkCycle(m.input, m.readings, true, 0, 1.0, nullptr, m.sink, true);
    const double s = m.compliance->getComplianceResult().getScale();
    if (s < 1.0) ++limited;
    if (s < least) least = s;
    ++cycles;
  }
  budget(st);
  st.counters["limited_share"] = cycles > 0 ? static_cast<double>(limited) / static_cast<double>(cycles) : 0.0;
  st.counters["least_scale"] = least;
}
BENCHMARK(BM_ComplianceFullCheckCycle)->Unit(benchmark::kMicrosecond);

void BM_TriggerPlaneWatch(benchmark::State& st) {
  Motion m;
  for (auto _ : st) {
    m.step();
    m.compliance->updatePlaneState(true, m.input.target, Vector6d(), Vector6d(), m.readings);
  }
  budget(st);
}
BENCHMARK(BM_TriggerPlaneWatch)->Unit(benchmark::kMicrosecond);

void BM_CycleCheck(benchmark::State& st) {
  Motion m;
  for (auto _ : st) {
    m.step();
    m.compliance->updateState(m.readings.actualPositions, m.readings.actualSpeeds, 1.0);
    benchmark::DoNotOptimize(m.compliance->checkCycle(m.input, m.readings, false, 0, 1.0, nullptr, m.sink, true));
  }
  budget(st);
}
BENCHMARK(BM_CycleCheck)->Unit(benchmark::kMicrosecond);

void BM_GuardTorques(benchmark::State& st) {
  Motion m;
  for (auto _ : st) {
    m.step();
    Vector6d torques;
    m.compliance->addGuardTorques(m.readings, 1, torques, true);
    benchmark::DoNotOptimize(torques);
  }
  budget(st);
}
BENCHMARK(BM_GuardTorques)->Unit(benchmark::kMicrosecond);

// What the force-control layer asks of the checker in one torque-controlled
// cycle: the setpoint with its force-control speeds, the recorded result,
// the adjusted torques and the joint torque limits.
void BM_ForceControlCalls(benchmark::State& st) {
  Motion m;
  runtime::Setpoint setpoint;
  safety::SetpointMotion motion;
  for (auto _ : st) {
    m.step();
    setpoint.positions = m.positions;
    setpoint.speeds = m.speeds;
    motion.speeds = m.speeds * 0.5;
    const safety::ComplianceResult r = m.compliance->checkSetpoint(setpoint, motion, m.readings);
    m.compliance->recordResult(r);
    Vector6d torques;
    m.compliance->adjustJointTorques(m.readings, 1, torques, true);
    benchmark::DoNotOptimize(torques);
    benchmark::DoNotOptimize(m.compliance->getJointTorqueLimits(m.positions, m.speeds, m.readings.actualSpeeds));
  }
  budget(st);
}
BENCHMARK(BM_ForceControlCalls)->Unit(benchmark::kMicrosecond);

}  // namespace
