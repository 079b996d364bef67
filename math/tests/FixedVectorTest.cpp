/*
 * Exercises the fixed-size vectors of two, three and six doubles: construction, checked access,
 * arithmetic, closeness, clamping, angle wrapping, pose halves and text output. The expected
 * values are mostly exact, so EXPECT_EQ goes through each type's own operator==. That operator
 * differs by size: six elements count NaN as equal, while two and three elements compare exactly.
 * A NaN in a six-element result therefore has to be looked for with std::isnan.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "math/FixedVector.h"
#include "math/tests/MathTestSupport.h"

using math::Vector2d;
using math::Vector3d;
using math::Vector6d;
using namespace mathtest;

TEST(FixedVector, ConstructionWritesAllElements) {
    EXPECT_TRUE(Vector6d().isZero());
    EXPECT_EQ(Vector6d(2.5), Vector6d(2.5, 2.5, 2.5, 2.5, 2.5, 2.5));
    EXPECT_EQ(Vector6d(static_cast<std::int32_t>(-3)), Vector6d(-3.0));
    // The source holds seven values; the first six are taken and the surplus 7 is ignored.
    EXPECT_EQ(Vector6d(std::vector<double>{1, 2, 3, 4, 5, 6, 7}), Vector6d(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(Vector3d(std::vector<std::int32_t>{4, 5, 6}), Vector3d(4, 5, 6));
    const double raw[3] = {7, 8, 9};
    EXPECT_EQ(Vector3d(raw), Vector3d(7, 8, 9));
    EXPECT_EQ(Vector3d(1, 2, 3).z(), 3.0);
}

TEST(FixedVector, AtChecksTheIndexWithTheArrayText) {
    Vector6d v(0, 1, 2, 3, 4, 5);
    EXPECT_EQ(v.at(5), 5.0);
    EXPECT_EQ(thrown<std::out_of_range>([&] { v.at(6); }), "array::at: __n (which is 6) >= _Nm (which is 6)");
    const Vector3d w;
    EXPECT_EQ(thrown<std::out_of_range>([&] { static_cast<void>(w.at(3)); }),
              "array::at: __n (which is 3) >= _Nm (which is 3)");
    // The refused access above must leave the elements as they were.
    EXPECT_EQ(v, Vector6d(0, 1, 2, 3, 4, 5));
}

TEST(FixedVector, ArithmeticIsElementWise) {
    const Vector3d a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a + b, Vector3d(5, 7, 9));
    EXPECT_EQ(b - a, Vector3d(3, 3, 3));
    EXPECT_EQ(a * b, Vector3d(4, 10, 18));
    EXPECT_EQ(b / a, Vector3d(4, 2.5, 2));
    EXPECT_EQ(a * 2.0, Vector3d(2, 4, 6));
    EXPECT_EQ(2.0 * a, Vector3d(2, 4, 6));
    EXPECT_EQ(a + 1.0, Vector3d(2, 3, 4));
    EXPECT_EQ(a.dot(b), 32.0);
    EXPECT_EQ(a.sum(), 6.0);
    // Negating zero gives -0.0, which == cannot tell from 0.0, so the sign bit is read instead.
    EXPECT_TRUE(std::signbit((-Vector3d())[0]));
    // Division by a zero scalar follows IEEE rules and gives infinity here, whereas VectorNd
    // throws for it.
    EXPECT_TRUE(std::isinf((a / 0.0)[0]));
}

TEST(FixedVector, NormalizeLeavesZeroVectorUnchanged) {
    Vector3d z;
    // The norm is 0 here, so dividing by it would turn the elements into NaN; the vector has to
    // stay zero.
    z.normalize();
    EXPECT_TRUE(z.isZero());
    EXPECT_TRUE(Vector3d(3, 0, 4).normalized().isClose(Vector3d(0.6, 0, 0.8), 1e-15));
    EXPECT_EQ(Vector3d(3, 0, 4).norm(), 5.0);
}

TEST(FixedVector, ClosenessPassesNaNAndEqualityCountsItForSixElements) {
    Vector6d a(1, 2, 3, 4, 5, 6);
    Vector6d b = a;
    EXPECT_TRUE(a.isClose(b, 0.0));
    // From here b differs from a only in a NaN against 3, which passes both closeness, even with
    // tolerance 0, and six-element equality.
    b[2] = NaN;
    EXPECT_TRUE(a.isClose(b, 0.0));
    EXPECT_TRUE(b.isClose(a, 0.0));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(Vector3d(0, -0.0, 0).isZero());
    EXPECT_FALSE(Vector3d(0, NaN, 0).isZero());
    // Three elements compare exactly: NaN is unequal.
    EXPECT_TRUE(Vector3d(0, NaN, 0) != Vector3d(0, NaN, 0));
    EXPECT_FALSE(Vector2d(NaN, 0) == Vector2d(NaN, 0));
    // The one-argument closeness of six elements.
    EXPECT_TRUE(b.isClose(b));
    EXPECT_TRUE(Vector6d().isClose(Vector6d(1e-6)));
    EXPECT_FALSE(Vector6d().isClose(Vector6d(2e-6)));
    EXPECT_TRUE(Vector6d().isNotClose(Vector6d(2e-6)));
}

TEST(FixedVector, ClampSignAndExtremes) {
    // The limits are magnitudes applied on both sides: -5 with limit 2 becomes -2, and 0.5 lies
    // within 1 and stays.
    EXPECT_EQ(Vector3d(5, -5, 0.5).clamp(Vector3d(1, 2, 1)), Vector3d(1, -2, 0.5));
    // With a negative limit the result is the limit itself, whatever the input: 5, -5 and 0.5 all
    // give -1.
    EXPECT_EQ(Vector3d(5, -5, 0.5).clamp(Vector3d(-1, -1, -1)), Vector3d(-1, -1, -1));
    Vector3d n(NaN, 0, 0);
    EXPECT_TRUE(std::isnan(n.clamp(Vector3d(1, 1, 1))[0]));
    const Vector6d s = Vector6d(0, -0.0, -3, NaN, 2, 0).sign();
    // Zero of either sign counts as positive, so sign() has no 0 result for it; NaN is expected on
    // the negative side.
    EXPECT_EQ(s, Vector6d(1, 1, -1, -1, 1, 1));
    // -3 and 3 tie in magnitude, and the lower index wins.
    EXPECT_EQ(Vector6d(1, -3, 3, 0, 0, 0).maxAbsIndex(), 1);
    EXPECT_EQ(Vector6d(1, -3, 3, 0, 0, 0).maxAbs(), 3.0);
    EXPECT_EQ(Vector6d(1, -3, 3, 0.5, -0.25, 2).minAbs(), 0.25);
    // A NaN in first place stays the result, while a later NaN is passed over, as in the next two
    // checks. The order of the elements therefore matters.
    EXPECT_TRUE(std::isnan(Vector3d(NaN, -1, 1).min()));
    EXPECT_EQ(Vector3d(1, NaN, -1).min(), -1.0);
    EXPECT_EQ(Vector3d(1, NaN, 4).max(), 4.0);
    // The element of the vector the method is called on is kept when either side is NaN: 1 against
    // NaN gives 1, and NaN against 2 gives NaN.
    EXPECT_EQ(Vector3d(1, NaN, 4).elementwiseMax(Vector3d(NaN, 2, 3))[0], 1.0);
    EXPECT_TRUE(std::isnan(Vector3d(1, NaN, 4).elementwiseMax(Vector3d(NaN, 2, 3))[1]));
    EXPECT_EQ(Vector3d(1, 5, 4).elementwiseMin(Vector3d(2, 2, 3)), Vector3d(1, 2, 3));
}

TEST(FixedVector, WrapAnglesTable) {
    struct Case {
        double in, out;
    } cases[] = {{4, 4 - 2 * PI}, {-4, -4 + 2 * PI}, {3 * PI, -PI}, {-3 * PI, PI}, {PI, PI}, {-PI, -PI}, {1, 1}};
    for (const auto& c : cases) {
        Vector6d v(c.in);
        v.wrapAngles(-PI, PI);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], c.out, 1e-12) << c.in;
    }
    // Far outside the 32-bit range of whole turns the wrap stays defined.
    Vector6d big(1e12);
    big.wrapAngles(-PI, PI);
    // Neighbouring doubles near 1e12 are about 1.2e-4 apart, so the ends get a margin of 1e-3
    // instead of a tight one.
    EXPECT_GE(big[0], -PI - 1e-3);
    EXPECT_LE(big[0], PI + 1e-3);
    const Vector6d w = Vector6d(7, -1, 0, 0, 0, 0).wrapToInterval(0, 2 * PI);
    EXPECT_NEAR(w[0], 7 - 2 * PI, 1e-15);
    EXPECT_NEAR(w[1], 2 * PI - 1, 1e-15);
    EXPECT_EQ(math::wrapVector(Vector6d(7, -1, 0, 0, 0, 0), 0, 2 * PI), w);
}

TEST(FixedVector, DeadbandAngularClosenessAndPoseHalves) {
    EXPECT_EQ(Vector6d(0.5, -0.5, 2, -2, 0, NaN).applyDeadband(Vector6d(1.0)), Vector6d(0, 0, 1, -1, 0, 0));
    // The equality above would also hold if element 5 were still NaN, so its removal is checked
    // separately.
    EXPECT_FALSE(std::isnan(Vector6d(0.5, -0.5, 2, -2, 0, NaN).applyDeadband(Vector6d(1.0))[5]));
    // The two angles are 0.2 apart across the full turn, not 2 * PI - 0.2; the extra 1e-12 absorbs
    // rounding.
    EXPECT_TRUE(Vector6d(0.1).isCloseAngular(Vector6d(2 * PI - 0.1), 0.2 + 1e-12));
    EXPECT_FALSE(Vector6d(0.1).isCloseAngular(Vector6d(2 * PI - 0.1), 0.19));
    Vector6d pose(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(pose.getTranslation(), Vector3d(1, 2, 3));
    EXPECT_EQ(pose.getRotation(), Vector3d(4, 5, 6));
    // The rotation is the last three elements and the translation the first three; setting one
    // half must not disturb the other.
    pose.setRotation(Vector3d(7, 8, 9));
    pose.setTranslation(Vector3d(0, 0, 0));
    EXPECT_EQ(pose, Vector6d(0, 0, 0, 7, 8, 9));
    EXPECT_EQ(math::interpolate(Vector6d(0.0), Vector6d(2.0), 0.25), Vector6d(0.5));
    EXPECT_EQ(math::distance(Vector6d(0.0), Vector6d(1, 1, 1, 1, 0, 0)), 2.0);
    EXPECT_EQ(math::distance(Vector3d(0, 0, 0), Vector3d(3, 4, 0)), 5.0);
    EXPECT_EQ(math::distance(Vector2d(1, 1), Vector2d(4, 5)), 5.0);
    EXPECT_TRUE(Vector3d(0, 0, NaN).isNonZero());
    EXPECT_FALSE(Vector3d(0, -0.0, 0).isNonZero());
}

TEST(FixedVector, TextForms) {
    EXPECT_EQ(Vector6d().toString(), "[0.00000, 0.00000, 0.00000, 0.00000, 0.00000, 0.00000]");
    // Six significant digits with trailing zeros kept: 0.5 prints as 0.500000, and very small or
    // large values switch to exponent form.
    EXPECT_EQ(Vector6d(1, 0.5, 0, -2.25, 1e-7, 123456789).toString(),
              "[1.00000, 0.500000, 0.00000, -2.25000, 1.00000e-07, 1.23457e+08]");
    std::ostringstream os;
    os.setf(std::ios_base::fixed);
    os.precision(2);
    // The vector follows the stream's precision of 2 and leaves the flags as the caller set them,
    // so the 1.0 after it still prints as 1.00.
    os << Vector3d(1, 2, 3) << ' ' << 1.0;
    EXPECT_EQ(os.str(), "[1.00, 2.00, 3.00] 1.00");
    EXPECT_FALSE(os.flags() & std::ios_base::showpoint);
    EXPECT_TRUE(os.flags() & std::ios_base::fixed);
    std::ostringstream two;
    two << Vector2d(1, 0.5);
    EXPECT_EQ(two.str(), "[1, 0.5]");
}

TEST(FixedVector, TwoElementOperations) {
    Vector2d z;
    z.normalize();
    EXPECT_EQ(z, Vector2d(0, 0));
    EXPECT_EQ(Vector2d(5, -5).clamp(Vector2d(1, 2)), Vector2d(1, -2));
    EXPECT_EQ(Vector2d(0, -0.0).sign(), Vector2d(1, 1));
    // The result is the magnitude, 3, and not the signed element -3.
    EXPECT_EQ(Vector2d(-3, 2).largestMagnitude(), 3.0);
    EXPECT_EQ(Vector2d(0, 0).interpolate(Vector2d(2, 4), 0.5), Vector2d(1, 2));
    Vector2d s(1, 2);
    s.setZero();
    EXPECT_EQ(s, Vector2d(0, 0));
}
