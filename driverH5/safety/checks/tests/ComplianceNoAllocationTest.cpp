// 100,000 control cycles through the compliance checker as the runtime
// machine drives it (state update, trigger-plane watch, position limits,
// the cycle's check with smoothing, guard torques, joint torque limits and
// the setpoint sanity check), with the force-control layer's calls of a
// torque-controlled cycle (setpoint check and recorded result, adjusted
// torques, torque limits, the Cartesian step limit, the freedrive slowdown,
// deviation tolerances and load ratio), allocate nothing. The test support
// counts the binary's allocations.

#include <gtest/gtest.h>

#include <cmath>

#include "driverH5/safety/checks/SanityChecker.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "testsupport/AllocationCount.h"
#include "utility/Log.h"

namespace {

using math::Q;
using math::Vector6d;

class CountingSink : public safety::IComplianceErrorSink {
 public:
  void reportError(const errorcodes::ErrorBase&, bool) override { ++reports; }
  long reports = 0;
};

class ComplianceCycles : public checkstest::ComplianceFixture {};

TEST_F(ComplianceCycles, HundredThousandCyclesWithoutAllocation) {
  // A trigger plane the tool sphere swings towards and away from.
  const math::Vector3d c = sphereCentre(q);
  triggerPlane(math::Vector3d(0.0, 0.0, 1.0), -(c[2] - 0.2), true);
  runtime::SanityChecker sanity(&joints, nullptr, &setup, 0.002);
  CountingSink sink;
  const Vector6d amplitude(0.4, 0.3, 0.3, 0.5, 0.5, 0.5);
  const Vector6d base = q.toVector();
  const auto pose = [&](int k, Q& positions, Vector6d& speeds) {
    const double w = 2.0 * M_PI * 0.25;
    const double t = k * 0.002;
    Vector6d p;
    for (int j = 0; j < 6; ++j) {
      p[j] = base[j] + amplitude[j] * std::sin(w * t + j);
      speeds[j] = amplitude[j] * w * std::cos(w * t + j);
    }
    positions = Q(p);
  };

  Q last;
  Vector6d lastQd;
  pose(0, last, lastQd);
  long sane = 0;
  long marked = 0;
  long slowed = 0;
  long before = 0;
  double sum = 0.0;
  constexpr int kCycles = 100000;
  // The count is the whole binary's: the console logger, printing what
  // earlier tests logged, must not allocate meanwhile. It prints what is
  // queued and stops; it is started again afterwards.
  utility::stopConsoleLogger();
  for (int k = 1; k <= kCycles + 1; ++k) {
    if (k == 2) before = vktest::allocationCount();
    Q positions;
    Vector6d speeds;
    pose(k, positions, speeds);
    readings.actualPositions = last;
    readings.actualSpeeds = lastQd;
    readings.targetPositions = last;

    compliance->updateState(last, lastQd, 1.0);
    safety::ComplianceCycleInput input;
    input.target.positions = positions;
    input.target.scalableSpeeds = speeds;
    input.target.motionKind = (k % 2) != 0 ? 75 : 0;
    compliance->updatePlaneState(true, input.target, Vector6d(), Vector6d(), readings);
    if (compliance->getPlaneChecker().getMarked() != 0) ++marked;
    const errorcodes::ErrorBase error = compliance->checkPositionLimits(input.target, speeds, readings, nullptr);
    if (error.isError()) sink.reportError(error, true);
    const double x = compliance->checkCycle(input, readings, (k % 3) == 0, 0, 1.0, nullptr, sink, true);

    Vector6d torques;
    compliance->addGuardTorques(readings, (k / 1000) % 2 == 0 ? 1 : 0, torques, true);
    const Vector6d limits = compliance->checkForceLimits(positions, speeds);

    runtime::Setpoint setpoint;
    setpoint.positions = positions;
    setpoint.speeds = speeds;
    setpoint.modified = true;
    if (sanity.checkSetpoint(setpoint, false, last, lastQd, true, *compliance, 0, last)) ++sane;
    sum += x + torques[0] + limits[0] + compliance->getComplianceResult().getScale();

    // The force-control layer's calls of a torque-controlled cycle.
    safety::SetpointMotion motion;
    motion.speeds = speeds * 0.5;
    const safety::ComplianceResult forceResult = compliance->checkSetpoint(setpoint, motion, readings);
    compliance->recordResult(forceResult);
    const safety::ComplianceResult own = compliance->checkSetpoint(setpoint, readings);
    Vector6d adjusted = speeds;
    compliance->adjustJointTorques(readings, 1, adjusted, (k % 2) != 0);
    const Vector6d torqueLimits = compliance->getJointTorqueLimits(positions, speeds, lastQd);
    const math::Transform3d requested(readings.targetTcpPose);
    const math::Transform3d stepped = compliance->limitCartesianStep(readings.tcp, readings.targetTcpPose, requested,
                                                                     Vector6d(0.001, 0, 0, 0, 0, 0), {1.0, 0.0, 0.0});
    if (compliance->isConstrainedFreedriveSlowed(positions, speeds)) ++slowed;
    sum += forceResult.getScale() + own.getScale() + adjusted[0] + torqueLimits[0] + stepped.translation[0] +
           compliance->getDeviationTolerances()[0] + compliance->getLoadRatio(positions, speeds, Vector6d(), readings);
    last = positions;
    lastQd = speeds;
  }
  const long after = vktest::allocationCount();
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(after, before);
  EXPECT_TRUE(std::isfinite(sum));
  // The run went through the paths that matter: the plane was marked and
  // released, and the setpoints were sane.
  EXPECT_GT(marked, 0);
  EXPECT_LT(marked, kCycles);
  EXPECT_EQ(sane, kCycles + 1);
  EXPECT_EQ(slowed, 0);
}

}  // namespace
