// The force-mode controller: the force frame of each type, the admittance
// law (damping, force limit, selection, deviation checks, dead bands of
// constrained freedrive), and the cycle's step with its scales, the
// revolution counts, the acceleration fallback and its codes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "exceptions/RuntimeException.h"
#include "math/Svd.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace {

using forcetest::Q;
using forcetest::Transform3d;
using forcetest::Vector6d;
using math::Vector3d;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string idOf(const runtime::RuntimeException& e) { return e.getPayload().substr(0, e.getPayload().find(':')); }

struct ForceMode : ::testing::Test {
  ForceMode() {
    parameters().setType(motion_control::FORCE_MODE_FRAME);
    parameters().setLimits(Vector6d(1.0, 1.0, 1.0, 1.0, 1.0, 1.0));
    parameters().setDamping(0.0);
  }
  motion_control::ForceModeParameters& parameters() { return rig.parameters(); }
  motion_control::ForceModeCore& core() { return rig.core(); }
  // The admittance law in the base frame for a trajectory velocity.
  motion_control::ForceModeVelocities admittance(double forceLimit, const Vector6d& trajectory = Vector6d(),
                                                 bool frameUndefined = false) {
    core().prepare(rig.device);
    return core().computeVelocities(rig.device, forceLimit, trajectory, Transform3d(), frameUndefined);
  }
  void select(std::initializer_list<int> axes) {
    std::array<uint8_t, 6> s{};
    for (int a : axes) s[a] = 1;
    parameters().setSelection(s);
  }
  // The TCP velocity that the setpoint's joint speeds give at the target.
  Vector6d tcpVelocity(const runtime::Setpoint& s) {
    return kinematics::jacobian(rig.q0, rig.device.state.tcp, rig.arm.links()) * s.speeds;
  }

  forcetest::ForceRig rig;
};

// The admittance table: damping, the filtered measured velocity, the force
// limit (10 N below it; a limit of 10 N or less, or NaN, allows no target
// force), the selection and the torque part.
TEST_F(ForceMode, AdmittanceLawTable) {
  select({2});
  // Damping 1 with no wrench: the state and the velocity become zero.
  core().setVelocityState(Vector6d(0.1, 0.2, 0.3, 0, 0, 0));
  parameters().setDamping(1.0);
  motion_control::ForceModeVelocities v = admittance(150.0);
  EXPECT_EQ(core().getVelocityState(), Vector6d());
  EXPECT_EQ(v.forceControl, Vector6d());

  // Damping 0, no wrench error: the compliant axis moves with the filtered
  // measured TCP velocity (filter 0.5), the others with the trajectory.
  parameters().setDamping(0.0);
  rig.device.state.actualSpeeds = Vector6d(0.02, -0.01, 0.03, 0.0, 0.01, 0.0);
  const Vector6d measured =
      kinematics::forwardVelocity(rig.q0, rig.device.state.actualSpeeds, rig.device.state.tcp, rig.arm.links());
  const Vector6d trajectory(0.01, 0.02, 0.03, 0.04, 0.05, 0.06);
  v = admittance(150.0, trajectory);
  EXPECT_NEAR(v.forceControl[2], 0.5 * measured[2], 1e-15);
  for (unsigned i : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(v.forceControl[i], 0.0);
  EXPECT_EQ(v.feedForward, Vector6d(0.01, 0.02, 0.0, 0.04, 0.05, 0.06));
  rig.device.state.actualSpeeds = Vector6d();

  // The target force (force filter 1: the error state is the cycle's
  // error) against the force limit; the torque part is never limited.
  struct Case {
    double forceLimit;
    double expectedForce;
  };
  parameters().setWrench(Vector6d(0, 0, 200, 0, 0, 1));
  for (const Case& c : {Case{150, 140}, Case{1000, 200}, Case{10.0, 0.0}, Case{5.0, 0.0}, Case{-20.0, 0.0},
                        Case{kNaN, 0.0}}) {
    admittance(c.forceLimit);
    EXPECT_NEAR(core().getForceErrorState().getTranslation().norm(), c.expectedForce, 1e-12) << c.forceLimit;
    EXPECT_EQ(core().getForceErrorState()[5], 1.0);
  }
  // Measured and target wrench add up.
  rig.device.state.tcpWrench = Vector6d(0, 0, -200, 0, 0, -1);
  admittance(1000.0);
  EXPECT_EQ(core().getForceErrorState(), Vector6d());
}

// A frame not yet defined (type 3 at rest) clears the selection: pure
// position control, the trajectory on every axis.
TEST_F(ForceMode, AnUndefinedFrameClearsTheSelection) {
  select({0, 1, 2});
  parameters().setWrench(Vector6d(0, 0, 50, 0, 0, 0));
  const Vector6d trajectory(0.01, 0.02, 0.03, 0, 0, 0);
  const motion_control::ForceModeVelocities v = admittance(150.0, trajectory, true);
  EXPECT_EQ(v.forceControl, Vector6d());
  EXPECT_EQ(v.feedForward, trajectory);
}

// The maximum-deviation check of the non-compliant axes: a limit of 0 (or a
// negative one) and any deviation raise after the notification; the
// compliant axes are not checked.
TEST_F(ForceMode, DeviationBeyondANonCompliantLimitRaisesAfterTheNotification) {
  rig.device.state.actual = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4001));
  select({0, 1, 2});
  parameters().setLimits(Vector6d(0, 0, 0, 1, 1, -0.5));
  try {
    admittance(150.0);
    FAIL() << "no deviation error";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_EQ(idOf(e), "force_mode_max_orientation_error");
    EXPECT_STREQ(e.what(), "Force mode:  Maximum orientation deviation exceeded");
  }
  EXPECT_EQ(rig.notifier.raised, 1);
  rig.force->clearDeviation();
  EXPECT_EQ(rig.notifier.cleared, 1);

  rig.device.state.actual = Q(Vector6d(0.3001, -1.1, 1.3, -0.7, 1.2, 0.4));
  select({3, 4, 5});
  parameters().setLimits(Vector6d(-1, 1, 1, 1, 1, 1));
  try {
    admittance(150.0);
    FAIL() << "no deviation error";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_EQ(idOf(e), "force_mode_max_position_error");
  }
  EXPECT_EQ(rig.notifier.raised, 2);
  // Compliant on every axis: nothing to check.
  select({0, 1, 2, 3, 4, 5});
  EXPECT_NO_THROW(admittance(150.0));
}

// Below the manipulability threshold force mode refuses; constrained
// freedrive does not check it.
TEST_F(ForceMode, SingularityBelowTheThreshold) {
  motion_control::ForceControllerSetup setup = rig.forceSetup();
  setup.singularityThreshold = 1e9;
  motion_control::ComplianceControllerForce strict(rig.environment, rig.compliance,
                                                   rig.torque->getFreedriveParameters(), setup);
  strict.getForceModeParameters().setType(motion_control::FORCE_MODE_FRAME);
  strict.getCore().prepare(rig.device);
  try {
    strict.getCore().computeVelocities(rig.device, 150.0, Vector6d(), Transform3d(), false);
    FAIL() << "no singularity";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_EQ(idOf(e), "force_mode_singularity");
  }
  strict.getLockAxesParameters().setActive(true);
  EXPECT_NO_THROW(strict.getCore().computeVelocities(rig.device, 150.0, Vector6d(), Transform3d(), false));
}

// Constrained freedrive: a commanded linear velocity of 0.02 m/s on a free
// axis lies inside the 0.025 m/s dead band; 0.04 m/s keeps 0.015 m/s.
TEST_F(ForceMode, ConstrainedFreedriveDeadBands) {
  rig.lockAxes().setActive(true);
  rig.lockAxes().setFreeAxes({true, false, false, false, false, false});
  rig.force->reset();
  // No wrench: the state alone gives the velocity, after the filter (0.5,
  // no measured motion) and the damping of sigma 1 (0.005).
  const double carry = 0.5 * (1.0 - 0.005);
  for (const double commanded : {0.02, 0.04}) {
    core().setVelocityState(Vector6d(commanded / carry, 0, 0, 0, 0, 0));
    core().setForceErrorState(Vector6d());
    const motion_control::ForceModeVelocities v = admittance(150.0);
    EXPECT_NEAR(v.forceControl[0], std::fmax(commanded - 0.025, 0.0), 1e-12) << commanded;
    EXPECT_EQ(v.forceControl[1], 0.0);
  }
}

// The force frame of each type.
TEST_F(ForceMode, ForceFrameOfEachType) {
  const Transform3d tcp(rig.device.getActualTcpPose());
  const Vector6d taskPose(0.1, 0.2, 0.3, 0.0, 0.0, 0.5);
  parameters().setTaskFrame(taskPose);
  const Transform3d task(taskPose);
  bool undefined = false;

  parameters().setType(motion_control::FORCE_MODE_FRAME);
  EXPECT_TRUE(core().computeForceFrame(tcp, Vector6d(), undefined).isClose(task, 0.0));

  // Type 1: the frame's y axis points from the TCP to the point, which is
  // its origin; 5 mm away is too close.
  parameters().setType(motion_control::FORCE_MODE_POINT);
  const Transform3d f = core().computeForceFrame(tcp, Vector6d(), undefined);
  const Vector3d toPoint = (task.translation - tcp.translation).normalized();
  EXPECT_NEAR(f.rotation(0, 1), toPoint[0], 1e-12);
  EXPECT_NEAR(f.rotation(1, 1), toPoint[1], 1e-12);
  EXPECT_NEAR(f.rotation(2, 1), toPoint[2], 1e-12);
  EXPECT_TRUE(f.translation == task.translation);
  Vector6d near = tcp.toPose();
  near[0] += 0.005;
  parameters().setTaskFrame(near);
  try {
    core().computeForceFrame(tcp, Vector6d(), undefined);
    FAIL() << "not too close";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_EQ(idOf(e), "force_mode_too_close_to_point");
  }
  parameters().setTaskFrame(taskPose);

  // Type 3 at rest from the start: the task frame, not yet defined; then a
  // motion along base y turns the frame's x axis onto it (task z is base z).
  parameters().setType(motion_control::FORCE_MODE_MOTION);
  EXPECT_TRUE(core().computeForceFrame(tcp, Vector6d(0.0005, 0, 0, 0, 0, 0), undefined).isClose(task, 0.0));
  EXPECT_TRUE(undefined);
  undefined = false;
  const Transform3d moving = core().computeForceFrame(tcp, Vector6d(0, 0.2, 0.1, 0, 0, 0), undefined);
  EXPECT_FALSE(undefined);
  EXPECT_TRUE(core().isFrameDefined());
  EXPECT_NEAR(moving.rotation(0, 0), 0.0, 1e-12);
  EXPECT_NEAR(moving.rotation(1, 0), 1.0, 1e-12);
  // Once defined, a stop keeps it defined.
  EXPECT_TRUE(core().computeForceFrame(tcp, Vector6d(), undefined).isClose(task, 0.0));
  EXPECT_FALSE(undefined);
  EXPECT_EQ(rig.force->pausePointFlag(), 1);
  rig.force->reset();
  EXPECT_FALSE(core().isFrameDefined());

  // Any other type.
  for (int type : {0, 4, -1}) {
    parameters().setType(type);
    try {
      core().computeForceFrame(tcp, Vector6d(), undefined);
      FAIL() << "type " << type << " accepted";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_EQ(idOf(e), "invalid_argument_value");
      EXPECT_STREQ(e.what(), "Function 'FM_TYPE' argument 'type' has invalid value ('Undefined')");
    }
  }

  // Constrained: the lock-axes frame, or the actual TCP when asked.
  rig.lockAxes().setActive(true);
  rig.lockAxes().setFrame(Vector6d(0.5, 0, 0, 0, 0, 1.0));
  EXPECT_TRUE(core().computeForceFrame(tcp, Vector6d(), undefined).isClose(Transform3d(Vector6d(0.5, 0, 0, 0, 0, 1.0)), 0.0));
  rig.lockAxes().setUseActualTcp(true);
  EXPECT_TRUE(core().computeForceFrame(tcp, Vector6d(), undefined).isClose(tcp, 0.0));
}

// With the fixed scale both parts run at the speed scale and the checker is
// not asked; the setpoint gets code 26 with the numbers after it 0.
TEST_F(ForceMode, FixedScaleSkipsTheChecker) {
  select({2});
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  setpoint.speeds = Vector6d(0.05, 0, 0, 0, 0, 0);
  rig.force->applyForceOffset(true, 150.0, setpoint, 0.5, true);
  EXPECT_EQ(rig.compliance.questions(), 0);
  EXPECT_EQ(rig.report.scales, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(rig.report.lastReason, 61);
  EXPECT_EQ(core().getLastScales().forceControl, 0.5);
  EXPECT_EQ(core().getLastScales().feedForward, 0.5);
  EXPECT_EQ(setpoint.targetCode, 26);
  EXPECT_EQ(setpoint.originDetail, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_TRUE(setpoint.modified);
  EXPECT_TRUE(rig.force->isForceModeActive());
  // Half the trajectory's speed (turning the base moves the TCP in the
  // horizontal plane, so the compliant z axis has no part of it).
  const Vector6d expected =
      kinematics::jacobian(rig.q0, rig.device.state.tcp, rig.arm.links()) * Vector6d(0.025, 0, 0, 0, 0, 0);
  ASSERT_NEAR(expected[2], 0.0, 1e-15);
  const Vector6d got = tcpVelocity(setpoint);
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
}

// When the checker refuses the force-control motion, the setpoint moves with
// the feed-forward part alone at the scale the checker allows for the
// setpoint; the report shows the fallback scale, then 0.001, and the allowed
// scale becomes the next fallback.
TEST_F(ForceMode, ARefusalLeavesTheFeedForwardOnly) {
  select({2});
  parameters().setWrench(Vector6d(0, 0, 20, 0, 0, 0));
  rig.compliance.motionScale = 0.0;
  rig.compliance.ownScale = 0.4;
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  setpoint.speeds = Vector6d(0.05, -0.02, 0.03, 0.0, 0.04, 0.0);
  const Vector6d trajectory = tcpVelocity(setpoint);
  rig.force->applyForceOffset(true, 150.0, setpoint, 0.8, false);
  EXPECT_EQ(rig.report.scales, (std::vector<double>{1.0, 1.0, 0.001, 0.001}));
  EXPECT_EQ(core().getFallbackScale(), 0.4);
  EXPECT_EQ(core().getLastScales().forceControl, 0.0);
  const Vector6d got = tcpVelocity(setpoint);
  for (unsigned i = 0; i < 6; ++i) {
    const double expected = i == 2 ? 0.0 : 0.4 * trajectory[i];
    EXPECT_NEAR(got[i], expected, 1e-4) << i;
  }
  EXPECT_EQ(rig.compliance.motionChecks, 1);
  EXPECT_EQ(rig.compliance.ownChecks, 1);
  EXPECT_EQ(rig.compliance.records, 2);

  // The next refusal reports the fallback of the last one; an accepted
  // motion runs at its scale times the speed scale and resets the fallback.
  rig.report.scales.clear();
  runtime::Setpoint next = rig.setpointAtTarget();
  rig.force->applyForceOffset(true, 150.0, next, 0.8, false);
  EXPECT_EQ(rig.report.scales, (std::vector<double>{0.4, 0.4, 0.001, 0.001}));
  rig.report.scales.clear();
  rig.compliance.motionScale = 0.5;
  next = rig.setpointAtTarget();
  rig.force->applyForceOffset(true, 150.0, next, 0.8, false);
  EXPECT_EQ(rig.report.scales, (std::vector<double>{0.4, 0.4}));
  EXPECT_EQ(core().getFallbackScale(), 1.0);
  EXPECT_EQ(core().getLastScales().feedForward, 1.0);
  // The compliant axis moves now.
  EXPECT_GT(tcpVelocity(next)[2], 0.0);
}

// Constrained freedrive near a joint limit runs at a fiftieth; the
// feed-forward part runs at the speed scale.
TEST_F(ForceMode, ConstrainedFreedriveSlowsDownNearAJointLimit) {
  rig.lockAxes().setActive(true);
  rig.compliance.slowed = true;
  rig.compliance.motionScale = 0.5;
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  rig.force->applyForceOffset(true, 150.0, setpoint, 0.8, false);
  EXPECT_DOUBLE_EQ(core().getLastScales().forceControl, 0.4 / 50.0);
  EXPECT_DOUBLE_EQ(core().getLastScales().feedForward, 0.8 / 50.0);
  EXPECT_EQ(rig.compliance.limits, 1);
  EXPECT_FALSE(rig.force->isForceModeActive());
  // The Cartesian limiter holds the arm where it is: the setpoint stays.
  rig.lockAxes().setFreeAxes({true, true, true, false, false, false});
  rig.compliance.limitedPose = Transform3d(rig.device.getTargetTcpPose(0));
  core().setVelocityState(Vector6d(0.5, 0, 0, 0, 0, 0));
  runtime::Setpoint held = rig.setpointAtTarget();
  rig.force->applyForceOffset(true, 150.0, held, 1.0, false);
  EXPECT_EQ(rig.compliance.lastFreeAxes, (std::array<double, 3>{1.0, 1.0, 1.0}));
  EXPECT_TRUE(held.positions.isClose(rig.q0, 1e-9));
  EXPECT_LT(held.speeds.norm(), 1e-6);
}

// A solution within 1e-10 of the incoming setpoint keeps the setpoint's own
// values, revolution counts included.
TEST_F(ForceMode, ASolutionAtTheSetpointKeepsItsRevolutions) {
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  setpoint.positions.angles[0] += 1e-12;
  ASSERT_EQ(setpoint.positions.revolutions[3], -1);
  const math::Q incoming = setpoint.positions;
  rig.force->applyForceOffset(true, 150.0, setpoint, 1.0, false);
  EXPECT_EQ(setpoint.positions.angles, incoming.angles);
  EXPECT_EQ(setpoint.positions.revolutions, incoming.revolutions);
  EXPECT_LT(setpoint.speeds.norm(), 1e-8);
}

// Inactive cycles only remember the accelerations; an active cycle with an
// acceleration above twice a_max takes all six of the last cycle's.
TEST_F(ForceMode, AccelerationsAboveTwiceTheLimitFallBackToTheLastCycle) {
  runtime::Setpoint idle = rig.setpointAtTarget();
  idle.speeds = Vector6d(0.1, 0, 0, 0, 0, 0);
  idle.accelerations = Vector6d(1, 2, 3, 4, 5, 6);
  const runtime::Setpoint before = idle;
  rig.force->applyForceOffset(false, 150.0, idle, 1.0, false);
  EXPECT_EQ(idle.positions, before.positions);
  EXPECT_EQ(idle.speeds, before.speeds);
  EXPECT_EQ(idle.targetCode, before.targetCode);
  EXPECT_EQ(idle.originDetail, before.originDetail);
  EXPECT_EQ(idle.modified, before.modified);
  EXPECT_EQ(core().getPreviousAcceleration(), Vector6d(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(rig.compliance.questions(), 0);

  runtime::Setpoint jump = rig.setpointAtTarget();
  jump.accelerations = Vector6d(0, 0, 20.5, 0, 0, 0);
  rig.force->applyForceOffset(true, 150.0, jump, 1.0, false);
  EXPECT_EQ(jump.accelerations, Vector6d(1, 2, 3, 4, 5, 6));
  runtime::Setpoint within = rig.setpointAtTarget();
  within.accelerations = Vector6d(0, 0, -20.0, 0, 0, 0);
  rig.force->applyForceOffset(true, 150.0, within, 1.0, false);
  EXPECT_EQ(within.accelerations, Vector6d(0, 0, -20.0, 0, 0, 0));
}

// A joint speed above v_max: force mode's singularity error, constrained
// freedrive's own (its speeds are limited to 1 m/s, so its arm here has
// slow joints); the setpoint keeps its positions and speeds.
TEST(ForceModeSpeeds, AJointSpeedAboveItsLimitIsASingularity) {
  for (const bool constrained : {false, true}) {
    forcetest::ForceRig rig(constrained ? 0.05 : 3.0);
    std::array<uint8_t, 6> selection{1, 1, 1, 0, 0, 0};
    rig.parameters().setType(motion_control::FORCE_MODE_FRAME);
    rig.parameters().setSelection(selection);
    rig.parameters().setLimits(Vector6d(100, 100, 100, 1, 1, 1));
    rig.lockAxes().setActive(constrained);
    rig.lockAxes().setFreeAxes({true, true, true, false, false, false});
    rig.core().setVelocityState(Vector6d(0, 0, 50.0, 0, 0, 0));
    runtime::Setpoint setpoint = rig.setpointAtTarget();
    const runtime::Setpoint before = setpoint;
    try {
      rig.force->applyForceOffset(true, 150.0, setpoint, 1.0, true);
      FAIL() << "no singularity";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_EQ(idOf(e), constrained ? "singularity" : "force_mode_singularity");
      if (constrained) {
        EXPECT_STREQ(e.what(), "Robot is in a singularity (Constrained Freedrive)");
      }
    }
    EXPECT_EQ(setpoint.positions, before.positions);
    EXPECT_EQ(setpoint.speeds, before.speeds);
    EXPECT_EQ(setpoint.targetCode, before.targetCode);
  }
}

}  // namespace
