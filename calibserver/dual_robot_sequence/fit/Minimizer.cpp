#include "calibserver/dual_robot_sequence/fit/Minimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "math/MatrixMN.h"

namespace calibGeneral {
namespace {

constexpr double kCurvature = 0.9;       // c2
constexpr double kSlopeStep = 1e-6;      // forward difference of the slope
constexpr double kReduction = 0.5;       // each bracketing trial halves the step
constexpr int kBracketTrials = 19;
constexpr int kZoomTrials = 100;
constexpr double kBracketWidth = 1e-6;
constexpr double kCurvatureGuard = 1e-12;  // on |y^T s|
// The guard never exceeds this part of the cost at the step's start.
constexpr double kRelativeCurvatureGuard = 1e-4;

// phi(a) = objective(x + a p) on one working vector.
class lineFunction {
 public:
  lineFunction(const math::VectorNd& x, const math::VectorNd& p, objectiveFunction cost, void* context)
      : x_(x), p_(p), cost_(cost), context_(context), w_(x.size(), 0.0) {}

  double operator()(double a) {
    for (std::size_t i = 0; i < x_.size(); ++i) w_[i] = x_[i] + a * p_[i];
    return cost_(w_, context_);
  }
  double slope(double a, double phiA) { return ((*this)(a + kSlopeStep) - phiA) / kSlopeStep; }

 private:
  const math::VectorNd& x_;
  const math::VectorNd& p_;
  objectiveFunction cost_;
  void* context_;
  math::VectorNd w_;
};

struct lineSearch {
  lineFunction& phi;
  double f0;
  double d0;
  double c1;

  bool sufficientDecrease(double a, double phiA) const { return !(phiA > f0 + c1 * a * d0); }
  bool curvatureMet(double slope) const { return std::fabs(slope) <= -kCurvature * d0; }

  // Quadratic interpolation inside the bracket [lo, hi] (in either order).
  double zoom(double lo, double phiLo, double dLo, double hi, double phiHi) {
    double latest = lo;
    for (int trial = 0; trial < kZoomTrials; ++trial) {
      if (std::fabs(hi - lo) <= kBracketWidth) return latest;
      const double width = hi - lo;
      const double c = ((phiHi - phiLo) - hi * dLo + dLo * lo) / (width * width);
      const double a = -(dLo - lo * 2.0 * c) / (2.0 * c);
      latest = a;
      const double phiA = phi(a);
      if (!sufficientDecrease(a, phiA) || phiA >= phiLo) {
        hi = a;
        phiHi = phiA;
        continue;
      }
      const double dA = phi.slope(a, phiA);
      if (curvatureMet(dA)) return a;
      if ((hi - lo) * dA >= 0.0) {
        hi = lo;
        phiHi = phiLo;
      }
      lo = a;
      phiLo = phiA;
      dLo = dA;
    }
    return latest;
  }

  double run(double initialStep) {
    double aPrev = 0.0, phiPrev = f0, slopePrev = d0;
    double a = initialStep;
    for (int trial = 1; trial <= kBracketTrials; ++trial) {
      const double phiA = phi(a);
      if (!sufficientDecrease(a, phiA) || (trial >= 2 && phiA >= phiPrev)) return zoom(aPrev, phiPrev, slopePrev, a, phiA);
      const double slope = phi.slope(a, phiA);
      if (curvatureMet(slope)) return a;
      if (slope >= 0.0) return zoom(a, phiA, slope, aPrev, phiPrev);
      aPrev = a;
      phiPrev = phiA;
      slopePrev = slope;
      a = kReduction * a;
    }
    return 0.0;
  }
};

// The step along p, which it may shorten first (the caller then steps along
// the shortened p).
//
// The objectives are sums of squares, never negative. Along the line, a
// quadratic with the value f0 and the slope g.p that stays non-negative has
// its minimum within the reach 2 f0 / |g.p|. The search only ever shrinks its
// first trial step, by at most 2^18 over its trials; where even the smallest
// trial would lie beyond the reach (an unscaled inverse-Hessian estimate on a
// steeply weighted cost: the first trial many radians long, into another
// valley of a periodic cost, with the slope probe 1e-6 of the step apart), p
// is shortened so that the first trial lands at the reach, and the probe
// shrinks with it. Steps within the search's range are left as they are.
//
// A probed slope d0 that is not negative would let the decrease test accept
// a rise. Where the gradient still gives a descent (g.p < 0: the probe lost
// in round-off, or spoilt by the curvature over its step), its slope serves
// as d0; otherwise no step is taken (0), which ends the run at the last
// accepted point.
struct searchResult {
  double step = 0.0;
  double f0 = 0.0;  // the cost at the line's start
};

searchResult searchStep(const math::VectorNd& x, math::VectorNd& p, const math::VectorNd& g, objectiveFunction cost,
                        void* context, double c1, double initialStep, const bfgsForm& form) {
  lineFunction phi(x, p, cost, context);
  const double f0 = phi(0.0);
  const double gp = g.dot(p);
  if (form.reachClamp && f0 > 0.0 && gp < 0.0) {
    const double reach = 2.0 * f0 / -gp;
    const double smallestTrial = std::ldexp(initialStep, -(kBracketTrials - 1));
    if (smallestTrial > reach) p *= reach / initialStep;
  }
  double d0 = (phi(kSlopeStep) - f0) / kSlopeStep;
  if (!(d0 < 0.0) && form.slopeFallback) {
    const double descent = g.dot(p);
    if (!(descent < 0.0)) return {0.0, f0};
    d0 = descent;
  }
  lineSearch search{phi, f0, d0, c1};
  return {search.run(initialStep), f0};
}

}  // namespace

minimizeResult bfgsMinimize(const math::VectorNd& x0, double gradientTolerance, double initialHessianScale,
                            double sufficientDecrease, objectiveFunction cost, gradientFunction gradient,
                            void* context, unsigned maxIterations, double initialStep) {
  return bfgsMinimize(x0, gradientTolerance, initialHessianScale, sufficientDecrease, cost, gradient, context,
                      maxIterations, initialStep, bfgsForm{});
}

minimizeResult bfgsMinimize(const math::VectorNd& x0, double gradientTolerance, double initialHessianScale,
                            double sufficientDecrease, objectiveFunction cost, gradientFunction gradient,
                            void* context, unsigned maxIterations, double initialStep, const bfgsForm& form) {
  minimizeResult result;
  const std::size_t n = x0.size();
  if (n == 0) {
    // No free parameter: nothing to minimise (the matrices below cannot be
    // empty).
    result.status = 2;
    result.iterations = 0;
    result.x = x0;
    result.cost = cost(result.x, context);
    return result;
  }
  const auto size = static_cast<std::uint32_t>(n);

  math::MatrixMN h(size, size);
  for (std::uint32_t i = 0; i < size; ++i) h(i, i) = initialHessianScale;
  math::MatrixMN a(size, size), b(size, size), ah(size, size);

  math::VectorNd x(x0);
  math::VectorNd g(n, 0.0);
  gradient(x, context, g);
  unsigned k = 0;
  int status = 2;
  math::VectorNd gNew(n, 0.0);
  for (;;) {
    if (g.norm() <= gradientTolerance || k >= maxIterations) {
      status = 2;
      break;
    }
    math::VectorNd p = h * g;
    p.negate();
    const searchResult line = searchStep(x, p, g, cost, context, sufficientDecrease, initialStep, form);
    const double step = line.step;

    math::VectorNd xNew = x + p * step;
    const math::VectorNd s = xNew - x;
    gradient(xNew, context, gNew);
    const math::VectorNd y = gNew - g;
    const double sy = y.dot(s);
    // |y^T s| is about twice the decrease the step can give: an absolute
    // bound of 1e-12 ends every run on a cost whose own scale is that small
    // (a weighted closure cost of noise-free measurements falls from 1e-5 to
    // 1e-10 and would stop there, far from its minimum near 0). The bound
    // follows the cost below 1e-8 (1e-4 of it); a step of zero length, or a
    // NaN, ends the run too.
    const double guard = form.relativeCurvatureGuard
                             ? std::min(kCurvatureGuard, kRelativeCurvatureGuard * std::fabs(line.f0))
                             : kCurvatureGuard;
    if (!(std::fabs(sy) >= guard) || sy == 0.0) {
      status = 1;
      break;
    }

    const double rho = 1.0 / sy;
    for (std::uint32_t i = 0; i < size; ++i) {
      for (std::uint32_t j = 0; j < size; ++j) {
        const double identity = i == j ? 1.0 : 0.0;
        a(i, j) = identity - rho * s[i] * y[j];
        b(i, j) = identity - rho * y[i] * s[j];
      }
    }
    math::multiply(a, h, ah);
    math::multiply(ah, b, h);
    for (std::uint32_t i = 0; i < size; ++i)
      for (std::uint32_t j = 0; j < size; ++j) h(i, j) += rho * s[i] * s[j];

    ++k;
    x = xNew;
    g = gNew;
  }

  result.status = status;
  result.iterations = static_cast<int>(k);
  result.x = x;
  result.cost = cost(result.x, context);
  return result;
}

}  // namespace calibGeneral
