#pragma once
// The one minimiser of every kinematic fit: a quasi-Newton method of the
// BFGS family on a dense inverse-Hessian estimate, with a line search for the
// strong Wolfe conditions whose slopes are forward differences of the
// objective (step 1e-6). The line search only halves its trial step (at most
// 19 trials, the first step and 18 halvings; none acceptable gives step 0)
// and then interpolates quadratically (at most 100 trials, unclamped, until
// the bracket is 1e-6 wide); c2 = 0.9. A step whose |y^T s| is below 1e-12,
// or below 1e-4 of the cost where that is smaller (so that a cost whose own
// scale is tiny, a noise-free fit near its minimum of 0, is not cut off at
// 1e-12 far from that minimum), ends the run at the previous point.
//
// One guard keeps the search sound where the probed slope goes wrong: a
// direction whose probed slope is not negative is searched with the
// gradient's slope g.p where that is negative, and not at all (step 0:
// status 1 at the last accepted point) where it is not, so the decrease test
// never accepts a rise. The program-correction fit of well spread key pairs
// needs it (without it the corrected poses miss the sink pose by several
// micrometres).
//
// A second guard is there but off in every fit: the objective taken as a
// sum of squares (never negative), where even the smallest of the 19 trial
// steps would reach beyond 2 f / |g.p| (past the minimum of any non-negative
// quadratic with that value and slope), the direction p is shortened so that
// the first trial lands there. No fit on measured data has needed it; it
// keeps a steep periodic cost from an unscaled start in its first valley.
//
// The objective and its gradient are a pair of functions with a context
// pointer handed through unchanged (for the fits: the measurement set).

#include "math/VectorNd.h"

namespace calibGeneral {

using objectiveFunction = double (*)(const math::VectorNd& x, void* context);
// Fills g with x's size of values; g is never x itself.
using gradientFunction = void (*)(const math::VectorNd& x, void* context, math::VectorNd& g);

struct minimizeResult {
  // 2: the gradient norm reached the tolerance, or the iteration limit was
  // reached; 1: stopped on a degenerate update (|y^T s| below the guard
  // above), x is the previous point.
  int status = 0;
  int iterations = 0;  // completed quasi-Newton updates
  double cost = 0.0;   // the objective at x
  math::VectorNd x;
};

// The guards above, each of which can be switched: the default is the form
// every fit runs (the relative curvature bound and the slope fallback, no
// reach clamp); all three off is the plain method (an absolute curvature
// bound of 1e-12, the first trial step as it comes, a probed slope taken as
// it is).
struct bfgsForm {
  bool relativeCurvatureGuard = true;
  bool reachClamp = false;
  bool slopeFallback = true;
};

// x0's size n is the number of free parameters; n = 0 returns status 2,
// 0 iterations and the objective at the empty x0 at once.
//
// The final cost is evaluated at the result's own x, so a fit objective
// leaves the model parameters bound to the returned vector's elements (a
// move of the result keeps them there; a copy does not). The caller binds
// the parameters to its own copy and unlinks them before that goes away.
minimizeResult bfgsMinimize(const math::VectorNd& x0, double gradientTolerance, double initialHessianScale,
                            double sufficientDecrease, objectiveFunction cost, gradientFunction gradient,
                            void* context, unsigned maxIterations, double initialStep);
minimizeResult bfgsMinimize(const math::VectorNd& x0, double gradientTolerance, double initialHessianScale,
                            double sufficientDecrease, objectiveFunction cost, gradientFunction gradient,
                            void* context, unsigned maxIterations, double initialStep, const bfgsForm& form);

}  // namespace calibGeneral
