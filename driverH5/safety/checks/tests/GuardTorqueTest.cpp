// The guard torques of the torque-controlled modes: the fade-in, the
// position terms (joint limits, clamping with its example value, the elbow
// plane force and its cut, tool planes, tool orientation), the combination
// and filter of the speed terms, the pose limit at the safety planes
// (refusal and slide) and the joint-limit query.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/ClampingCheckerH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "math/Matrix.h"
#include "math/VectorFunctions.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;

class GuardTorques : public checkstest::ComplianceFixture {
 protected:
  safety::ClampingCheckerH5& guard() { return compliance->getClampingChecker(); }

  // Active limits with plane 0 (unit normal n, offset d), restricting the
  // elbow when asked.
  void activePlane(const Vector3d& n, double d, bool elbow) {
    safety::RawSafetyLimitsH5 raw = checkstest::openLimits(false);
    raw.plane[0].coefficients = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                                 static_cast<float>(d)};
    raw.plane[0].restrictElbow = elbow ? 1.0f : 0.0f;
    raw.plane[0].restrictToolFlange = 1.0f;
    setup.getActiveLimits().setFromRaw(raw);
  }
};

TEST_F(GuardTorques, FadeInAndTheControlKinds) {
  // At rest with joint 3 within the 0.1 rad band of its limit only the
  // joint-limit term acts: P = (0, 0, -0.05, 0, 0, 0), no speed terms.
  Q nearLimit = q;
  nearLimit.setTotalAngle(2, 5.95);
  readings.actualPositions = nearLimit;
  readings.targetPositions = nearLimit;
  const Vector6d p = guard().positionTerms(nearLimit, Vector6d());
  EXPECT_NEAR(p[2], -0.05, 1e-6);
  for (const int j : {0, 1, 3, 4, 5}) EXPECT_NEAR(p[j], 0.0, 1e-12) << j;

  Vector6d torques(1, 2, 3, 4, 5, 6);
  compliance->addGuardTorques(readings, 1, torques, true);
  EXPECT_NEAR(torques[2], 3.0 + 0.002 * p[2], 1e-15);
  EXPECT_EQ(torques[0], 1.0);
  // Kinds 0 and 2 restart the fade and leave the torques as they are.
  for (const int kind : {0, 2}) {
    Vector6d untouched(1, 2, 3, 4, 5, 6);
    compliance->addGuardTorques(readings, kind, untouched, true);
    EXPECT_EQ(untouched, Vector6d(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(guard().getFade(), 0.0);
  }
  // Kind 3 fades in over 500 cycles and then stays.
  for (int cycle = 0; cycle < 500; ++cycle) {
    Vector6d t;
    compliance->addGuardTorques(readings, 3, t, false);
  }
  EXPECT_NEAR(guard().getFade(), 1.0, 1e-9);
  Vector6d full;
  compliance->addGuardTorques(readings, 3, full, false);
  const double fade = guard().getFade();
  EXPECT_LE(fade, 1.0 + 0.002);
  EXPECT_NEAR(full[2], fade * p[2], 1e-15);
  compliance->addGuardTorques(readings, 3, full, false);
  EXPECT_EQ(guard().getFade(), fade);
}

TEST_F(GuardTorques, JointLimitTermPushesBackInsideTheBand) {
  Q at = q;
  at.setTotalAngle(0, 5.95);    // 0.05 into the upper band
  at.setTotalAngle(1, -5.97);   // 0.07 into the lower band
  const Vector6d t = guard().jointLimitTerm(at, Vector6d());
  EXPECT_NEAR(t[0], -0.05, 1e-6);
  EXPECT_NEAR(t[1], 0.07, 1e-6);
  for (int j = 2; j < 6; ++j) EXPECT_EQ(t[j], 0.0);
  // The position 0.3 s ahead counts: moving towards the limit at 0.1 rad/s
  // adds 0.03 of depth.
  const Vector6d moving = guard().jointLimitTerm(at, Vector6d(0.1, 0, 0, 0, 0, 0));
  EXPECT_NEAR(moving[0], -0.08, 1e-6);

  EXPECT_TRUE(guard().isNearJointLimit(at, Vector6d()));
  EXPECT_FALSE(guard().isNearJointLimit(q, Vector6d()));
  // One cycle ahead at 30 rad/s: 0.06 rad further.
  Q close = q;
  close.setTotalAngle(0, 5.85);
  EXPECT_FALSE(guard().isNearJointLimit(close, Vector6d()));
  EXPECT_TRUE(guard().isNearJointLimit(close, Vector6d(30.0, 0, 0, 0, 0, 0)));
}

TEST_F(GuardTorques, ClampingTermAtTheExampleClearance) {
  geometry.radiusWrist = 0.0;
  geometry.radiusLowerArm = 0.0;
  const safety::DetectClampingBetweenLowerArmAndWrist& detector = guard().getClampDetector();
  // A folded wrist; joint 4 moving at 0.5 rad/s in the direction that
  // closes the gap, the lower-arm radius chosen so that the gap after the
  // step is exactly 0.027 m.
  const Vector6d folded(0.4, -1.2, 0.5, 1.2, 2.6, 2.0);
  ASSERT_FALSE(std::isinf(detector.getClearance(folded)));
  double speed = 0.5;
  Vector6d moved = folded;
  moved[3] += speed * 0.002;
  if (detector.getClearance(moved) > detector.getClearance(folded)) {
    speed = -0.5;
    moved[3] = folded[3] + speed * 0.002;
  }
  geometry.radiusLowerArm = detector.getClearance(moved) - 0.027;
  ASSERT_NEAR(detector.getClearance(moved), 0.027, 1e-15);
  const Q at(folded);
  const Vector6d qd(0, 0, 0, speed, 0, 0);
  const Vector6d t = guard().clampingTerm(at, qd);
  EXPECT_NEAR(std::fabs(t[3]), 90.75, 1e-9);
  EXPECT_EQ(t[3] < 0.0, speed > 0.0);  // against the motion
  EXPECT_EQ(t[4], 0.0);
  // At rest no single-joint step changes the clearance: no term.
  EXPECT_EQ(guard().clampingTerm(at, Vector6d()), Vector6d());
  // With the gap ahead at least 0.037 m: none either.
  geometry.radiusLowerArm -= 0.011;
  EXPECT_EQ(guard().clampingTerm(at, qd), Vector6d());
}

TEST_F(GuardTorques, ElbowPlaneForceIsCut) {
  const Vector3d elbow = kinematics::forwardKinematicsElbow(q, compliance->getLinks()).translation;
  const double r = geometry.getElbowRadius() + 0.04;
  const Vector3d n(0.0, 0.6, 0.8);
  struct Case {
    double depth;     // inside the 4 cm band
    double expected;  // length of the force
  } cases[] = {{0.05, 0.05}, {0.08, 0.08}, {0.2, 0.08}, {-0.01, 0.0}};
  for (const Case& c : cases) {
    activePlane(n, -n.dot(elbow) + r - c.depth, true);
    const Vector3d f = guard().elbowPlaneForce(q, Vector6d());
    EXPECT_NEAR(f.norm(), c.expected, 1e-6) << c.depth;
    if (c.expected > 0.0) {
      EXPECT_NEAR(f.dot(n) / f.norm(), 1.0, 1e-12);
    }
  }
  // A plane that does not restrict the elbow exerts nothing on it.
  activePlane(n, -n.dot(elbow) + r - 0.2, false);
  EXPECT_EQ(guard().elbowPlaneForce(q, Vector6d()).norm(), 0.0);
  // The torque acts on joints 1 and 2 only.
  activePlane(n, -n.dot(elbow) + r - 0.2, true);
  const Vector6d t = guard().elbowPlaneTerm(q, Vector6d());
  EXPECT_GT(std::fabs(t[0]) + std::fabs(t[1]), 0.0);
  for (int j = 2; j < 6; ++j) EXPECT_EQ(t[j], 0.0);
}

TEST_F(GuardTorques, ToolPlaneAndOrientation) {
  const math::Transform3d ahead = kinematics::forwardKinematicsFlange(q, compliance->getLinks());
  const Vector3d c = ahead * setup.getToolSpheres().getSpheres().getSphere(0).getCenter();
  // The sphere's centre 0.12 m above a floor: 0.03 inside the band of
  // radius + 0.1.
  activePlane(Vector3d(0, 0, 1), -(c[2] - 0.12), false);
  const Vector3d w = guard().toolPlaneForce(q, Vector6d());
  EXPECT_NEAR(w[2], 0.03, 1e-6);
  EXPECT_NEAR(w[0], 0.0, 1e-12);

  // No orientation moment while the limit is pi or more.
  EXPECT_EQ(guard().toolOrientationMoment(q, Vector6d()).norm(), 0.0);
  // The limit's axis on the tool direction: within the soft limit.
  const Vector3d u = ahead.rotation * setup.getToolSpheres().getToolDirection();
  safety::RawSafetyLimitsH5 raw = checkstest::openLimits(false);
  raw.maximumTcpOrientationDeviation = 0.3f;
  raw.tcpOrientationVector = {static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])};
  setup.getActiveLimits().setFromRaw(raw);
  EXPECT_NEAR(guard().toolOrientationMoment(q, Vector6d()).norm(), 0.0, 1e-6);
  // Tilted by 0.5 rad: 0.5 - |0.3 - 0.06| beyond the soft limit.
  const Vector3d axis = math::cross(u, Vector3d(1, 0, 0)).normalized();
  const Vector3d tilted = math::rotationVectorToMatrix(axis * 0.5) * u;
  raw.tcpOrientationVector = {static_cast<float>(tilted[0]), static_cast<float>(tilted[1]),
                              static_cast<float>(tilted[2])};
  setup.getActiveLimits().setFromRaw(raw);
  EXPECT_NEAR(guard().toolOrientationMoment(q, Vector6d()).norm(), 0.5 - 0.24, 1e-5);
  // A zero tool direction has no orientation to guard.
  const_cast<safety::ToolSphereSet&>(setup.getToolSpheres()).clear();
  EXPECT_EQ(guard().toolOrientationMoment(q, Vector6d()).norm(), 0.0);
}

TEST_F(GuardTorques, SpeedTermsCombineAndFilter) {
  const Vector6d zero;
  std::array<Vector6d, 5> c{};
  c[0] = Vector6d(-3, 1, 0, 0, 0, 0);
  c[1] = Vector6d(-5, 2, 0, 0, 0, 0);
  c[2] = Vector6d(2, -4, 0, 0, 0, 0);
  const Vector6d v = safety::ClampingCheckerH5::combineContributions(c);
  EXPECT_EQ(v[0], -3.0);  // -5 + 2
  EXPECT_EQ(v[1], -2.0);  // 2 - 4
  EXPECT_EQ(v[2], 0.0);

  // 10 V clamped to 0.3 of the joint's maximum torque (45 Nm), 0.05 of it
  // per cycle; a change of sign forgets the memory at once.
  Vector6d f = guard().filter(Vector6d(1, 100, 0, 0, 0, 0));
  EXPECT_NEAR(f[0], 0.5, 1e-15);
  EXPECT_NEAR(f[1], 0.05 * 45.0, 1e-12);
  f = guard().filter(Vector6d(1, 100, 0, 0, 0, 0));
  EXPECT_NEAR(f[0], 0.05 * 10.0 + 0.95 * 0.5, 1e-15);
  f = guard().filter(Vector6d(-1, 100, 0, 0, 0, 0));
  EXPECT_NEAR(f[0], -0.5, 1e-15);
  EXPECT_EQ(zero, Vector6d());
}

TEST_F(GuardTorques, PoseLimitRefusesOrSlides) {
  // The current flange pose: identity rotation at (0.4, 0.1, 0.3); the TCP
  // transform the identity. The tool sphere (centre 0.05 along z, radius
  // 0.05) is 0.04 from a tilted plane: within 2 cm of touching.
  const Vector3d n(0.0, 0.6, 0.8);
  const Vector3d flange(0.4, 0.1, 0.3);
  const Vector3d centre = flange + Vector3d(0, 0, 0.05);
  activePlane(n, -n.dot(centre) + 0.04, false);
  const Vector6d current(flange[0], flange[1], flange[2], 0, 0, 0);
  const math::Transform3d tcp;
  const auto request = [&](const Vector3d& step) {
    return math::Transform3d(Vector6d(flange[0] + step[0], flange[1] + step[1], flange[2] + step[2], 0, 0, 0));
  };
  const Vector6d step(0.01, -0.02, -0.01, 0, 0, 0);
  const math::Transform3d closer = request(step.getTranslation());

  // One free axis: a request towards the plane is refused.
  math::Transform3d r = guard().limitPoseToSafetyPlanes(tcp, current, closer, step, {1, 0, 0});
  EXPECT_TRUE(r.isClose(math::Transform3d(current), 1e-12));
  // ... one away from it is taken.
  const math::Transform3d away = request(Vector3d(0.0, 0.01, 0.01));
  r = guard().limitPoseToSafetyPlanes(tcp, current, away, Vector6d(0, 0.01, 0.01, 0, 0, 0), {1, 0, 0});
  EXPECT_TRUE(r.isClose(away, 1e-12));

  // Two free axes: the masked step slides along the plane.
  r = guard().limitPoseToSafetyPlanes(tcp, current, closer, step, {1, 1, 0});
  const Vector3d masked(0.01, -0.02, 0.0);
  // The plane's normal as the limit set holds it (read as floats).
  const safety::LimitPlane& plane = setup.getActiveLimits().getPlane(0);
  const Vector3d held(plane.nx, plane.ny, plane.nz);
  const Vector3d slid = masked - held * masked.dot(held);
  EXPECT_NEAR(r.translation[0], flange[0] + slid[0], 1e-12);
  EXPECT_NEAR(r.translation[1], flange[1] + slid[1], 1e-12);
  EXPECT_NEAR(r.translation[2], flange[2] + slid[2], 1e-12);
  EXPECT_NEAR(slid.dot(held), 0.0, 1e-15);
  // ... and a request away from the plane is taken as it is.
  r = guard().limitPoseToSafetyPlanes(tcp, current, away, Vector6d(0, 0.01, 0.01, 0, 0, 0), {1, 1, 0});
  EXPECT_TRUE(r.isClose(away, 1e-12));

  // Far from every plane, or without tool spheres, the request stands.
  activePlane(n, -n.dot(centre) + 0.5, false);
  EXPECT_TRUE(guard().limitPoseToSafetyPlanes(tcp, current, closer, step, {1, 0, 0}).isClose(closer, 1e-12));
  activePlane(n, -n.dot(centre) + 0.04, false);
  const_cast<safety::ToolSphereSet&>(setup.getToolSpheres()).clear();
  EXPECT_TRUE(guard().limitPoseToSafetyPlanes(tcp, current, closer, step, {1, 0, 0}).isClose(closer, 1e-12));
}

}  // namespace
