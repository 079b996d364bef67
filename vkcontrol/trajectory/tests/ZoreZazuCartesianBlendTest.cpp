// The optimised Cartesian blend: the early refusals of create, fixed and
// searched durations, the switch margin against the boundary margin, the
// moment alternatives at the switch, stepping through inverse kinematics,
// frame tracking and the time from path length.

#include <gtest/gtest.h>

#include <cmath>

#include "exceptions/ScriptExceptions.h"
#include "math/Svd.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/ZoreZazuCartesianBlend.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using trajectory::CartesianBlendState;
using trajectory::ZoreZazuCartesianBlend;
using trajectory::ZoreZazuCartesianFailure;
using zztest::Arm;
using zztest::CountingDynamics;

Vector6d uniform(double v) { return Vector6d(v, v, v, v, v, v); }

// A NaN entry is passed over, because std::max(m, NaN) keeps m.
double maxAbs(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Supplies one consistent start and end for the blends. The start pose is computed from
// startJoints by forward kinematics, so the two agree; a test that changes the joints must compute
// the pose again. The three joint limits are set so high that a test which lowers one of them
// knows which check has answered.
struct Fixture {
  Fixture() {
    startJoints = math::Q(zztest::kHome);
    const math::Transform3d from = kinematics::forwardKinematics(startJoints, arm.tcp, arm.links);
    start.pose = from.toPose();
    start.speed = Vector6d(0.1, 0.0, 0.02, 0.0, 0.1, 0.0);
    math::Transform3d to = from;
    to.translation = to.translation + Vector3d(0.06, 0.04, -0.02);
    to.rotation = math::rotationVectorToMatrix(Vector3d(0.0, 0.0, 0.15)) * to.rotation;
    end.pose = to.toPose();
    end.speed = Vector6d(0.05, 0.1, 0.0, 0.0, 0.0, 0.1);
    arm.conf.speeds = uniform(1e6);
    arm.conf.accelerations = uniform(1e6);
    arm.conf.torques = uniform(1e6);
  }
  // Start and end are read at each call, so a test can edit them and call again. A requested
  // duration of 0 leaves the duration to the search.
  trajectory::ZoreZazuCartesianBlendResult create(const trajectory::ZoreZazuCartesianSettings& s,
                                                  double requested = 0.0, double budget = 0.6) {
    return ZoreZazuCartesianBlend::create(s, start, startJoints, end, budget, 0.4, 0.5, requested);
  }
  Arm arm;
  math::Q startJoints;
  CartesianBlendState start, end;
};

TEST(ZoreZazuCartesianBlend, EarlyRefusalsComeBeforeAnyCandidate) {
  Fixture fx;
  CountingDynamics dynamics(fx.arm.test);
  trajectory::ZoreZazuCartesianSettings s = fx.arm.cartesianSettings();
  s.dynamics = &dynamics;

  // The bound is the sum of the side times, 0.4 + 0.5 = 0.9 s, exceeded here by 1e-9. The budget
  // of 0.6 s is not what refuses, since a request above the budget is merely shortened to it. A
  // call count of zero shows that the refusal comes before the dynamics.
  trajectory::ZoreZazuCartesianBlendResult r = fx.create(s, 0.9 + 1e-9);
  ASSERT_FALSE(r.hasBlend());
  EXPECT_EQ(r.failure(), ZoreZazuCartesianFailure::RequestedDurationTooLong);
  EXPECT_EQ(dynamics.calls, 0);

  fx.end.pose[0] += 5.0;  // out of reach
  r = fx.create(s);
  ASSERT_FALSE(r.hasBlend());
  EXPECT_EQ(r.failure(), ZoreZazuCartesianFailure::NoInverseKinematics);
  EXPECT_EQ(dynamics.calls, 1);  // only the start boundary's static load

  // The wrist passes through its straight position on the way: the end pose
  // is solved (nearest the start) with the wrist joint on its other side,
  // another arm configuration.
  dynamics.calls = 0;
  Vector6d q = zztest::kHome;
  q[4] = -0.05;
  fx.startJoints = math::Q(q);
  fx.start.pose = kinematics::forwardKinematics(fx.startJoints, fx.arm.tcp, fx.arm.links).toPose();
  q[4] = 0.05;
  fx.end.pose = kinematics::forwardKinematics(math::Q(q), fx.arm.tcp, fx.arm.links).toPose();
  int32_t status = -1;
  // Solves the end pose independently of create, seeded with the start joints. The two assertions
  // that follow establish the premise: the pose can be reached, and its solution lies on the other
  // side of the wrist. Without them the refusal could have another cause.
  const math::Q solved = kinematics::inverseKinematics(math::Transform3d(fx.end.pose), fx.startJoints, fx.arm.tcp,
                                                       fx.arm.links, status, true, nullptr, nullptr, 1e-10, 1e-10, 15);
  ASSERT_EQ(status, kinematics::IK_SUCCESS);
  ASSERT_TRUE(kinematics::isOtherWristConfiguration(fx.startJoints, solved));
  r = fx.create(s);
  ASSERT_FALSE(r.hasBlend());
  EXPECT_EQ(r.failure(), ZoreZazuCartesianFailure::ConfigurationChange);
  EXPECT_EQ(r.code(), 9);
  EXPECT_EQ(dynamics.calls, 1);  // the start boundary only: no candidate was tried
}

TEST(ZoreZazuCartesianBlend, ARequestedDurationFixesTheDuration) {
  Fixture fx;
  const trajectory::ZoreZazuCartesianSettings s = fx.arm.cartesianSettings();
  trajectory::ZoreZazuCartesianBlendResult r = fx.create(s, 0.3);
  ASSERT_TRUE(r.hasBlend());
  EXPECT_DOUBLE_EQ(r.blend().getDuration(), 0.3);
  // A request longer than the budget is cut to it, not refused: 0.5 s against 0.4 s gives 0.4 s.
  r = fx.create(s, 0.5, 0.4);
  ASSERT_TRUE(r.hasBlend());
  EXPECT_DOUBLE_EQ(r.blend().getDuration(), 0.4);
  EXPECT_FALSE(r.blend().isTrackingFrame());
  EXPECT_EQ(r.blend().getTime(), 0.0);
}

TEST(ZoreZazuCartesianBlend, StraightLineEstimates) {
  CartesianBlendState still;
  still.pose = Vector6d(0.3, 0.1, 0.4, 0.0, 0.5, 0.0);
  EXPECT_DOUBLE_EQ(trajectory::cartesianLinearBlendTime(still, still, 0.8), 0.4);
  // Translation only: 0.2 m at a mean speed of 0.5 m/s.
  CartesianBlendState a = still, b = still;
  a.speed = Vector6d(0.4, 0, 0, 0, 0, 0);
  b.pose[0] += 0.2;
  b.speed = Vector6d(0.6, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(trajectory::cartesianLinearBlendTime(a, b, 0.8), 0.4);
  // The 0.4 s estimate is now above half of the third argument, so that half is returned: 0.3 / 2
  // = 0.15.
  EXPECT_DOUBLE_EQ(trajectory::cartesianLinearBlendTime(a, b, 0.3), 0.15);

  // The pair comes back outgoing first, though the incoming point and speed are passed first.
  // Incoming, 1 m to the waypoint at 0.5 m/s takes 2 s, and the result is twice that, 4 s. The
  // outgoing side has no speed and gets the fixed 10000 s instead of a division by zero.
  const auto [out, in] = trajectory::estimateCartesianBlendSideTimes(
      Vector3d(0, 0, 0), Vector3d(0.5, 0, 0), Vector3d(2, 0, 0), Vector3d(), math::Transform3d(
          math::Rotation3d::identity(), Vector3d(1, 0, 0)));
  EXPECT_DOUBLE_EQ(in, 4.0);
  EXPECT_EQ(out, 10000.0);
}

TEST(ZoreZazuCartesianBlend, TheSwitchKeepsItsWiderMarginWhileTheBoundariesKeep095) {
  Fixture fx;
  trajectory::ZoreZazuCartesianSettings s = fx.arm.cartesianSettings();
  ZoreZazuCartesianBlend b;
  b.init(fx.start, fx.end, 0.4, 0.5);

  // Joint speeds at the switch state.
  int32_t status = 0;
  double pe = 0.0, re = 0.0;
  const math::Q qs = kinematics::inverseKinematics(b.getPose(b.position.T1), fx.startJoints, s.tcp, *s.links, status,
                                                   true, &pe, &re, 1e-10, 1e-10, 15);
  ASSERT_EQ(status, 0);
  const Vector6d v(b.position.pdm[0], b.position.pdm[1], b.position.pdm[2],
                   b.rotation.stateInPhase(b.position.T1, false).angularVelocity[0],
                   b.rotation.stateInPhase(b.position.T1, false).angularVelocity[1],
                   b.rotation.stateInPhase(b.position.T1, false).angularVelocity[2]);
  const Vector6d qd = math::pseudoInverse(kinematics::jacobian(qs, s.tcp, *s.links), 1e-8) * v;
  // Dividing the largest joint speed by 1.04 makes the ratio of speed to limit 1.04: over the
  // limit, yet under the switch margin of 1.05. Dividing by 1.06 puts it just above the margin,
  // and code 1 comes back.
  s.speedLimits = uniform(maxAbs(qd) / 1.04);
  EXPECT_EQ(b.switchCheck(s, fx.startJoints, 1.05), 0);
  s.speedLimits = uniform(maxAbs(qd) / 1.06);
  EXPECT_EQ(b.switchCheck(s, fx.startJoints, 1.05), 1);

  // Joint accelerations at the start boundary.
  const trajectory::ZoreZazuCartesianBoundary boundary(s, fx.startJoints, fx.start.speed);
  // The bias is taken off the Cartesian acceleration first, because the joint speeds alone already
  // produce that part; Jinv maps only the rest to joint accelerations. Leaving it in would
  // misplace the two limits, whose ratios of 0.96 and 0.94 must enclose the 0.95 margin.
  const Vector6d qdd = boundary.Jinv * (b.startAcceleration() - boundary.bias);
  s.accelerationLimits = uniform(maxAbs(qdd) / 0.96);
  EXPECT_EQ(ZoreZazuCartesianBlend::boundaryCheck(s, boundary, b.startAcceleration(), 0.95), 2);
  s.accelerationLimits = uniform(maxAbs(qdd) / 0.94);
  EXPECT_EQ(ZoreZazuCartesianBlend::boundaryCheck(s, boundary, b.startAcceleration(), 0.95), 0);
}

TEST(ZoreZazuCartesianBlend, PlainAndRateMomentsAreCheckedForYButNotXAtTheSwitch) {
  Fixture fx;
  const trajectory::ZoreZazuCartesianSettings s = fx.arm.cartesianSettings();
  ZoreZazuCartesianBlend b;
  b.init(fx.start, fx.end, 0.4, 0.5);
  const trajectory::ZoreZazuCartesianBoundary boundary(s, fx.startJoints, fx.start.speed);
  const safety::RateBoundModel wide{1.0, uniform(1e6), uniform(1e6), uniform(1e6)};
  const safety::RateBoundModel tight{1.0, uniform(1e-9), uniform(1e-9), uniform(1e-9)};

  // The records run plain x, rate x, plain y, rate y, so only x is tight here. The settings were
  // built before this assignment, yet the expected codes follow it: the checks see the arm's
  // current moment limits, not a copy made with the settings.
  fx.arm.limits.jointMomentLimits = safety::PlainAndRateMomentLimits{tight, tight, wide, wide};
  EXPECT_EQ(b.switchCheck(s, fx.startJoints, 1.05), 0);
  EXPECT_EQ(ZoreZazuCartesianBlend::boundaryCheck(s, boundary, b.startAcceleration(), 0.95), 4);

  fx.arm.limits.jointMomentLimits = safety::PlainAndRateMomentLimits{wide, wide, tight, tight};
  EXPECT_EQ(b.switchCheck(s, fx.startJoints, 1.05), 5);

  // Without the rate records the moments are not limited.
  fx.arm.limits.jointMomentLimits = safety::PlainAndRateMomentLimits{tight, std::nullopt, tight, std::nullopt};
  EXPECT_EQ(ZoreZazuCartesianBlend::boundaryCheck(s, boundary, b.startAcceleration(), 0.95), 0);
}

TEST(ZoreZazuCartesianBlend, StepsFollowThePoseThroughInverseKinematics) {
  Fixture fx;
  const trajectory::ZoreZazuCartesianBlendResult r = fx.create(fx.arm.cartesianSettings());
  ASSERT_TRUE(r.hasBlend());
  ZoreZazuCartesianBlend b = r.blend();
  trajectory::JointSetpoint sp;
  sp.positions = fx.startJoints;
  // A marker value: the Cartesian step hands the accelerations on as it received them, whereas the
  // joint-space step writes its own.
  sp.accelerations = uniform(0.25);
  double used = 0.0;
  int steps = 0;
  do {
    const trajectory::BlendStepResult s = b.step(0.008, sp, fx.arm.tcp, fx.arm.links);
    used += s.consumedTime;
    sp = s.setpoint;
    ++steps;
    EXPECT_EQ(sp.targetCode, 80);
    EXPECT_TRUE(sp.modified);
    EXPECT_EQ(sp.index, b.getTime() >= b.position.T1 ? 1 : 0);
    EXPECT_EQ(sp.accelerations, uniform(0.25));
    const math::Transform3d fk = kinematics::forwardKinematics(sp.positions, fx.arm.tcp, fx.arm.links);
    EXPECT_TRUE(fk.isClose(b.getPose(b.getTime()), 1e-9)) << "t = " << b.getTime();
    const math::Rotation3d rr = b.getPose(b.getTime()).rotation * b.getPose(b.getTime()).rotation.transpose();
    EXPECT_TRUE(math::Transform3d(rr, Vector3d()).isClose(math::Transform3d(), 1e-12));
  } while (b.getTime() < b.getDuration());
  // The last step is cut at the duration, so the consumed times add up to it even when it is no
  // multiple of 0.008 s. A further step then uses no time.
  EXPECT_NEAR(used, b.getDuration(), 1e-12);
  EXPECT_EQ(b.step(0.008, sp, fx.arm.tcp, fx.arm.links).consumedTime, 0.0);
}

TEST(ZoreZazuCartesianBlend, AfterAMovingFrameStepLaterStepsKeepTheLastFrame) {
  Fixture fx;
  const trajectory::ZoreZazuCartesianBlendResult r = fx.create(fx.arm.cartesianSettings());
  ASSERT_TRUE(r.hasBlend());
  ZoreZazuCartesianBlend b = r.blend();
  const math::Transform3d frame(math::rotationVectorToMatrix(Vector3d(0, 0, 0.02)), Vector3d(0.01, -0.01, 0.0));
  trajectory::JointSetpoint sp;
  sp.positions = fx.startJoints;
  // This one step stores the frame. The later plain steps get no frame argument but must still aim
  // at frame * pose; dropping the frame would make the joints jump by its offset and turn within a
  // single step.
  sp = b.stepInMovingFrame(0.01, sp, fx.arm.tcp, fx.arm.links, frame, Vector6d()).setpoint;
  EXPECT_TRUE(b.isTrackingFrame());
  for (int i = 0; i < 5; ++i) {
    sp = b.step(0.01, sp, fx.arm.tcp, fx.arm.links).setpoint;
    const math::Transform3d fk = kinematics::forwardKinematics(sp.positions, fx.arm.tcp, fx.arm.links);
    EXPECT_TRUE(fk.isClose(frame * b.getPose(b.getTime()), 1e-9));
  }
}

TEST(ZoreZazuCartesianBlend, TimeFromPathLength) {
  Fixture fx;
  ZoreZazuCartesianBlend b;
  b.init(fx.start, fx.end, 0.4, 0.4);
  EXPECT_EQ(b.getTimeFromPathLength(0.0), 0.0);
  const trajectory::ZoreZazuPositionProfile& p = b.position;
  const double d1 = (p.pm - p.p0).norm();
  const double L = b.getPathLength();
  for (const double fraction : {0.1, 0.3, 0.6, 0.9, 1.0}) {
    const double s = fraction * L;
    const double t = b.getTimeFromPathLength(s);
    // The length is measured along each phase's chord.
    const Vector3d u1 = (p.pm - p.p0) / d1;
    const Vector3d u2 = (p.p1 - p.pm).normalized();
    // The path can leave the chords, so the point reached is projected: in phase one from p0 onto
    // u1, in phase two from pm onto u2 with the whole first chord d1 added. At t = T1 the second
    // form applies and yields d1.
    const double covered = t < p.T1 ? (p.position(t) - p.p0).dot(u1) : d1 + (p.position(t) - p.pm).dot(u2);
    EXPECT_NEAR(covered, s, 1e-9) << fraction;
  }
  // The message is compared word for word, so rewording it in the class breaks this test.
  const char* text =
      "Unknown error: ZoreZazuCartesianBlend::getTimeFromPathLength does not currently support rotationally "
      "dominant blends.";
  try {
    b.getTimeFromPathLength(L * 1.01);
    ADD_FAILURE() << "a length past the end was accepted";
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_STREQ(e.what(), text);
  }
  CartesianBlendState still = fx.start;
  // Equal poses with only an angular speed leave no translation to measure. Even length 0 then
  // throws, whereas it gives time 0 for a blend that does move.
  still.speed = Vector6d(0, 0, 0, 0, 0.1, 0);
  ZoreZazuCartesianBlend rotationOnly;
  rotationOnly.init(still, still, 0.4, 0.5);
  EXPECT_THROW(rotationOnly.getTimeFromPathLength(0.0), runtime_exception::unknownRuntimeErrorException);
}

}  // namespace
