// Speeds in a moving frame, pose integration and the joint speeds of a
// setpoint carried along with a moving frame; the twist and pose formulas are
// checked against an independent frames library.

#include <gtest/gtest.h>

#include <cmath>
#include <kdl/frames.hpp>
#include <random>

#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/kinematics/tests/KdlReference.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;

// One bound covers the linear entries 0 to 2 and the angular entries 3 to 5, so a tolerance such
// as 1e-12 applies to both alike.
double maxDiff(const Vector6d& a, const Vector6d& b) {
  double m = 0.0;
  for (int i = 0; i < 6; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// KDL stores the linear part in vel and the angular part in rot. Vector6d holds them in the same
// order, linear first, so a swap here or in toKdlTwist() would break each comparison with the
// reference.
Vector6d fromKdl(const KDL::Twist& t) {
  return Vector6d(t.vel.x(), t.vel.y(), t.vel.z(), t.rot.x(), t.rot.y(), t.rot.z());
}

KDL::Twist toKdlTwist(const Vector6d& v) {
  return KDL::Twist(KDL::Vector(v[0], v[1], v[2]), KDL::Vector(v[3], v[4], v[5]));
}

// The random draws are function arguments, and C++ leaves their evaluation order open. One seed
// may therefore give other poses with another compiler, so checks built on this must hold for
// arbitrary poses, not for particular numbers.
Transform3d randomPose(std::mt19937& rng) {
  return Transform3d(kintest::randomRotation(rng), Vector3d(kintest::uniform(rng, -1, 1), kintest::uniform(rng, -1, 1),
                                                            kintest::uniform(rng, -1, 1)));
}

// The round trip alone would pass if both directions shared the same mistake, so the base speed is
// also compared with a twist built by KDL.
TEST(MovingFrame, SpeedInFrameInvertsSpeedFromFrameAndMatchesReference) {
  std::mt19937 rng(46);
  for (int c = 0; c < 200; ++c) {
    SCOPED_TRACE(c);
    const Transform3d frame = randomPose(rng);
    const Vector6d frameTwist = kintest::randomVector6(rng, -2, 2);
    const Vector6d local = kintest::randomVector6(rng, -2, 2);
    // The point pose carries a rotation of its own, which must not matter.
    const Transform3d point = randomPose(rng);

    // This direction takes just the position of the point in the frame, while the way back takes
    // the full pose.
    const Vector6d base = kinematics::speedFromMovingFrame(point.translation, local, frame, frameTwist);
    EXPECT_LT(maxDiff(kinematics::speedInMovingFrame(frame, frameTwist, point, base), local), 1e-12);

    // The frame's twist moved to the point R p, plus the local twist rotated
    // into the base.
    const KDL::Rotation R = kintest::toKdl(frame).M;
    // RefPoint adds w x r to the linear part and leaves the angular part alone. A frame turning at
    // 1 rad/s about z with the point at r = (1, 0, 0) adds (0, 1, 0). r must be in base axes,
    // hence R times the local position.
    const KDL::Twist expected =
        toKdlTwist(frameTwist).RefPoint(R * kintest::toKdl(point.translation)) + R * toKdlTwist(local);
    EXPECT_LT(maxDiff(base, fromKdl(expected)), 1e-12);
  }
}

TEST(MovingFrame, IntegrationMatchesReferenceDelta) {
  std::mt19937 rng(7);
  for (int c = 0; c < 200; ++c) {
    SCOPED_TRACE(c);
    const Transform3d pose = randomPose(rng);
    const Vector6d twist = kintest::randomVector6(rng, -3, 3);
    // With up to 3 rad/s per axis over 0.5 s the turn reaches about 2.6 rad, so the exponential is
    // checked for large angles and not just for the small steps of a control cycle.
    const double dt = kintest::uniform(rng, 0.0, 0.5);
    const Transform3d got = kinematics::integratePoseWithSpeed(pose, twist, dt);
    const Transform3d expected = kintest::fromKdl(KDL::addDelta(kintest::toKdl(pose), toKdlTwist(twist), dt));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got.translation[i], expected.translation[i], 1e-12);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.rotation(i, j), expected.rotation(i, j), 1e-12);
    }
    // advanceTransform() must give exactly the same position, so it is compared without a
    // tolerance.
    const Transform3d alias = kinematics::advanceTransform(pose, twist, dt);
    EXPECT_EQ(alias.translation, got.translation);
  }
}

// With zero angular speed the rotation must come back bit for bit. Even a rounding error per step
// would add up when a pose is integrated cycle after cycle. The steps run from 0.002 s to 0.1 s.
TEST(MovingFrame, IntegrationWithoutTurnKeepsRotationExactly) {
  std::mt19937 rng(3);
  for (int c = 0; c < 50; ++c) {
    const Transform3d pose = randomPose(rng);
    const Vector6d twist(kintest::uniform(rng, -1, 1), kintest::uniform(rng, -1, 1), kintest::uniform(rng, -1, 1), 0,
                         0, 0);
    const double dt = 0.002 * (c + 1);
    const Transform3d got = kinematics::integratePoseWithSpeed(pose, twist, dt);
    for (int i = 0; i < 3; ++i) {
      // Equality is exact, so the implementation has to compute the position as start plus speed
      // times dt, with the same rounding.
      EXPECT_EQ(got.translation[i], pose.translation[i] + twist[i] * dt);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(got.rotation(i, j), pose.rotation(i, j));
    }
  }
}

TEST(MovingFrame, IntegrationTurnsOnTheBaseSideAndDoesNotTurnTheStep) {
  // A pose turned 90 degrees about z, integrated with a turn about the base x
  // axis and a linear speed along x.
  const Transform3d pose(math::rotationVectorToMatrix(Vector3d(0, 0, M_PI / 2)), Vector3d(0.1, 0.2, 0.3));
  // The turned pose has its own x axis along base y, so a turn about base x and one about tool x
  // give different matrices. Their largest entry difference is sin 0.4, about 0.39, which the 0.1
  // bound below tells apart from rounding.
  const double a = 0.4;
  const Transform3d got = kinematics::integratePoseWithSpeed(pose, Vector6d(1.0, 0, 0, a, 0, 0), 1.0);
  const Rotation3d baseSide = math::rotationVectorToMatrix(Vector3d(a, 0, 0)) * pose.rotation;
  const Rotation3d toolSide = pose.rotation * math::rotationVectorToMatrix(Vector3d(a, 0, 0));
  double toBase = 0.0, toTool = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      toBase = std::max(toBase, std::abs(got.rotation(i, j) - baseSide(i, j)));
      toTool = std::max(toTool, std::abs(got.rotation(i, j) - toolSide(i, j)));
    }
  EXPECT_LT(toBase, 1e-15);
  EXPECT_GT(toTool, 0.1);
  // One second at 1 m/s along base x moves 0.1 to 1.1. If the step were turned by the pose, it
  // would land on y and give (0.1, 1.2, 0.3).
  EXPECT_NEAR(got.translation[0], 1.1, 1e-15);
  EXPECT_NEAR(got.translation[1], 0.2, 1e-15);
  EXPECT_NEAR(got.translation[2], 0.3, 1e-15);
}

TEST(MovingFrame, MovedSetpointSpeedsFollowTheFrame) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const Transform3d tcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));
  const math::Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);

  // Identity displacement and a frame at rest: the planned speeds come back.
  const kinematics::FrameMotion still{Transform3d(Vector6d(0.4, -0.2, 0.1, 0.2, 0.1, -0.3)), Vector6d()};
  // Moved and planned joints are both q here, which fits the identity displacement. The pose of
  // the resting frame is arbitrary and must have no effect.
  EXPECT_LT(maxDiff(kinematics::movedSetpointJointSpeeds(tcp, links, q, q, qd, Transform3d(), still), qd), 1e-9);

  struct Case {
    Vector6d displacement;
    Vector6d frameTwist;
  };
  const Case cases[] = {
      {Vector6d(), Vector6d(0.1, 0, 0, 0, 0, 0)},
      {Vector6d(0.01, -0.02, 0.005, 0, 0, 0.05), Vector6d(0.05, -0.1, 0.02, 0, 0, 0.3)},
      {Vector6d(0.0, 0.01, -0.01, 0.04, -0.03, 0.02), Vector6d(-0.2, 0.05, 0.1, 0.2, -0.4, 0.1)},
  };
  for (const Case& c : cases) {
    const Transform3d A(c.displacement);
    // The displacement multiplies from the left, so it acts in base axes on the planned tool pose.
    const Transform3d target = A * kinematics::forwardKinematics(q, tcp, links);
    int32_t status = -1;
    // The planned joints serve as the start, so the solution stays near them. The tight 1e-10
    // tolerances leave room for the 1e-9 comparison below.
    const math::Q moved =
        kinematics::inverseKinematics(target, q, tcp, links, status, true, nullptr, nullptr, 1e-10, 1e-10, 15);
    // ASSERT ends the test here, because the speeds below mean nothing without valid moved joints.
    ASSERT_EQ(status, kinematics::IK_SUCCESS);
    const kinematics::FrameMotion frame{Transform3d(Vector6d(0.5, 0.3, -0.1, 0.1, 0.2, 0.3)), c.frameTwist};
    const Vector6d speeds = kinematics::movedSetpointJointSpeeds(tcp, links, moved, q, qd, A, frame);

    const Vector3d w = c.frameTwist.getRotation();
    // The lever runs from the frame origin to the moved tool position, not the planned one,
    // because the setpoint is carried at its displaced place.
    const Vector3d lever = kinematics::forwardKinematicsPosition(moved, tcp, links) - frame.pose.translation;
    const Vector3d v = c.frameTwist.getTranslation() + math::cross(w, lever);
    // The tool speed is the frame's speed at that point plus the planned tool speed turned by the
    // displacement. In the first case the displacement is zero and the frame does not turn, so
    // just 0.1 m/s along x is added.
    const Vector6d expected = Vector6d(v[0], v[1], v[2], w[0], w[1], w[2]) +
                              math::rotateVector6(A.rotation, kinematics::forwardVelocity(q, qd, tcp, links));
    // The joint speeds are checked through the tool speed they produce at the moved joints, so no
    // expected joint values are needed.
    EXPECT_LT(maxDiff(kinematics::forwardVelocity(moved, speeds, tcp, links), expected), 1e-9);
  }
}

}  // namespace
