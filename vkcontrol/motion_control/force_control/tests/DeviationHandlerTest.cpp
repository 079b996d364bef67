// The joint position deviation handler: the tolerance schedule with its
// state codes, the special tolerances, an injected stop, a measured
// deviation beyond its tolerance and the retraction direction.

#include <gtest/gtest.h>

#include <cmath>

#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace {

using forcetest::Q;
using forcetest::Vector6d;
using motion_control::JointPositionDeviationHandler;

struct Deviation : ::testing::Test {
  Deviation()
      : screwEnvironment(rig.parameters()),
        screwDriver(screwEnvironment),
        handler(rig.environment, rig.device, rig.compliance, rig.joints, rig.arm.link, *rig.arm.model, rig.arm.floor) {}

  // One cycle as the runtime machine runs it.
  std::int32_t cycle(std::int32_t kind = 0, std::int32_t mode = 0) {
    ++rig.environment.cycle;
    handler.updateFilters(false);
    return handler.check(kind, false, ratio, mode);
  }

  forcetest::ForceRig rig;
  forcetest::NullScrewDriverEnvironment screwEnvironment;
  forcetest::SetScrewDriver screwDriver;
  JointPositionDeviationHandler handler;
  double ratio = 0.0;
};

// At standstill: 0.015 rad for 48 cycles (0.096 s), falling to 0.002 and
// 0.004 rad by cycle 252 (0.504 s), held to cycle 255, 0.1 to 0.3 rad from
// cycle 256 (0.512 s); states 1, then 2. A moving target restarts it with
// state 0 and speed-proportional tolerances.
TEST_F(Deviation, TheStandstillScheduleAndItsStateCodes) {
  struct Row {
    int cycle;
    int state;
    double joint0;
    double joint5;
  };
  const Row rows[] = {{1, 1, 0.015, 0.015},    {48, 1, 0.015, 0.015},   {150, 1, 0.0085, 0.0095},
                      {252, 1, 0.002, 0.004},  {255, 1, 0.002, 0.004},  {256, 2, 0.1, 0.3},
                      {400, 2, 0.1, 0.3}};
  int n = 0;
  for (const Row& r : rows) {
    while (n < r.cycle) {
      EXPECT_EQ(cycle(), 0);
      ++n;
    }
    EXPECT_EQ(rig.environment.stateCode, r.state) << r.cycle;
    EXPECT_NEAR(handler.getTolerances()[0], r.joint0, 1e-15) << r.cycle;
    EXPECT_NEAR(handler.getTolerances()[5], r.joint5, 1e-15) << r.cycle;
  }
  // Moving: state 0, max(1% of the speed, 0.015) plus 1% of the torque
  // ratio filter.
  rig.device.state.targetSpeeds[1] = Vector6d(2.0, 0.0, 0.0, 0.0, 0.0, -3.0);
  cycle();
  EXPECT_EQ(rig.environment.stateCode, 0);
  const Vector6d load = handler.getTolerance();
  EXPECT_NEAR(handler.getTolerances()[0], 0.02 + 0.01 * load[0], 1e-15);
  EXPECT_NEAR(handler.getTolerances()[1], 0.015 + 0.01 * load[1], 1e-15);
  EXPECT_NEAR(handler.getTolerances()[5], 0.03 + 0.01 * load[5], 1e-15);
  EXPECT_GT(load[1], 0.0);
  // Stopped again: the schedule starts over.
  rig.device.state.targetSpeeds[1] = Vector6d();
  cycle();
  EXPECT_EQ(rig.environment.stateCode, 1);
  EXPECT_EQ(handler.getTolerances()[0], 0.015);
}

// Force control takes the checker's tolerances, the retraction kind 5 its
// tight ones, and screw driving with a still setpoint the wide ones.
TEST_F(Deviation, TolerancesOfForceControlRetractionAndScrewDriving) {
  rig.compliance.tolerances = Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  cycle(0, 2);
  EXPECT_EQ(handler.getTolerances(), rig.compliance.tolerances);
  EXPECT_EQ(rig.environment.stateCode, 0);
  cycle(5, 0);
  EXPECT_EQ(handler.getTolerances(), Vector6d(0.002, 0.002, 0.002, 0.004, 0.004, 0.004));
  rig.environment.screwDriver = &screwDriver;
  cycle(5, 0);
  EXPECT_EQ(handler.getTolerances()[0], 0.002);
  screwDriver.active = true;
  cycle(5, 0);
  EXPECT_EQ(handler.getTolerances(), Vector6d(0.1, 0.1, 0.15, 0.3, 0.3, 0.3));
  EXPECT_EQ(rig.environment.stateCode, 2);
  rig.computedTarget.setpoint.speeds = Vector6d(0, 0, 0.1, 0, 0, 0);
  cycle(5, 0);
  EXPECT_EQ(handler.getTolerances()[0], 0.002);
}

// An injected stop acts in the cycle of its stamp only: ratio 1, code 153,
// the injected joint as the worst one.
TEST_F(Deviation, AnInjectedStopActsInItsCycle) {
  handler.injectProtectiveStop(3, 77);
  EXPECT_FALSE(handler.isCountingDown());
  rig.environment.cycle = 75;
  EXPECT_EQ(cycle(), 0);
  EXPECT_EQ(cycle(), JointPositionDeviationHandler::DEVIATION_CODE);
  EXPECT_EQ(rig.environment.cycle, 77u);
  EXPECT_EQ(ratio, 1.0);
  EXPECT_EQ(handler.getWorstJoint(), 3);
  EXPECT_EQ(cycle(), 0);
  EXPECT_LT(ratio, 1.0);
}

// A joint correction beyond its tolerance gives code 153 on that joint and
// clears the filter; the retraction then moves along the deviation, and the
// countdown runs for 0.5 s.
TEST_F(Deviation, AMeasuredDeviationBeyondItsToleranceAndTheRetraction) {
  rig.device.state.correction = Vector6d(0.0, 0.012, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(cycle(), 0);
  EXPECT_NEAR(ratio, std::fmax(0.012 * 0.02 / 0.008, 0.012 / 0.015), 1e-12);
  rig.device.state.correction = Vector6d(0.0, -0.016, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(cycle(), JointPositionDeviationHandler::DEVIATION_CODE);
  EXPECT_EQ(handler.getWorstJoint(), 1);
  EXPECT_EQ(handler.getCorrectionFilter(), Vector6d());

  handler.evaluate(rig.q0, rig.device.state.tcp);
  EXPECT_TRUE(handler.isCountingDown());
  EXPECT_EQ(handler.getCountdown(), 250);
  EXPECT_EQ(handler.getJointDirection(), Vector6d(0, -1, 0, 0, 0, 0));
  const Vector6d v = kinematics::forwardVelocity(rig.q0, Vector6d(0, -1, 0, 0, 0, 0), rig.device.state.tcp,
                                                 rig.arm.links());
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(handler.getTcpDirection()[i], v[i] / v.norm(), 1e-15);
  // 1 cm of tool motion along the direction (at most 0.08 rad).
  const Q back = handler.compensate(rig.q0);
  const Vector6d step = (back - rig.q0).toVector();
  const math::Vector3d moved =
      kinematics::forwardKinematics(back, rig.device.state.tcp, rig.arm.links()).translation -
      kinematics::forwardKinematics(rig.q0, rig.device.state.tcp, rig.arm.links()).translation;
  if (step.norm() < 0.08 && handler.getTcpDirection().getTranslation().norm() >= 0.2) {
    EXPECT_NEAR(moved.norm(), 0.01, 1e-4);
  }
  EXPECT_LE(step.norm(), 0.08 + 1e-12);
  // A second evaluation while counting down changes nothing.
  rig.device.state.correction = Vector6d(0.02, 0, 0, 0, 0, 0);
  handler.evaluate(rig.q0, rig.device.state.tcp);
  EXPECT_EQ(handler.getJointDirection(), Vector6d(0, -1, 0, 0, 0, 0));
  handler.updateFilters(false);
  EXPECT_EQ(handler.getCountdown(), 249);
}

}  // namespace
