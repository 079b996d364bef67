/*
 * Wraps values into periodic intervals, solves quadratic and trigonometric equations in closed
 * form, and searches a function for a zero or a minimum. The functions share no state: results
 * come back by return value, through reference outputs, or appended to the caller's vector.
 * SOLVER_EPS decides in both solvers when a coefficient counts as zero. Both searches call the
 * function object once per step and return a position, not a function value.
 */
#include "math/Scalar.h"

#include <cmath>
#include <limits>
#include <utility>

#include "math/Constants.h"

namespace math {

double wrapToInterval(double value, double lower, double period) {
    const double d = value - lower;
    // Whole periods, truncated toward zero in double: no integer conversion,
    // so quotients beyond the 32-bit range stay defined.
    double k = std::trunc(d / period);
    // Truncation rounds a negative quotient up toward zero, so one more period is needed: with
    // lower 0 and period 10, value -3 gives k = 0, then -1, and the result is 7.
    if (value < lower) k = k - 1.0;
    return (d - period * k) + lower;
}

double wrapToHalfOpenInterval(double value, double lower, double period) {
    double r = std::fmod(value - lower, period);  // exact, in (-period, period)
    if (r < 0.0) r += period;                      // may round up to period
    double wrapped = r + lower;
    // The second test is needed because adding lower can round up to the excluded bound even when
    // r itself is below period.
    if (r >= period || wrapped >= lower + period) wrapped = lower;
    return wrapped;
}

double angularDistance(double a, double b) {
    double r = std::fmod(std::fabs(a - b), TWO_PI);
    if (r > PI) r = TWO_PI - r;
    return r;
}

int sign(double x) {
    if (x > 0.0) return 1;
    if (x < 0.0) return -1;
    return 0;
}

double solveQuadratic(double a, double b, double c, double& x1, double& x2) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::fabs(a) <= SOLVER_EPS) {
        if (std::fabs(b) > SOLVER_EPS) {
            x1 = x2 = -c / b;
            return 0.0;
        }
        if (std::fabs(c) > SOLVER_EPS) {
            x1 = x2 = nan;
            return -1.0;
        }
        x1 = x2 = 0.0;
        return 0.0;
    }
    const double d = b * b - 4.0 * a * c;
    if (d < 0.0) {
        x1 = x2 = nan;
        return d;
    }
    const double root = std::sqrt(d);
    x1 = (root - b) / (a + a);
    x2 = (-b - root) / (a + a);
    // For positive a the root with +sqrt is the larger one: x^2 - 4 gives 2 and -2 here and leaves
    // as -2 and 2.
    if (x1 > x2) std::swap(x1, x2);
    return d;
}

int solveTrigEquation(double a, double b, double c, std::vector<double>& solutions) {
    if (std::fabs(a) <= SOLVER_EPS && std::fabs(b) <= SOLVER_EPS && std::fabs(c) <= SOLVER_EPS) return 1;
    // With t = tan(theta / 2) the equation becomes (a + c) t^2 - 2 b t + (c - a) = 0, and e is its
    // leading coefficient.
    const double e = a + c;
    if (std::fabs(e) <= SOLVER_EPS) {
        // At c = -a, theta = pi is a solution that no finite t represents, so it is added
        // directly. The remaining linear equation gives t = -a / b: for a = b = 1, c = -1 the
        // second angle is -pi/2.
        solutions.push_back(PI);
        if (std::fabs(b) <= SOLVER_EPS) return 0;
        solutions.push_back(2.0 * std::atan(-a / b));
        return 0;
    }
    const double d = a * a + b * b - c * c;
    if (std::fabs(d) <= SOLVER_EPS) {
        solutions.push_back(2.0 * std::atan(b / e));
    } else if (d >= SOLVER_EPS) {
        const double root = std::sqrt(d);
        solutions.push_back(2.0 * std::atan((b + root) / e));
        solutions.push_back(2.0 * std::atan((b - root) / e));
    }
    // Also reached with nothing appended when d is clearly negative, so 0 does not imply that a
    // solution exists.
    return 0;
}

double bisectionSearch(double low, double high, bool rising, iSearchableFunction* function,
                       double tolerance) {
    double mid = (low + high) * 0.5;
    int n = 10;
    for (;;) {
        const double v = function->evaluate(mid);
        if (std::fabs(v) < tolerance) return mid;
        double next;
        // The sign at mid tells which half holds the zero, provided that rising matches the
        // direction of the sign change between low and high.
        if ((v > 0.0) == rising) {
            high = mid;
            next = (low + mid) * 0.5;
        } else {
            low = mid;
            next = (high + mid) * 0.5;
        }
        n = n - 1;
        // The tenth evaluation still halves the interval, and the centre of what is left is
        // returned without being evaluated. A width of 1024 has shrunk to 1 by then.
        if (n == 0) return next;
        mid = next;
    }
}

double goldenSectionSearch(double a, double b, double c, double fb, iSearchableFunction* function,
                           double tolerance) {
    constexpr double RATIO = 0.38197;
    double left = b - a;
    double right = c - b;
    for (int evaluations = 0;; ++evaluations) {
        // The probe goes into the wider side of b: for a = 0, b = 4, c = 10 it lands at 4 +
        // 0.38197 * 6 = 6.29182.
        const bool toRight = right > left;
        const double x = toRight ? b + RATIO * right : b - RATIO * left;
        if (tolerance > std::fabs(c - a)) return (c + a) * 0.5;
        // A non-positive tolerance or a NaN bracket never meets the width
        // test; the evaluation bound ends such a search at the bracket centre.
        if (evaluations >= GOLDEN_SECTION_MAX_EVALUATIONS) return (c + a) * 0.5;
        const double h = function->evaluate(x);
        if (h < 0.0) return x;
        // A lower probe becomes the new b and the old b becomes a bound; otherwise, ties included,
        // the probe becomes the bound on its side. Either way b keeps the lowest value seen, held
        // in fb.
        if (h < fb) {
            if (toRight) {
                a = b;
                b = x;
            } else {
                c = b;
                b = x;
            }
            fb = h;
        } else {
            if (toRight) {
                c = x;
            } else {
                a = x;
            }
        }
        left = b - a;
        right = c - b;
    }
}

}  // namespace math
