// The setpoint compliance stage on the compliance checker of the test arm:
// the one-cycle continuation after a position-limit violation (codes 40 and
// 41), when the violation check applies, the stop tracker, the new speed
// fraction and the time-scale application.

#include <gtest/gtest.h>

#include <vector>

#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/SetpointComplianceStage.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace {

using runtime::SetpointComplianceStage;

class NoOffset : public motion_control::IOffsetHandler {
 public:
  bool hasOffset() const override { return false; }
  runtime::Setpoint extrapolate(dev::IRobotDevice&, std::int32_t, std::int32_t, double) override { return {}; }
};

class Fraction : public runtime::ISpeedFraction {
 public:
  double getSpeedFraction() override { return value; }
  void setSpeedFraction(double f) override { value = f; }
  double value = 1.0;
};

class Sink : public safety::IComplianceErrorSink {
 public:
  void reportError(const errorcodes::ErrorBase& error, bool) override { errors.push_back(error); }
  std::vector<errorcodes::ErrorBase> errors;
};

class SetpointComplianceStageTest : public ::testing::Test {
 protected:
  SetpointComplianceStageTest() : stage(sink, *rig.compliance, fraction) {
    arm.standAt(rig.q);
    actin::testing::setUpModel(arm.getWorldModel(), vktest::confDir());
    arm.lastCommand.speeds = math::Vector6d(0.1, 0, 0, 0, 0, -0.2);
    arm.lastCommand.modified = true;
    arm.stops.status.safetyMode = 1;
    input.target.positions = rig.q;
    input.target.speeds = math::Vector6d(0.05, 0, 0, 0, 0, 0);
    input.target.targetCode = 12;
    input.target.modified = true;
    input.motion.positions = rig.q;
    input.activeDevice = &arm;
    input.robotDevice = &arm;
    input.realRobotActive = true;
    input.robotControlAllowed = true;
    input.runState = 2;
  }
  ~SetpointComplianceStageTest() override { checkstest::drainLog(); }

  runtime::Setpoint finalise(std::int32_t mode = 0) {
    input.controlMode = mode;
    runtime::ApplyTimeScale apply(mode, offsets, runtime::isProgramMovingRunState(input.runState));
    return stage.finaliseSetpoint(input, apply);
  }
  void setTimeScale(double s) {
    rig.compliance->setTimeScale(safety::ComplianceResult(s, 1), safety::ComplianceResult(s, 1));
  }
  // A target beyond the joint range of the rig (+-6 rad).
  void beyondTheLimits() {
    input.target.positions.angles[0] = 6.5;
    input.motion.positions = input.target.positions;
    input.motion.speeds = math::Vector6d(0.5, 0, 0, 0, 0, 0);
  }

  checkstest::ComplianceRig rig;
  runtimetest::ArmDevice arm;
  Sink sink;
  Fraction fraction;
  NoOffset offsets;
  SetpointComplianceStage stage;
  runtime::SetpointComplianceInput input;
};

TEST_F(SetpointComplianceStageTest, ATargetWithinTheLimitsIsScaledInTimeAndSetsTheSpeedFraction) {
  setTimeScale(0.5);
  fraction.value = 0.75;
  // The same cycle on a second checker in the same state is the oracle of
  // the new speed fraction.
  checkstest::ComplianceRig oracle;
  oracle.compliance->setTimeScale(safety::ComplianceResult(0.5, 1), safety::ComplianceResult(0.5, 1));
  // The checker sees the trajectory's speeds at the fraction x = 0.75 (not
  // at the scale 0.5: the scale it answers is the one the motion runs at).
  safety::ComplianceCycleInput cycle;
  cycle.target.positions = rig.q;
  cycle.target.scalableSpeeds = math::Vector6d(0.05 * 0.75, 0, 0, 0, 0, 0);
  cycle.target.motionKind = 12;
  cycle.trajectorySpeeds = math::Vector6d(0.05, 0, 0, 0, 0, 0);
  oracle.compliance->checkTrajectory(cycle.target, 0.75, arm);
  const double expected = oracle.compliance->checkCycle(cycle, arm, false, 12, 0.75, nullptr, sink, false);

  const runtime::Setpoint result = finalise();

  EXPECT_TRUE(sink.errors.empty());
  EXPECT_EQ(result.targetCode, 12);
  EXPECT_EQ(result.positions, rig.q);
  EXPECT_EQ(fraction.value, expected);
  // The time-scale application scales the speeds by the checker's scale
  // after this cycle.
  const double s = rig.compliance->getComplianceResult().getScale();
  EXPECT_DOUBLE_EQ(result.speeds[0], 0.05 * s);
}

// A trajectory twice as fast as a joint speed limit (6 against 3 rad/s):
// the commanded speed rises at the joint's acceleration limit and settles
// at the limit itself, the scale at the half the limit needs, never above.
TEST_F(SetpointComplianceStageTest, TheScaleSettlesAtTheFractionAJointSpeedLimitNeeds) {
  // A checker with the torque margins and speed-reduction curve of a moving
  // arm.
  checkstest::ComplianceRig moving;
  moving.rebuild(moving.movingParameters());
  SetpointComplianceStage movingStage(sink, *moving.compliance, fraction);
  arm.lastCommand.speeds = math::Vector6d();
  // The last wrist joint: the tool turns about its own axis.
  input.target.speeds = math::Vector6d(0, 0, 0, 0, 0, 6.0);
  input.controlMode = 0;
  // The full check every cycle, its increases smoothed, as the runtime
  // machine asks for it.
  input.forced = true;
  input.smooth = true;
  double speed = 0.0;
  for (int cycle = 0; cycle < 400; ++cycle) {
    runtime::ApplyTimeScale apply(0, offsets, true);
    const runtime::Setpoint result = movingStage.finaliseSetpoint(input, apply);
    speed = result.speeds[5];
    EXPECT_LE(speed, 3.0 + 1e-9) << cycle;
    arm.lastCommand.speeds = result.speeds;
  }
  EXPECT_NEAR(speed, 3.0, 1e-9);
  EXPECT_NEAR(moving.compliance->getComplianceResult().getScale(), 0.5, 1e-9);
  EXPECT_TRUE(sink.errors.empty());
}

// A motion stepped in motion time at the scale the stage hands the program
// step, while the scale changes every cycle (from rest, the wrist
// trajectory at twice its speed limit, its scale rising at the joint's
// acceleration limit): every position step is one that a motion from the
// last command's speed reaches within the joint's acceleration limit, at
// no more than the faster of the speeds at its two ends.
TEST_F(SetpointComplianceStageTest, EveryPositionStepIsReachedFromTheLastSpeed) {
  checkstest::ComplianceRig moving;
  moving.rebuild(moving.movingParameters());
  SetpointComplianceStage movingStage(sink, *moving.compliance, fraction);
  arm.lastCommand.positions = rig.q;
  arm.lastCommand.speeds = math::Vector6d();
  input.controlMode = 0;
  input.forced = true;
  input.smooth = true;
  input.programMotion = true;
  input.target.speeds = math::Vector6d(0, 0, 0, 0, 0, 6.0);
  // From rest: the scale starts at 0.
  moving.compliance->setTimeScale(safety::ComplianceResult(0.0, 1), safety::ComplianceResult(0.0, 1));
  const double start = rig.q.getTotalAngle(5);
  const double a = moving.compliance->getJointConf()->getJointAccelerationLimits()[5];
  double motionTime = 0.0;
  double changes = 0.0;
  for (int cycle = 0; cycle < 200; ++cycle) {
    const double lastScale = moving.compliance->getComplianceResult().getScale();
    const double k = movingStage.motionStepScale(lastScale);
    movingStage.noteProgramStep(k);
    motionTime += SetpointComplianceStage::CONTROL_PERIOD * k;
    input.target.positions.setTotalAngle(5, start + 6.0 * motionTime);
    input.motion.positions = input.target.positions;
    runtime::ApplyTimeScale apply(0, offsets, true);
    const runtime::Setpoint result = movingStage.finaliseSetpoint(input, apply);
    const double t = SetpointComplianceStage::CONTROL_PERIOD;
    const double step = result.positions.getTotalAngle(5) - arm.lastCommand.positions.getTotalAngle(5);
    const double v0 = arm.lastCommand.speeds[5];
    const double v1 = result.speeds[5];
    EXPECT_LE(std::fabs(step - v0 * t), 0.5 * a * t * t + 1e-12) << cycle;
    EXPECT_LE(std::fabs(step), std::max(std::fabs(v0), std::fabs(v1)) * t + 1e-12) << cycle;
    changes += std::fabs(moving.compliance->getComplianceResult().getScale() - lastScale);
    arm.lastCommand.positions = result.positions;
    arm.lastCommand.speeds = result.speeds;
  }
  // The scale did change under the motion, and settled.
  EXPECT_GT(changes, 0.4);
  EXPECT_NEAR(arm.lastCommand.speeds[5], 3.0, 1e-9);
  EXPECT_TRUE(sink.errors.empty());
}

TEST_F(SetpointComplianceStageTest, AViolationContinuesTheDeviceTargetForOneCycle) {
  struct Case {
    std::int32_t mode;
    std::int32_t code;
  };
  const Case cases[] = {{0, SetpointComplianceStage::CONTINUATION_CODE},
                        {2, SetpointComplianceStage::CONTINUATION_WITH_SPEEDS_CODE},
                        {1, SetpointComplianceStage::CONTINUATION_WITH_SPEEDS_CODE}};
  beyondTheLimits();
  for (const Case& c : cases) {
    sink.errors.clear();
    setTimeScale(1.0);
    const runtime::Setpoint result = finalise(c.mode);
    ASSERT_FALSE(sink.errors.empty()) << "the checker raised the protective stop, mode " << c.mode;
    EXPECT_EQ(result.targetCode, c.code) << c.mode;
    EXPECT_TRUE(result.modified);
    // In position control the step is the mean of the device's speeds and
    // the command's; otherwise the device's speeds go on.
    const math::Q expected = c.mode == 0 ? arm.lastCommand.positions + (arm.lastCommand.speeds + result.speeds) * 0.001
                                         : arm.lastCommand.positions + arm.lastCommand.speeds * 0.002;
    EXPECT_EQ(result.positions, expected) << c.mode;
    if (c.mode != 0) {
      EXPECT_EQ(result.speeds, arm.lastCommand.speeds) << c.mode;
    }
  }
}

// After a violation's continuation the motion goes on from its own path,
// which the continuation left across the motion: one joint ahead of it, one
// behind, so that no one re-timing lead reaches both. Each joint still
// steps within its reach from the speed before.
TEST_F(SetpointComplianceStageTest, AfterAContinuationEveryJointStepsWithinItsReach) {
  input.programMotion = true;
  input.forced = true;
  input.smooth = true;
  beyondTheLimits();
  setTimeScale(1.0);
  stage.noteProgramStep(1.0);
  const runtime::Setpoint continued = finalise();
  ASSERT_EQ(continued.targetCode, SetpointComplianceStage::CONTINUATION_CODE);
  const double t = SetpointComplianceStage::CONTROL_PERIOD;
  const math::Vector6d a = rig.compliance->getJointConf()->getJointAccelerationLimits();
  const math::Vector6d v(0.5, 0, 0, 0, 0, 0.5);
  arm.lastCommand.positions = continued.positions;
  arm.lastCommand.speeds = v;
  // Twice the reach of a step at an unchanged speed, ahead and behind.
  const double d = 0.5 * a[0] * t * t;
  input.target.positions = continued.positions + math::Vector6d(0.5 * t + d, 0, 0, 0, 0, 0.5 * t - d);
  input.target.speeds = v;
  input.motion.positions = input.target.positions;
  input.motion.speeds = v;
  sink.errors.clear();
  stage.noteProgramStep(1.0);
  const runtime::Setpoint result = finalise();
  ASSERT_TRUE(sink.errors.empty());
  for (unsigned j : {0u, 5u}) {
    const double step = result.positions.getTotalAngle(j) - continued.positions.getTotalAngle(j);
    EXPECT_LE(std::fabs(step - v[j] * t), 0.5 * a[j] * t * t + 1e-12) << j;
  }
}

// A violation during a stop (a kind the time scale does not slow): the
// one-cycle continuation goes on at the stop's own braking speeds, and the
// checker's stop ramp takes over from the speeds the arm has, never from
// zero.
TEST_F(SetpointComplianceStageTest, AViolationDuringAStopContinuesAtTheStopsOwnSpeeds) {
  beyondTheLimits();
  setTimeScale(1.0);
  input.target.targetCode = 21;  // stopj
  input.target.speeds = arm.lastCommand.speeds * 0.95;
  const runtime::Setpoint result = finalise();
  ASSERT_FALSE(sink.errors.empty());
  EXPECT_EQ(result.targetCode, SetpointComplianceStage::CONTINUATION_CODE);
  EXPECT_EQ(result.speeds, input.target.speeds);
  EXPECT_EQ(result.positions, arm.lastCommand.positions + result.speeds * 0.002) << "as the stop steps";
  // The ramp's first scale keeps every joint within its acceleration limit
  // from the stop's speeds.
  const math::Vector6d a = rig.compliance->getJointConf()->getJointAccelerationLimits();
  const double s = rig.compliance->getComplianceResult().getScale();
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_GE(std::fabs(input.target.speeds[j]) * s, std::fabs(arm.lastCommand.speeds[j]) - a[j] * 0.002 - 1e-12)
        << j;
  }
  EXPECT_GT(s, 0.0);
}

TEST_F(SetpointComplianceStageTest, NoViolationCheckWhileHoldingInJointTorqueModeOrWithoutControl) {
  beyondTheLimits();
  struct Case {
    bool hold;
    std::int32_t mode;
    bool control;
  };
  const Case cases[] = {{true, 0, true}, {false, 3, true}, {false, 0, false}};
  for (const Case& c : cases) {
    sink.errors.clear();
    input.hold = c.hold;
    input.robotControlAllowed = c.control;
    const runtime::Setpoint result = finalise(c.mode);
    EXPECT_TRUE(sink.errors.empty()) << c.hold << " " << c.mode << " " << c.control;
    EXPECT_EQ(result.targetCode, 12);
    EXPECT_EQ(result.positions.angles[0], 6.5);
  }
}

TEST_F(SetpointComplianceStageTest, TheStopTrackerLatchesInAViolationStopUntilItEnds) {
  // Each cycle starts from a checker that lets motion proceed.
  auto cycle = [&] {
    setTimeScale(0.5);
    finalise();
  };
  beyondTheLimits();
  input.robotControlAllowed = false;  // the stop check instead of the violation check
  arm.stops.status.violation = true;
  arm.stops.status.safetyMode = 8;
  cycle();
  EXPECT_TRUE(stage.stopTracker().stopLatched);
  EXPECT_EQ(stage.stopTracker().stopState, 0);
  EXPECT_TRUE(sink.errors.empty()) << "the stop check reports nothing itself";
  // Still latched while the violation lasts, even with a target inside.
  input.target.positions = rig.q;
  input.motion.positions = rig.q;
  cycle();
  EXPECT_TRUE(stage.stopTracker().stopLatched);
  EXPECT_EQ(stage.stopTracker().stopState, 0);
  // The violation ends: the latch opens and motion may proceed again.
  arm.stops.status.violation = false;
  arm.stops.status.safetyMode = 1;
  cycle();
  EXPECT_FALSE(stage.stopTracker().stopLatched);
  EXPECT_EQ(stage.stopTracker().stopState, 1);
  // A stop in another safety mode holds the state at 0.
  arm.stops.status.protectiveStopped = true;
  arm.stops.status.safetyMode = 3;
  cycle();
  EXPECT_EQ(stage.stopTracker().stopState, 0);
  EXPECT_FALSE(stage.stopTracker().stopLatched);
  // A zero time scale opens a latch as well.
  arm.stops.status = dev::safetymode::SafetyStatus();
  arm.stops.status.violation = true;
  arm.stops.status.safetyMode = 8;
  beyondTheLimits();
  cycle();
  ASSERT_TRUE(stage.stopTracker().stopLatched);
  setTimeScale(0.0);
  finalise();
  EXPECT_FALSE(stage.stopTracker().stopLatched);
  EXPECT_EQ(stage.stopTracker().stopState, 0);
}

TEST_F(SetpointComplianceStageTest, TheExternalAxesAreCheckedAtTheirCommandedPositionsAsTheyRunInTime) {
  // Axis "b" (index 1) limited to [-3, 3], speed 1, acceleration 2.
  actin::interfaces::IAxisGroup& groups = arm.getAxisGroup();
  groups.addAxisGroup(std::nullopt, "g", math::Transform3d(), "world");
  actin::AxisDefinition b;
  b.name = "b";
  b.minPosition = -3.0;
  b.maxPosition = 3.0;
  b.maxVelocity = 1.0;
  b.maxAcceleration = 2.0;
  b.index = 1;
  groups.addAxis("g", b);
  struct Case {
    double position;
    double speed;  // at time scale 1
    double scale;
    bool stops;
  };
  // At 2.9 and 1/s the axis, two cycles on, has 0.096 left, less than its
  // braking distance of 0.25: C743A7. At a quarter of the time scale it
  // runs at 0.25/s and needs 0.016; moving away from the bound it needs
  // nothing.
  const Case cases[] = {{2.9, 1.0, 1.0, true}, {2.9, 1.0, 0.25, false}, {2.9, -1.0, 1.0, false},
                        {-2.9, -1.0, 1.0, true}, {0.0, 1.0, 1.0, false}};
  for (const Case& c : cases) {
    sink.errors.clear();
    setTimeScale(c.scale);
    input.axes = {};
    input.axes[1] = c.position;
    input.axes[7] = c.speed;
    finalise();
    if (c.stops) {
      ASSERT_EQ(sink.errors.size(), 1u) << c.position << " " << c.speed << " " << c.scale;
      EXPECT_EQ(sink.errors[0].getCode(), 743u);
      EXPECT_EQ(sink.errors[0].getSubCode(), 7u);
      EXPECT_EQ(sink.errors[0].getArgument(), 1u);
    } else {
      EXPECT_TRUE(sink.errors.empty()) << c.position << " " << c.speed << " " << c.scale;
    }
  }
}

TEST_F(SetpointComplianceStageTest, WithoutAnActiveDeviceTheStageRefuses) {
  input.activeDevice = nullptr;
  EXPECT_THROW(finalise(), std::invalid_argument);
}

}  // namespace
