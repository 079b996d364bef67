#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "math/Svd.h"
#include "math/tests/MathTestSupport.h"

using math::Matrix6d;
using math::Vector6d;
using namespace mathtest;

namespace {
Matrix6d diag(const Vector6d& s) {
    Matrix6d d;
    for (int i = 0; i < 6; ++i) d(i, i) = s[i];
    return d;
}

Matrix6d random(std::mt19937_64& rng, double scale = 1.0) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix6d a;
    for (int i = 0; i < 36; ++i) a.data()[i] = u(rng) * scale;
    return a;
}

// A = U diag(s) V^T with orthogonal U, V and s descending and non-negative.
void expectValidDecomposition(const Matrix6d& a, double tol) {
    Matrix6d u, v;
    Vector6d s;
    math::singularValueDecomposition(a, u, s, v);
    EXPECT_TRUE((u * diag(s) * v.transpose()).isClose(a, tol));
    EXPECT_TRUE((u.transpose() * u).isClose(Matrix6d::identity(), 1e-12));
    EXPECT_TRUE((v.transpose() * v).isClose(Matrix6d::identity(), 1e-12));
    for (int i = 0; i < 6; ++i) EXPECT_GE(s[i], 0.0);
    for (int i = 0; i < 5; ++i) EXPECT_GE(s[i], s[i + 1]);
}

// The four Moore-Penrose conditions.
void expectPseudoInverse(const Matrix6d& a, const Matrix6d& p, double tol) {
    EXPECT_TRUE((a * p * a).isClose(a, tol));
    EXPECT_TRUE((p * a * p).isClose(p, tol));
    EXPECT_TRUE((a * p).transpose().isClose(a * p, tol));
    EXPECT_TRUE((p * a).transpose().isClose(p * a, tol));
}

// Rows 0..4 random, row 5 a combination of rows 0 and 1: rank 5.
Matrix6d rankFive(std::mt19937_64& rng) {
    Matrix6d a = random(rng);
    for (int c = 0; c < 6; ++c) a(5, c) = 0.5 * a(0, c) - 2.0 * a(1, c);
    return a;
}
}  // namespace

TEST(Svd, ZeroMatrix) {
    Matrix6d u, v;
    Vector6d s(7.0);
    math::singularValueDecomposition(Matrix6d(), u, s, v);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i], 0.0);
        EXPECT_FALSE(std::signbit(s[i]));
    }
    EXPECT_EQ(u, Matrix6d::identity());
    EXPECT_EQ(v, Matrix6d::identity().negate());
    double cond = 0;
    EXPECT_EQ(math::pseudoInverse(Matrix6d(), 1e-8, &cond), Matrix6d());
    EXPECT_EQ(cond, INF);
}

TEST(Svd, DiagonalWithZerosIsSortedWithSignedPermutations) {
    const Matrix6d a = diag(Vector6d(1, 3, 2, 0, 0, 5));
    Matrix6d u, v;
    Vector6d s;
    math::singularValueDecomposition(a, u, s, v);
    EXPECT_EQ(s, Vector6d(5, 3, 2, 1, 0, 0));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            EXPECT_TRUE(std::fabs(u(r, c)) == 0.0 || std::fabs(u(r, c)) == 1.0);
            EXPECT_TRUE(std::fabs(v(r, c)) == 0.0 || std::fabs(v(r, c)) == 1.0);
        }
    EXPECT_EQ(std::fabs(u(5, 0)), 1.0);
    EXPECT_EQ(std::fabs(v(5, 0)), 1.0);
    EXPECT_TRUE((u * diag(s) * v.transpose()).isClose(a, 1e-15));
}

TEST(Svd, RandomWellAndIllConditionedAndRankDeficient) {
    std::mt19937_64 rng(12345);
    for (int n = 0; n < 50; ++n) expectValidDecomposition(random(rng), 1e-12);
    // Ill-conditioned: singular values from 1 down to 1e-10.
    for (int n = 0; n < 10; ++n) {
        Matrix6d u0, v0;
        Vector6d s0;
        math::singularValueDecomposition(random(rng), u0, s0, v0);
        const Matrix6d a = u0 * diag(Vector6d(1, 1e-2, 1e-4, 1e-6, 1e-8, 1e-10)) * v0.transpose();
        expectValidDecomposition(a, 1e-12);
        Vector6d s;
        Matrix6d u, v;
        math::singularValueDecomposition(a, u, s, v);
        EXPECT_NEAR(s[5], 1e-10, 1e-13);
    }
    for (int n = 0; n < 10; ++n) {
        const Matrix6d a = rankFive(rng);
        expectValidDecomposition(a, 1e-12);
        EXPECT_LT(math::smallestSingularValue(a), 1e-14);
    }
    // Equal singular values.
    expectValidDecomposition(Matrix6d::identity() * 2.0, 0.0);
}

TEST(Svd, EqualSingularValuesKeepTheirColumns) {
    // Sorting swaps only on a strict comparison: with six equal values the
    // columns stay where the sweeps left them, so U and V stay diagonal.
    Matrix6d u, v;
    Vector6d s;
    math::singularValueDecomposition(Matrix6d::identity() * 2.0, u, s, v);
    EXPECT_EQ(s, Vector6d(2.0));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::fabs(u(i, i)), 1.0) << i;
        EXPECT_EQ(std::fabs(v(i, i)), 1.0) << i;
    }
}

TEST(Svd, DecompositionIsReproducible) {
    // The same input gives bit-identical output; an output may share A.
    std::mt19937_64 rng(7);
    const Matrix6d a = random(rng);
    Matrix6d u1, v1, u2, v2;
    Vector6d s1, s2;
    math::singularValueDecomposition(a, u1, s1, v1);
    u2 = a;
    math::singularValueDecomposition(u2, u2, s2, v2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(s1, s2);
}

TEST(Svd, PseudoInverseMeetsMoorePenrose) {
    std::mt19937_64 rng(99);
    for (int n = 0; n < 20; ++n) {
        const Matrix6d a = random(rng);
        const Matrix6d p = math::pseudoInverse(a);
        expectPseudoInverse(a, p, 1e-9);
        EXPECT_TRUE((a * p).isClose(Matrix6d::identity(), 1e-8));
    }
    // Rank 5: five values inverted, the sixth set to 0.
    const Matrix6d a = rankFive(rng);
    Matrix6d u, v;
    Vector6d s;
    u(0, 0) = 42;
    const Matrix6d p = math::pseudoInverse(a, u, s, v);
    expectPseudoInverse(a, p, 1e-9);
    EXPECT_TRUE((u * diag(s) * v.transpose()).isClose(a, 1e-12));
    EXPECT_LT(s[5], 1e-8);
    EXPECT_GT(s[4], 1e-8);
    double cond = 0;
    math::pseudoInverse(a, 1e-8, &cond);
    EXPECT_GT(cond, 1e12);
}

TEST(Svd, ToleranceIsStrict) {
    const Matrix6d a = diag(Vector6d(1, 1, 1, 1, 1, 1e-8));
    const Matrix6d p = math::pseudoInverse(a);
    EXPECT_EQ(p(5, 5), 1e8);
    const Matrix6d q = math::pseudoInverse(diag(Vector6d(1, 1, 1, 1, 1, 0.99e-8)));
    EXPECT_EQ(q(5, 5), 0.0);
    double cond = 0;
    math::pseudoInverse(diag(Vector6d(4, 1, 1, 1, 1, 2)), 1e-8, &cond);
    EXPECT_EQ(cond, 4.0 / 1.0);
}

TEST(Svd, NonFiniteInputReturnsNaNInsteadOfLooping) {
    for (double bad : {NaN, INF, -INF}) {
        Matrix6d a = Matrix6d::identity();
        a(2, 3) = bad;
        Matrix6d u, v;
        Vector6d s;
        math::singularValueDecomposition(a, u, s, v);
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(s[i]));
        EXPECT_TRUE(std::isnan(math::pseudoInverse(a)(0, 0)));
        EXPECT_TRUE(std::isnan(math::smallestSingularValue(a)));
    }
    // Finite entries whose column norms overflow end as well, with NaN.
    Matrix6d huge;
    for (int i = 0; i < 36; ++i) huge.data()[i] = 1e308 * (((i * 5) % 7) - 3) / 3.0;
    Matrix6d u, v;
    Vector6d s;
    math::singularValueDecomposition(huge, u, s, v);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(s[i])) << i;
}

TEST(Svd, SixByTwo) {
    math::Matrix6x2 a;
    a(0, 0) = 3;
    a(1, 1) = 4;
    math::Matrix6x2 u;
    math::Vector2d s;
    math::Matrix2x2 v;
    math::singularValueDecomposition(a, u, s, v);
    EXPECT_EQ(s, math::Vector2d(4, 3));
    EXPECT_EQ(std::fabs(u(1, 0)), 1.0);
    EXPECT_EQ(std::fabs(u(0, 1)), 1.0);
    EXPECT_EQ(std::fabs(v(1, 0)), 1.0);
    EXPECT_EQ(std::fabs(v(0, 1)), 1.0);
    double cond = 0;
    const math::Matrix2x6 p = math::pseudoInverse(a, 1e-8, &cond);
    EXPECT_EQ(cond, 4.0 / 3.0);
    EXPECT_NEAR(p(0, 0), 1.0 / 3.0, 1e-16);
    EXPECT_NEAR(p(1, 1), 0.25, 1e-16);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> d(-1, 1);
    for (int i = 0; i < 12; ++i) a.data()[i] = d(rng);
    math::singularValueDecomposition(a, u, s, v);
    math::Matrix2x2 sd;
    sd(0, 0) = s[0];
    sd(1, 1) = s[1];
    EXPECT_TRUE((u * sd * v.transpose()).isClose(a, 1e-14));
    EXPECT_GE(s[0], s[1]);
    const math::Matrix2x6 pi = math::pseudoInverse(a, 1e-8, nullptr);
    EXPECT_TRUE((pi * a).isClose(math::Matrix2x2::identity(), 1e-12));
}

TEST(Svd, HypotRule) {
    EXPECT_EQ(math::hypot(0.0, -3.0), 3.0);
    EXPECT_EQ(math::hypot(-0.0, 2.0), 2.0);
    EXPECT_EQ(math::hypot(3.0, 4.0), 3.0 * std::sqrt((4.0 / 3.0) * (4.0 / 3.0) + 1.0));
}
