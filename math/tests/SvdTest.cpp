/*
 * Tests the singular value decomposition and the pseudo-inverse of 6x6 and 6x2 matrices, together
 * with the hypot helper. Most tests build a matrix with known structure, decompose it, and check
 * properties that hold whatever signs the columns take: the product gives the input back, the
 * factors are orthogonal and the singular values descend. Other tests demand identical bits,
 * against stored tables or against a pseudo-inverse computed again from the decomposition. Random
 * inputs come from generators with fixed seeds that are passed by reference, so the order of the
 * draws decides which matrices a test sees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "math/Svd.h"
#include "math/tests/MathTestSupport.h"

using math::Matrix6d;
using math::Vector6d;
using namespace mathtest;

namespace {
// Writes only the diagonal and relies on a default-constructed Matrix6d being zero everywhere
// else.
Matrix6d diag(const Vector6d& s) {
    Matrix6d d;
    for (int i = 0; i < 6; ++i) d(i, i) = s[i];
    return d;
}

// Draws 36 entries from [-1, 1) and scales them. The engine's sequence is fixed by the standard
// but the distribution's algorithm is not, so the matrices can differ between standard libraries.
// Tests that use them should check properties, not particular values.
Matrix6d random(std::mt19937_64& rng, double scale = 1.0) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix6d a;
    for (int i = 0; i < 36; ++i) a.data()[i] = u(rng) * scale;
    return a;
}

// A = U diag(s) V^T with orthogonal U, V and s descending and non-negative.
void expectValidDecomposition(const Matrix6d& a, double tol) {
    // The tolerance governs only the reconstruction; orthogonality has its own fixed bound of
    // 1e-12.
    Matrix6d u, v;
    Vector6d s;
    math::singularValueDecomposition(a, u, s, v);
    EXPECT_TRUE((u * diag(s) * v.transpose()).isClose(a, tol));
    EXPECT_TRUE((u.transpose() * u).isClose(Matrix6d::identity(), 1e-12));
    EXPECT_TRUE((v.transpose() * v).isClose(Matrix6d::identity(), 1e-12));
    // Comparisons with NaN are false, so a NaN singular value fails here too.
    for (int i = 0; i < 6; ++i) EXPECT_GE(s[i], 0.0);
    for (int i = 0; i < 5; ++i) EXPECT_GE(s[i], s[i + 1]);
}

// The four Moore-Penrose conditions.
void expectPseudoInverse(const Matrix6d& a, const Matrix6d& p, double tol) {
    // The first two conditions make p act as an inverse on the range of a, and the last two make
    // both products symmetric. Together they admit exactly one matrix, so no reference result is
    // needed, even for a singular a.
    EXPECT_TRUE((a * p * a).isClose(a, tol));
    EXPECT_TRUE((p * a * p).isClose(p, tol));
    EXPECT_TRUE((a * p).transpose().isClose(a * p, tol));
    EXPECT_TRUE((p * a).transpose().isClose(p * a, tol));
}

// Rows 0..4 random, row 5 a combination of rows 0 and 1: rank 5.
Matrix6d rankFive(std::mt19937_64& rng) {
    // Row 5 is overwritten after the random fill. Its entries are rounded, so the smallest
    // singular value may come out as a tiny residue instead of an exact zero; callers compare it
    // with a small bound.
    Matrix6d a = random(rng);
    for (int c = 0; c < 6; ++c) a(5, c) = 0.5 * a(0, c) - 2.0 * a(1, c);
    return a;
}
}  // namespace

TEST(Svd, ZeroMatrix) {
    Matrix6d u, v;
    // Filled with 7 so that a singular value left unwritten would show.
    Vector6d s(7.0);
    math::singularValueDecomposition(Matrix6d(), u, s, v);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i], 0.0);
        // -0.0 compares equal to 0.0, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(s[i]));
    }
    EXPECT_EQ(u, Matrix6d::identity());
    // V comes back as minus the identity, so callers can't count on positive columns even for the
    // simplest input.
    EXPECT_EQ(v, Matrix6d::identity().negate());
    double cond = 0;
    EXPECT_EQ(math::pseudoInverse(Matrix6d(), 1e-8, &cond), Matrix6d());
    // The smallest singular value is zero, so the condition is reported as infinity and not as the
    // NaN that 0 / 0 would give.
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
            // A diagonal input needs reordering and sign changes only, so no entry other than 0, 1
            // or -1 may appear, not even a rounded one.
            EXPECT_TRUE(std::fabs(u(r, c)) == 0.0 || std::fabs(u(r, c)) == 1.0);
            EXPECT_TRUE(std::fabs(v(r, c)) == 0.0 || std::fabs(v(r, c)) == 1.0);
        }
    // The value 5 sits at index 5 and sorts to the front, so column 0 of U and V must point along
    // axis 5. The sign is left open here; the reconstruction below ties the signs of U and V
    // together.
    EXPECT_EQ(std::fabs(u(5, 0)), 1.0);
    EXPECT_EQ(std::fabs(v(5, 0)), 1.0);
    EXPECT_TRUE((u * diag(s) * v.transpose()).isClose(a, 1e-15));
}

TEST(Svd, RandomWellAndIllConditionedAndRankDeficient) {
    std::mt19937_64 rng(12345);
    for (int n = 0; n < 50; ++n) expectValidDecomposition(random(rng), 1e-12);
    // Ill-conditioned: singular values from 1 down to 1e-10.
    for (int n = 0; n < 10; ++n) {
        // The orthogonal factors of a random matrix are borrowed to build a matrix with chosen
        // singular values; s0 is not used.
        Matrix6d u0, v0;
        Vector6d s0;
        math::singularValueDecomposition(random(rng), u0, s0, v0);
        const Matrix6d a = u0 * diag(Vector6d(1, 1e-2, 1e-4, 1e-6, 1e-8, 1e-10)) * v0.transpose();
        expectValidDecomposition(a, 1e-12);
        Vector6d s;
        Matrix6d u, v;
        math::singularValueDecomposition(a, u, s, v);
        // Rounding errors scale with the largest singular value, here 1, so a value of 1e-10 can
        // only be expected to an absolute error. 1e-13 still keeps about three digits.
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
        // Only the size is compared, because a column may come back negated.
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
    // The input is also the output for U, so the decomposition may not write to U while it still
    // needs the entries of A.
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
        // This holds for full rank only. In the rank 5 case below, a * p is a projection and not
        // the identity, so only the four conditions are checked there.
        EXPECT_TRUE((a * p).isClose(Matrix6d::identity(), 1e-8));
    }
    // Rank 5: five values inverted, the sixth set to 0.
    const Matrix6d a = rankFive(rng);
    Matrix6d u, v;
    Vector6d s;
    // A stale value in an output matrix must not leak into the result; the reconstruction below
    // would show it.
    u(0, 0) = 42;
    const Matrix6d p = math::pseudoInverse(a, u, s, v);
    expectPseudoInverse(a, p, 1e-9);
    EXPECT_TRUE((u * diag(s) * v.transpose()).isClose(a, 1e-12));
    // The default cut-off lies between the last two singular values, so exactly one direction is
    // dropped.
    EXPECT_LT(s[5], 1e-8);
    EXPECT_GT(s[4], 1e-8);
    double cond = 0;
    math::pseudoInverse(a, 1e-8, &cond);
    // The condition uses the singular values before the cut-off, so dropping the sixth doesn't
    // hide the rank loss. A tiny residue gives a huge ratio and an exact zero gives infinity; both
    // pass.
    EXPECT_GT(cond, 1e12);
}

TEST(Svd, ToleranceIsStrict) {
    const Matrix6d a = diag(Vector6d(1, 1, 1, 1, 1, 1e-8));
    const Matrix6d p = math::pseudoInverse(a);
    // A singular value equal to the tolerance is kept and inverted, 1 / 1e-8 = 1e8. The slightly
    // smaller 0.99e-8 below is replaced by 0.
    EXPECT_EQ(p(5, 5), 1e8);
    const Matrix6d q = math::pseudoInverse(diag(Vector6d(1, 1, 1, 1, 1, 0.99e-8)));
    EXPECT_EQ(q(5, 5), 0.0);
    double cond = 0;
    math::pseudoInverse(diag(Vector6d(4, 1, 1, 1, 1, 2)), 1e-8, &cond);
    // The ratio is taken after sorting: the smallest value is 1, although the last diagonal entry
    // is 2.
    EXPECT_EQ(cond, 4.0 / 1.0);
}

TEST(Svd, NonFiniteInputReturnsNaNInsteadOfLooping) {
    for (double bad : {NaN, INF, -INF}) {
        Matrix6d a = Matrix6d::identity();
        // One bad entry off the diagonal has to spread to all the singular values; a partly finite
        // result could be mistaken for a valid one.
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

    // Finite, badly scaled: the first singular value would be +inf and the
    // pseudo-inverse would drop its direction without a sign.
    Matrix6d tall = Matrix6d::identity();
    // Both entries are finite, but the length of column 0 is 1.7e308 * sqrt(2), about 2.4e308,
    // above the largest double of about 1.8e308.
    tall(0, 0) = 1.7e308;
    tall(1, 0) = 1.7e308;
    math::singularValueDecomposition(tall, u, s, v);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(s[i])) << i;
    // The factors turn to NaN as a whole, so a caller can detect the failure from any entry of any
    // output.
    for (int i = 0; i < 36; ++i) EXPECT_TRUE(std::isnan(u.data()[i]) && std::isnan(v.data()[i])) << i;
    const Matrix6d p = math::pseudoInverse(tall);
    for (int i = 0; i < 36; ++i) EXPECT_TRUE(std::isnan(p.data()[i])) << i;
}

namespace {
// The decomposition is fixed to the last bit: three inputs of exact dyadic
// values (a general one, a rank-deficient one, one with columns scaled 1000
// to 1) and their U, s and V as hexadecimal doubles. A change of operation
// order anywhere in the sweeps changes some of these bits.
Matrix6d pinnedInput(int k) {
    // Builds input k from integer formulas, so the matrices don't depend on a random number
    // library. For k = 0, entry (0, 0) is (0 - 5) / 4 + 2 = 0.75.
    Matrix6d a;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            if (k == 0) {
                a(i, j) = ((i * 7 + j * 3) % 11 - 5) / 4.0 + (i == j ? 2.0 : 0.0);
            } else if (k == 1) {
                a(i, j) = ((i * 5 + j * j + 1) % 13 - 6) / 8.0;
                // Row 5 is derived from rows 0 and 2, which are already complete because the rows
                // are filled in ascending order. The values are multiples of 1/16, so the
                // dependence is exact, without rounding.
                if (i == 5) a(i, j) = a(0, j) - 0.5 * a(2, j);
            } else {
                // The diagonal 0.25 is added after the scaling. Columns 3 to 5 therefore hold one
                // entry near 0.25 among entries no larger than 0.003.
                a(i, j) = ((i + 2 * j) % 7 - 3) * (j < 3 ? 1.0 : 1e-3) + (i == j ? 0.25 : 0.0);
            }
        }
    }
    return a;
}

// Plain arrays in the order in which data() is indexed, so one flat index serves both the table
// and the computed matrix. The tables are initialised by position, so the fields must stay in this
// order.
struct PinnedSvd {
    double s[6];
    double u[36];  // row-major
    double v[36];
};

// Entry k belongs to pinnedInput(k). Hexadecimal literals state a double exactly, with no decimal
// conversion in between. In the second entry the last two singular values are around 1e-16,
// rounding residue of a matrix whose rank is 4.
const PinnedSvd kPinned[] = {
    {{
         0x1.2ae02f635ea96p+2, 0x1.20c6700fb25dcp+2, 0x1.760bc8486d5f8p+1, 0x1.e294a6e9dfffbp+0, 0x1.774ede8579964p+0, 0x1.33b365e7d335bp-2,
     },
     {
         0x1.623c873b6c804p-2, 0x1.5c738e3effe8p-7, 0x1.4baea1ea9d0a2p-4, 0x1.af4c67d65d149p-3, 0x1.123ad53ff81dp-3, -0x1.cd31359296228p-1,
         -0x1.4007f87bb03cp-2, -0x1.3bd8820840b22p-1, 0x1.3f1b007c930cbp-1, 0x1.d828badbd988ap-4, 0x1.62b69af3cc023p-2, 0x1.d58bd1dd1a9e1p-8,
         -0x1.64950a948a7d1p-3, 0x1.1463fefa3db15p-1, 0x1.392fb7bc1a20cp-1, 0x1.717052424402dp-2, -0x1.aab9839f30489p-2, 0x1.14d995d9ccf87p-6,
         0x1.54e2e9f284522p-1, -0x1.49065bd7e460ap-3, 0x1.1f7256d3f7451p-6, 0x1.33010fe6c23f9p-1, 0x1.338050830dfb4p-4, 0x1.a07bde04c02c7p-2,
         -0x1.eb1a8cf725e32p-2, -0x1.23bd55662701bp-2, -0x1.d1178d847e3adp-2, 0x1.33e9ea7982699p-1, -0x1.47e3484cef7c5p-2, -0x1.153fa20ed4e0ep-3,
         -0x1.1fe714e90f392p-2, 0x1.e154d6ce6ca7ep-2, -0x1.3ed0a71fe47e9p-3, 0x1.34dfd5b9ebff8p-2, 0x1.860343fa17e41p-1, 0x1.13cd9ceb873adp-4,
     },
     {
         0x1.e84de9ab300d8p-3, -0x1.0f30dcc84679fp-2, 0x1.00ec7413dec43p-5, 0x1.810c9ad53cffep-2, -0x1.a60ae5f0f1d9cp-5, -0x1.b4d90566a1e7fp-1,
         -0x1.e4da0f12ca2fp-2, -0x1.cee34bd2d97dap-2, 0x1.24b68b42cde3ep-1, 0x1.15b304c36cd96p-2, 0x1.93d4bc8376149p-2, 0x1.fed563261e268p-4,
         0x1.d807ac4d3e58p-7, 0x1.34e61e5369885p-1, 0x1.2e4a54db08d08p-1, 0x1.6dc7faab09dc7p-2, -0x1.9898f8c118df8p-2, 0x1.475df2f8f4ce8p-6,
         0x1.356eaf3445432p-1, -0x1.518af23c8dfc9p-2, -0x1.e8b54500470d9p-5, 0x1.07d499b934b5ap-1, -0x1.4171d658418dfp-4, 0x1.006ed9961272fp-1,
         -0x1.0a23cf48146cbp-1, -0x1.3371f9ad4ba38p-2, -0x1.2876e35bee42ap-2, 0x1.a669ecdc4ed11p-3, -0x1.6d00f065081c5p-1, 0x1.23cb4d296b858p-4,
         -0x1.278d9156446bep-2, 0x1.9d144ebf410dfp-2, -0x1.f1acb5f6148a7p-2, 0x1.2ea40df74329ap-1, 0x1.a3fdcf76443d4p-2, 0x1.895ea6cf00702p-7,
     }},
    {{
         0x1.3f03633143489p+1, 0x1.8c9ef65de4d31p+0, 0x1.5770084e552fep-1, 0x1.656248a34ecdbp-2, 0x1.c096c0f74c24ep-53, 0x1.b5baa294ea1abp-54,
     },
     {
         -0x1.e4e93b5a2aa43p-2, -0x1.bae89ecc2a633p-3, 0x1.3f6437087268p-4, 0x1.c04a229e2472p-2, -0x1.4189cf0ec420bp-1, -0x1.7ad338de23725p-2,
         0x1.9e9d4ac6c134ep-5, 0x1.fdfd74ee6df4fp-2, -0x1.aa9aaa623456bp-4, 0x1.5a3c1098a333p-1, 0x1.b940bfd17e0bap-2, -0x1.3c8e65e3e05e2p-2,
         0x1.9e7ea8b147b02p-2, -0x1.1f117fa154a73p-1, 0x1.5fcf363e18ca3p-2, 0x1.0e525a4a2164cp-1, 0x1.93a5bc98146a9p-4, 0x1.5bb0cf6101e8p-2,
         -0x1.654d5e607f5cdp-2, -0x1.9c2c41975d2ep-4, 0x1.7a5ea8f40dc64p-1, -0x1.9d6864ccbc1a3p-3, 0x1.b940bfd17e0bdp-2, -0x1.3c8e65e3e05ep-2,
         0x1.66df0ca506db8p-3, 0x1.3a3359f755edbp-1, 0x1.1d1eccc6b8ee2p-1, 0x1.2bce61661f377p-5, -0x1.b940bfd17e0bcp-2, 0x1.3c8e65e3e05e3p-2,
         -0x1.5a1447d9673e1p-1, 0x1.0674c0ecfdd6ap-4, -0x1.803a3573bf2c6p-4, 0x1.63ef90a8061b5p-3, 0x1.93a5bc98146b4p-3, 0x1.5bb0cf6101e82p-1,
     },
     {
         0x1.16d5afc1d7dcdp-1, -0x1.bd18288d81ef1p-5, 0x1.624099f111754p-3, -0x1.fdcef432976ccp-5, -0x1.65e6d5a6be50dp-1, -0x1.b00f74a057a73p-2,
         0x1.093ab86c8bfc2p-1, -0x1.0d2ad08cb6ccbp-5, 0x1.dc068dfcb4011p-2, 0x1.fdbdee43fbb42p-2, 0x1.7d2180a20207ap-3, 0x1.ed427863e8e5cp-2,
         -0x1.789ab67320d04p-5, 0x1.4e7686c07d478p-1, 0x1.941737ea51484p-2, 0x1.fcc64cfb56d2fp-4, 0x1.4eac2aab7a9a2p-2, -0x1.153abe13bd126p-1,
         -0x1.4dea1a949d471p-2, -0x1.9f220f5580f28p-2, 0x1.83c18645f1668p-1, -0x1.9421e1e5972edp-2, -0x1.9a4a89a50ea6ap-56, 0x1.37dcb3a143486p-54,
         -0x1.3dd6823cc585fp-6, 0x1.4377b14070955p-1, 0x1.a4c3db9898068p-4, -0x1.be46398b78ec9p-2, -0x1.4eac2aab7a9a5p-2, 0x1.153abe13bd128p-1,
         0x1.2470a71723bdbp-1, -0x1.3682c0472687fp-4, -0x1.e717d02e8a2fbp-4, -0x1.3e98d5a850c7cp-1, 0x1.069e757e3dcedp-1, -0x1.e9981e1c89f5cp-5,
     }},
    {{
         0x1.94dc86d73c74ap+2, 0x1.3bec55634f7bap+2, 0x1.5034bb731c255p+1, 0x1.cb334aa38633ap-3, 0x1.9a9922f4e87f7p-3, 0x1.d16eb74d76a95p-7,
     },
     {
         -0x1.8d696f02c4e24p-2, 0x1.5dbf3792326a8p-5, -0x1.6bc89e53dbcbdp-1, 0x1.86d930e4d7aeap-2, 0x1.994e40a5ff4b4p-4, 0x1.bae0d438d9185p-2,
         -0x1.a0619eb04632ap-2, 0x1.d9d9dc4ff8e4cp-3, -0x1.206e5316f7895p-3, 0x1.19ef57560f007p-3, 0x1.2f6b6fc284469p-2, -0x1.9e3a117e6876ap-1,
         -0x1.d6a4754ac00dfp-2, 0x1.3e920b2ebec5p-2, 0x1.010d6e6e56edcp-1, -0x1.30c0a916bbc99p-3, 0x1.060eafdadff81p-1, 0x1.942f7a5de39bep-2,
         0x1.e95aadf9cbabp-2, 0x1.51b8bccf99f2ep-2, -0x1.b3ff9ce39f369p-2, -0x1.fb3f10e8f3bdbp-2, 0x1.f1274f92dfeadp-2, 0x1.64d20eb1a8ec5p-6,
         0x1.df7339e847fb5p-2, 0x1.cfb73a0c365e9p-2, 0x1.92dbadf72b4p-3, 0x1.704459016a3d3p-1, 0x1.176fd06ed4a11p-3, 0x1.089f6b786551ap-5,
         0x1.451916e5d5ec8p-3, -0x1.7626a36b99fe9p-1, 0x1.d5fdeec0cfdddp-5, 0x1.cc2ec36146a6ep-3, 0x1.3e10c4c333edfp-1, -0x1.0e59c7f35ea6dp-5,
     },
     {
         0x1.f9fbf4b096d3p-2, -0x1.8a20d32b56928p-2, 0x1.8e9ff377d6fcep-1, -0x1.11d7e5daff489p-5, -0x1.da2a3a59b61bfp-10, 0x1.4e6802a5ce018p-6,
         0x1.14f7b3b34c918p-2, 0x1.d68d862ae3134p-1, 0x1.21faa26543aedp-2, -0x1.c13918c7dbfd7p-7, 0x1.b0f217a249a7cp-7, -0x1.4b81af1dd49cap-5,
         -0x1.a6cda92136ac6p-1, 0x1.2439e53d22f3bp-4, 0x1.1dc609b7290f8p-1, -0x1.136ec0a050623p-6, 0x1.b7bf0cc4d9c9p-6, 0x1.5aeac6005155cp-6,
         0x1.371fca3860951p-6, 0x1.0a3325aeb0d0ep-6, -0x1.52f0da24ede2ap-5, -0x1.16ca29fbabb2bp-1, 0x1.32318642d65fp-1, 0x1.2c16c636931bfp-1,
         0x1.371f96c96e0c4p-6, 0x1.73886395b30f9p-6, 0x1.3d5d9b39802f1p-6, 0x1.9c3f1905fa0a3p-1, 0x1.7229b9f79e59fp-3, 0x1.20a06e56a72a3p-1,
         0x1.8a679ec261374p-8, -0x1.2bf4314df5d46p-5, 0x1.49f3921c7f8fep-8, 0x1.da3f1d645f049p-3, 0x1.8f7cd0fb8d511p-1, -0x1.28dd9d24d6c52p-1,
     }},
};

}  // namespace

TEST(Svd, PinnedInputsGiveTheirExactBits) {
    for (int k = 0; k < 3; ++k) {
        const Matrix6d a = pinnedInput(k);
        Matrix6d u, v;
        Vector6d s;
        math::singularValueDecomposition(a, u, s, v);
        // There is no tolerance: a difference in the last bit fails. Build settings count as well
        // as source changes, since fusing a multiply and an add rounds once instead of twice.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], kPinned[k].s[i]) << "input " << k << " s" << i;
        for (int i = 0; i < 36; ++i) {
            // The index is flat: u7 in a message means row 1, column 1.
            EXPECT_EQ(u.data()[i], kPinned[k].u[i]) << "input " << k << " u" << i;
            EXPECT_EQ(v.data()[i], kPinned[k].v[i]) << "input " << k << " v" << i;
        }
    }
}

// The pseudo-inverse from the decomposition, made afresh: (V * D) * U^T.
Matrix6d pseudoInverseAfresh(const Matrix6d& a, double tolerance, double& condition) {
    // Serves as the reference for pseudoInverse. The grouping (v * d) * u^T matters, because
    // floating-point products grouped another way may round differently and the results are
    // compared bit by bit.
    Matrix6d u, v;
    Vector6d s;
    math::singularValueDecomposition(a, u, s, v);
    Matrix6d d;
    // A NaN singular value is not below the tolerance, so it is inverted to NaN and reaches the
    // result.
    for (int i = 0; i < 6; ++i) d(i, i) = (s[i] < tolerance) ? 0.0 : 1.0 / s[i];
    condition = (s[5] == 0.0) ? std::numeric_limits<double>::infinity() : s[0] / s[5];
    return (v * d) * u.transpose();
}

// Comparing bytes tells 0.0 from -0.0 and accepts a NaN with the same bits as equal; == does the
// opposite in both cases.
bool sameBits(const Matrix6d& a, const Matrix6d& b) { return std::memcmp(a.data(), b.data(), sizeof(double) * 36) == 0; }
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pseudo-inverses kept from earlier calls never stand in for others: more
// matrices than are kept, asked for again and again in a mixed order, with
// two tolerances, a rank-deficient one, one with a NaN and two that differ
// only in the sign of a zero, give every bit of the result made afresh, on
// two threads at once.
TEST(Svd, KeptPseudoInversesGiveTheBitsOfFreshOnes) {
    // Mismatches are counted through a pointer, one counter for each thread, so the threads share
    // no test state and need no lock of their own.
    const auto run = [](std::uint64_t seed, int* failures) {
        std::mt19937_64 rng(seed);
        std::vector<Matrix6d> pool;
        for (int i = 0; i < 6; ++i) pool.push_back(random(rng));
        // Row 5 becomes a copy of row 4, so the rank drops.
        Matrix6d deficient = pool[0];
        for (int c = 0; c < 6; ++c) deficient(5, c) = deficient(4, c);
        pool.push_back(deficient);
        Matrix6d withNaN = pool[1];
        withNaN(2, 3) = std::numeric_limits<double>::quiet_NaN();
        pool.push_back(withNaN);
        // These two matrices are equal under ==, yet their results may differ in the sign of a
        // zero, so a lookup by value could hand out the wrong one.
        Matrix6d positiveZero = diag(Vector6d(3.0, 2.0, 1.0, 0.5, 0.25, 0.0));
        Matrix6d negativeZero = positiveZero;
        negativeZero(5, 5) = -0.0;
        pool.push_back(positiveZero);
        pool.push_back(negativeZero);
        for (int call = 0; call < 200; ++call) {
            // call * 7 % 11 visits 0 to 10 in a scattered order, and the pool has ten entries. The
            // value 10 falls back to call % 3: call 1 picks 7, call 2 picks 3, and call 3 would
            // pick 10 and takes 0.
            const std::size_t k = static_cast<std::size_t>(call * 7 % 11 < 10 ? call * 7 % 11 : call % 3);
            // Matrices repeat on a cycle of 11 and tolerances on a cycle of 5, so within 200 calls
            // each matrix is asked for with both tolerances.
            const double tolerance = call % 5 == 0 ? 0.5 : 1e-8;
            // No real condition is negative, so an output that was never written shows up as a
            // mismatch.
            double condition = -1.0;
            const Matrix6d got = math::pseudoInverse(pool[k], tolerance, &condition);
            double freshCondition = 0.0;
            const Matrix6d fresh = pseudoInverseAfresh(pool[k], tolerance, freshCondition);
            if (!sameBits(got, fresh) || !sameBits(condition, freshCondition)) ++*failures;
            // The call without a tolerance must agree with an explicit 1e-8. It also asks for the
            // same matrix again straight away.
            if (tolerance == 1e-8 && !sameBits(math::pseudoInverse(pool[k]), fresh)) ++*failures;
        }
    };
    int failuresHere = 0, failuresThere = 0;
    std::thread other(run, 5u, &failuresThere);
    run(6u, &failuresHere);
    // The join has to come before failuresThere is read; until then the other thread may still be
    // writing it.
    other.join();
    EXPECT_EQ(failuresHere, 0);
    EXPECT_EQ(failuresThere, 0);
}

TEST(Svd, SixByTwo) {
    math::Matrix6x2 a;
    a(0, 0) = 3;
    a(1, 1) = 4;
    math::Matrix6x2 u;
    math::Vector2d s;
    math::Matrix2x2 v;
    math::singularValueDecomposition(a, u, s, v);
    // Sorting puts 4 ahead of 3, so the first singular direction is axis 1 and the entries at (1,
    // 0) have size 1.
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
    // The condition output is optional: a null pointer is accepted.
    const math::Matrix2x6 pi = math::pseudoInverse(a, 1e-8, nullptr);
    // Only this order gives an identity. With two independent columns p * a is the 2x2 identity,
    // while a * p is a 6x6 matrix of rank 2.
    EXPECT_TRUE((pi * a).isClose(math::Matrix2x2::identity(), 1e-12));
}

TEST(Svd, HypotRule) {
    // A zero first operand can't be divided by, so the result is simply the size of the second.
    EXPECT_EQ(math::hypot(0.0, -3.0), 3.0);
    EXPECT_EQ(math::hypot(-0.0, 2.0), 2.0);
    // The result is scaled by the first operand even when it is the smaller one, and this exact
    // expression fixes the rounding.
    EXPECT_EQ(math::hypot(3.0, 4.0), 3.0 * std::sqrt((4.0 / 3.0) * (4.0 / 3.0) + 1.0));
    // A first operand so small that the squared ratio overflows: the result
    // is still the larger operand's size, never +infinity.
    EXPECT_EQ(math::hypot(1e-320, 1.0), 1.0);
    // Here the ratio 3e200 is still finite and only its square overflows; with 1e-320 the ratio
    // overflows already.
    EXPECT_EQ(math::hypot(-1e-200, -3.0), 3.0);
    EXPECT_EQ(math::hypot(1e-320, INF), INF);
    // The overflow rule must not hide a NaN in the second operand.
    EXPECT_TRUE(std::isnan(math::hypot(1e-320, NaN)));
}

// A well-conditioned symmetric matrix with a few subnormal entries has the
// singular values of the same matrix with those entries zero.
TEST(Svd, SubnormalEntriesDecomposeLikeZeros) {
    Matrix6d a = Matrix6d::identity();
    // The diagonal is 1 to 6 and the first entry is then replaced, so the reference singular
    // values are 6, 5, 4, 3, 2 and 0.
    for (int i = 0; i < 6; ++i) a(i, i) = 1.0 + i;
    Matrix6d withSubnormals = a;
    withSubnormals(0, 0) = 1e-322;
    // Both mirrored entries are set to keep the matrix symmetric. Dividing an ordinary number by a
    // value this small overflows, which is how such entries could upset a rotation.
    withSubnormals(3, 1) = withSubnormals(1, 3) = 4e-323;
    a(0, 0) = 0.0;
    Matrix6d u, v, u0, v0;
    Vector6d s, s0;
    math::singularValueDecomposition(withSubnormals, u, s, v);
    math::singularValueDecomposition(a, u0, s0, v0);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(std::isfinite(s[i])) << i;
        EXPECT_NEAR(s[i], s0[i], 1e-12) << i;
    }
}
