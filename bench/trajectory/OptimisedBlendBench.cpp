// Timing of the optimised blends' searches against the 2 ms control cycle,
// in their worst cases: every candidate refused at the last check of the end
// state, and two candidates refused at the last check of the switch state.
// Each reports the 99th and 99.9th percentiles of one search (p99_us,
// p999_us) and those as fractions of the cycle (p99_of_cycle,
// p999_of_cycle; the goal is at most 0.10), see PerRunTiming.h. Also one
// step of each blend and the move-limit functions a move runs when it
// starts. There is no reference library for these searches: the figures are
// absolute.

#include <benchmark/benchmark.h>


#include "bench/trajectory/PerRunTiming.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/MoveLimits.h"
#include "vkcontrol/trajectory/ZoreZazuCartesianBlend.h"
#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;

Vector6d uniform(double v) { return Vector6d(v, v, v, v, v, v); }

// Makes the flange load of chosen speed-term evaluations (no gravity, no
// rotor, zero acceleration, moving) overload, so that a search runs to the
// last check: the second such evaluation is the end state's, the third and
// later ones are the switch states'.
class LateFailureDynamics : public kinematics::Dynamics {
 public:
  // The base is built from the test arm's own data, so a table that is not overwritten below is
  // what Dynamics computes for that arm.
  LateFailureDynamics(kintest::TestArm& arm, bool failSwitch)
      : Dynamics(arm.joints, arm.link, *arm.model, arm.floor, arm.maxAccelerations), failSwitch_(failSwitch) {}
  kinematics::JointLoadTable computeDynamics(const math::Q& q, const Vector6d& qd, const Vector6d& qdd,
                                             const configuration::PayloadData& payload, const Vector6d& wrench,
                                             bool gravity, bool rotor) override {
    // The real table is computed even for a call that will fail, so a forced refusal still pays
    // for a full evaluation.
    kinematics::JointLoadTable r = Dynamics::computeDynamics(q, qd, qdd, payload, wrench, gravity, rotor);
    // Only the two flags and the speed decide whether a call counts; qdd takes no part. A call at
    // zero speed neither advances the count nor fails.
    if (!gravity && !rotor && qd.norm() > 0.0) {
      ++speedTermCalls_;
      // With failSwitch_ false, only call 2 overloads, and calls 1, 3 and later pass. With it
      // true, calls 1 and 2 pass and every call from the third on overloads. The 1e9 written is
      // far above the widest limit Scene sets, 1e6.
      if (failSwitch_ ? speedTermCalls_ >= 3 : speedTermCalls_ == 2)
        for (int row = 0; row < 6; ++row) r[row][6] = 1e9;
    }
    return r;
  }
  // Must run before each search. The count would otherwise carry over, and the comparison with 2
  // could not match again after the first search.
  void reset() { speedTermCalls_ = 0; }

 private:
  bool failSwitch_;
  // Counted calls since the last reset, not since construction.
  int speedTermCalls_ = 0;
};

// The start and end states shared by the searches and step timings, on an arm whose limits are set
// so wide that the 1e9 load from LateFailureDynamics stands out as the cause of a refusal.
struct Scene {
  Scene() {
    arm.conf.speeds = uniform(1e3);
    arm.conf.accelerations = uniform(1e3);
    arm.conf.torques = uniform(1e5);
    arm.flange = safety::ToolWrenchLimit{math::Transform3d(), uniform(1e5), true};
    // The ellipsoid limit is switched on with a wide bound instead of being left off, so that it
    // belongs to the configuration being timed.
    arm.limits.ellipsoidEnabled = true;
    arm.limits.ellipsoidLimit.loadValues = {1e6, 1e6, 1e6, 1e6, 1e6, 1e6};
    const safety::RateBoundModel wide{1.0, uniform(1e6), uniform(1e6), uniform(1e6)};
    arm.limits.jointMomentLimits = safety::RateMomentLimits{wide, wide};
    jointStart = {zztest::kHome, Vector6d(0.4, -0.2, 0.3, 0.1, 0.05, -0.3)};
    jointEnd = {zztest::kHome + Vector6d(0.2, 0.1, -0.15, 0.05, 0.1, 0.2), Vector6d(0.3, 0.2, -0.25, 0.05, 0.2, 0.4)};
    // The same posture as jointStart, and the one cartStart.pose is computed from, so the
    // Cartesian search receives a start pose and start joints that agree.
    startJoints = math::Q(zztest::kHome);
    const math::Transform3d from = kinematics::forwardKinematics(startJoints, arm.tcp, arm.links);
    cartStart.pose = from.toPose();
    cartStart.speed = Vector6d(0.1, 0.0, 0.02, 0.0, 0.1, 0.0);
    math::Transform3d to = from;
    // The end lies about 0.075 from the start: the square root of 0.06² + 0.04² + 0.02².
    to.translation = to.translation + Vector3d(0.06, 0.04, -0.02);
    // Multiplying from the left turns the tool by 0.15 rad about the z axis of the base frame;
    // from the right it would turn about the tool's own z axis.
    to.rotation = math::rotationVectorToMatrix(Vector3d(0.0, 0.0, 0.15)) * to.rotation;
    cartEnd.pose = to.toPose();
    cartEnd.speed = Vector6d(0.05, 0.1, 0.0, 0.0, 0.0, 0.1);
  }
  zztest::Arm arm;
  trajectory::JointBlendState jointStart, jointEnd;
  math::Q startJoints;
  trajectory::CartesianBlendState cartStart, cartEnd;
};

// Scene, dynamics and settings are built once, outside the timing; each timed run is one reset and
// one complete search on identical input.
void jointSearch(benchmark::State& state, bool failSwitch) {
  Scene scene;
  LateFailureDynamics dynamics(scene.arm.test, failSwitch);
  trajectory::ZoreZazuBlendSettings s = scene.arm.jointSettings();
  // Replaces the dynamics the arm's settings came with. The settings hold a plain pointer, so the
  // object must live until the last search has ended.
  s.dynamics = &dynamics;
  int32_t code = 0;
  benchtiming::timeEachRun(state, [&] {
    dynamics.reset();
    const trajectory::ZoreZazuJointBlendResult r =
        trajectory::ZoreZazuJointSpaceBlend::create(s, scene.jointStart, scene.jointEnd, 0.6, 0.4, 0.5);
    code = r.code();
    benchmark::DoNotOptimize(code);
  });
  // Keeps the code of the last run only, so the report shows how the search ended beside its
  // timing.
  state.counters["code"] = code;
}

// Works as jointSearch does, but create also takes the joints that belong to the start pose.
void cartesianSearch(benchmark::State& state, bool failSwitch) {
  Scene scene;
  LateFailureDynamics dynamics(scene.arm.test, failSwitch);
  trajectory::ZoreZazuCartesianSettings s = scene.arm.cartesianSettings();
  s.dynamics = &dynamics;
  int32_t code = 0;
  benchtiming::timeEachRun(state, [&] {
    dynamics.reset();
    const trajectory::ZoreZazuCartesianBlendResult r = trajectory::ZoreZazuCartesianBlend::create(
        s, scene.cartStart, scene.startJoints, scene.cartEnd, 0.6, 0.4, 0.5, 0.0);
    code = r.code();
    benchmark::DoNotOptimize(code);
  });
  state.counters["code"] = code;
}

// BENCHMARK registers functions that take only the state, so each of these wrappers fixes one
// value of failSwitch.
void BM_JointBlendCreateAllCandidatesFailLate(benchmark::State& state) { jointSearch(state, false); }
void BM_JointBlendCreateTwoSwitchFailures(benchmark::State& state) { jointSearch(state, true); }
void BM_CartesianBlendCreateAllCandidatesFailLate(benchmark::State& state) { cartesianSearch(state, false); }
void BM_CartesianBlendCreateTwoSwitchFailures(benchmark::State& state) { cartesianSearch(state, true); }

void BM_JointBlendStep(benchmark::State& state) {
  Scene scene;
  trajectory::ZoreZazuJointSpaceBlend b;
  // init sets the blend up directly from the two states, so no search and no failing dynamics are
  // involved.
  b.init(scene.jointStart, scene.jointEnd, 0.4, 0.5);
  trajectory::JointSetpoint sp;
  for (auto _ : state) {
    // Setting the time back makes every iteration evaluate the same instant, however many
    // iterations the library runs.
    b.t = 0.1;
    benchmark::DoNotOptimize(sp = b.step(0.002, sp, scene.arm.tcp, scene.arm.links).setpoint);
  }
}

void BM_CartesianBlendStep(benchmark::State& state) {
  Scene scene;
  trajectory::ZoreZazuCartesianBlend b;
  b.init(scene.cartStart, scene.cartEnd, 0.4, 0.5);
  trajectory::JointSetpoint sp;
  sp.positions = scene.startJoints;
  // An untimed step of 0.1 yields the setpoint that goes with the time 0.1 set in the loop.
  const trajectory::JointSetpoint first = b.step(0.1, sp, scene.arm.tcp, scene.arm.links).setpoint;
  for (auto _ : state) {
    b.t = 0.1;
    // Passes first, not the previous result, so each iteration starts from the same joints and
    // does the same work.
    benchmark::DoNotOptimize(sp = b.step(0.002, first, scene.arm.tcp, scene.arm.links).setpoint);
  }
}

// Answers the limit functions' torque questions straight from a dynamics object, which it borrows
// and which must outlive it.
class FixedCompliance : public trajectory::IMoveLimitCompliance {
 public:
  explicit FixedCompliance(kinematics::Dynamics& dynamics) : dynamics_(dynamics) {}
  double computeTorqueOverload(const math::Q& q, const Vector6d& qd, const Vector6d& qdd, dev::IRobotDevice&, bool,
                               bool, bool) override {
    const Vector6d t = dynamics_.getTorques(q, qd, qdd, payload_, Vector6d(), true, true);
    // The overload is the norm of all six torques over 150, not a per-joint ratio: torques of 90
    // and 120 on two joints and zero elsewhere give a norm of 150 and an overload of 1.0.
    return t.norm() / 150.0;
  }
  Vector6d computeJointTorques(const math::Q& q, const Vector6d& speeds, const Vector6d& acc,
                               const configuration::PayloadData& payload, const Vector6d& wrench) override {
    // Uses the caller's payload and wrench, while computeTorqueOverload uses payload_ and a
    // default wrench.
    return dynamics_.getTorques(q, speeds, acc, payload, wrench, true, true);
  }

 private:
  kinematics::Dynamics& dynamics_;
  // Same values as the payload passed to the limit functions in BM_MoveLimitsAtMoveStart, so both
  // torque methods see the same load there.
  configuration::PayloadData payload_{1.0, Vector3d()};
};

// What movej and movel compute when they start.
void BM_MoveLimitsAtMoveStart(benchmark::State& state) {
  Scene scene;
  zztest::TcpDevice device;
  FixedCompliance compliance(*scene.arm.test.dynamics);
  const math::Q start(zztest::kHome);
  const math::Q target(zztest::kHome + Vector6d(0.5, -0.3, 0.4, 0.2, -0.1, 0.3));
  // The default transform, not scene.arm.tcp, is the tool frame here and in the inverse kinematics
  // below, so the line and the joints at its ends refer to one frame.
  const math::Transform3d from = kinematics::forwardKinematics(start, math::Transform3d(), scene.arm.links);
  math::Transform3d to = from;
  to.translation = to.translation + Vector3d(0.15, 0.05, -0.05);
  const trajectory::LinePath line(from, to, 0.1, 1e-6);
  int32_t status = 0;
  // end is the posture at the end of the line, solved from start, and serves the path functions;
  // target serves the joint-move functions.
  const math::Q end = kinematics::inverseKinematics(to, start, math::Transform3d(), scene.arm.links, status, false,
                                                    nullptr, nullptr, 1e-10, 1e-10, 15);
  const configuration::PayloadData payload(1.0, Vector3d());
  // Overrides the 1e3 that Scene sets for both, and must come before the loop, where the limit
  // functions read conf.
  scene.arm.conf.speeds = uniform(3.0);
  scene.arm.conf.accelerations = uniform(10.0);
  // Two chains run in each iteration. For the joint move, ja feeds jd; for the path move, pa feeds
  // pv, and both feed pd, so the order within a chain is fixed.
  for (auto _ : state) {
    const double v = trajectory::leadingJointSpeed(start.toVector(), target.toVector(),
                                                   scene.arm.conf.getPlanningSpeedLimits(), 1.0);
    const trajectory::AccelerationPair ja = trajectory::torqueLimitedJointAccelerations(
        start, target, 0.05, 1.0, compliance, device, false, scene.arm.conf);
    const trajectory::AccelerationPair jd = trajectory::limitJointAccelerations(
        start, start, target, ja.startAcceleration, ja.endAcceleration, uniform(150), uniform(200), 0.5, 1.0,
        compliance, payload, Vector6d());
    const trajectory::AccelerationPair pa = trajectory::torqueLimitedPathAccelerations(
        line, blendtest::toolConf(), false, true, start, device, scene.arm.links, compliance, 1.0, true, end);
    const double pv = trajectory::jointSpeedLimitedPathSpeed(line, pa.startAcceleration, pa.endAcceleration, 1.0,
                                                             scene.arm.conf, blendtest::toolConf(),
                                                             math::Transform3d(), scene.arm.links, start, end, true);
    const trajectory::AccelerationPair pd = trajectory::limitPathAccelerations(
        line, pv, pa.startAcceleration, pa.endAcceleration, blendtest::toolConf(), math::Transform3d(),
        scene.arm.links, start, end, compliance, payload, Vector6d(), uniform(150), uniform(200), 0.5, 1.0, true);
    // The sum takes in v and the last result of each chain, which keeps the compiler from dropping
    // the calls.
    benchmark::DoNotOptimize(v + jd.startAcceleration + pd.endAcceleration);
  }
}

// The four searches report percentiles through timeEachRun; the three benchmarks after them report
// the library's usual mean time per iteration.
BENCHMARK(BM_JointBlendCreateAllCandidatesFailLate);
BENCHMARK(BM_JointBlendCreateTwoSwitchFailures);
BENCHMARK(BM_CartesianBlendCreateAllCandidatesFailLate);
BENCHMARK(BM_CartesianBlendCreateTwoSwitchFailures);
BENCHMARK(BM_JointBlendStep);
BENCHMARK(BM_CartesianBlendStep);
BENCHMARK(BM_MoveLimitsAtMoveStart);

}  // namespace
