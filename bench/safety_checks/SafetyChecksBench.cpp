// Timing of the per-cycle safety checks of the commanded motion: the
// position limits with the overload of the predicted stop, the force
// limitation, the torque overload of the motion, and the time-scale part
// (acceleration and power intervals, their combination, the speed scales and
// the result bookkeeping), and one full evaluation of the trajectory limiter. "budget_fraction" is the share of the 2 ms control
// period one evaluation takes (a plain fraction, although the library prints
// it with a seconds unit).

#include <benchmark/benchmark.h>

#include <optional>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ForceLimitationH5.h"
#include "driverH5/safety/checks/PositionLimitCheckerH5.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"

namespace {

using math::Q;
using math::Vector6d;

// Builds one consistent arm, limit set and load set for every benchmark below. The checkers get
// the addresses of sibling members while these are still at their defaults, and the constructor
// body fills in the values afterwards.
struct Fixture {
  Fixture()
      : links(arm.links()),
        spheres(checkstest::threeSpheres()),
        setup(arm.model.get()),
        state(&spheres, &links, 0.09),
        checker(&geometry, &arm.joints, arm.model.get(), &setup),
        force({0.2, 2.0, 1}, &arm.joints, arm.model.get(), &arm.geometry) {
    for (int j = 0; j < 6; ++j) {
      arm.joints.joints[j].torque_max = 150.0;
      arm.joints.joints[j].torque_window_min = 5.0;
      arm.joints.joints[j].torque_window_max = 140.0;
    }
    geometry.radiusWrist = 0.04;
    geometry.radiusLowerArm = 0.05;
    safety::RawSafetyLimitsH5 raw;
    // These limits leave room for the benchmarks' pose and speeds: the largest joint angle used is
    // 1.3 against 6.0, the largest joint speed 0.9 against 3.0.
    for (int j = 0; j < 6; ++j) {
      raw.minJointPosition[j] = -6.0f;
      raw.maxJointPosition[j] = 6.0f;
      raw.maxJointSpeed[j] = 3.0f;
    }
    // Even k gives the coefficients (0, 0, 1, 0.6) and odd k gives (0, 1, 0, 0.6), so the four
    // planes are two distinct ones, each entered twice.
    for (int k = 0; k < 4; ++k) raw.plane[k].coefficients = {0.0f, k % 2 ? 1.0f : 0.0f, k % 2 ? 0.0f : 1.0f, 0.6f};
    raw.maximumTcpOrientationDeviation = 1.0f;
    raw.tcpOrientationVector = {0.0f, 0.0f, 1.0f};
    setup.getActiveLimits().setFromRaw(raw);
    set.loadValues = {100, 120, 140, 20, 30, 40};
    set.margins = {0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
    set.valid = true;
    // The load set has to be filled before this call, which takes it together with the tables;
    // both go to the torque calculators later.
    safety::initLimits(tables, set);
    status.safetyMode = 1;
  }

  // Members are constructed in the order declared here, whatever the initialiser list says. The
  // arm has to stay first because the links, the setup and the checkers are built from it, and the
  // links and spheres have to precede the state that takes their addresses.
  kintest::TestArm arm;
  checkstest::ClampingGeometryConf geometry;
  kinematics::CalibLinks links;
  safety::SafetySpheres spheres;
  safety::Setup setup;
  safety::SafetyKinematicState state;
  safety::PositionLimitCheckerH5 checker;
  safety::ForceLimitationH5 force;
  safety::LoadParameterSet set;
  safety::LoadParameterTables tables;
  std::optional<safety::ToolWrenchLimit> wrench = safety::ToolWrenchLimit{math::Transform3d(), Vector6d(50.0), true};
  dev::safetymode::SafetyStatus status;
  configuration::PayloadData payload{1.0, math::Vector3d(0.0, 0.0, 0.05)};
  // Default-constructed and used only for its bookkeeping in BM_CycleChecks; BM_LimiterCycle
  // builds its own, wired to the arm and the setup.
  safety::TrajectoryLimiterH5 limiter;
  safety::ExternalAxisState axes;
  safety::PowerModelParameters power{0.5, 300.0, 10.0, 1};
};

// The library forms 0.002 * iterations / time and inverts it, which leaves the time per iteration
// over the period. For example, 1000 iterations in 0.02 s give 2 / 0.02 = 100, inverted 0.01, so
// one per cent of a cycle.
void budget(benchmark::State& state) {
  state.counters["budget_fraction"] =
      benchmark::Counter(0.002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs the separate checks in sequence on a fixed pose and speed, feeding the results of the
// interval and speed steps into the final choice of scale.
void BM_CycleChecks(benchmark::State& st) {
  Fixture f;
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  for (auto _ : st) {
    // Has to come first: the position check and the sphere speeds further down read this state.
    f.state.update(q, qd);
    // Built anew in each iteration, so its construction counts towards the measured time, unlike
    // in BM_PositionLimits.
    safety::TorqueOverloadCalculatorH5 calc(&f.arm.joints, f.payload, Vector6d(), f.arm.dynamics.get(), false,
                                            f.status, f.set, f.tables, f.wrench);
    benchmark::DoNotOptimize(f.checker.checkAll(q, qd, f.axes, f.state, nullptr, calc));
    benchmark::DoNotOptimize(f.force.computeTorqueLimits(q, qd, f.setup.getActiveLimits(), f.setup.getToolSpheres()));
    // The two stop candidates of the limiter.
    benchmark::DoNotOptimize(calc.overloadDuringStop(0.3, 0.0, q, qd, false, true));
    benchmark::DoNotOptimize(calc.overloadDuringStop(0.4, 0.0, q, qd, false, false));

    // The two speeds differ by a tenth. On the first joint that is 0.2 - 0.18 = 0.02 within 0.002
    // s, a rate of 10 against the 3.0 passed in.
    const safety::Interval acc = safety::accelerationInterval(qd, Vector6d(), qd * 0.9, Vector6d(3.0), 0.002);
    safety::CalculatePowerOverloadSearchableFunction fn(f.power, qd, Vector6d(), Vector6d(40.0), Vector6d(5.0),
                                                        Vector6d(1.0));
    safety::TorquePowerIntervals in;
    in.acceleration = acc;
    in.power = safety::powerInterval(acc, fn).interval;
    const safety::CombinedInterval b = safety::combineIntervals(in, 0.8);
    const safety::ComplianceResult speeds =
        safety::jointSpeedScale(qd, Vector6d(), safety::plainSpeedTable(f.setup.getActiveLimits()));
    // Starts from the joint speed result, so it stays defined without spheres; a sphere replaces
    // it only when strictly smaller.
    safety::ComplianceResult least = speeds;
    for (unsigned i = 0; i < f.state.getSphereCount(); ++i) {
      const safety::ComplianceResult c =
          safety::cartesianSpeedScale(f.state.getToolState(i).getLinearVelocity(qd), math::Vector3d(), 0.25, 8);
      if (c < least) least = c;
    }
    const safety::ComplianceResult chosen = safety::selectTorquePowerResult(b, least, safety::ComplianceResult(), false);
    // The first argument is the choice after the bounded decrease, the second the choice itself.
    // Remembering follows directly, so the next iteration starts with this scale already recorded.
    f.limiter.setTimeScale(safety::TrajectoryLimiterH5::limitScaleDecrease(chosen, least, 0.9, 0.4), chosen);
    f.limiter.rememberTimeScale();
  }
  budget(st);
}
BENCHMARK(BM_CycleChecks)->Unit(benchmark::kMicrosecond);

// One full limiter evaluation as the compliance checker runs it each cycle:
// the kinematic state of the target, the speed-like limits with the stop
// candidates and the prevention step, the hold, the torque and power search
// with the bounded decrease, and the result bookkeeping.
void BM_LimiterCycle(benchmark::State& st) {
  // Has to outlive the limiter, which is given pointers into it; through them the state update in
  // the loop reaches the limiter.
  Fixture f;
  safety::ComplianceSettings settings;
  settings.curveType = 2;
  settings.torqueDerating = true;
  safety::TrajectoryLimiterH5 limiter(f.arm.dynamics.get(), f.power, &f.arm.joints, &f.arm.link, &f.state,
                                      f.arm.model.get(), &f.setup, settings, &f.force);
  safety::TrajectoryTarget target;
  target.positions = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  target.scalableSpeeds = Vector6d(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  target.motionState = 2;
  safety::DeviceReadings device;
  device.actualPositions = target.positions;
  // Actual and commanded speeds stay at 90 and 95 per cent of the target for the whole run, as
  // nothing here feeds the computed scale back into the readings.
  device.actualSpeeds = target.scalableSpeeds * 0.9;
  device.commandedPositions = target.positions;
  device.commandedSpeeds = target.scalableSpeeds * 0.95;
  device.payload = f.payload;
  const safety::MotionRecord motion = safety::MotionRecord::joint(Q(Vector6d(0.5, -1.0, 1.2, -0.6, 1.0, 0.6)), 1);
  const safety::SafetyLimitsH5& limits = f.setup.getActiveLimits();
  for (auto _ : st) {
    // Advances the device time by one 2 ms period; it is the only input that changes between
    // iterations.
    device.timestampUs += 2000;
    f.state.update(target.positions, target.scalableSpeeds);
    safety::TorqueOverloadCalculatorH5 calc(&f.arm.joints, f.payload, Vector6d(), f.arm.dynamics.get(), false,
                                            f.status, f.set, f.tables, f.wrench);
    // Comes before the new computation so that the scale set by the previous iteration is recorded
    // before setTimeScale replaces it.
    limiter.rememberTimeScale();
    limiter.getPreventer().update(target.positions, target.scalableSpeeds, 1.0);
    const auto [first, second] =
        limiter.computeTimeScale(target, motion, 1.0, device, limits, limits, limits, settings, f.wrench, f.set,
                                 calc, f.tables);
    // The pair is passed in swapped order: setTimeScale takes the bounded result first, as in
    // BM_CycleChecks.
    limiter.setTimeScale(second, first);
    benchmark::DoNotOptimize(limiter.getTimeScale());
  }
  budget(st);
}
BENCHMARK(BM_LimiterCycle)->Unit(benchmark::kMicrosecond);

// The state update and the calculator stay outside the loop, so the time covers checkAll alone.
void BM_PositionLimits(benchmark::State& st) {
  Fixture f;
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  f.state.update(q, qd);
  safety::TorqueOverloadCalculatorH5 calc(&f.arm.joints, f.payload, Vector6d(), f.arm.dynamics.get(), false, f.status,
                                          f.set, f.tables, f.wrench);
  for (auto _ : st) benchmark::DoNotOptimize(f.checker.checkAll(q, qd, f.axes, f.state, nullptr, calc));
  budget(st);
}
BENCHMARK(BM_PositionLimits)->Unit(benchmark::kMicrosecond);

// Needs no state update, because the force limitation is given the pose, speeds, limits and tool
// spheres directly.
void BM_ForceLimitation(benchmark::State& st) {
  Fixture f;
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  for (auto _ : st)
    benchmark::DoNotOptimize(f.force.computeTorqueLimits(q, qd, f.setup.getActiveLimits(), f.setup.getToolSpheres()));
  budget(st);
}
BENCHMARK(BM_ForceLimitation)->Unit(benchmark::kMicrosecond);

}  // namespace
