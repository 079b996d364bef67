#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/Constants.h"
#include "math/Scalar.h"
#include "math/tests/MathTestSupport.h"

using namespace mathtest;

namespace {
class Linear : public math::iSearchableFunction {
public:
    explicit Linear(double root) : root_(root) {}
    double evaluate(double x) override {
        ++calls;
        return x - root_;
    }
    int calls = 0;

private:
    double root_;
};

class Bowl : public math::iSearchableFunction {
public:
    explicit Bowl(double floor) : floor_(floor) {}
    double evaluate(double x) override {
        ++calls;
        return (x - 0.3) * (x - 0.3) + floor_;
    }
    int calls = 0;

private:
    double floor_;
};
}  // namespace

TEST(Scalar, WrapToIntervalTable) {
    EXPECT_NEAR(math::wrapToInterval(7, -PI, 2 * PI), 7 - 2 * PI, 1e-15);
    EXPECT_NEAR(math::wrapToInterval(-1, 0, 2 * PI), 2 * PI - 1, 1e-15);
    // One period below the lower bound gives the upper bound itself, so this interval is closed at
    // the top. From above, 3 * PI comes down to -PI instead.
    EXPECT_EQ(math::wrapToInterval(-2 * PI, 0, 2 * PI), 2 * PI);
    EXPECT_NEAR(math::wrapToInterval(3 * PI, -PI, 2 * PI), -PI, 1e-15);
    // Quotients beyond the 32-bit range stay defined.
    const double w = math::wrapToInterval(1e15, 0, 2 * PI);
    EXPECT_GE(w, 0.0);
    EXPECT_LT(w, 2 * PI);
}

// Unlike wrapToInterval, the result never reaches lower + period.
TEST(Scalar, WrapToHalfOpenIntervalTable) {
    // The largest double under 65536 must come back unchanged, so rounding near the open end may
    // not swallow representable values. Doubles just below 65536 are about 7.3e-12 apart: -1e-12
    // would round up to 65536 and has to become 0, while -1e-10 keeps its own value.
    const double below = std::nextafter(65536.0, 0.0);
    const struct {
        double value, lower, period, wrapped;
    } cases[] = {
        {-65536, 0, 65536, 0},          // exactly one period below
        {-3 * 65536.0, 0, 65536, 0},    // several
        {65536, 0, 65536, 0},           // the open end
        {2 * 65536.0, 0, 65536, 0},
        {-1e-300, 0, 65536, 0},         // would round up to the open end
        {-1e-12, 0, 65536, 0},
        {-4.9e-324, 0, 65536, 0},
        {-0.0, 0, 65536, 0},
        {-1e-10, 0, 65536, 65536 - 1e-10},
        {-0.5, 0, 65536, 65535.5},
        {below, 0, 65536, below},
        {-65536.5, 0, 65536, 65535.5},
        {1e15 + 0.5, 0, 65536, std::fmod(1e15, 65536.0) + 0.5},
        {-6442450944.0, -2147483648.0, 4294967296.0, -2147483648.0},
        {2147483648.0, -2147483648.0, 4294967296.0, -2147483648.0},
        {-2 * PI, 0, 2 * PI, 0},
        {3 * PI, -PI, 2 * PI, -PI},
    };
    for (const auto& c : cases) {
        const double w = math::wrapToHalfOpenInterval(c.value, c.lower, c.period);
        EXPECT_EQ(w, c.wrapped) << c.value;
        EXPECT_GE(w, c.lower) << c.value;
        EXPECT_LT(w, c.lower + c.period) << c.value;
    }
    // Neither NaN nor infinity has a remainder, so both give NaN rather than a value inside the
    // interval.
    EXPECT_TRUE(std::isnan(math::wrapToHalfOpenInterval(NaN, 0, 1)));
    EXPECT_TRUE(std::isnan(math::wrapToHalfOpenInterval(INFINITY, 0, 1)));
}

TEST(Scalar, AngularDistanceAndSign) {
    // The distance takes the short way round: 0.1 and 2 * PI - 0.1 lie 0.2 apart across zero.
    EXPECT_NEAR(math::angularDistance(0.1, 2 * PI - 0.1), 0.2, 1e-15);
    EXPECT_EQ(math::angularDistance(0, PI), PI);
    EXPECT_TRUE(std::isnan(math::angularDistance(NaN, 0)));
    EXPECT_EQ(math::sign(-0.0), 0);
    EXPECT_EQ(math::sign(NaN), 0);
    EXPECT_EQ(math::sign(-2), -1);
    EXPECT_EQ(math::sign(1e-300), 1);
}

TEST(Scalar, SolveQuadraticTable) {
    // The return value is the discriminant when a real quadratic is solved: for 1, -3, 2 it is 9 -
    // 8 = 1. With a = 1e-16 the equation counts as linear, giving 0 and the root 1 twice. The last
    // row shows that x1 is the smaller root even when a is negative.
    struct Case {
        double a, b, c, result, x1, x2;
    } cases[] = {
        {1, -3, 2, 1, 1, 2}, {1, 2, 5, -16, NaN, NaN}, {0, 2, -4, 0, 2, 2},
        {0, 0, 1, -1, NaN, NaN}, {1e-16, 1, -1, 0, 1, 1}, {0, 0, 0, 0, 0, 0}, {-1, 0, 4, 16, -2, 2},
    };
    for (const auto& c : cases) {
        // The 99s show that both outputs are written even when there is no real root.
        double x1 = 99, x2 = 99;
        EXPECT_EQ(math::solveQuadratic(c.a, c.b, c.c, x1, x2), c.result) << c.a << " " << c.b << " " << c.c;
        if (std::isnan(c.x1)) {
            EXPECT_TRUE(std::isnan(x1) && std::isnan(x2));
        } else {
            EXPECT_EQ(x1, c.x1);
            EXPECT_EQ(x2, c.x2);
        }
    }
}

TEST(Scalar, SolveTrigEquationTable) {
    // The equation is a cos x + b sin x = c. With all three zero every angle solves it: the call
    // returns 1 and leaves the vector alone, so the 42 survives.
    std::vector<double> s{42};
    EXPECT_EQ(math::solveTrigEquation(0, 0, 0, s), 1);
    EXPECT_EQ(s, std::vector<double>{42});
    s.clear();
    EXPECT_EQ(math::solveTrigEquation(1, 0, 0, s), 0);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0], PI / 2, 1e-15);
    EXPECT_NEAR(s[1], -PI / 2, 1e-15);
    s.clear();
    math::solveTrigEquation(1, 0, 1, s);
    EXPECT_EQ(s, std::vector<double>{0.0});
    s.clear();
    math::solveTrigEquation(-1, 0, 1, s);
    EXPECT_EQ(s, std::vector<double>{PI});
    s.clear();
    math::solveTrigEquation(1, 0, 2, s);
    EXPECT_TRUE(s.empty());
    s.clear();
    math::solveTrigEquation(-1, 1, 1, s);  // e = 0: pi and 2 atan(1) = pi/2
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], PI);
    EXPECT_NEAR(s[1], PI / 2, 1e-15);
}

TEST(Scalar, BisectionSearch) {
    Linear f(0.3);
    // The tolerance is out of reach, so the search stops after ten evaluations. Ten halvings leave
    // a bracket of 1/1024, whose middle is at most 1/2048 from the root.
    const double r = math::bisectionSearch(0, 1, true, &f, 1e-12);
    EXPECT_EQ(f.calls, 10);
    EXPECT_NEAR(r, 0.3, 1.0 / 2048);
    Linear g(0.3);
    // The tolerance applies to the function value: 0.5 gives 0.2, then 0.25 gives -0.05, which is
    // within 0.1.
    EXPECT_EQ(math::bisectionSearch(0, 1, true, &g, 0.1), 0.25);
    EXPECT_EQ(g.calls, 2);
    // The bracket may be given in either order.
    Linear h(0.7);
    EXPECT_NEAR(math::bisectionSearch(1, 0, false, &h, 1e-12), 0.7, 1.0 / 1024);
}

TEST(Scalar, GoldenSectionSearch) {
    Bowl f(0.0);
    // The caller supplies the value at the middle point, here (0.5 - 0.3)^2 = 0.04.
    const double x = math::goldenSectionSearch(0, 0.5, 1, f.evaluate(0.5), &f, 1e-6);
    EXPECT_NEAR(x, 0.3, 1e-3);
    // A negative value ends the search at once.
    Bowl neg(-1.0);
    const double y = math::goldenSectionSearch(0, 0.5, 1, 0.0, &neg, 1e-6);
    EXPECT_EQ(neg.calls, 1);
    // The first probe lies left of the middle by 0.38197 of that half, at about 0.309, and is
    // returned as it stands.
    EXPECT_EQ(y, 0.5 - 0.38197 * 0.5);
    // A non-positive tolerance or a NaN bracket still ends.
    Bowl z(0.0);
    const double w = math::goldenSectionSearch(0, 0.5, 1, 0.04, &z, 0.0);
    EXPECT_LE(z.calls, math::GOLDEN_SECTION_MAX_EVALUATIONS);
    EXPECT_NEAR(w, 0.3, 1e-3);
    Bowl n(0.0);
    EXPECT_TRUE(std::isnan(math::goldenSectionSearch(NaN, 0.5, 1, 0.04, &n, 1e-3)));
    EXPECT_LE(n.calls, math::GOLDEN_SECTION_MAX_EVALUATIONS);
}
