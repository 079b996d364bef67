/*
 * Checks the fixed-size matrices and the free functions built on them: products, rotation
 * matrices, determinants, wrench transforms and printing. Many inputs are small whole numbers, so
 * results can be worked out by hand and compared exactly. A tolerance appears mainly where sines,
 * cosines or deliberate offsets are involved. Matrices filled through data() are laid out row by
 * row, and the expected numbers depend on that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "math/Matrix.h"
#include "math/Transform3d.h"
#include "math/tests/MathTestSupport.h"

using math::Matrix6d;
using math::Rotation3d;
using math::Vector3d;
using math::Vector6d;
using namespace mathtest;

TEST(Matrix, DefaultIsZeroAndNegationGivesNegativeZero) {
    const Rotation3d z;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(z.data()[i], 0.0);
    const Rotation3d n = z.negate();
    // Negating 0.0 gives -0.0, which compares equal to 0.0. The sign bit is what tells them apart,
    // so both the zero-tolerance check and == still pass below.
    EXPECT_TRUE(std::signbit(n(1, 2)));
    EXPECT_TRUE(n.isClose(z, 0.0));
    EXPECT_TRUE(n == z);
}

TEST(Matrix, ClosenessPassesNaN) {
    Matrix6d a = Matrix6d::identity();
    EXPECT_TRUE(a.isClose(a, 1e-9));
    Matrix6d b = a;
    b(3, 4) += 2e-9;
    EXPECT_FALSE(a.isClose(b, 1e-9));
    b(3, 4) = NaN;
    // A NaN entry counts as close, whichever side it is on. A passing isClose therefore does not
    // show that a result is free of NaN.
    EXPECT_TRUE(a.isClose(b, 1e-9));
    EXPECT_TRUE(b.isClose(a, 1e-9));
}

TEST(Matrix, RowsColumnsTransposeAndProducts) {
    const Rotation3d m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.getRow(1), Vector3d(4, 5, 6));
    EXPECT_EQ(m.getColumn(2), Vector3d(3, 6, 9));
    // Entry (0, 2) of the transpose is entry (2, 0) of m, the 7.
    EXPECT_EQ(m.transpose()(0, 2), 7.0);
    Rotation3d t = m;
    EXPECT_EQ(t.transposeInPlace(), m.transpose());
    // As a column, (1, 0, -1) subtracts the third entry of each row from the first: 1 - 3 = -2. As
    // a row vector, below, it subtracts the third row from the first: 1 - 7 = -6.
    EXPECT_EQ(m * Vector3d(1, 0, -1), Vector3d(-2, -2, -2));
    EXPECT_EQ(Vector3d(1, 0, -1) * m, Vector3d(-6, -6, -6));
    EXPECT_EQ(m * Rotation3d::identity(), m);
    // Multiplying by the skew matrix of a vector is the cross product with that vector on the
    // left, here (-3, 6, -3).
    EXPECT_EQ(math::skewMatrix(Vector3d(1, 2, 3)) * Vector3d(4, 5, 6),
              Vector3d(2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4));
    EXPECT_EQ(math::outerProduct(Vector3d(1, 2, 3), Vector3d(4, 5, 6))(2, 0), 12.0);
    // The six values are the diagonal first, then entries (0,1), (0,2) and (1,2), each mirrored
    // below the diagonal.
    EXPECT_EQ(math::symmetricMatrixFromVector6(Vector6d(1, 2, 3, 4, 5, 6)), Rotation3d(1, 4, 5, 4, 2, 6, 5, 6, 3));

    Matrix6d a;
    // Entry (r, c) becomes 6r + c, so the diagonal is 7r and the last entry 35.
    for (int i = 0; i < 36; ++i) a.data()[i] = i;
    EXPECT_EQ(a.trace(), 0 + 7 + 14 + 21 + 28 + 35);
    EXPECT_EQ(a.diagonal(), Vector6d(0, 7, 14, 21, 28, 35));
    EXPECT_EQ((2.0 * a)(5, 5), 70.0);
    EXPECT_EQ((a + a - a), a);
    EXPECT_EQ(a * Matrix6d::identity(), a);
    // The vector adds the first and last columns: 6r + (6r + 5) = 12r + 5, which runs from 5 to
    // 65.
    EXPECT_EQ(a * Vector6d(1, 0, 0, 0, 0, 1), Vector6d(5, 17, 29, 41, 53, 65));

    math::Matrix6x2 j;
    for (int i = 0; i < 12; ++i) j.data()[i] = i;
    // Entry (r, c) is 2r + c, so the first column minus the second is -1 in each row. The column
    // sums, 30 and 36, are checked below through the transpose.
    EXPECT_EQ(math::multiply6x2(j, math::Vector2d(1, -1)), Vector6d(-1.0));
    const math::Matrix2x6 jt = j.transpose();
    for (int r = 0; r < 6; ++r) EXPECT_EQ(jt(0, r), j(r, 0));
    EXPECT_EQ(j.upper3x2()(2, 1), 5.0);
    EXPECT_EQ(jt * Vector6d(1.0), math::Vector2d(30, 36));
}

TEST(Matrix, RotationVectorToMatrix) {
    EXPECT_EQ(math::rotationVectorToMatrix(Vector6d()), Rotation3d::identity());
    // The rotation comes from the last three components; the first three have no influence.
    EXPECT_EQ(math::rotationVectorToMatrix(Vector6d(5, 6, 7, 0, 0, 0)), Rotation3d::identity());
    const Rotation3d rz = math::rotationVectorToMatrix(Vector6d(9, 9, 9, 0, 0, PI / 2));
    EXPECT_TRUE(rz.isClose(Rotation3d(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-15));
    const Rotation3d r = math::rotationVectorToMatrix(Vector3d(0.3, -0.2, 0.9));
    // A matrix times its transpose is the identity when its rows are orthonormal, which checks the
    // rotation about a skew axis without a reference matrix.
    EXPECT_TRUE((r * r.transpose()).isClose(Rotation3d::identity(), 1e-15));
}

TEST(Matrix, CofactorDeterminant) {
    EXPECT_EQ(math::determinant(Matrix6d::identity()), 1.0);
    Matrix6d a;
    const double values[36] = {2, 1, 0, 3, 1, 4, 0, 5, 1, 2, 3, 1, 7, 0, 2, 1, 1, 1,
                               1, 2, 3, 4, 5, 6, 3, 0, 1, 0, 2, 2, 4, 1, 1, 3, 0, 5};
    // With small whole numbers the products and sums of the expansion are exact in a double. That
    // allows exact checks that swapping two rows flips the sign and that two equal rows give zero.
    for (int i = 0; i < 36; ++i) a.data()[i] = values[i];
    const double d = math::cofactorDeterminant(a);
    EXPECT_NE(d, 0.0);
    EXPECT_EQ(a.determinant(), d);
    Matrix6d swapped = a;
    for (int c = 0; c < 6; ++c) std::swap(swapped(1, c), swapped(4, c));
    EXPECT_EQ(math::determinant(swapped), -d);
    Matrix6d twin = a;
    for (int c = 0; c < 6; ++c) twin(2, c) = twin(0, c);
    EXPECT_EQ(math::determinant(twin), 0.0);
    // The rows are six entries apart even for a smaller order, so 3 and 4 sit at the start of the
    // second row. Order 2 gives 1 * 4 - 2 * 3 = -2, and order 0 is defined as 0.
    double block[36] = {1, 2, 0, 0, 0, 0, 3, 4};
    EXPECT_EQ(math::cofactorDeterminant(block, 2), -2.0);
    EXPECT_EQ(math::cofactorDeterminant(block, 1), 1.0);
    EXPECT_EQ(math::cofactorDeterminant(block, 0), 0.0);
}

TEST(Matrix, WrenchAndSixVectorRotation) {
    const math::Transform3d t(Rotation3d::identity(), Vector3d(0, 0, 1));
    // The force (1, 0, 0) acting at offset (0, 0, 1) adds the moment r x f = (0, 1, 0); the force
    // itself is unchanged.
    EXPECT_EQ(math::transformWrench(t, Vector6d(1, 0, 0, 0, 0, 0)), Vector6d(1, 0, 0, 0, 1, 0));
    const Rotation3d rz(0, -1, 0, 1, 0, 0, 0, 0, 1);
    // Each half of the six-vector is rotated on its own, so x turns into y in both.
    EXPECT_EQ(math::rotateVector6(rz, Vector6d(1, 0, 0, 1, 0, 0)), Vector6d(0, 1, 0, 0, 1, 0));
}

TEST(Matrix, Printing) {
    std::ostringstream os;
    os << Rotation3d::identity();
    EXPECT_EQ(os.str(),
              "|         1,          0,          0|\n"
              "|         0,          1,          0|\n"
              "|         0,          0,          1|\n");
    // Printing changes the stream's precision and leaves it at 4, which affects whatever the
    // caller writes next.
    EXPECT_EQ(os.precision(), 4);
    std::ostringstream two;
    math::Matrix2x6 m;
    m(0, 0) = 1.23456;
    two << m;
    EXPECT_EQ(two.str(),
              "|     1.235,          0,          0,          0,          0,          0|\n"
              "|         0,          0,          0,          0,          0,          0|\n");
    std::ostringstream three;
    three << math::Matrix3x2();
    EXPECT_EQ(three.str(), "|         0,          0|\n|         0,          0|\n|         0,          0|\n");
}
