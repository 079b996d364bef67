#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>
#include <vector>

#include "calibserver/dual_robot_sequence/fit/Minimizer.h"

namespace {

using calibGeneral::bfgsForm;
using calibGeneral::bfgsMinimize;
using calibGeneral::minimizeResult;

// An objective given by plain functions, with call counts and the points
// at which the objective was evaluated.
struct Problem {
  double (*f)(const math::VectorNd&) = nullptr;
  void (*g)(const math::VectorNd&, math::VectorNd&) = nullptr;
  int costCalls = 0;
  int gradientCalls = 0;
  std::vector<math::VectorNd> points;
  // After this many gradient calls the gradient repeats its last value.
  int frozenAfter = -1;
  math::VectorNd lastGradient;

  static double cost(const math::VectorNd& x, void* context) {
    auto* p = static_cast<Problem*>(context);
    ++p->costCalls;
    p->points.push_back(x);
    return p->f(x);
  }
  static void gradient(const math::VectorNd& x, void* context, math::VectorNd& g) {
    auto* p = static_cast<Problem*>(context);
    ++p->gradientCalls;
    if (p->frozenAfter >= 0 && p->gradientCalls > p->frozenAfter) {
      g = p->lastGradient;
      return;
    }
    p->g(x, g);
    p->lastGradient = g;
  }
  minimizeResult run(const math::VectorNd& x0, double tolerance = 1e-12, unsigned maxIterations = 1000,
                     double scale = 1.0, double step = 1.0, double c1 = 1e-4, const bfgsForm& form = bfgsForm{}) {
    return bfgsMinimize(x0, tolerance, scale, c1, cost, gradient, this, maxIterations, step, form);
  }
};

// 0.5 x^T A x - b^T x with A positive definite and not diagonal.
double quadratic(const math::VectorNd& x) {
  const double a00 = 4, a01 = 1, a02 = 0.5, a11 = 3, a12 = -0.7, a22 = 2;
  const double ax0 = a00 * x[0] + a01 * x[1] + a02 * x[2];
  const double ax1 = a01 * x[0] + a11 * x[1] + a12 * x[2];
  const double ax2 = a02 * x[0] + a12 * x[1] + a22 * x[2];
  return 0.5 * (x[0] * ax0 + x[1] * ax1 + x[2] * ax2) - (1.0 * x[0] - 2.0 * x[1] + 0.5 * x[2]);
}
void quadraticGradient(const math::VectorNd& x, math::VectorNd& g) {
  g = math::VectorNd{4 * x[0] + 1 * x[1] + 0.5 * x[2] - 1.0, 1 * x[0] + 3 * x[1] - 0.7 * x[2] + 2.0,
                     0.5 * x[0] - 0.7 * x[1] + 2 * x[2] - 0.5};
}

double rosenbrock(const math::VectorNd& x) {
  const double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
  return a * a + 100.0 * b * b;
}
void rosenbrockGradient(const math::VectorNd& x, math::VectorNd& g) {
  const double b = x[1] - x[0] * x[0];
  g = math::VectorNd{-2.0 * (1.0 - x[0]) - 400.0 * x[0] * b, 200.0 * b};
}

// Along a = x - 1: the line -a up to 2^-19, then on every [2^-k, 2^-k+1)
// a segment of slope -2 that starts at -(k + 1). The trial steps 2^-k of a
// line search from 1 with direction 1 pass the decrease test, each lower
// than the one before, each with a slope of -2, which the curvature test
// (|slope| <= 0.9 |d0|, d0 = -1) never accepts.
double sawtooth(const math::VectorNd& x) {
  const double a = x[0] - 1.0;
  if (a < std::ldexp(1.0, -19)) return -a;
  const int k = -std::ilogb(a);
  return -(k + 1) - 2.0 * (a - std::ldexp(1.0, -k));
}
void unitDescent(const math::VectorNd&, math::VectorNd& g) { g = math::VectorNd{-1.0}; }

double square(const math::VectorNd& x) { return x[0] * x[0]; }
void squareGradient(const math::VectorNd& x, math::VectorNd& g) { g = math::VectorNd{2.0 * x[0]}; }

TEST(QuasiNewtonMinimiser, ConvergesOnSmoothObjectives) {
  struct Case {
    const char* what;
    double (*f)(const math::VectorNd&);
    void (*g)(const math::VectorNd&, math::VectorNd&);
    math::VectorNd x0, minimum;
    double tolerance;
    bool statusOneAllowed;
  };
  // Minimum of the quadratic: A^-1 b.
  const Eigen::Matrix3d a{{4, 1, 0.5}, {1, 3, -0.7}, {0.5, -0.7, 2}};
  const Eigen::Vector3d xq = a.ldlt().solve(Eigen::Vector3d(1.0, -2.0, 0.5));
  const Case cases[] = {
      {"positive-definite quadratic", quadratic, quadraticGradient, {3.0, -1.0, 2.0}, {xq[0], xq[1], xq[2]}, 1e-10,
       false},
      {"Rosenbrock", rosenbrock, rosenbrockGradient, {-1.2, 1.0}, {1.0, 1.0}, 1e-5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Problem p;
    p.f = c.f;
    p.g = c.g;
    const minimizeResult r = p.run(c.x0);
    if (c.statusOneAllowed) {
      EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status;
    } else {
      EXPECT_EQ(r.status, 2);
    }
    EXPECT_GT(r.iterations, 0);
    ASSERT_EQ(r.x.size(), c.x0.size());
    for (std::size_t i = 0; i < r.x.size(); ++i) EXPECT_NEAR(r.x[i], c.minimum[i], c.tolerance) << i;
    EXPECT_EQ(r.cost, c.f(r.x));
    // The last evaluation is the returned point itself.
    EXPECT_EQ(p.points.back(), r.x);
  }
}

TEST(QuasiNewtonMinimiser, StoppingRules) {
  {
    SCOPED_TRACE("start at the tolerance");
    Problem p;
    p.f = square;
    p.g = squareGradient;
    const minimizeResult r = p.run(math::VectorNd{1e-9}, 4e-9);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.x, (math::VectorNd{1e-9}));
    EXPECT_EQ(r.cost, square(r.x));
    EXPECT_EQ(p.gradientCalls, 1);
    EXPECT_EQ(p.costCalls, 1);
  }
  {
    SCOPED_TRACE("iteration limit 0");
    Problem p;
    p.f = quadratic;
    p.g = quadraticGradient;
    const math::VectorNd x0{3.0, -1.0, 2.0};
    const minimizeResult r = p.run(x0, 1e-12, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.x, x0);
    EXPECT_EQ(r.cost, quadratic(x0));
    EXPECT_EQ(p.gradientCalls, 1);
  }
  {
    SCOPED_TRACE("iteration limit reached: status 2 as well");
    Problem p;
    p.f = rosenbrock;
    p.g = rosenbrockGradient;
    const minimizeResult r = p.run(math::VectorNd{-1.2, 1.0}, 1e-12, 3);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.iterations, 3);
  }
  {
    SCOPED_TRACE("no free parameter");
    Problem p;
    p.f = [](const math::VectorNd& x) { return 5.0 + static_cast<double>(x.size()); };
    p.g = quadraticGradient;  // never called
    const minimizeResult r = p.run(math::VectorNd());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.cost, 5.0);
    EXPECT_TRUE(r.x.empty());
    EXPECT_EQ(p.gradientCalls, 0);
  }
}

TEST(QuasiNewtonMinimiser, DegenerateUpdateKeepsThePreviousPoint) {
  // The gradient stops changing after the first step: y = 0 on the second.
  Problem p;
  p.f = quadratic;
  p.g = quadraticGradient;
  p.frozenAfter = 2;
  const minimizeResult r = p.run(math::VectorNd{3.0, -1.0, 2.0});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(p.gradientCalls, 3);

  // The point after exactly one step from the same start.
  Problem once;
  once.f = quadratic;
  once.g = quadraticGradient;
  const minimizeResult first = once.run(math::VectorNd{3.0, -1.0, 2.0}, 1e-12, 1);
  EXPECT_EQ(r.x, first.x);
  EXPECT_EQ(r.cost, quadratic(r.x));
}

TEST(QuasiNewtonMinimiser, LineSearchHalvesNineteenTimesThenGivesUp) {
  Problem p;
  p.f = sawtooth;
  p.g = unitDescent;
  const minimizeResult r = p.run(math::VectorNd{1.0}, 1e-12, 1000, 1.0, 1.0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(r.x, (math::VectorNd{1.0}));
  // f0, its slope probe, then per trial the value and the slope probe; the
  // final cost at x.
  ASSERT_EQ(p.costCalls, 2 + 2 * 19 + 1);
  for (int k = 0; k < 19; ++k) EXPECT_EQ(p.points[2 + 2 * k][0], 1.0 + std::ldexp(1.0, -k)) << k;
  EXPECT_EQ(p.points.back()[0], 1.0);
}

TEST(QuasiNewtonMinimiser, FirstTrialThatFailsTheDecreaseTestInterpolates) {
  // From 1 on x^2 with H = 1 the direction is -2: the first trial (a = 1)
  // lands on -1, no decrease; the interpolation between 0 and 1 gives 0.5,
  // the minimum.
  Problem p;
  p.f = square;
  p.g = squareGradient;
  const minimizeResult r = p.run(math::VectorNd{1.0}, 1e-12, 1, 1.0, 1.0);
  ASSERT_GE(p.points.size(), 4u);
  EXPECT_EQ(p.points[2][0], -1.0);
  EXPECT_NEAR(p.points[3][0], 0.0, 1e-9);
  EXPECT_NEAR(r.x[0], 0.0, 1e-9);
}

// A steep, periodic sum of squares as the weighted closure costs of a
// calibration are: small offsets from 0, a weight that makes the gradient of
// the start some 1e8 long. With the unscaled start (H = I) the first trial
// step runs millions of radians, across countless periods.
const double kSteepTarget[3] = {0.0012, -0.0008, 0.0015};
constexpr double kSteepWeight = 1e12;
double steepPeriodic(const math::VectorNd& x) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double r = std::sin(x[i] - kSteepTarget[i]) * (1.0 + 0.5 * i);
    s += kSteepWeight * r * r;
  }
  return s;
}
void steepPeriodicGradient(const math::VectorNd& x, math::VectorNd& g) {
  g = math::VectorNd(3, 0.0);
  for (int i = 0; i < 3; ++i) {
    const double w = (1.0 + 0.5 * i) * (1.0 + 0.5 * i);
    g[i] = kSteepWeight * w * std::sin(2.0 * (x[i] - kSteepTarget[i]));
  }
}

// The fits run without the clamp of the first trial step (none of them
// needs it on measured data); on this synthetic cost the plain search leaves
// the valley of the start, the clamped one stays in it.
TEST(QuasiNewtonMinimiser, SteepPeriodicCostFromAnUnscaledStartWithTheReachClamp) {
  bfgsForm clamped;
  clamped.reachClamp = true;
  // Both start set-ups of the calibration thread (the pre-fit's and the
  // robust loop's).
  struct Case {
    double scale, step, c1;
  };
  for (const Case& c : {Case{0.5, 0.5, 1e-8}, Case{1.0, 1.0, 1e-4}}) {
    SCOPED_TRACE(c.step);
    Problem p;
    p.f = steepPeriodic;
    p.g = steepPeriodicGradient;
    const math::VectorNd x0{0.0, 0.0, 0.0};
    const minimizeResult r = p.run(x0, 1e-12, 1000, c.scale, c.step, c.c1, clamped);
    ASSERT_EQ(r.x.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.x[i], kSteepTarget[i], 1e-9) << i;
    EXPECT_LT(r.cost, 1e-3 * steepPeriodic(x0));
    // No evaluated point left the valley of the start.
    for (const math::VectorNd& x : p.points)
      for (int i = 0; i < 3; ++i) ASSERT_LT(std::fabs(x[i]), 0.1) << i;
  }
}

// An inverse-Hessian estimate far too large for the cost (as an unscaled
// start is on a weakly weighted one): the slope probe 1e-6 along p lands
// beyond the minimum, at the mirror point of the start, and reads a slope of
// 0 although the gradient says descent. Taken as it is, that slope stops the
// run at the start (step 0, status 1); the gradient's slope finds the
// minimum.
TEST(QuasiNewtonMinimiser, ASlopeProbeBeyondTheMinimumFallsBackOnTheGradient) {
  bfgsForm plain;
  plain.slopeFallback = false;
  {
    Problem p;
    p.f = square;
    p.g = squareGradient;
    const minimizeResult r = p.run(math::VectorNd{1.0}, 1e-12, 1000, 1e6, 1.0, 1e-4, plain);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.x[0], 1.0);
  }
  Problem p;
  p.f = square;
  p.g = squareGradient;
  const minimizeResult r = p.run(math::VectorNd{1.0}, 1e-12, 1000, 1e6, 1.0, 1e-4);
  EXPECT_NEAR(r.x[0], 0.0, 1e-6);
  EXPECT_LT(r.cost, 1e-12);
}

// ---- against an independent optimiser ---------------------------------------------

// A curve fit: residuals r_i = a exp(b t_i) + c - y_i with noisy data.
struct CurveFit {
  std::vector<double> t, y;
  CurveFit() {
    for (int i = 0; i < 12; ++i) {
      const double ti = 0.2 * i;
      t.push_back(ti);
      y.push_back(1.7 * std::exp(-0.9 * ti) + 0.3 + 0.01 * std::sin(7.0 * i));
    }
  }
  double residual(const double* p, int i) const { return p[0] * std::exp(p[1] * t[i]) + p[2] - y[i]; }
};

const CurveFit& curve() {
  static const CurveFit c;
  return c;
}

double curveCost(const math::VectorNd& x) {
  double s = 0.0;
  for (std::size_t i = 0; i < curve().t.size(); ++i) {
    const double r = curve().residual(x.data(), static_cast<int>(i));
    s += r * r;
  }
  return s;
}
void curveGradient(const math::VectorNd& x, math::VectorNd& g) {
  g = math::VectorNd(3, 0.0);
  for (std::size_t i = 0; i < curve().t.size(); ++i) {
    const double r = curve().residual(x.data(), static_cast<int>(i));
    const double e = std::exp(x[1] * curve().t[i]);
    g[0] += 2.0 * r * e;
    g[1] += 2.0 * r * x[0] * curve().t[i] * e;
    g[2] += 2.0 * r;
  }
}

struct CurveFunctor : Eigen::DenseFunctor<double> {
  CurveFunctor() : Eigen::DenseFunctor<double>(3, static_cast<int>(curve().t.size())) {}
  int operator()(const InputType& p, ValueType& r) const {
    for (int i = 0; i < values(); ++i) r[i] = curve().residual(p.data(), i);
    return 0;
  }
};

struct RosenbrockFunctor : Eigen::DenseFunctor<double> {
  RosenbrockFunctor() : Eigen::DenseFunctor<double>(2, 2) {}
  int operator()(const InputType& x, ValueType& r) const {
    r[0] = 1.0 - x[0];
    r[1] = 10.0 * (x[1] - x[0] * x[0]);
    return 0;
  }
};

template <class Functor>
Eigen::VectorXd levenbergMarquardt(Eigen::VectorXd x) {
  Functor f;
  Eigen::NumericalDiff<Functor> diff(f);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Functor>> lm(diff);
  lm.setXtol(1e-15);
  lm.setFtol(1e-15);
  lm.setMaxfev(10000);
  lm.minimize(x);
  return x;
}

TEST(QuasiNewtonMinimiser, AgreesWithLevenbergMarquardt) {
  struct Case {
    const char* what;
    double (*f)(const math::VectorNd&);
    void (*g)(const math::VectorNd&, math::VectorNd&);
    math::VectorNd x0;
    Eigen::VectorXd reference;
  };
  const Case cases[] = {
      {"curve fit", curveCost, curveGradient, {1.0, -0.5, 0.0},
       levenbergMarquardt<CurveFunctor>(Eigen::Vector3d(1.0, -0.5, 0.0))},
      {"Rosenbrock", rosenbrock, rosenbrockGradient, {-1.2, 1.0},
       levenbergMarquardt<RosenbrockFunctor>(Eigen::Vector2d(-1.2, 1.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Problem p;
    p.f = c.f;
    p.g = c.g;
    const minimizeResult r = p.run(c.x0);
    for (std::size_t i = 0; i < r.x.size(); ++i) EXPECT_NEAR(r.x[i], c.reference[static_cast<int>(i)], 1e-6) << i;
  }
}

// The curve fit on exact data: the cost falls from about 1 to 0, as the
// weighted closure cost of noise-free measurements falls from 1e-5 to 0. A
// stop on an absolute |y^T s| < 1e-12 ends such a run once the cost is near
// 1e-12, with the parameters still some 1e-6 off.
double exactCurveResidual(const math::VectorNd& x, int i) {
  const double t = 0.2 * i;
  return x[0] * std::exp(x[1] * t) + x[2] - (1.7 * std::exp(-0.9 * t) + 0.3);
}
double exactCurveCost(const math::VectorNd& x) {
  double s = 0.0;
  for (int i = 0; i < 12; ++i) s += exactCurveResidual(x, i) * exactCurveResidual(x, i);
  return s;
}
void exactCurveGradient(const math::VectorNd& x, math::VectorNd& g) {
  g = math::VectorNd(3, 0.0);
  for (int i = 0; i < 12; ++i) {
    const double t = 0.2 * i, r = exactCurveResidual(x, i), e = std::exp(x[1] * t);
    g[0] += 2.0 * r * e;
    g[1] += 2.0 * r * x[0] * t * e;
    g[2] += 2.0 * r;
  }
}

TEST(QuasiNewtonMinimiser, AZeroResidualFitRunsOnBelowTheCostScaleOfItsGuard) {
  Problem p;
  p.f = exactCurveCost;
  p.g = exactCurveGradient;
  const minimizeResult r = p.run(math::VectorNd{1.0, -0.5, 0.0}, 1e-15);
  ASSERT_EQ(r.x.size(), 3u);
  const double truth[3] = {1.7, -0.9, 0.3};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r.x[i], truth[i], 1e-8) << i;
  EXPECT_LT(r.cost, 1e-16);
}

}  // namespace
