/*
 * Tests the vector of run-time length: element access, arithmetic, comparison, reductions, moving
 * and printing. Refused operations are checked by exception type and exact message, so changing a
 * text breaks these tests. Several cases fix behaviour at the edges, such as empty vectors,
 * unequal lengths and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "math/VectorNd.h"
#include "math/tests/MathTestSupport.h"

using math::VectorNd;
using namespace mathtest;

TEST(VectorNd, AccessTexts) {
    VectorNd v{1, 2};
    // The const reference selects the const overload of at, which has its own message.
    const VectorNd& c = v;
    EXPECT_EQ(thrown<std::out_of_range>([&] { v.at(2); }), "Vector subscript out of bounds");
    EXPECT_EQ(thrown<std::out_of_range>([&] { c.at(2); }), "const Vector subscript out of bounds");
    EXPECT_EQ(c.at(1), 2.0);
}

TEST(VectorNd, SizeLimitOfTheOriginalTarget) {
    // 2^28 elements are already refused. On a 64-bit platform std::vector's own limit is far
    // higher, so the class has to check the size itself.
    EXPECT_EQ(thrown<std::length_error>([] { VectorNd v(268435456u, 0.0); }),
              "cannot create std::vector larger than max_size()");
    EXPECT_EQ(thrown<std::length_error>([] { VectorNd v(static_cast<std::size_t>(-1), 0.0); }),
              "cannot create std::vector larger than max_size()");
}

TEST(VectorNd, SizeMismatchTextsNameTheFirstOperand) {
    VectorNd a{1, 2, 3};
    const VectorNd b{1, 2};
    EXPECT_EQ(thrown<std::logic_error>([&] { a += b; }), " Number of elements must match to [3].\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(b - a); }), " Number of elements must match to [2].\n");
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(b + a); }), " Number of elements must match to [2].\n");
    // The failed += above left a untouched, so the sizes are compared before any element is
    // written.
    EXPECT_EQ(a, (VectorNd{1, 2, 3}));
    EXPECT_EQ(a + a, (VectorNd{2, 4, 6}));
    EXPECT_EQ(a - a, (VectorNd{0, 0, 0}));
}

TEST(VectorNd, DivisionByZeroIsRefused) {
    const VectorNd a{1, 2};
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(a / 0.0); }), "Can not divide by zero.");
    EXPECT_EQ(thrown<std::logic_error>([&] { static_cast<void>(a / -0.0); }), "Can not divide by zero.");
    // NaN is not equal to zero, so it passes the check and spreads to the result.
    EXPECT_TRUE(std::isnan((a / NaN)[0]));
    EXPECT_EQ(a / 2.0, (VectorNd{0.5, 1}));
}

TEST(VectorNd, ClosenessIsStrictAndEqualityExact) {
    // An empty vector isn't close even to another empty one.
    EXPECT_FALSE(VectorNd().isClose(VectorNd(), 1.0));
    EXPECT_FALSE(VectorNd{1}.isClose(VectorNd{1.5}, 0.5));
    EXPECT_TRUE(VectorNd{1}.isClose(VectorNd{1.5}, 0.50001));
    EXPECT_FALSE(VectorNd{1}.isClose(VectorNd{1, 2}, 10));
    // As with transforms, a NaN difference counts as close.
    EXPECT_TRUE(VectorNd{NaN}.isClose(VectorNd{1}, 0.1));
    VectorNd n{1, NaN};
    // A vector equals itself even when it holds a NaN, but not a second vector with the same
    // contents.
    EXPECT_TRUE(n == n);
    EXPECT_FALSE(n == (VectorNd{1, NaN}));
    EXPECT_TRUE(VectorNd{1} != (VectorNd{1, 1}));
}

TEST(VectorNd, ReductionsAndInPlaceOperations) {
    EXPECT_EQ(VectorNd().norm(), 0.0);
    EXPECT_EQ((VectorNd{3, 4}).norm(), 5.0);
    // Unequal lengths are accepted here: 1 * 3 + 2 * 4 = 11, and the surplus 5 is ignored.
    EXPECT_EQ((VectorNd{1, 2}).dot(VectorNd{3, 4, 5}), 11.0);
    VectorNd v{1, -2};
    v.negate();
    EXPECT_EQ(v, (VectorNd{-1, 2}));
    v *= 2.0;
    v += 1.0;
    v -= 0.5;
    // Scalars apply to each element: (-1, 2) becomes (-2, 4), then (-1, 5), then (-1.5, 4.5).
    EXPECT_EQ(v, (VectorNd{-1.5, 4.5}));
    v.setZero();
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v, (VectorNd{0, 0}));
    VectorNd m(std::move(v));
    // Moving leaves the source empty, and the test relies on that.
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(m.size(), 2u);
}

TEST(VectorNd, Printing) {
    std::ostringstream os;
    os << VectorNd{1.23456, 0.5} << ' ' << VectorNd();
    // The length comes first, and elements are printed with four significant digits.
    EXPECT_EQ(os.str(), "[2]: [1.235, 0.5] [0]: []");
}
