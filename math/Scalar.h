#pragma once
// Scalar functions and the two one-dimensional searches.

#include <vector>

namespace math {

// A real function of one real variable, searched by bisectionSearch and
// goldenSectionSearch. The caller keeps the object alive during the search.
class iSearchableFunction {
public:
    virtual ~iSearchableFunction() = default;
    virtual double evaluate(double x) = 0;
};

// Brings value into [lower, lower + period) by whole periods. A value lying
// exactly n >= 1 periods below lower yields lower + period.
double wrapToInterval(double value, double lower, double period);

// Brings value into [lower, lower + period) by whole periods, always: exact
// multiples below lower give lower, and a value whose shifted result would
// round up to lower + period (a tiny negative offset) gives lower too. The
// remainder is taken exactly (fmod), so large values keep their fraction. NaN
// and infinities give NaN.
double wrapToHalfOpenInterval(double value, double lower, double period);

// Distance of two angles on the circle, in [0, pi]; NaN stays NaN.
double angularDistance(double a, double b);

// +1, -1 or 0 (for +-0 and NaN).
int sign(double x);

// Roots of a*x^2 + b*x + c = 0, smaller first. Returns the discriminant for a
// true quadratic (negative: both roots NaN); for |a| <= 3*2^-52 the equation
// is linear and the result is 0 (roots -c/b, or both 0 when all coefficients
// vanish) or -1 (no solution, roots NaN).
double solveQuadratic(double a, double b, double c, double& x1, double& x2);

// Appends every theta in (-pi, pi] with a*cos(theta) + b*sin(theta) = c.
// Returns 1 when every angle is a solution (nothing appended), else 0.
int solveTrigEquation(double a, double b, double c, std::vector<double>& solutions);

// Searches a zero of f between low and high with at most ten evaluations.
double bisectionSearch(double low, double high, bool rising, iSearchableFunction* function,
                       double tolerance);

// Narrows the bracket a < b < c (fb = f(b)) around a minimum of f; returns the
// first point with a negative value, or the bracket centre once the bracket is
// narrower than the tolerance. The number of evaluations is bounded, so a
// non-positive tolerance or a NaN bracket also ends.
double goldenSectionSearch(double a, double b, double c, double fb, iSearchableFunction* function,
                           double tolerance);

// Largest number of evaluations goldenSectionSearch makes before it returns
// the centre of its current bracket.
inline constexpr int GOLDEN_SECTION_MAX_EVALUATIONS = 1000;

}  // namespace math
