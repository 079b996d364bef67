// The polynomial joint-space blend, the trapezoid blend profile, the
// blend-time search functions and the circular Cartesian blend.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/TrapBlendProfile.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using blendtest::armLinks;
using blendtest::kHome;
using blendtest::setpointAt;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::CartCircularBlendTrajectory;
using trajectory::JointBlendBoundary;
using trajectory::JointSetpoint;
using trajectory::PolynomialJointSpaceBlend;
using trajectory::TrapBlendProfile;

bool allFinite(const Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

JointBlendBoundary boundary(const Vector6d& q, const Vector6d& qd, const Vector6d& qdd, double speed = 1.0,
                            double acc = 2.0) {
  return JointBlendBoundary{q, qd, qdd, Vector6d(speed), acc};
}

// ---- Polynomial joint-space blend -------------------------------------------

TEST(PolynomialJointSpaceBlend, MatchesTheBoundaryStatesAtBothEnds) {
  struct Row {
    const char* name;
    JointBlendBoundary start, end;
  };
  const Vector6d q1 = kHome + Vector6d(0.4, -0.3, 0.2, 0.1, -0.2, 0.5);
  const Row rows[] = {
      {"rest to rest", boundary(kHome, Vector6d(), Vector6d()), boundary(q1, Vector6d(), Vector6d())},
      {"moving through", boundary(kHome, Vector6d(0.3, -0.2, 0.1, 0, 0, 0.4), Vector6d(1, 0, -1, 0, 0.5, 0)),
       boundary(q1, Vector6d(0.1, 0.2, -0.3, 0.2, 0, 0), Vector6d(0, -1, 0, 0.5, 0, 0))},
      {"across a turn", boundary(Vector6d(6.2, 0, 0, 0, 0, 0), Vector6d(0.5, 0, 0, 0, 0, 0), Vector6d()),
       boundary(Vector6d(6.5, 0, 0, 0, 0, 0), Vector6d(0.5, 0, 0, 0, 0, 0), Vector6d())},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PolynomialJointSpaceBlend blend(r.start, r.end);
    const double T = blend.getDuration();
    ASSERT_GT(T, 0.0);
    const trajectory::JointState s0 = blend.getJointState(0.0);
    EXPECT_EQ(s0.q, math::Q(r.start.position));
    EXPECT_EQ(s0.qd, r.start.velocity);
    EXPECT_EQ(s0.qdd, r.start.acceleration);
    const trajectory::JointState s1 = blend.sample(T);
    EXPECT_TRUE(s1.q.isClose(math::Q(r.end.position), 1e-9));
    EXPECT_TRUE(s1.qd.isClose(r.end.velocity, 1e-9));
    EXPECT_TRUE(s1.qdd.isClose(r.end.acceleration, 1e-8));
  }
}

TEST(PolynomialJointSpaceBlend, DurationIsTheSlowestJointOfTheTrapezoidBlend) {
  // Only joint 1 has speed limits; joint 2 moves and gets 0.2 of them.
  JointBlendBoundary S = boundary(kHome, Vector6d(), Vector6d(), 0.0, 1.5);
  JointBlendBoundary E = boundary(kHome + Vector6d(0.1, 0.5, 0, 0, 0, 0), Vector6d(), Vector6d(), 0.0, 3.0);
  S.speeds[0] = 1.0;
  E.speeds[0] = 0.5;
  const PolynomialJointSpaceBlend blend(S, E);
  trajectory::TrapBlendTrajectory trap;
  const Vector6d t3 = trap.planPerJoint(S.position, S.velocity, E.position, E.velocity,
                                        Vector6d(1.0, 0.2, 0.2, 0.2, 0.2, 0.2), Vector6d(3.0));
  EXPECT_DOUBLE_EQ(blend.getDuration(), std::max(t3[0], t3[1]));
  EXPECT_GT(t3[1], t3[0]);
}

TEST(PolynomialJointSpaceBlend, NoDurationGivesTheEndStateNeverNaN) {
  const Vector6d qd(0.2, 0, 0, 0, 0, 0);
  struct Row {
    const char* name;
    JointBlendBoundary start, end;
  };
  const Row rows[] = {
      {"equal states", boundary(kHome, qd, Vector6d()), boundary(kHome, qd, Vector6d(0.5))},
      {"tiny move", boundary(kHome, Vector6d(), Vector6d()),
       boundary(kHome + Vector6d(1e-22, 0, 0, 0, 0, 0), Vector6d(), Vector6d(0.5))},
  };
  const kinematics::Links links = armLinks();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PolynomialJointSpaceBlend blend(r.start, r.end);
    EXPECT_TRUE(blend.isDegenerate());
    EXPECT_EQ(blend.getDuration(), 0.0);
    const trajectory::BlendStepResult step = blend.step(0.002, setpointAt(kHome), Transform3d(), links);
    EXPECT_EQ(step.consumedTime, 0.0);
    EXPECT_TRUE(allFinite(step.setpoint.positions.toVector()));
    EXPECT_EQ(step.setpoint.positions, math::Q(r.end.position));
    EXPECT_EQ(step.setpoint.speeds, r.end.velocity);
    EXPECT_EQ(step.setpoint.accelerations, r.end.acceleration);
    EXPECT_EQ(blend.getPathLength(), 0.0);
  }
}

TEST(PolynomialJointSpaceBlend, StepsToTheEndWithItsPhaseAndOrigin) {
  const Vector6d q1 = kHome + Vector6d(0.3, 0, 0, 0, 0, 0);
  PolynomialJointSpaceBlend blend(boundary(kHome, Vector6d(), Vector6d()), boundary(q1, Vector6d(), Vector6d()));
  const double T = blend.getDuration();
  JointSetpoint previous = setpointAt(kHome);
  previous.marked = true;
  double consumed = 0.0;
  const kinematics::Links links = armLinks();
  for (int i = 0; i < 10000 && blend.getTime() < T; ++i) {
    const trajectory::BlendStepResult r = blend.step(0.03, previous, Transform3d(), links);
    consumed += r.consumedTime;
    EXPECT_EQ(r.setpoint.index, -1);
    EXPECT_EQ(r.setpoint.targetCode, PolynomialJointSpaceBlend::kOrigin);
    EXPECT_TRUE(r.setpoint.modified);
    EXPECT_TRUE(r.setpoint.marked);  // carried over
    previous = r.setpoint;
  }
  EXPECT_NEAR(consumed, T, 1e-12);
  EXPECT_EQ(blend.step(0.03, previous, Transform3d(), links).consumedTime, 0.0);
  EXPECT_TRUE(previous.positions.isClose(math::Q(q1), 1e-9));
  // The path is close to the straight joint distance and cached.
  const double length = blend.getPathLength();
  EXPECT_NEAR(length, 0.3, 0.3 * 0.1);
  EXPECT_EQ(blend.getPathLength(), length);
}

TEST(PolynomialJointSpaceBlend, IdentityFrameStepsLikeThePlainStep) {
  const Vector6d q1 = kHome + Vector6d(0.2, -0.1, 0, 0, 0.1, 0);
  const kinematics::Links links = armLinks();
  PolynomialJointSpaceBlend a(boundary(kHome, Vector6d(), Vector6d()), boundary(q1, Vector6d(), Vector6d()));
  PolynomialJointSpaceBlend b = a;
  b.setStartFrame(Transform3d());
  const JointSetpoint sp = setpointAt(kHome);
  const auto plain = a.step(0.1, sp, Transform3d(), links);
  const auto moving = b.stepInMovingFrame(0.1, sp, Transform3d(), links, Transform3d(), Vector6d());
  EXPECT_TRUE(plain.setpoint.positions.isClose(moving.setpoint.positions, 1e-9));
  EXPECT_TRUE(plain.setpoint.speeds.isClose(moving.setpoint.speeds, 1e-8));
  // A frame moved by 1 cm since the start moves the tool by 1 cm.
  PolynomialJointSpaceBlend c = a;
  c.setStartFrame(Transform3d());
  const auto shifted = c.stepInMovingFrame(0.0, plain.setpoint, Transform3d(), links,
                                           Transform3d(Vector6d(0.01, 0, 0, 0, 0, 0)), Vector6d());
  const Vector3d p0 = kinematics::forwardKinematicsPosition(plain.setpoint.positions, Transform3d(), links);
  const Vector3d p1 = kinematics::forwardKinematicsPosition(shifted.setpoint.positions, Transform3d(), links);
  EXPECT_TRUE((p1 - p0).isClose(Vector3d(0.01, 0, 0), 1e-9));
}

// ---- Trapezoid blend profile ------------------------------------------------

TEST(TrapBlendProfile, ReachesItsDistanceAndEndSpeedContinuously) {
  struct Row {
    const char* name;
    double D, A, vs, ve, vmax;
  };
  const Row rows[] = {
      {"triangle from rest", 0.1, 1.0, 0.0, 0.0, 1.0},  {"triangle speeding up", 0.2, 1.0, 0.1, 0.3, 2.0},
      {"triangle slowing", 0.2, 1.0, 0.3, 0.1, 2.0},    {"trapezoid speeding up", 1.0, 1.0, 0.1, 0.3, 0.5},
      {"trapezoid slowing", 1.0, 1.0, 0.3, 0.1, 0.5},   {"trapezoid equal ends", 1.0, 2.0, 0.2, 0.2, 0.4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TrapBlendProfile p(r.D, r.A, r.vs, r.ve, r.vmax);
    const double T = p.getDuration();
    EXPECT_NEAR(p.getPos(T), r.D, 1e-12);
    EXPECT_NEAR(p.getVel(T), r.ve, 1e-12);
    EXPECT_EQ(p.getVel(0.0), r.vs);
    for (double t : {p.getT1(), p.getT2()}) {
      EXPECT_NEAR(p.getPos(t - 1e-9), p.getPos(t + 1e-9), 1e-8);
      EXPECT_NEAR(p.getVel(t - 1e-9), p.getVel(t + 1e-9), 1e-8);
    }
    double peak = 0.0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, p.getVel(T * i / 100));
    EXPECT_LE(peak, std::max(r.vmax, std::max(r.vs, r.ve)) + 1e-12);
    // Past the end: the end speed, and the last phase's acceleration.
    EXPECT_NEAR(p.getPos(T + 1.0), r.D + r.ve, 1e-12);
    EXPECT_EQ(p.getAcc(T + 1.0), -r.A);
    for (double s : {0.25 * r.D, 0.5 * r.D, 0.9 * r.D}) EXPECT_NEAR(p.getPos(p.getTimeFromPos(s)), s, 1e-9);
    EXPECT_NEAR(p.getTimeFromPos(r.D + r.ve * 0.5), r.ve > 0.0 ? T + 0.5 : T, 1e-9);
  }
  EXPECT_DOUBLE_EQ(TrapBlendProfile(0.1, 1.0, 0.0, 0.0, 1.0).getDuration(), 2.0 * std::sqrt(0.1));
}

TEST(TrapBlendProfile, SpeedChangeAloneIsOneRampThatMissesTheDistance) {
  const TrapBlendProfile flat(5e-5, 1.0, 0.2, 0.2, 1.0);
  EXPECT_EQ(flat.getDuration(), 0.0);
  EXPECT_EQ(flat.getVel(0.0), 0.2);
  const TrapBlendProfile ramp(0.01, 1.0, 0.0, 0.5, 1.0);  // needs 0.125 m
  EXPECT_DOUBLE_EQ(ramp.getDuration(), 0.5);
  EXPECT_DOUBLE_EQ(ramp.getAcc(0.2), 1.0);
  EXPECT_DOUBLE_EQ(ramp.getPos(0.5), 0.125);
}

TEST(TrapBlendProfile, NotANumberIsAScriptErrorNotTheEndOfTheProcess) {
  const double nan = std::nan("");
  const Vector3d p0(0.3, 0.1, 0.4), corner(0.35, 0.1, 0.4), end(0.35, 0.15, 0.4);
  const Vector6d v1(0.2, 0, 0, 0, 0, 0), v2(0, 0.2, 0, 0, 0, 0);
  struct Row {
    const char* name;
    std::function<void()> build;
  };
  const Row rows[] = {
      {"distance", [&] { TrapBlendProfile(nan, 1.0, 0.0, 0.0, 1.0); }},
      {"acceleration", [&] { TrapBlendProfile(0.1, nan, 0.0, 0.0, 1.0); }},
      // Out of the blend constructor, through the planning.
      {"blend acceleration",
       [&] {
         CartCircularBlendTrajectory(Vector6d(p0[0], p0[1], p0[2], 0, 0, 0), Vector6d(end[0], end[1], end[2], 0, 0, 0),
                                     v1, v2, 0.25, 1.0, nan, corner, 0.1, 0.0);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    try {
      r.build();
      ADD_FAILURE() << "no exception";
    } catch (const runtime_exception::runtimeErrorUnknownProblemException& e) {
      EXPECT_NE(std::string(e.what()).find("TrapBlendProfile::init() insufficient acceleration"), std::string::npos)
          << e.what();
    }
  }
}

// ---- Circular Cartesian blend -------------------------------------------------

struct Corner {
  kinematics::Links links = armLinks();
  Vector3d p0 = kinematics::forwardKinematicsPosition(kHome, Transform3d(), links);
  Vector6d rot = kinematics::forwardKinematicsPose(kHome, Transform3d(), links);
  Vector6d pose(const Vector3d& p) const { return Vector6d(p[0], p[1], p[2], rot[3], rot[4], rot[5]); }
  static Vector6d vel(double x, double y, double z) { return Vector6d(x, y, z, 0, 0, 0); }
};

TEST(CartCircularBlendTrajectory, TurnsThroughAnArcThatJoinsBothLines) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0), 0.25,
                                    1.0, 1.2, corner, 0.1, 0.0);
  EXPECT_NEAR(blend.getCornerAngle(), M_PI / 2, 1e-12);
  ASSERT_FALSE(blend.hasNoArc());
  EXPECT_TRUE(blend.getArcPart().getPath().holds<trajectory::CircularPositionPath>());
  const double D = blend.getDuration();
  EXPECT_TRUE(blend.getPose(0.0).translation.isClose(c.p0, 1e-12));
  EXPECT_TRUE(blend.getPose(D).translation.isClose(end, 1e-9));
  // The path is continuous where the parts meet.
  for (double t : {blend.getFirstPart().getDuration(), blend.getArcStartTime() + blend.getArcTime()})
    EXPECT_TRUE(blend.getPose(t - 1e-7).translation.isClose(blend.getPose(t + 1e-7).translation, 1e-6));
  EXPECT_NEAR(blend.getTimeFromPathLength(blend.getPathLength() + 1.0), D, 1e-12);
  EXPECT_NEAR(blend.getTimeFromPathLength(0.5 * blend.getFirstPart().getLength()),
              blend.getFirstPart().getProfile().get().getTimeFromPos(0.5 * blend.getFirstPart().getLength()), 0.0);

  // Stepping follows the poses; the step over the end uses only what is left.
  JointSetpoint sp = setpointAt(kHome);
  double consumed = 0.0;
  while (blend.getTime() < D) {
    const trajectory::BlendStepResult r = blend.step(0.004, sp, Transform3d(), c.links);
    consumed += r.consumedTime;
    sp = r.setpoint;
    EXPECT_EQ(sp.targetCode, CartCircularBlendTrajectory::kOrigin);
    const Vector3d at = kinematics::forwardKinematicsPosition(sp.positions, Transform3d(), c.links);
    ASSERT_TRUE(at.isClose(blend.getPose(blend.getTime()).translation, 1e-8));
  }
  EXPECT_NEAR(consumed, D, 1e-12);
  EXPECT_EQ(blend.step(0.004, sp, Transform3d(), c.links).consumedTime, 0.0);
}

TEST(CartCircularBlendTrajectory, CollinearMovesBridgeInAStraightLineAtConstantSpeed) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0.05, 0, 0);
  const CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0.2, 0, 0),
                                          0.25, 1.0, 1.2, corner, 0.1, 0.0);
  EXPECT_NEAR(blend.getCornerAngle(), M_PI, 1e-12);
  ASSERT_FALSE(blend.hasNoArc());
  EXPECT_TRUE(blend.getArcPart().getPath().holds<trajectory::LinePositionPath>());
  const double s = blend.getBlendDistance(), v = blend.getBlendSpeed();
  ASSERT_GT(v, 0.0);
  EXPECT_NEAR(blend.getArcTime(), 2.0 * s / v, 1e-9);
  EXPECT_NEAR(blend.candidateTime(s, v * v), blend.getDuration(), 1e-9);
}

TEST(CartCircularBlendTrajectory, WithoutAFeasibleCandidateTheToolStopsAtTheCorner) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.001, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.001, 0);
  // Far too fast for the speed limit over a millimetre.
  const CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(end), Corner::vel(1.0, 0, 0), Corner::vel(0, 1.0, 0),
                                          0.25, 1.0, 0.1, corner, 0.1, 0.0);
  EXPECT_TRUE(blend.hasNoArc());
  EXPECT_EQ(blend.getBlendSpeed(), 0.0);
  EXPECT_EQ(blend.getArcTime(), 0.0);
  EXPECT_DOUBLE_EQ(blend.getDuration(), blend.getFirstPart().getDuration() + blend.getLastPart().getDuration());
  const double t1 = blend.getFirstPart().getDuration();
  EXPECT_TRUE(blend.getPose(t1).translation.isClose(corner, 1e-15));
}

TEST(CartCircularBlendTrajectory, LongerRequiredDurationStretchesTheBlend) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  const CartCircularBlendTrajectory fastest(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0),
                                            0.25, 1.0, 1.2, corner, 0.1, 0.0);
  const double T = fastest.getDuration() * 1.5;
  const CartCircularBlendTrajectory slow(c.pose(c.p0), c.pose(end), Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0),
                                         0.25, 1.0, 1.2, corner, 0.1, T);
  EXPECT_LT(slow.getBlendSpeed(), fastest.getBlendSpeed());
  EXPECT_NEAR(slow.getDuration(), T, 0.02 * T);
  EXPECT_TRUE(slow.getPose(slow.getDuration()).translation.isClose(end, 1e-9));
}

TEST(CartCircularBlendTrajectory, RotationBoundsTheDurationUnlessItsLimitIsTiny) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const Vector3d end = corner + Vector3d(0, 0.05, 0);
  Vector6d turned = c.pose(end);
  const math::Rotation3d R = math::rotationVectorToMatrix(Vector3d(c.rot[3], c.rot[4], c.rot[5])) *
                             math::rotationVectorToMatrix(Vector3d(0, 0, 0.5));
  const Vector6d r = Transform3d(R, end).toPose();
  turned = r;
  auto make = [&](double omegaMax) {
    return CartCircularBlendTrajectory(c.pose(c.p0), turned, Corner::vel(0.2, 0, 0), Corner::vel(0, 0.2, 0), 0.25,
                                       omegaMax, 1.2, corner, 0.1, 0.0);
  };
  const CartCircularBlendTrajectory free = make(0.001);
  const CartCircularBlendTrajectory bound = make(0.5);  // 0.5 rad at 0.5 rad/s
  EXPECT_LT(free.getDuration(), 0.9);
  EXPECT_NEAR(bound.getDuration(), 1.0, 0.02);
  EXPECT_TRUE(bound.getPose(bound.getDuration()).rotation.isClose(R, 1e-9));
}

TEST(CalculateBlendTimeSearchableFunction3, ARealArcAtSpeedZeroTakesForever) {
  const Corner c;
  const Vector3d corner = c.p0 + Vector3d(0.05, 0, 0);
  const CartCircularBlendTrajectory blend(c.pose(c.p0), c.pose(corner + Vector3d(0, 0.05, 0)), Corner::vel(0.2, 0, 0),
                                          Corner::vel(0, 0.2, 0), 0.25, 1.0, 1.2, corner, 0.1, 0.0);
  trajectory::CalculateBlendTimeSearchableFunction3 f(&blend, 1.0);
  EXPECT_EQ(f.evaluate(0.01), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isfinite(f.evaluate(1e-4)));
  trajectory::CalculateBlendTimeSearchableFunction1 f1(&blend, 1.0, 0.01);
  EXPECT_DOUBLE_EQ(f1.evaluate(-0.1), blend.candidateTime(0.01, 0.01) - 1.0);
}

TEST(CartCircularBlendTrajectory, RestingStartWaitsForTheRotationAndRefusesLengthQueries) {
  const Corner c;
  // From rest at the corner itself, turning by 0.5 rad at 0.5 rad/s.
  const Vector3d end = c.p0 + Vector3d(0, 0.05, 0);
  const math::Rotation3d R = math::rotationVectorToMatrix(Vector3d(c.rot[3], c.rot[4], c.rot[5])) *
                             math::rotationVectorToMatrix(Vector3d(0, 0, 0.5));
  const CartCircularBlendTrajectory blend(c.pose(c.p0), Transform3d(R, end).toPose(), Vector6d(), Vector6d(), 0.25,
                                          0.5, 1.2, c.p0, 0.1, 0.0);
  EXPECT_EQ(blend.getFirstPart().getDuration(), 0.0);
  EXPECT_NEAR(blend.getFirstWait(), 1.0, 1e-9);
  EXPECT_NEAR(blend.getDuration(), 1.0, 1e-9);
  EXPECT_TRUE(blend.getPose(blend.getDuration()).rotation.isClose(R, 1e-9));
  try {
    (void)blend.getTimeFromPathLength(0.01);
    FAIL() << "no exception";
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("CartCircularBlendTrajectory::getTimeFromPathLength does not currently "
                                         "support rotationally dominant blends."),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
