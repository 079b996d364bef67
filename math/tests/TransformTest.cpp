/*
 * Tests rigid transforms together with the plane and sphere types that work on their points and
 * velocities. A pose is six numbers, the translation followed by a rotation vector, and is
 * converted to a transform and back. Random poses check the algebraic laws, while small
 * hand-computed cases fix the order of composition, the sign conventions and the printed form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "math/Transform3d.h"
#include "math/tests/MathTestSupport.h"

using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using namespace mathtest;

TEST(Transform3d, PoseRoundTrips) {
    const Transform3d t(Vector6d(1, 2, 3, 0, 0, 0));
    EXPECT_EQ(t.rotation, Rotation3d::identity());
    EXPECT_EQ(t.translation, Vector3d(1, 2, 3));
    EXPECT_EQ(t.toPose(), Vector6d(1, 2, 3, 0, 0, 0));
    const Vector6d p(0.1, 0.2, 0.3, 0.5, -1.0, 2.0);
    EXPECT_TRUE(Transform3d(p).toPose().isClose(p, 1e-14));
    // A rotation vector longer than pi comes back as the shorter equivalent.
    const Vector6d longer(0, 0, 0, 0, 0, 1.5 * PI);
    // A turn of 1.5 * PI about z is the same as 0.5 * PI the other way, so a pose doesn't always
    // come back with the numbers it was built from.
    EXPECT_TRUE(Transform3d(longer).toPose().isClose(Vector6d(0, 0, 0, 0, 0, -0.5 * PI), 1e-14));
    Transform3d s;
    EXPECT_EQ(s.rotation, Rotation3d::identity());
    s.setFromPose(p);
    // Equal transforms are close even at tolerance 0, so the comparison here is not strict.
    EXPECT_TRUE(s.isClose(Transform3d(p), 0.0));
}

TEST(Transform3d, ComposeInverseAndApply) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int i = 0; i < 20; ++i) {
        const Transform3d t(Vector6d(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)));
        EXPECT_TRUE((t * t.inverse()).isClose(Transform3d(), 1e-14));
        EXPECT_TRUE((t.inverse() * t).isClose(Transform3d(), 1e-14));
        const Vector3d p(u(rng), u(rng), u(rng));
        EXPECT_TRUE((t.inverse() * (t * p)).isClose(p, 1e-14));
    }
    const Transform3d a(Vector6d(1, 0, 0, 0, 0, PI / 2));
    const Transform3d b(Vector6d(1, 0, 0, 0, 0, 0));
    // The right-hand transform acts first: b moves the origin to (1, 0, 0), a turns that to (0, 1,
    // 0) and then adds its translation of (1, 0, 0).
    EXPECT_TRUE(((a * b) * Vector3d()).isClose(Vector3d(1, 1, 0), 1e-15));
    Transform3d c = a;
    c *= b;
    EXPECT_TRUE(c.isClose(a * b, 0.0));
    Transform3d n = a;
    n.translation[1] = NaN;
    // A NaN component counts as close, so isClose can't be used to detect invalid transforms.
    EXPECT_TRUE(n.isClose(a, 0.0));
    EXPECT_FALSE(Transform3d(Vector6d(0, 0, 1e-3, 0, 0, 0)).isClose(Transform3d(), 1e-4));
    // Only the translation counts, sqrt(9 + 16) = 5; the rotation of 1 about x is ignored.
    EXPECT_EQ(math::distance(Transform3d(Vector6d(3, 4, 0, 1, 0, 0)), Transform3d()), 5.0);
    EXPECT_NEAR(math::rotationDistance(a, b, 1.0), PI / 2, 1e-15);
}

TEST(Transform3d, Printing) {
    std::ostringstream os;
    os << Transform3d();
    EXPECT_EQ(os.str(), "1, 0, 0, 0\n0, 1, 0, 0\n0, 0, 1, 0\n0, 0, 0, 1\n");
}

TEST(Plane, DistancesAndSide) {
    // The plane is z = 1: the signed distance is the normal times the point plus the offset, 3 - 1
    // = 2.
    const math::Plane plane{Vector3d(0, 0, 1), -1.0};
    const Vector3d p(0, 0, 3);
    EXPECT_EQ(plane.signedDistance(p), 2.0);
    EXPECT_EQ(plane.distance(p), 2.0);
    EXPECT_EQ(plane.distance(Vector3d(0, 0, -1)), 2.0);
    EXPECT_TRUE(plane.isAbove(p));
    // The margin is strict: a point exactly 2 above is not above by 2.
    EXPECT_FALSE(plane.isAbove(p, 2.0));
    EXPECT_EQ(plane.signedDistance(p, 0.5), 1.5);
    EXPECT_EQ(plane.offsetThrough(Vector3d(0, 0, 4)), -4.0);
    std::ostringstream os;
    os << plane;
    EXPECT_EQ(os.str(), "[0, 0, 1, -1]");
}

TEST(Sphere, SurfaceAndCentreVelocities) {
    const math::Sphere s(Vector3d(0.1, 0, 0), 0.1);
    // A velocity vector holds the linear part first, then the angular. The spin adds radius times
    // rate along the direction of travel: 1 + 0.1 * 2 = 1.2.
    EXPECT_TRUE(s.maxSurfaceVelocity(Vector6d(1, 0, 0, 0, 0, 2)).isClose(Vector3d(1.2, 0, 0), 1e-15));
    EXPECT_EQ(s.maxSurfaceVelocity(Vector6d(1, 2, 3, 0, 0, 0)), Vector3d(1, 2, 3));
    EXPECT_EQ(s.centerVelocity(Vector6d(1, 2, 3, 0, 0, 0), Rotation3d::identity()), Vector3d(1, 2, 3));
    // Spin about the direction of travel adds nothing to the speed in that direction.
    EXPECT_TRUE(s.maxSurfaceVelocity(Vector6d(0, 0, 1, 0, 0, 2)).isClose(Vector3d(0, 0, 1), 1e-15));
    // The centre moves by the cross product of angular velocity and position: (0, 0, 1) x (0.1, 0,
    // 0) = (0, 0.1, 0).
    EXPECT_TRUE(s.centerVelocity(Vector6d(0, 0, 0, 0, 0, 1), Rotation3d::identity()).isClose(Vector3d(0, 0.1, 0), 1e-15));
    EXPECT_EQ(s.getRadius(), 0.1);
    EXPECT_EQ(s.getCenter(), Vector3d(0.1, 0, 0));
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "[0.1, 0, 0, 0.1]");
}
