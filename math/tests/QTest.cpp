/*
 * Checks joint positions held as whole turns plus an angle, six joints at a time. A total angle is
 * split so that the angle lies from 0 up to 2 pi and the turns carry the sign. Arithmetic carries
 * between the two parts, and the turns saturate at the 32-bit limits: INT_MAX goes with the angle
 * 2 pi, INT_MIN with 0. Most tests work on joint 0 through two helpers, one building a position
 * and one comparing it exactly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "math/Q.h"
#include "math/tests/MathTestSupport.h"

using math::Q;
using math::Vector6d;
using namespace mathtest;

namespace {
// Takes the turns first, whereas setJoint takes the angle first. The other five joints stay at
// their defaults.
Q joint0(std::int32_t revs, double angle) {
    Q q;
    q.setJoint(0, angle, revs);
    return q;
}

void expectJoint0(const Q& q, std::int32_t revs, double angle) {
    EXPECT_EQ(q.revolutions[0], revs);
    EXPECT_EQ(q.angles[0], angle);
}
}  // namespace

TEST(Q, ConstructionFromTotalAngles) {
    // A small negative total borrows a turn: -0.1 becomes -1 turn and 2 pi - 0.1. Infinite totals
    // and those beyond the 32-bit range, such as 3e9 turns, end at the matching limit, and NaN
    // ends at the lower one.
    struct Case {
        double total;
        std::int32_t revs;
        double angle;
    } cases[] = {
        {-0.1, -1, 6.183185307179587},
        {TWO_PI, 1, 0.0},
        {0.0, 0, 0.0},
        {3 * PI, 1, 3 * PI - TWO_PI},
        {NaN, INT_MIN, 0.0},
        {INF, INT_MAX, TWO_PI},
        {-INF, INT_MIN, 0.0},
        {1e300, INT_MAX, TWO_PI},
        {-1e300, INT_MIN, 0.0},
        {TWO_PI * 3e9, INT_MAX, TWO_PI},
    };
    for (const auto& c : cases) {
        const Q q(Vector6d(c.total));
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(q.revolutions[j], c.revs) << c.total;
            EXPECT_EQ(q.angles[j], c.angle) << c.total;
        }
    }
    const Q q(Vector6d(1, -2, 3, -4, 5, -6));
    EXPECT_TRUE(q.toVector().isClose(Vector6d(1, -2, 3, -4, 5, -6), 1e-14));
    // fromRaw stores the values as they are: 7.0 exceeds 2 pi, yet no turn is carried.
    EXPECT_EQ(Q::fromRaw(Vector6d(7.0)).angles[3], 7.0);
    EXPECT_EQ(Q::fromRaw(Vector6d(7.0)).revolutions[3], 0);
}

TEST(Q, CarriesAndSaturation) {
    // For example, 6.0 + 1.0 = 7.0 carries one turn and leaves 7 - 2 pi = 0.7168, while 0.5 - 1.0
    // borrows one. At a limit, a further carry or borrow pins the angle to its end value instead
    // of wrapping the integer.
    struct Case {
        Q a, b;
        bool add;
        std::int32_t revs;
        double angle;
    } cases[] = {
        {joint0(0, 6.0), joint0(0, 1.0), true, 1, 0.7168146928204138},
        {joint0(0, 0.5), joint0(0, 1.0), false, -1, TWO_PI - 0.5},
        {joint0(INT_MAX, 6.0), joint0(0, 1.0), true, INT_MAX, TWO_PI},
        {joint0(INT_MIN, 0.5), joint0(0, 1.0), false, INT_MIN, 0.0},
        {joint0(INT_MAX, 1.0), joint0(INT_MAX, 1.0), true, INT_MAX, TWO_PI},
        {joint0(INT_MIN, 1.0), joint0(INT_MAX, 1.0), false, INT_MIN, 0.0},
        {joint0(3, 1.0), joint0(-5, 2.0), true, -2, 3.0},
    };
    for (const auto& c : cases) {
        const Q r = c.add ? c.a + c.b : c.a - c.b;
        expectJoint0(r, c.revs, c.angle);
    }
    // Offsets are normalised before they are added.
    expectJoint0(joint0(0, 1.0) + Vector6d(TWO_PI + 0.5), 1, 1.5);
    // The offset -2 pi is split into -1 turn and angle 0, and subtracting it adds a turn.
    expectJoint0(joint0(0, 1.0) - Vector6d(-TWO_PI), 1, 1.0);
}

TEST(Q, ScalingRenormalises) {
    // Scaling acts on the total: one turn plus pi is 3 pi, and half of that is 1.5 pi with no
    // whole turn. Halving the two parts separately would lose the half turn.
    expectJoint0(joint0(1, PI) * 0.5, 0, 4.71238898038469);
    expectJoint0(joint0(1, PI) / 2.0, 0, 4.71238898038469);
    expectJoint0(joint0(1, 0.0) * -1.0, -1, 0.0);
    expectJoint0(joint0(INT_MAX, 1.0) * 4.0, INT_MAX, TWO_PI);
    expectJoint0(joint0(INT_MIN, 1.0) * 4.0, INT_MIN, 0.0);
    expectJoint0(joint0(1, 1.0) * NaN, INT_MIN, 0.0);
    // Division by zero does not throw. The infinite total saturates, and NaN above lands at the
    // lower limit just as in construction.
    expectJoint0(joint0(1, 1.0) / 0.0, INT_MAX, TWO_PI);
    const Q a(Vector6d(1.0)), b(Vector6d(3.0));
    EXPECT_TRUE(a.interpolate(b, 0.5).isClose(Q(Vector6d(2.0)), 1e-15));
}

TEST(Q, ComparisonsAndClosenessAtTheTolerance) {
    const Q a = joint0(0, 1.0);
    const Q b = joint0(0, 1.5);
    // The tolerance is inclusive, and 1.5 - 1.0 is exactly 0.5 in binary, so this tests the
    // boundary itself.
    EXPECT_TRUE(a.isClose(b, 0.5));
    EXPECT_FALSE(a.isClose(b, 0.4999));
    // NaN passes as close but is unequal under ==, even to another NaN.
    EXPECT_TRUE(a.isClose(joint0(0, NaN), 0.0));
    EXPECT_TRUE(a == joint0(0, 1.0));
    EXPECT_TRUE(joint0(0, NaN) != joint0(0, NaN));
    // The turns decide before the angle does: one turn and 0.0 is greater than no turn and 6.0.
    EXPECT_TRUE(joint0(1, 0.0).isGreaterAt(joint0(0, 6.0), 0));
    EXPECT_FALSE(joint0(0, 6.0).isGreaterAt(joint0(1, 0.0), 0));
    EXPECT_TRUE(joint0(0, 1.0).isLessAt(joint0(0, 2.0), 0));
    EXPECT_THROW(a.isGreaterAt(b, 6), std::out_of_range);
    EXPECT_THROW(a.isLessAt(b, 6), std::out_of_range);
    // The chosen joint keeps its turns and angle together; taking the smaller of each part would
    // give 0 turns and 0.5.
    const Q mn = math::min(joint0(1, 0.5), joint0(0, 6.0));
    expectJoint0(mn, 0, 6.0);
    const Q mx = math::max(joint0(1, 0.5), joint0(0, 6.0));
    expectJoint0(mx, 1, 0.5);
}

TEST(Q, IndexErrorsAndSetters) {
    Q q;
    try {
        q.getTotalAngle(6);
        FAIL();
    } catch (const std::out_of_range& e) {
        // This is the wording of std::array::at in libstdc++, so the check is tied to that
        // library.
        EXPECT_STREQ(e.what(), "array::at: __n (which is 6) >= _Nm (which is 6)");
    }
    EXPECT_THROW(q.setJoint(6, 0.0, 0), std::out_of_range);
    EXPECT_THROW(q.setTotalAngle(7, 1.0), std::out_of_range);
    // The rejected setters must have left the position untouched.
    EXPECT_EQ(q, Q());
    q.setTotalAngle(2, NaN);
    EXPECT_EQ(q.revolutions[2], INT_MIN);
    EXPECT_EQ(q.angles[2], 0.0);
    q.setTotalAngle(1, -0.5);
    EXPECT_EQ(q.revolutions[1], -1);
    // The total is turns times 2 pi plus the angle. Since the comparison is exact, the expected
    // value is written as that sum and not as -0.5, from which it may differ by rounding.
    EXPECT_EQ(q.getTotalAngle(1), (2.0 * -1) * PI + (TWO_PI - 0.5));
}

TEST(Q, ReductionsAndSign) {
    Q q(Vector6d(0, -3, 3, 0.5, 0, 1));
    // -3 and 3 match in size and the earlier joint is expected. With all joints at zero the answer
    // is index 0.
    EXPECT_EQ(q.maxAbsIndex(), 1);
    EXPECT_EQ(Q().maxAbsIndex(), 0);
    EXPECT_EQ(joint0(0, NaN).maxAbsIndex(), 0);
    EXPECT_NEAR(Q(Vector6d(3, 4, 0, 0, 0, 0)).norm(), 5.0, 1e-14);
    // The sign has two values: zero counts as -1.
    EXPECT_EQ(q.sign(), Vector6d(-1, -1, 1, 1, -1, 1));
}

TEST(Q, UnwrapNear) {
    // Each input is shifted by whole turns to lie nearest the reference 0.1. 6.2 is 6.1 away, but
    // 6.2 - 2 pi = -0.083 is only 0.183 away, giving -1 turn and 6.2. 3.2 is within pi and stays.
    const Q ref = joint0(0, 0.1);
    struct Case {
        double input;
        std::int32_t revs;
        double angle;
    } cases[] = {{6.2, -1, 6.2}, {3.2, 0, 3.2}, {6.2 + 4 * TWO_PI, -1, 6.2 + 4 * TWO_PI - 4 * TWO_PI}, {-0.1, -1, TWO_PI - 0.1}};
    for (const auto& c : cases) {
        const Q r = ref.unwrapNear(Vector6d(c.input));
        EXPECT_EQ(r.revolutions[0], c.revs) << c.input;
        EXPECT_NEAR(r.angles[0], c.angle, 1e-14) << c.input;
    }
    EXPECT_NEAR(ref.unwrapNear(Vector6d(6.2)).getTotalAngle(0), -0.08318530717958605, 1e-15);
    // Saturated ends.
    expectJoint0(joint0(INT_MIN, 0.1).unwrapNear(Vector6d(6.2)), INT_MIN, 0.0);
    // The nearest equivalent of 0.1 lies one turn above INT_MAX, so the result is pinned at the
    // upper limit.
    expectJoint0(joint0(INT_MAX, 6.2).unwrapNear(Vector6d(0.1)), INT_MAX, TWO_PI);
    // Inputs beyond the 32-bit range of whole turns stay defined.
    const Q h = ref.unwrapNear(Vector6d(1e11));
    // 1e11 rad is about 1.6e10 turns, far more than a 32-bit integer holds; the angle must still
    // land in [0, 2 pi).
    EXPECT_GE(h.angles[0], 0.0);
    EXPECT_LT(h.angles[0], TWO_PI);
    EXPECT_TRUE(std::isfinite(ref.unwrapNear(Vector6d(1e300)).angles[0]));
}

TEST(Q, TextForms) {
    Q q;
    q.setJoint(0, PI / 2, 0);
    q.setJoint(1, PI, -1);
    std::ostringstream os;
    os << q;
    // Each joint prints its turns, then its angle, with the stream's default six significant
    // digits. The vector's toString below uses five fixed decimals instead.
    EXPECT_EQ(os.str(), "[0 1.5708, -1 3.14159, 0 0, 0 0, 0 0, 0 0]");
    EXPECT_EQ(math::toString(Vector6d()), "[0.00000, 0.00000, 0.00000, 0.00000, 0.00000, 0.00000]");
    EXPECT_EQ(math::toString(Vector6d(PI / 2, 0, 0, 0, 0, 0)), "[1.57080, 0.00000, 0.00000, 0.00000, 0.00000, 0.00000]");
}
