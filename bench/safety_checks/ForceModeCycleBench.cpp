// Timing of one force-mode control cycle as the runtime machine drives it:
// the offset handler's update with the force-mode controller's step (force
// frame, admittance law, the compliance checker's setpoint check, the
// numerical inverse kinematics) on the safety-checks test arm with the real
// compliance checker (on the rig's readings of the still arm), for force mode and for constrained freedrive. No
// reference library computes this; "budget_fraction" is the share of the
// 2 ms control period one cycle takes (a plain fraction, printed with a
// seconds unit by the library).

#include <benchmark/benchmark.h>

#include <chrono>

#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/motion_control/force_control/TrajectoryOffsetter.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace {

using forcetest::Vector6d;

// The real checker's services on the still arm's readings of the checker
// rig (the device double answers only the readings force control itself
// takes).
class RigCompliance : public motion_control::IForceControlCompliance {
 public:
  explicit RigCompliance(checkstest::ComplianceRig& rig) : rig_(rig) {}
  safety::ComplianceResult getCurrentResult() const override { return rig_.compliance->getCurrentResult(); }
  safety::ComplianceResult checkSetpoint(const runtime::Setpoint& s, const safety::SetpointMotion& m,
                                         dev::IRobotDevice&) override {
    return rig_.compliance->checkSetpoint(s, m, rig_.readings);
  }
  safety::ComplianceResult checkSetpoint(const runtime::Setpoint& s, dev::IRobotDevice&) override {
    return rig_.compliance->checkSetpoint(s, rig_.readings);
  }
  void recordResult(const safety::ComplianceResult& r) override { rig_.compliance->recordResult(r); }
  void adjustJointTorques(dev::IRobotDevice&, int kind, Vector6d& torques, bool firstSet) override {
    rig_.compliance->adjustJointTorques(rig_.readings, kind, torques, firstSet);
  }
  math::Transform3d limitCartesianStep(dev::IRobotDevice& device, const Vector6d& step,
                                       const std::array<double, 3>& freeAxes) override {
    return rig_.compliance->limitCartesianStep(device.getTcp(), device.getTargetTcpPose(0), step, freeAxes);
  }
  bool isConstrainedFreedriveSlowed(dev::IRobotDevice& device) override {
    return rig_.compliance->isConstrainedFreedriveSlowed(device.getActualJointPositions(),
                                                        device.getActualJointSpeeds());
  }
  Vector6d getJointTorqueLimits(const math::Q& q, const Vector6d& a, const Vector6d& b) override {
    return rig_.compliance->getJointTorqueLimits(q, a, b);
  }
  Vector6d getDeviationTolerances() const override { return rig_.compliance->getDeviationTolerances(); }
  double getLoadRatio(const math::Q& q, const Vector6d& qd, const Vector6d& qdd, dev::IRobotDevice&) override {
    return rig_.compliance->getLoadRatio(q, qd, qdd, rig_.readings);
  }

 private:
  checkstest::ComplianceRig& rig_;
};

void forceModeCycle(benchmark::State& state, bool constrained) {
  checkstest::ComplianceRig checker;
  RigCompliance compliance(checker);
  forcetest::ForceRig rig;
  // The force controller on the real checker.
  motion_control::ComplianceControllerForce force(rig.environment, compliance, rig.torque->getFreedriveParameters(),
                                                  rig.forceSetup());
  motion_control::TrajectoryOffsetter offsetter(rig.environment, *rig.arm.model, compliance);
  motion_control::OffsetHandler handler(*rig.arm.model, offsetter, force, rig.computedTarget, nullptr);
  rig.device.holdAt(checker.q);
  motion_control::ForceModeParameters& p = force.getForceModeParameters();
  p.setType(motion_control::FORCE_MODE_FRAME);
  p.setSelection({0, 0, 1, 0, 0, 0});
  p.setWrench(Vector6d(0, 0, 10, 0, 0, 0));
  p.setLimits(Vector6d(0.1, 0.1, 0.1, 0.5, 0.5, 0.5));
  force.getLockAxesParameters().setActive(constrained);
  force.getLockAxesParameters().setFreeAxes({true, true, true, false, false, false});
  rig.device.state.tcpWrench = Vector6d(0, 0, -8, 0, 0, 0);

  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  std::int64_t cycles = 0;
  for (auto _ : state) {
    runtime::Setpoint setpoint;
    setpoint.positions = checker.q;
    setpoint.speeds = Vector6d(0.01, 0, 0, 0, 0, 0);
    const auto t0 = Clock::now();
    handler.update(setpoint, rig.device, true, 2, 150.0, 1.0, 1.0, false);
    total += Clock::now() - t0;
    ++cycles;
    benchmark::DoNotOptimize(setpoint);
  }
  const double seconds = std::chrono::duration<double>(total).count() / static_cast<double>(cycles);
  state.counters["budget_fraction"] = benchmark::Counter(seconds / 0.002);
}

void BM_ForceModeCycle(benchmark::State& state) { forceModeCycle(state, false); }
void BM_ConstrainedFreedriveCycle(benchmark::State& state) { forceModeCycle(state, true); }

BENCHMARK(BM_ForceModeCycle);
BENCHMARK(BM_ConstrainedFreedriveCycle);

}  // namespace
