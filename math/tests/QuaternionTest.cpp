/*
 * Checks quaternions and the conversions between rotation vectors, matrices, quaternions and
 * roll-pitch-yaw. A quaternion and its negative describe the same rotation, so the tests state
 * whether a result must match in sign or just as a rotation. Rotation vectors are similarly
 * ambiguous from pi onwards, so round trips end in a matrix, which is unique for a rotation.
 * Special attention goes to angles near zero, half turns and pitch of a quarter turn, where the
 * usual formulas lose accuracy or have no single answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>

#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "math/tests/MathTestSupport.h"

using math::Quaternion;
using math::Rotation3d;
using math::Vector3d;
using namespace mathtest;

namespace {
// Compares the stored components, so q and -q are far apart here. A NaN component makes its
// comparison false and the whole result false, unlike the isClose of vectors and matrices.
bool close4(const Quaternion& p, const Quaternion& q, double tol) {
    return std::fabs(p.x - q.x) <= tol && std::fabs(p.y - q.y) <= tol && std::fabs(p.z - q.z) <= tol &&
           std::fabs(p.w - q.w) <= tol;
}
// Accepts either sign. Use it where a conversion may legitimately return the negated quaternion.
bool sameRotation(const Quaternion& a, const Quaternion& b, double tol) {
    return close4(a, b, tol) || close4(a, -b, tol);
}
// fromRotationVector sets the object it is called on and returns the result, so a temporary serves
// as the starting point.
Quaternion fromVector(const Vector3d& v) { return Quaternion().fromRotationVector(v); }
}  // namespace

TEST(Quaternion, FromRotationVectorAndAxisAngle) {
    Quaternion q(1, 2, 3, 4);
    // The earlier contents (1, 2, 3, 4) must be fully replaced, the scalar part included.
    EXPECT_EQ(q.fromRotationVector(Vector3d()), Quaternion());
    // An angle this small is dropped altogether: the result is exactly the identity.
    EXPECT_EQ(fromVector(Vector3d(1e-9, 0, 0)), Quaternion(0, 0, 0, 1));
    const Quaternion z = fromVector(Vector3d(0, 0, PI / 2));
    // The components use half the angle: for pi / 2 about z they are sin(pi / 4) and cos(pi / 4).
    EXPECT_EQ(z, Quaternion(0, 0, 0.7071067811865475, 0.7071067811865476));
    // The reference picks the sign. Its dot product with z is about -0.99, so the negated
    // quaternion is the nearer one; with the identity as reference, below, z stays as it is.
    const Quaternion n = Quaternion().fromRotationVectorNear(Vector3d(0, 0, PI / 2), Quaternion(0, 0, -0.7, -0.7));
    EXPECT_EQ(n, -z);
    EXPECT_EQ(Quaternion().fromRotationVectorNear(Vector3d(0, 0, PI / 2), Quaternion()), z);
    const math::AxisAngle id = Quaternion().toAxisAngle();
    EXPECT_EQ(id.angle, 0.0);
    // The identity has no axis of its own; z is returned by convention, so the axis still has unit
    // length.
    EXPECT_EQ(id.axis, Vector3d(0, 0, 1));
    EXPECT_EQ(Quaternion().toRotationVector(), Vector3d());
    EXPECT_TRUE(z.toRotationVector().isClose(Vector3d(0, 0, PI / 2), 1e-15));
    // 3pi/2 about z: the rotation vector of the quaternion is pi/2 against z.
    const Quaternion big(0, 0, std::sin(3 * PI / 4), std::cos(3 * PI / 4));
    // The scalar part cos(3 pi / 4) is negative, and the plain conversion reports the long way
    // round as it stands.
    EXPECT_NEAR(big.toAxisAngle().angle, 3 * PI / 2, 1e-15);
    EXPECT_TRUE(math::rotationVectorFromQuaternion(big).isClose(Vector3d(0, 0, -PI / 2), 1e-15));
}

TEST(Quaternion, TheWrappedRotationVectorIsTheShortWayRoundAndExactAtSmallAngles) {
    // Rotations of either sign of the quaternion, from a cycle's step to
    // just below pi: the wrapped vector is the rotation itself (length at
    // most pi), where the plain conversion gives zero below its small-angle
    // bound and 2 pi - angle for the negative sign.
    const Vector3d cases[] = {Vector3d(4e-5, 0, 0), Vector3d(0, -1e-6, 2e-6), Vector3d(3e-8, 3e-8, -3e-8),
                              Vector3d(1.5e-4, 0, 0), Vector3d(0.3, -0.2, 0.5), Vector3d(0, 0, 3.0),
                              Vector3d(0, 0, PI - 1e-6)};
    for (const Vector3d& v : cases) {
        for (double sign : {1.0, -1.0}) {
            // Multiplying by -1 flips all four components, which leaves the rotation the same but
            // makes the scalar part negative.
            const Quaternion q = fromVector(v) * sign;
            const Vector3d r = math::rotationVectorFromQuaternion(q);
            // The allowance is 1e-15 plus a part in 1e12 of the length, so that tiny vectors are
            // held to nearly absolute accuracy: for 4e-5 the relative part adds just 4e-17.
            EXPECT_TRUE(r.isClose(v, 1e-15 + 1e-12 * v.norm())) << v << " sign " << sign << " -> " << r;
            // Outside the dead zone and with the positive sign, both conversions must agree to the
            // last bit. None of the listed lengths falls between 2e-4 and 2.1e-4.
            if (sign > 0 && v.norm() > 2.1e-4) {
                EXPECT_EQ(r, q.toRotationVector()) << v;
            }
        }
        if (v.norm() <= 2e-4) {
            EXPECT_EQ(fromVector(v).toRotationVector(), Vector3d()) << "the plain one keeps its dead zone";
        }
    }
    // The plain conversion of the negative sign: the long way round.
    EXPECT_NEAR((-fromVector(Vector3d(0, 0, 0.3))).toRotationVector().norm(), 2 * PI - 0.3, 1e-12);
    EXPECT_EQ(math::rotationVectorFromQuaternion(Quaternion()), Vector3d());
    // The negated identity is a full turn, which the short way round reduces to no rotation at
    // all.
    EXPECT_EQ(math::rotationVectorFromQuaternion(Quaternion(0, 0, 0, -1)), Vector3d());
    // The difference of two orientations just either side of a rotation
    // vector flip (|r| just below and just above pi, the same axis): a small
    // rotation, whichever sign the quaternions of the two came out with.
    const Vector3d axis = Vector3d(0.3, -0.8, 0.52).normalized();
    // The angles straddle pi, where half the angle passes pi / 2 and the scalar part changes sign.
    // For pi + 0.025 the distance from the start at pi - 0.0005 is 0.0255.
    for (double a : {PI - 0.025, PI - 1e-5, PI + 1e-5, PI + 0.025}) {
        const Quaternion from = fromVector(axis * (PI - 0.0005));
        const Quaternion to = fromVector(axis * a);
        const Vector3d d = math::rotationVectorFromQuaternion(Quaternion::difference(from, to));
        EXPECT_NEAR(d.norm(), std::fabs(a - (PI - 0.0005)), 1e-12) << a;
    }
}

TEST(Quaternion, ProductsAndAlgebra) {
    const Quaternion a = fromVector(Vector3d(0.3, -0.2, 0.5));
    const Quaternion b = fromVector(Vector3d(-0.1, 0.4, 0.2));
    // The quaternion product composes in the same order as the matrix product. Swapping the
    // factors would fail, as the two axes differ.
    EXPECT_TRUE((a * b).toRotationMatrix().isClose(a.toRotationMatrix() * b.toRotationMatrix(), 1e-15));
    EXPECT_TRUE(close4(a.multiplyConjugate(a), Quaternion(), 1e-15));
    // The difference is the rotation applied on the left of the first argument to reach the
    // second.
    EXPECT_TRUE(close4(Quaternion::difference(a, b) * a, b, 1e-15));
    EXPECT_EQ(a.conjugate(), Quaternion(-a.x, -a.y, -a.z, a.w));
    EXPECT_EQ(2.0 * a, a * 2.0);
    EXPECT_EQ((a * 2.0) / 2.0, a);
    EXPECT_EQ(Quaternion(1, 2, 3, 4) + Quaternion(0.5, -1, 2, 0), Quaternion(1.5, 1, 5, 4));
    EXPECT_EQ(Quaternion(1, 2, 3, 4) - Quaternion(0.5, -1, 2, 0), Quaternion(0.5, 3, 1, 4));
    EXPECT_TRUE(close4(a + b - b, a, 1e-15));
    EXPECT_FALSE(Quaternion(NaN, 0, 0, 1) == Quaternion(NaN, 0, 0, 1));
    EXPECT_NEAR(Quaternion(1, 2, 2, 4).norm(), 5.0, 1e-15);
    EXPECT_NEAR(Quaternion(1, 2, 2, 4).normalized().norm(), 1.0, 1e-15);
    // Turning at rate 2 about z for a time of 0.25 gives an angle of 0.5, starting from the
    // identity.
    const Quaternion step = Quaternion().integrate(Vector3d(0, 0, 2), 0.25);
    EXPECT_TRUE(close4(step, fromVector(Vector3d(0, 0, 0.5)), 1e-15));
    std::ostringstream os;
    os << Quaternion(0, 0.5, 0, 1);
    // The vector part is printed first and the scalar part last, the same order as in the
    // constructor.
    EXPECT_EQ(os.str(), "(0,0.5,0,1)");
}

TEST(Quaternion, ExpLogPow) {
    const Quaternion q = fromVector(Vector3d(0, 0.8, 0));
    EXPECT_TRUE(close4(q.log().exp(), q, 1e-15));
    // The power scales the angle and keeps the axis: 0.8 about y to the power 0.5 is 0.4 about y.
    EXPECT_TRUE(close4(q.pow(0.5), fromVector(Vector3d(0, 0.4, 0)), 1e-15));
    EXPECT_TRUE(close4(q.pow(1.0), q, 1e-15));
    EXPECT_EQ(Quaternion().log(), Quaternion(0, 0, 0, 0));
    // Below |v| = 0.001 the logarithm keeps the vector part.
    const Quaternion small(0.0005, 0, 0, 0.9999998750000078);
    // The exact logarithm would be about 0.0005 + 2e-11, so exact equality shows that the vector
    // part is passed through unscaled.
    EXPECT_EQ(small.log().x, 0.0005);
}

TEST(Quaternion, SlerpEndPointsMidpointAndShortArc) {
    const Quaternion q1 = fromVector(Vector3d(0.2, 0, 0));
    const Quaternion q2 = fromVector(Vector3d(0, 0, 1.2));
    EXPECT_TRUE(close4(Quaternion::slerp(q1, q2, 0.0), q1, 1e-15));
    // The end point is reached with its own sign because the dot product of q1 and q2, cos(0.1) *
    // cos(0.6), is positive and no flip is needed.
    EXPECT_TRUE(close4(Quaternion::slerp(q1, q2, 1.0), q2, 1e-15));
    // Halfway between two unit quaternions on the short arc lies their
    // normalised sum.
    const Quaternion sum = q1 + q2;
    EXPECT_TRUE(close4(Quaternion::slerp(q1, q2, 0.5), sum / sum.norm(), 1e-15));
    // About one axis, slerp scales the angle: t of 1.2 rad about z from the
    // identity is 1.2 t rad about z.
    const Quaternion identity;
    for (double t : {0.25, 0.5, 0.75}) {
        // The half angle of 1.2 t is 0.6 t, which is what the components hold.
        const Quaternion expected(0, 0, std::sin(0.6 * t), std::cos(0.6 * t));
        EXPECT_TRUE(close4(Quaternion::slerp(identity, q2, t), expected, 1e-15)) << t;
    }
    for (double t : {0.0, 0.3, 1.0}) {
        // The angle between equal end points is zero, and the usual sine ratios would become 0 /
        // 0. With -q1 as the end, the short arc again has no length and the result keeps the sign
        // of the first argument.
        EXPECT_TRUE(close4(Quaternion::slerp(q1, q1, t), q1, 1e-15));
        EXPECT_TRUE(close4(Quaternion::slerp(q1, -q1, t), q1, 1e-15));
        // With -q2 the same rotations, possibly with the other sign.
        EXPECT_TRUE(sameRotation(Quaternion::slerp(q1, -q2, t), Quaternion::slerp(q1, q2, t), 1e-15));
    }
}

TEST(RotationConversions, MatrixToRotationVectorEdgeCases) {
    EXPECT_EQ(math::rotationMatrixToRotationVector(Rotation3d::identity()), Vector3d());
    const Vector3d tiny = math::rotationMatrixToRotationVector(math::rotationVectorToMatrix(Vector3d(0, 0, 1e-7)));
    // The cosine of 1e-7 is only 5e-15 below 1, about 45 steps of a double, so an angle taken from
    // the trace alone could not meet this tolerance.
    EXPECT_NEAR(tiny[2], 1e-7, 1e-15);
    // The matrix of a half turn is symmetric, so the differences of mirrored entries, which
    // normally give the axis, are all zero.
    const Rotation3d halfX(1, 0, 0, 0, -1, 0, 0, 0, -1);
    EXPECT_TRUE(math::rotationMatrixToRotationVector(halfX).isClose(Vector3d(PI, 0, 0), 1e-15));
    const Rotation3d halfZ(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    const Vector3d z = math::rotationMatrixToRotationVector(halfZ);
    // For a half turn, an axis and its opposite give the same matrix, so either sign of z is
    // accepted. The other two components must be exactly zero.
    EXPECT_NEAR(std::fabs(z[2]), PI, 1e-15);
    EXPECT_EQ(z[0], 0.0);
    EXPECT_EQ(z[1], 0.0);
    const Vector3d axis = Vector3d(1, 1, 0).normalized();
    const Vector3d d = math::rotationMatrixToRotationVector(math::rotationVectorToMatrix(axis * PI));
    EXPECT_TRUE(d.isClose(axis * PI, 1e-7)) << d.toString();
    // With two nonzero components their signs relative to each other matter: (1, -1, 0) would be a
    // different rotation. The test also fixes the overall sign as positive.
    EXPECT_GT(d[0], 0.0);
    EXPECT_GT(d[1], 0.0);
    EXPECT_TRUE(math::rotationMatrixToRotationVector(math::rotationVectorToMatrix(Vector3d(0, PI / 2, 0)))
                    .isClose(Vector3d(0, PI / 2, 0), 1e-15));
    Rotation3d bad = Rotation3d::identity();
    bad(1, 1) = NaN;
    try {
        math::rotationMatrixToRotationVector(bad);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        const std::string text = e.what();
        // A NaN on the diagonal ends in an exception and not in a NaN vector. The sign printed for
        // NaN is not fixed, so both forms are accepted.
        EXPECT_TRUE(text == "safeAcos: Invalid argument, arg = nan" || text == "safeAcos: Invalid argument, arg = -nan");
    }
}

TEST(RotationConversions, RoundTripsAsRotations) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Vector3d> vectors{Vector3d(0, 0, PI), Vector3d(PI, 0, 0), Vector3d(0, 3.1415926, 0),
                                  Vector3d(1e-9, 0, 0), Vector3d(0, 0, 0)};
    // Lengths can reach 3 * sqrt(3), about 5.2, so some vectors lie beyond pi and come back as a
    // shorter vector about the opposite axis.
    for (int i = 0; i < 40; ++i) vectors.push_back(Vector3d(u(rng), u(rng), u(rng)) * 3.0);
    // Rotations in gimbal lock (pitch +-pi/2), where roll-pitch-yaw is not unique.
    vectors.push_back(math::rpyToRotationVector(Vector3d(0.1, PI / 2, 0.3)));
    vectors.push_back(math::rpyToRotationVector(Vector3d(0.1, -PI / 2, 0.3)));
    for (const Vector3d& v : vectors) {
        const Rotation3d r = math::rotationVectorToMatrix(v);
        // vector -> matrix -> vector -> matrix
        const Vector3d back = math::rotationMatrixToRotationVector(r);
        // The conversion from a matrix returns the short representation, whatever the length of v
        // was.
        EXPECT_LE(back.norm(), PI + 1e-12);
        EXPECT_TRUE(math::rotationVectorToMatrix(back).isClose(r, 1e-9)) << v.toString();
        // vector -> quaternion -> matrix, and quaternion -> vector
        // Below 1e-8 the quaternion is the identity.
        const double tol = v.norm() < 1e-8 ? 1e-8 : 1e-14;
        const Quaternion q = fromVector(v);
        EXPECT_TRUE(q.toRotationMatrix().isClose(r, tol)) << v.toString();
        // The further trip through a rotation vector gets a hundred times the allowance, 1e-12 for
        // ordinary angles.
        EXPECT_TRUE(math::rotationVectorToMatrix(math::rotationVectorFromQuaternion(q)).isClose(r, tol * 100));
        // The sign may differ: a v of length 4 comes back with length 2 pi - 4 = 2.28 about the
        // opposite axis, and the scalar parts cos(2) and cos(1.14) have opposite signs.
        EXPECT_TRUE(sameRotation(fromVector(back), q, 1e-9));
        // vector -> rpy -> matrix
        const Vector3d rpy = math::rotationVectorToRpy(v);
        // The matrices are compared and not the angle triples, since in gimbal lock the returned
        // triple need not be the one that built the vector.
        EXPECT_TRUE(math::rpyToRotationMatrix(rpy[0], rpy[1], rpy[2]).isClose(r, 1e-9)) << v.toString();
        EXPECT_TRUE(math::rotationVectorToMatrix(math::rpyToRotationVector(rpy)).isClose(r, 1e-9));
    }
}

TEST(RotationConversions, RollPitchYawAndGimbalLock) {
    const Vector3d rpy = math::rotationMatrixToRpy(math::rpyToRotationMatrix(0.1, 0.2, 0.3), 1e-5);
    EXPECT_TRUE(rpy.isClose(Vector3d(0.1, 0.2, 0.3), 1e-15));
    struct Case {
        double r, p, y;
        Vector3d expected;
    } cases[] = {
        {0.1, PI / 2, 0.3, Vector3d(-0.2, PI / 2, 0)},
        {0.1, -PI / 2, 0.3, Vector3d(0.4, -PI / 2, 0)},
        {PI / 2, -PI / 2, 0, Vector3d(PI / 2, -PI / 2, 0)},
    };
    for (const auto& c : cases) {
        const Vector3d got = math::rotationMatrixToRpy(math::rpyToRotationMatrix(c.r, c.p, c.y), 1e-5);
        EXPECT_TRUE(got.isClose(c.expected, 1e-12)) << got.toString();
    }
    // Rz * Ry * Rx composition.
    const Rotation3d m = math::rpyToRotationMatrix(0.1, 0.2, 0.3);
    // Read from the right, roll about x acts first, then pitch about y, then yaw about z, each
    // about the fixed axes.
    const Rotation3d composed = math::rotationVectorToMatrix(Vector3d(0, 0, 0.3)) *
                                math::rotationVectorToMatrix(Vector3d(0, 0.2, 0)) *
                                math::rotationVectorToMatrix(Vector3d(0.1, 0, 0));
    EXPECT_TRUE(m.isClose(composed, 1e-15));
    EXPECT_TRUE(math::rotationVectorToRpy(Vector3d()).isClose(Vector3d(), 0.0));
}

TEST(RotationConversions, RotationDistance) {
    const Rotation3d r = math::rotationVectorToMatrix(Vector3d(0.2, 0.3, -0.4));
    EXPECT_EQ(math::rotationDistance(r, r, 5.0), 0.0);
    // The last argument weights the angle: a quarter turn times 2.0 is pi. Equal matrices, above,
    // must give exactly 0 even with a weight of 5.
    EXPECT_NEAR(math::rotationDistance(Rotation3d::identity(), math::rotationVectorToMatrix(Vector3d(0, 0, PI / 2)), 2.0),
                PI, 1e-15);
}
