// The torque-mode controller: joint torque mode with its brake and clamps,
// direct torque following the actual state, freedrive, the kinds that only
// pass the guard torques, and the reset callback.

#include <gtest/gtest.h>

#include <cmath>

#include "vkcontrol/motion_control/force_control/ComplianceControllerTorque.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace {

using forcetest::Q;
using forcetest::Vector6d;
using motion_control::ComplianceControllerTorque;

struct TorqueMode : ::testing::Test {
  TorqueMode() {
    // The arm moves at the target's speeds, so the step limit leaves the
    // actual speeds as they are.
    actualSpeeds = Vector6d(0.5, -0.5, 0.05, -0.05, 0.0, 2.0);
    rig.device.state.actualSpeeds = actualSpeeds;
    rig.device.state.targetSpeeds = {actualSpeeds, actualSpeeds};
    // The actual position a little off the target, with a revolution on
    // joint 5.
    rig.device.state.actual = Q(Vector6d(0.29, -1.12, 1.3, -0.7, 1.25, 0.4 + 2 * M_PI));
  }
  forcetest::ForceRig rig;
  ComplianceControllerTorque& torque() { return *rig.torque; }
  Vector6d actualSpeeds;
};

// Per joint: stiffness * (setpoint - actual) - damping * speed - 50 * (|speed|
// - threshold, when positive, with the speed's sign), clamped to the torque
// limit and then to the safety limit; the setpoint follows the actual state.
TEST_F(TorqueMode, JointTorqueModeHoldsEachJointWithBrakeAndClamp) {
  rig.environment.stiffness = Vector6d(100, 200, 300, 50, 50, 10);
  rig.environment.damping = Vector6d(1, 2, 3, 4, 5, 6);
  rig.environment.speedThresholds = Vector6d(0.2, 1.0, 0.0, 0.0, 1.0, 1.0);
  rig.environment.torqueLimits = Vector6d(100, 100, -1.0, 100, 100, 5);
  rig.compliance.torqueLimits = Vector6d(100, 100, 100, 2.0, 100, 100);
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  setpoint.positions = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4 + 2 * M_PI + 0.01));
  Vector6d torques;
  torque().computeTorques(3, false, rig.device, setpoint, torques, 1.0);

  const double e[6] = {0.01, 0.02, 0.0, 0.0, -0.05, 0.01};
  const double brake[6] = {50 * 0.3, 0.0, 50 * 0.05, -50 * 0.05, 0.0, 50 * 1.0};
  const double limit[6] = {100, 100, 1.0, 2.0, 100, 5};
  const double k[6] = {100, 200, 300, 50, 50, 10};
  const double d[6] = {1, 2, 3, 4, 5, 6};
  for (unsigned i = 0; i < 6; ++i) {
    const double raw = k[i] * e[i] - d[i] * actualSpeeds[i] - brake[i];
    EXPECT_NEAR(torques[i], std::fmax(-limit[i], std::fmin(limit[i], raw)), 1e-9) << "joint " << i;
  }
  EXPECT_EQ(setpoint.positions, rig.device.state.actual);
  EXPECT_EQ(setpoint.speeds, actualSpeeds);
  EXPECT_EQ(setpoint.targetCode, 28);
  EXPECT_EQ(setpoint.originDetail, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_TRUE(setpoint.modified);
  EXPECT_EQ(rig.compliance.adjusts, 1);
  EXPECT_EQ(rig.compliance.lastKind, 3);
}

// Direct torque: the torques of the last start (after the guard torques and
// the safety clamp), the setpoint at the actual positions (revolutions
// included) and speeds, the speed change per cycle limited against the
// target speeds; stop ends it once.
TEST_F(TorqueMode, DirectTorqueFollowsTheActualState) {
  motion_control::DirectTorqueParameters& direct = torque().getDirectTorqueParameters();
  EXPECT_FALSE(direct.isEnabled());
  EXPECT_EQ(direct.getMode(), 1);
  direct.stop();
  EXPECT_EQ(rig.environment.controlMode.mode, 0);

  direct.setTarget(Vector6d(1, -2, 3, -4, 5, -60), false);
  EXPECT_TRUE(direct.isEnabled());
  EXPECT_EQ(direct.getMode(), 0);
  EXPECT_FALSE(direct.isFrictionCompensation());
  EXPECT_EQ(rig.environment.controlMode.mode, 3);

  rig.compliance.guardTorques = Vector6d(0.5, 0, 0, 0, 0, 0);
  rig.compliance.torqueLimits = Vector6d(100, 100, 100, 100, 100, 50);
  // The target stands still: each speed may change by a_max * dt per
  // cycle, the largest change sets one factor for all.
  rig.device.state.targetSpeeds = {Vector6d(), Vector6d()};
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  Vector6d torques(9, 9, 9, 9, 9, 9);
  torque().computeTorques(3, false, rig.device, setpoint, torques, 1.0);
  EXPECT_EQ(torques, Vector6d(1.5, -2, 3, -4, 5, -50));
  EXPECT_EQ(setpoint.positions, rig.device.state.actual);
  EXPECT_EQ(setpoint.positions.revolutions[5], 1);
  const double factor = 10.0 * 0.002 / 2.0;
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(setpoint.speeds[i], actualSpeeds[i] * factor, 1e-15);
  EXPECT_EQ(setpoint.targetCode, 29);
  EXPECT_NEAR(torque().getTorqueAdjustment()[0], 0.5, 1e-15);

  direct.stop();
  EXPECT_FALSE(direct.isEnabled());
  EXPECT_EQ(rig.environment.controlMode.mode, 0);
  rig.environment.controlMode.mode = 2;
  direct.stop();
  EXPECT_EQ(rig.environment.controlMode.mode, 2);
}

// Position control and force mode only get the guard torques; constrained
// freedrive not even those. Neither clamps nor touches the setpoint.
TEST_F(TorqueMode, PositionAndForceKindsOnlyPassTheGuardTorques) {
  rig.compliance.guardTorques = Vector6d(1, 1, 1, 1, 1, 1);
  rig.compliance.torqueLimits = Vector6d(0.1, 0.1, 0.1, 0.1, 0.1, 0.1);
  struct Case {
    int kind;
    bool lockAxes;
    int adjusts;
    bool follows;
  };
  for (const Case& c : {Case{0, false, 1, false}, Case{2, false, 1, false}, Case{2, true, 0, true},
                        Case{0, true, 1, false}}) {
    forcetest::ForceRig other;
    other.compliance.guardTorques = Vector6d(1, 1, 1, 1, 1, 1);
    other.compliance.torqueLimits = Vector6d(0.1, 0.1, 0.1, 0.1, 0.1, 0.1);
    runtime::Setpoint setpoint = other.setpointAtTarget();
    setpoint.targetCode = 66;
    const runtime::Setpoint before = setpoint;
    Vector6d torques(2, 2, 2, 2, 2, 2);
    other.torque->computeTorques(c.kind, c.lockAxes, other.device, setpoint, torques, 1.0);
    EXPECT_EQ(other.compliance.adjusts, c.adjusts) << c.kind << c.lockAxes;
    EXPECT_EQ(torques, c.adjusts ? Vector6d(3, 3, 3, 3, 3, 3) : Vector6d(2, 2, 2, 2, 2, 2));
    EXPECT_EQ(setpoint.positions, before.positions);
    EXPECT_EQ(setpoint.targetCode, 66);
    EXPECT_EQ(setpoint.originDetail, before.originDetail);
    EXPECT_EQ(other.torque->followsSetpoint(), c.follows);
    // Code 66 selects the first parameter set.
    if (c.adjusts) {
      EXPECT_TRUE(other.compliance.lastFirstSet);
    }
  }
}

// Freedrive: the setpoint follows the arm and the torques grow by the
// speed-weighted damping of the static torques (no push while the filters
// are empty).
TEST_F(TorqueMode, FreedriveDampsWithTheTuningGains) {
  const double value = 0.25;
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  Vector6d torques(1, 1, 1, 1, 1, 1);
  torque().computeTorques(1, false, rig.device, setpoint, torques, value);
  const Vector6d g = rig.arm.dynamics->gravityTorques(rig.device.state.actual, rig.device.state.payload);
  const double gain = 0.1 * value + 0.3 * (1.0 - value);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_NEAR(torques[i], 1.0 - gain * g[i] * actualSpeeds[i], 1e-9) << i;
  }
  EXPECT_EQ(setpoint.targetCode, 27);
  EXPECT_EQ(setpoint.positions, rig.device.state.actual);
}

// The device's reset callback zeroes the freedrive filters: the bias goes
// and the quiet counters restart at half.
TEST_F(TorqueMode, TheResetCallbackZeroesTheFreedriveFilters) {
  rig.device.state.toolWrench = Vector6d(3, 0, 0, 0, 0, 0);
  rig.device.holdAt(rig.q0);
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  Vector6d torques;
  for (int i = 0; i < 20; ++i) torque().computeTorques(0, false, rig.device, setpoint, torques, 1.0);
  motion_control::FreedriveParameters& freedrive = torque().getFreedriveParameters();
  ASSERT_GT(freedrive.getBias().norm(), 0.0);
  motion_control::IFTResetCallback& callback = torque().getResetCallback();
  callback.resetFT();
  EXPECT_EQ(freedrive.getBias(), Vector6d());
  EXPECT_EQ(freedrive.getTorqueQuietCounter().value, freedrive.getTorqueQuietCounter().maximum / 2);

  // The default screw-driving control pushes with nothing.
  motion_control::ForceModeParameters parameters(forcetest::testForceSettings());
  forcetest::NullScrewDriverEnvironment screwEnvironment(parameters);
  const std::unique_ptr<motion_control::ScrewDriverControl> screw =
      ComplianceControllerTorque::createDefaultScrewDriverControl(screwEnvironment);
  EXPECT_EQ(screw->getForce(), 0.0);
  EXPECT_EQ(screw->getSpeedLimit(), 0.0);
}

}  // namespace
