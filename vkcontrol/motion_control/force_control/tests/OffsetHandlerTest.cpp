// The offset handler: force mode first, then the trajectory offset with its
// joint speeds and source code; the correction at a control-mode change;
// clearing; the extrapolated setpoint.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "math/Svd.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/IForceOffsetter.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace {

using forcetest::Q;
using forcetest::Transform3d;
using forcetest::Vector6d;

// Records the calls; the offset record is the test's.
class RecordingOffsetter : public motion_control::ITrajectoryOffsetterControl {
 public:
  void selectProvider(int index) override { selected = index; }
  void setOffsetJointSpeed(const Vector6d& s) override {
    speed = s;
    ++speedWrites;
  }
  const Vector6d& getOffsetJointSpeed() const override { return speed; }
  motion_control::IOffsetProvider* getSelectedProvider() override { return nullptr; }
  motion_control::IOffsetProvider* getProvider(int) override { return nullptr; }
  const motion_control::IOffsetProvider* getProvider(int) const override { return nullptr; }
  void clearProviders() override {
    selected.reset();
    ++clears;
  }
  motion_control::OffsetUpdate applyOffset(const Transform3d& pose, const Vector6d& v, double timeScale,
                                           bool pausing, bool resetReferenceFlag) override {
    ++applies;
    lastPose = pose;
    lastSpeed = v;
    lastTimeScale = timeScale;
    lastPausing = pausing;
    lastReset = resetReferenceFlag;
    motion_control::OffsetUpdate r = record;
    r.pose = pose;
    return r;
  }
  void resetReference() override { ++referenceResets; }
  bool hasSelectedProvider() const override { return selected.has_value(); }

  std::optional<int> selected;
  Vector6d speed;
  int speedWrites = 0;
  int clears = 0;
  int applies = 0;
  int referenceResets = 0;
  motion_control::OffsetUpdate record{Transform3d(), Vector6d(), Transform3d(), Vector6d()};
  Transform3d lastPose;
  Vector6d lastSpeed;
  double lastTimeScale = 0.0;
  bool lastPausing = false;
  bool lastReset = false;
};

class RecordingForceOffsetter : public motion_control::IForceOffsetter {
 public:
  void applyForceOffset(bool active, double forceLimit, runtime::Setpoint& setpoint, double speedScale,
                        bool fixedScale) override {
    ++applies;
    lastActive = active;
    lastForceLimit = forceLimit;
    lastSpeedScale = speedScale;
    lastFixed = fixedScale;
    setpoint.speeds = forcedSpeeds;
  }
  void clearOffset() override { ++clears; }
  void reset() override { ++resets; }
  int applies = 0;
  int clears = 0;
  int resets = 0;
  bool lastActive = false;
  double lastForceLimit = 0.0;
  double lastSpeedScale = 0.0;
  bool lastFixed = false;
  Vector6d forcedSpeeds{0.01, 0.0, 0.0, 0.0, 0.0, 0.02};
};

struct Handler : ::testing::Test {
  Handler()
      : handler(*rig.arm.model, offsetter, force, rig.computedTarget, &rig.environment.controlMode) {}
  Vector6d jointSpeedsOf(const Vector6d& tcpVelocity) {
    const math::Matrix6d j = kinematics::jacobian(rig.q0, rig.device.state.tcp, rig.arm.links());
    return math::pseudoInverse(j, 1e-8) * tcpVelocity;
  }
  forcetest::ForceRig rig;
  RecordingOffsetter offsetter;
  RecordingForceOffsetter force;
  motion_control::OffsetHandler handler;
};

TEST_F(Handler, WithoutAProviderOnlyForceModeActs) {
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  handler.update(setpoint, rig.device, true, 2, 150.0, 0.7, 0.9, true);
  EXPECT_EQ(force.applies, 1);
  EXPECT_TRUE(force.lastActive);
  EXPECT_EQ(force.lastForceLimit, 150.0);
  EXPECT_EQ(force.lastSpeedScale, 0.7);
  EXPECT_TRUE(force.lastFixed);
  EXPECT_EQ(offsetter.applies, 0);
  EXPECT_EQ(handler.getOffsetJointSpeed(), Vector6d());
  EXPECT_EQ(offsetter.speedWrites, 1);
  EXPECT_EQ(offsetter.speed, Vector6d());
  EXPECT_EQ(setpoint.speeds, force.forcedSpeeds);
  EXPECT_EQ(setpoint.originDetail, (std::array<int32_t, 3>{4, 5, 6}));
  EXPECT_FALSE(handler.hasOffset());
}

// With a provider: the setpoint's pose and velocity go to the offsetter
// (pausing in run states 0, 1, 3 and 4; the reference reset while force
// mode runs); the offset's joint speeds and the setpoint's speeds come from
// the pseudo-inverse at the device's target; source code 36.
TEST_F(Handler, TheOffsetSetsTheJointSpeedsAndTheSourceCode) {
  offsetter.selected = 2;
  offsetter.record.offsetVelocity = Vector6d(0.01, 0.0, -0.02, 0.0, 0.0, 0.03);
  offsetter.record.speed = Vector6d(0.0, 0.05, 0.0, 0.01, 0.0, 0.0);
  for (int runState = 0; runState <= 6; ++runState) {
    runtime::Setpoint setpoint = rig.setpointAtTarget();
    const bool forceActive = runState % 2 == 0;
    handler.update(setpoint, rig.device, forceActive, runState, 150.0, 1.0, 0.6, false);
    EXPECT_EQ(offsetter.lastPausing, runState == 0 || runState == 1 || runState == 3 || runState == 4) << runState;
    EXPECT_EQ(offsetter.lastReset, forceActive);
    EXPECT_EQ(offsetter.lastTimeScale, 0.6);
    EXPECT_TRUE(offsetter.lastPose.isClose(
        kinematics::forwardKinematics(setpoint.positions, rig.device.state.tcp, rig.arm.links()), 1e-15));
    const Vector6d expectedOffset = jointSpeedsOf(offsetter.record.offsetVelocity);
    const Vector6d expectedSpeeds = jointSpeedsOf(offsetter.record.speed);
    for (unsigned i = 0; i < 6; ++i) {
      EXPECT_NEAR(handler.getOffsetJointSpeed()[i], expectedOffset[i], 1e-12);
      EXPECT_NEAR(setpoint.speeds[i], expectedSpeeds[i], 1e-12);
    }
    EXPECT_EQ(setpoint.targetCode, 7);
    EXPECT_EQ(setpoint.originDetail, (std::array<int32_t, 3>{4, 36, 0}));
    EXPECT_TRUE(setpoint.modified);
  }
  // The forward velocity the offsetter got is the force-mode setpoint's.
  const Vector6d v = kinematics::forwardVelocity(rig.q0, force.forcedSpeeds, rig.device.state.tcp, rig.arm.links());
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(offsetter.lastSpeed[i], v[i], 1e-15);
  EXPECT_TRUE(handler.hasOffset());
}

// A control-mode change (announced as a leave and an enter) corrects the
// current setpoint once: its speeds lose the offset speed, source code 62;
// the reference is reset and force mode is reset. Without a provider only
// force mode is reset.
TEST_F(Handler, AModeChangeRemovesTheOffsetSpeedAndResetsForceMode) {
  offsetter.selected = 1;
  offsetter.record.offsetVelocity = Vector6d(0.02, 0, 0, 0, 0, 0);
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  handler.update(setpoint, rig.device, false, 2, 150.0, 1.0, 1.0, false);
  rig.computedTarget.setpoint = rig.setpointAtTarget();
  rig.computedTarget.setpoint.speeds = Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  rig.computedTarget.setpoint.targetCode = 12;

  rig.environment.controlMode.setMode(2);
  EXPECT_EQ(rig.computedTarget.updates, 1);
  const runtime::Setpoint& corrected = rig.computedTarget.setpoint;
  const Vector6d expected = Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6) - handler.getOffsetJointSpeed();
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(corrected.speeds[i], expected[i], 1e-15);
  EXPECT_EQ(corrected.targetCode, 12);
  EXPECT_EQ(corrected.originDetail, (std::array<int32_t, 3>{4, 62, 0}));
  EXPECT_TRUE(corrected.modified);
  EXPECT_EQ(offsetter.referenceResets, 1);
  EXPECT_EQ(force.resets, 1);

  offsetter.selected.reset();
  rig.environment.controlMode.setMode(0);
  EXPECT_EQ(rig.computedTarget.updates, 1);
  EXPECT_EQ(offsetter.referenceResets, 1);
  EXPECT_EQ(force.resets, 2);

  handler.clearOffsets();
  EXPECT_EQ(offsetter.clears, 1);
  EXPECT_EQ(force.clears, 1);
}

// The extrapolated setpoint continues the last offset: the offset pose
// solved near the device's target, the speeds of the offset velocity plus
// the factor times the TCP velocity; code and value as given, source 37.
TEST_F(Handler, ExtrapolateContinuesTheLastOffset) {
  offsetter.selected = 3;
  offsetter.record.offset = Transform3d(Vector6d(0.01, 0.0, 0.0, 0.0, 0.0, 0.02));
  offsetter.record.offsetVelocity = Vector6d(0.01, 0, 0, 0, 0, 0);
  offsetter.record.speed = Vector6d(0, 0.02, 0, 0, 0, 0);
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  handler.update(setpoint, rig.device, false, 2, 150.0, 1.0, 1.0, false);

  const runtime::Setpoint s = handler.extrapolate(rig.device, 42, 9, 0.5);
  const Transform3d reached = kinematics::forwardKinematics(s.positions, rig.device.state.tcp, rig.arm.links());
  const Transform3d wanted = handler.getLastOffset().pose * handler.getLastOffset().offset;
  EXPECT_TRUE(reached.isClose(wanted, 1e-9));
  const Vector6d v = kinematics::forwardVelocity(s.positions, s.speeds, rig.device.state.tcp, rig.arm.links());
  const Vector6d expected(0.01, 0.01, 0, 0, 0, 0);
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(v[i], expected[i], 1e-9);
  EXPECT_EQ(s.targetCode, 42);
  EXPECT_EQ(s.index, 9);
  EXPECT_EQ(s.originDetail, (std::array<int32_t, 3>{0, 37, 0}));
  EXPECT_TRUE(s.modified);
  EXPECT_EQ(s.accelerations, Vector6d());
}

}  // namespace
