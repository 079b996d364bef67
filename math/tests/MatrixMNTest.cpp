/*
 * Checks the matrix whose size is chosen at run time: its error texts, arithmetic, printing,
 * singular value decomposition and pseudo-inverse. Two helpers feed the cases, one drawing
 * repeatable random matrices and the other turning singular values back into a matrix. The
 * decomposition cases multiply the factors together again and compare with the input, so no
 * reference factors are stored. Error texts are compared in full, so a change of one space or
 * colon in a message fails here. Results are written into matrices and vectors that the caller has
 * already sized.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>

#include "math/MatrixMN.h"
#include "math/tests/MathTestSupport.h"

using math::MatrixMN;
using math::VectorNd;
using namespace mathtest;

namespace {
// Entries lie in [-1, 1) and are drawn row by row. The generator is passed by reference, so
// successive calls continue one sequence and a fixed seed gives the same matrices on each run.
MatrixMN randomMatrix(std::uint32_t r, std::uint32_t c, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    MatrixMN m(r, c);
    for (std::uint32_t i = 0; i < r; ++i)
        for (std::uint32_t j = 0; j < c; ++j) m(i, j) = u(rng);
    return m;
}

// Writes the diagonal alone and relies on the constructor having zeroed the rest. An empty s would
// make that constructor throw, as it rejects size 0.
MatrixMN diagonal(const VectorNd& s) {
    MatrixMN d(static_cast<std::uint32_t>(s.size()), static_cast<std::uint32_t>(s.size()));
    for (std::uint32_t i = 0; i < s.size(); ++i) d(i, i) = s[i];
    return d;
}
}  // namespace

TEST(MatrixMN, ConstructionAndAccessTexts) {
    EXPECT_EQ(thrown<std::out_of_range>([] { MatrixMN m(0, 3); }), "MatrixMN constructor has 0 size");
    EXPECT_EQ(thrown<std::out_of_range>([] { MatrixMN m(3, 0); }), "MatrixMN constructor has 0 size");
    MatrixMN one(1, 1);
    EXPECT_EQ(one(0, 0), 0.0);
    MatrixMN m(2, 2);
    const MatrixMN& c = m;
    EXPECT_EQ(thrown<std::out_of_range>([&] { m(2, 0); }), "Matrix subscript out of bounds");
    // The const and the writable subscript are separate overloads with different texts, hence the
    // const reference to the same matrix.
    EXPECT_EQ(thrown<std::out_of_range>([&] { c(2, 0); }), "const Matrix subscript out of bounds");
    EXPECT_EQ(thrown<std::out_of_range>([&] { m(0, 2); }), "Matrix subscript out of bounds");
    // The default constructor gives the empty matrix that the sized constructor refuses to build.
    EXPECT_EQ(MatrixMN().rows(), 0u);
}

TEST(MatrixMN, SizeCheckTexts) {
    // The shapes steer each call to one check: a * b fails on the inner sizes (3 against 2), while
    // a times c is valid and gives 2x4, so the 2x3 output is what gets rejected.
    MatrixMN a(2, 3), b(2, 3), c(3, 4), out(2, 3);
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(a * b); }),
              " Number of columns 3 must match to number of rows 2 .\n");
    // The operator and the function word the same mismatch differently: the function's text has a
    // colon after "rows".
    EXPECT_EQ(thrown<std::logic_error>([&] { math::multiply(a, b, out); }),
              " Number of columns 3 must match to number of rows: 2 .\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { math::multiply(a, c, out); }),
              " Output Matrix size should be (2,4). But given size is (2,3)\n");
    // The size in the text is that of the left operand, [2 , 3] here and [3 , 4] when c comes
    // first below.
    EXPECT_EQ(thrown<std::logic_error>([&] { a += c; }), " Number of rows and columns must match to [2 , 3].\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(c - a); }),
              " Number of rows and columns must match to [3 , 4].\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(a * VectorNd(2, 1.0)); }),
              " Number of matrix columns 3 must match to vector element size: 2 .\n");
    VectorNd vout(2, 0.0);
    VectorNd out3(3, 0.0);
    EXPECT_EQ(thrown<std::logic_error>([&] { math::multiply(a, VectorNd(3, 1.0), out3); }),
              " Output Vector size should be (2). But given size is (3)\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { math::multiply(VectorNd(3, 1.0), a, vout); }),
              " Number of matrix rows 2 must match to vector element size: 3 .\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { math::multiply(VectorNd(2, 1.0), a, vout); }),
              " Output Vector size should be (3). But given size is (2)\n");
    // Negative zero compares equal to zero, so it is refused too. NaN does not, so the division
    // below goes ahead and 0 / NaN fills the entry with NaN.
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(a / -0.0); }), "Can not divide by zero.");
    EXPECT_TRUE(std::isnan((MatrixMN(1, 1) / NaN)(0, 0)));
}

TEST(MatrixMN, Arithmetic) {
    std::mt19937_64 rng(1);
    const MatrixMN a = randomMatrix(3, 4, rng);
    const MatrixMN b = randomMatrix(4, 2, rng);
    const MatrixMN ab = a * b;
    MatrixMN out(3, 2);
    math::multiply(a, b, out);
    EXPECT_EQ(ab, out);
    // The last entry is written out as row 2 of a times column 1 of b, which catches a swap of
    // rows and columns that comparing the two product forms with each other would miss.
    EXPECT_NEAR(ab(2, 1), a(2, 0) * b(0, 1) + a(2, 1) * b(1, 1) + a(2, 2) * b(2, 1) + a(2, 3) * b(3, 1), 1e-15);
    const VectorNd v{1, 2, 3, 4};
    VectorNd mv(3, 0.0);
    math::multiply(a, v, mv);
    EXPECT_EQ(a * v, mv);
    EXPECT_EQ(math::multiply(a, v), mv);
    VectorNd vm(4, 0.0);
    math::multiply(VectorNd{1, 2, 3}, a, vm);
    // A row vector times a equals the transpose of a times the same vector as a column. The two
    // may add in a different order, hence the tolerance.
    EXPECT_TRUE(vm.isClose(a.transpose() * VectorNd{1, 2, 3}, 1e-15));
    EXPECT_EQ(a.transpose().transpose(), a);
    // Exact equality is justified: doubling a double only changes its exponent, and 2x - x is
    // again x without rounding.
    EXPECT_EQ((a + a - a), a);
    EXPECT_TRUE(((a * 2.0) / 2.0).isClose(a, 1e-15));
    MatrixMN n = a;
    n.negate();
    EXPECT_EQ(n + a, MatrixMN(3, 4));
    n.setZero();
    EXPECT_EQ(n, MatrixMN(3, 4));
    // The tolerance of 10 exceeds any possible difference between entries in [-1, 1), so the
    // shapes alone must make this false.
    EXPECT_FALSE(a.isClose(MatrixMN(4, 3), 10));
    // Output sharing an operand.
    MatrixMN sq = randomMatrix(3, 3, rng);
    // The product is kept before the call that overwrites its own operands. Storing entries in the
    // output as they are computed would spoil values still needed for later ones.
    const MatrixMN expected = sq * sq;
    math::multiply(sq, sq, sq);
    EXPECT_EQ(sq, expected);
}

TEST(MatrixMN, Printing) {
    MatrixMN m(1, 2);
    m(0, 0) = 1;
    m(0, 1) = 0.5;
    std::ostringstream os;
    os << m;
    // A header with the size comes first, then each entry right-aligned in ten characters.
    EXPECT_EQ(os.str(), "[1,2]\n|         1|       0.5|\n");
}

TEST(MatrixMN, DecompositionAndPseudoInverse) {
    std::mt19937_64 rng(2);
    // These shapes have at least as many rows as columns, down to a single column and a single
    // entry. Wide matrices have their own test.
    for (auto [r, c] : {std::pair{6u, 6u}, std::pair{8u, 3u}, std::pair{4u, 4u}, std::pair{1u, 1u}, std::pair{5u, 1u}}) {
        const MatrixMN a = randomMatrix(r, c, rng);
        MatrixMN u(r, c), v(c, c);
        VectorNd s(c, 0.0);
        a.singularValueDecomposition(u, s, v);
        EXPECT_TRUE((u * diagonal(s) * v.transpose()).isClose(a, 1e-12)) << r << "x" << c;
        // The singular values come in descending order. The condition is i + 1 < c because c is
        // unsigned; with one column the loop does not run.
        for (std::uint32_t i = 0; i + 1 < c; ++i) EXPECT_GE(s[i], s[i + 1]);
        const MatrixMN p = math::pseudoInverse(a);
        EXPECT_EQ(p.rows(), c);
        EXPECT_EQ(p.cols(), r);
        // These are two of the defining conditions of a pseudo-inverse. They hold for tall
        // matrices as well, where a * p is not the identity.
        EXPECT_TRUE((a * p * a).isClose(a, 1e-10));
        EXPECT_TRUE((p * a * p).isClose(p, 1e-10));
    }
    // Diagonal 2, 0.
    MatrixMN d(2, 2);
    // The singular value 2 is inverted to 0.5, while the 0 stays 0 instead of becoming infinite.
    // The condition number, largest over smallest, is then infinite.
    d(0, 0) = 2;
    double cond = 0;
    const MatrixMN p = math::pseudoInverse(d, &cond);
    EXPECT_EQ(p(0, 0), 0.5);
    EXPECT_EQ(p(1, 1), 0.0);
    EXPECT_EQ(p(0, 1), 0.0);
    EXPECT_EQ(cond, INF);
    // Invertible square matrix: the inverse.
    MatrixMN q(2, 2);
    // The determinant is 4 * 6 - 7 * 2 = 10, so a true inverse exists and the product must be the
    // identity.
    q(0, 0) = 4;
    q(0, 1) = 7;
    q(1, 0) = 2;
    q(1, 1) = 6;
    EXPECT_TRUE((math::pseudoInverse(q) * q).isClose(MatrixMN(2, 2) + [] {
        MatrixMN i(2, 2);
        i(0, 0) = i(1, 1) = 1;
        return i;
    }(), 1e-14));
    MatrixMN e(2, 2);
    e(0, 0) = 1;
    e(1, 1) = 1e-8;
    // A singular value of 1e-8 beside 1 still counts as nonzero under the default threshold, so it
    // is inverted to 1e8 and not dropped.
    EXPECT_EQ(math::pseudoInverse(e)(1, 1), 1e8);
}

TEST(MatrixMN, WideMatricesAreDecomposedThroughTheTranspose) {
    std::mt19937_64 rng(4);
    const MatrixMN a = randomMatrix(2, 5, rng);
    // The outputs keep the r x c, c x c and c layout used for tall matrices, so U has more columns
    // than rows. A 2x5 matrix has at most two nonzero singular values, and the third must be
    // exactly 0.
    MatrixMN u(2, 5), v(5, 5);
    VectorNd s(5, 0.0);
    a.singularValueDecomposition(u, s, v);
    EXPECT_TRUE((u * diagonal(s) * v.transpose()).isClose(a, 1e-12));
    EXPECT_EQ(s[2], 0.0);
    const MatrixMN p = math::pseudoInverse(a);
    EXPECT_EQ(p.rows(), 5u);
    EXPECT_EQ(p.cols(), 2u);
    EXPECT_TRUE((a * p * a).isClose(a, 1e-12));
    EXPECT_TRUE((p * a * p).isClose(p, 1e-12));
}

TEST(MatrixMN, BadDecompositionInputs) {
    MatrixMN a(3, 2);
    a(1, 1) = NaN;
    MatrixMN u(3, 2), v(2, 2);
    VectorNd s(2, 0.0);
    a.singularValueDecomposition(u, s, v);
    // NaN input does not throw; callers see it as NaN in the singular values.
    EXPECT_TRUE(std::isnan(s[0]) && std::isnan(s[1]));
    // U's earlier contents do not leak into the result.
    std::mt19937_64 rng(8);
    const MatrixMN b = randomMatrix(4, 3, rng);
    MatrixMN u1(4, 3), u2(4, 3), v1(3, 3), v2(3, 3);
    VectorNd s1(3, 0.0), s2(3, 0.0);
    b.singularValueDecomposition(u1, s1, v1);
    // Fills the second U with 5 before the call. Exact equality with the run that started from
    // zeros shows that the old contents play no part.
    u2 = u2 + 5.0;
    b.singularValueDecomposition(u2, s2, v2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(s1, s2);
    MatrixMN small(2, 2);
    // The outputs are not resized to fit: a 2x2 U for a 3x2 matrix throws, as does one singular
    // value for two columns.
    EXPECT_THROW(MatrixMN(3, 2).singularValueDecomposition(small, s, v), std::out_of_range);
    VectorNd shortS(1, 0.0);
    EXPECT_THROW(MatrixMN(3, 2).singularValueDecomposition(u, shortS, v), std::out_of_range);
}
