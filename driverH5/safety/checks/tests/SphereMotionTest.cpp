/*
 * Tests how SphereMotions gathers sphere motions and derives a fastest surface velocity from them.
 * Motions are either added by hand, where the expected numbers can be worked out on paper, or
 * built from a setpoint or a kinematic state and compared with the kinematics functions. Both
 * routes share one fixed joint pose, and the state must be updated to that pose before motions are
 * built from it. The text form is compared character by character.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/SphereMotion.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;
using safety::SafetySphere;
using safety::SphereMotion;
using safety::SphereMotions;

// Every speed and acceleration is non-zero, so a joint that a builder leaves out, or an
// acceleration that enters where it does not belong, changes the result.
runtime::Setpoint setpoint() {
  runtime::Setpoint s;
  s.positions = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  s.speeds = Vector6d(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  s.accelerations = Vector6d(1.0, -2.0, 0.5, 0.7, -0.3, 0.2);
  return s;
}

TEST(SphereMotions, FastestSurfaceVelocityKeepsTheLargestNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SafetySphere small(0.0, 0.0, 0.0, 0.1, false);
  EXPECT_EQ(SphereMotions().getFastestSurfaceVelocity(), Vector3d());

  SphereMotions motions;
  // 1 m/s along x, spinning at 2 rad/s about z: 1.2 m/s along x.
  motions.add(small, Vector6d(1.0, 0.0, 0.0, 0.0, 0.0, 2.0), Vector6d());
  // A motion without a number never replaces the kept one.
  motions.add(small, Vector6d(nan, 5.0, 0.0, 0.0, 0.0, 0.0), Vector6d());
  // Same length as the first, later: the first stays.
  motions.add(small, Vector6d(0.0, 1.2, 0.0, 0.0, 0.0, 0.0), Vector6d());
  // The rim adds 2 rad/s * 0.1 m = 0.2 m/s to the centre's 1 m/s. The first and third motions are
  // equally fast, so only the direction shows which was kept: the zero y component rules out (0,
  // 1.2, 0).
  const Vector3d kept = motions.getFastestSurfaceVelocity();
  EXPECT_NEAR(kept[0], 1.2, 1e-15);
  EXPECT_EQ(kept[1], 0.0);

  // 1.5 exceeds 1.2 and replaces it. The result is the signed vector, not just its length, so the
  // minus sign survives.
  motions.add(small, Vector6d(0.0, 0.0, -1.5, 0.0, 0.0, 0.0), Vector6d());
  EXPECT_EQ(motions.getFastestSurfaceVelocity(), Vector3d(0.0, 0.0, -1.5));
  EXPECT_EQ(motions.getCount(), 4u);
  // Four motions are the capacity. A further add throws instead of dropping or overwriting a
  // motion.
  try {
    motions.add(small, Vector6d(), Vector6d());
    FAIL() << "a fifth motion was accepted";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Exceed the FixedVector length.");
  }

  // A purely translating sphere keeps its linear speed (no NaN).
  SphereMotions translating(small, Vector6d(0.3, -0.4, 0.0, 0.0, 0.0, 0.0), Vector6d());
  EXPECT_EQ(translating.getFastestSurfaceVelocity(), Vector3d(0.3, -0.4, 0.0));
}

// The builders agree with the kinematics: tool motions from a setpoint are
// the forward velocity and bias acceleration of a TCP at the sphere centre;
// motions from the kinematic state carry the same linear velocity with zero
// angular parts; the elbow motion uses only joints 1 and 2.
TEST(SphereMotions, BuildersFollowTheKinematics) {
  kintest::TestArm arm;
  arm.randomize(11);
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  const runtime::Setpoint s = setpoint();

  const SphereMotions fromSetpoint(s, spheres, links);
  safety::SafetyKinematicState state(&spheres, &links, 0.09);
  // The builder from the state receives speeds but no positions, so the pose reaches it only
  // through this update.
  state.update(s.positions, s.speeds);
  const SphereMotions fromState(s.speeds, state);
  ASSERT_EQ(fromSetpoint.getCount(), 3u);
  ASSERT_EQ(fromState.getCount(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    const SafetySphere& sphere = spheres.getSphere(i);
    // With the TCP frame put at the sphere's centre, the forward kinematics give the motion of
    // that centre.
    const math::Transform3d tcp(math::Rotation3d::identity(), sphere.getCenter());
    const SphereMotion& m = fromSetpoint.getMotion(i);
    EXPECT_EQ(m.sphere.getCenter(), sphere.getCenter());
    EXPECT_EQ(m.sphere.isToolFlange(), sphere.isToolFlange());
    EXPECT_EQ(m.velocity, kinematics::forwardVelocity(s.positions, s.speeds, tcp, links));
    // The joint accelerations passed here are zero: a tool motion holds only the acceleration
    // caused by the speeds, although the setpoint has accelerations too.
    EXPECT_EQ(m.acceleration, kinematics::forwardAcceleration(s.positions, s.speeds, Vector6d(), tcp, links));

    const SphereMotion& k = fromState.getMotion(i);
    checkstest::expectNear(k.velocity.getTranslation(), m.velocity.getTranslation(), 1e-12, "linear velocity");
    checkstest::expectNear(k.acceleration.getTranslation(), m.acceleration.getTranslation(), 1e-12,
                           "bias acceleration");
    EXPECT_EQ(k.velocity.getRotation(), Vector3d());
    EXPECT_EQ(k.acceleration.getRotation(), Vector3d());
  }

  const Vector3d centre(0.1, 0.2, 0.3);
  // The centre is an arbitrary point. It is stored as given, while the velocity comes from the
  // joints alone.
  const SphereMotions elbow(s, centre, 0.09, links);
  ASSERT_EQ(elbow.getCount(), 1u);
  EXPECT_EQ(elbow.getMotion(0).sphere.getCenter(), centre);
  EXPECT_FALSE(elbow.getMotion(0).sphere.isToolFlange());
  EXPECT_EQ(elbow.getMotion(0).velocity, kinematics::elbowVelocity(s.positions, s.speeds, links));
  // Unlike the tool motions, the elbow motion includes the setpoint's joint accelerations.
  checkstest::expectNear(elbow.getMotion(0).acceleration,
                         kinematics::elbowAcceleration(s.positions, s.speeds, s.accelerations, links), 1e-12,
                         "elbow acceleration");
  runtime::Setpoint wrist = s;
  // Indices 2 to 5 are joints 3 to 6. Large values there must leave the elbow motion exactly
  // equal, not merely close.
  for (int j = 2; j < 6; ++j) {
    wrist.speeds[j] = 9.0;
    wrist.accelerations[j] = -9.0;
  }
  SphereMotions other;
  other.addElbow(wrist, centre, 0.09, links);
  EXPECT_EQ(other.getMotion(0).velocity, elbow.getMotion(0).velocity);
  EXPECT_EQ(other.getMotion(0).acceleration, elbow.getMotion(0).acceleration);
}

TEST(SphereMotions, TextKeepsItsSpelling) {
  SphereMotions motions(SafetySphere(0.0, 0.0, 0.5, 0.1, false), Vector6d(1, 2, 3, 4, 5, 6), Vector6d(0.5));
  // The sphere prints as centre and radius, without its flag. Labels, spelling and line ends are
  // all part of the compared text.
  EXPECT_EQ(motions.toString(),
            "sphereMotion: 0\nsphere=[0, 0, 0.5, 0.1]\nvelocity=[1, 2, 3, 4, 5, 6]\n"
            "accelleration=[0.5, 0.5, 0.5, 0.5, 0.5, 0.5]\n");
}

}  // namespace
