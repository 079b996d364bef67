// The band solvers against a brute-force grid over [0, 1]: for rows whose
// quadratic and linear parts are not negligible and whose band is met inside
// [0, 1], the lowest common piece is the first run of grid points at which
// every row lies in its band. The pinned results of the other rows are
// checked one by one.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "driverH5/safety/checks/QuadraticBand.h"

namespace {

// Seeded random rows go both to a solver and to a scan of grid points, and the two resulting
// intervals must agree to within one grid step. Row holds one polynomial with its bounds,
// randomRow draws such rows, and gridOracle intersects their bands. Each trial copies the same
// rows into the solver's input, so the copy and the scan must keep using identical coefficients.
// The last test uses no grid and compares the six-row solver with fixed numbers.
constexpr int kGrid = 20000;
constexpr double kStep = 1.0 / kGrid;

struct Row {
  double c, b, a, v, w;
  bool inBand(double s) const {
    const double p = c + b * s + a * s * s;
    // Either bound may be the larger one, and a value equal to a bound counts as inside.
    return p >= std::fmin(v, w) && p <= std::fmax(v, w);
  }
  bool metInside() const {
    for (int k = 0; k <= kGrid; ++k)
      if (inBand(k * kStep)) return true;
    return false;
  }
};

// The first run of grid points admitted by every row: [lower, upper], or
// found = false.
template <std::size_t N>
bool gridOracle(const std::array<Row, N>& rows, double& lower, double& upper) {
  int first = -1;
  int last = -1;
  for (int k = 0; k <= kGrid; ++k) {
    bool all = true;
    for (const Row& r : rows) all = all && r.inBand(k * kStep);
    if (all) {
      if (first < 0) first = k;
      last = k;
    } else if (first >= 0) {
      // Stopping at the first gap keeps a later run out: if points 0 to 10 and 50 to 60 qualify,
      // the result covers only 0 to 10.
      break;
    }
  }
  if (first < 0) return false;
  lower = first * kStep;
  upper = last * kStep;
  return true;
}

Row randomRow(std::mt19937& rng, bool linear) {
  std::uniform_real_distribution<double> coeff(-2.0, 2.0);
  std::uniform_real_distribution<double> constant(-0.6, 0.6);
  for (;;) {
    // The braces evaluate the draws left to right in the order c, b, a, so reordering them changes
    // every later row of a seeded run.
    Row r{constant(rng), coeff(rng), linear ? 0.0 : coeff(rng), -1.0, 1.0};
    if (rng() % 2) std::swap(r.v, r.w);  // the bounds play symmetric roles
    // Coefficients this small are redrawn because the solver treats them as negligible, as the
    // first pinned case shows; a linear row skips the test on its zero a.
    if (std::fabs(r.b) < 1e-6 || (!linear && std::fabs(r.a) < 1e-6)) continue;
    if (r.metInside()) return r;
  }
}

TEST(BandSolverOracle, SixRowFormAgreesWithTheGrid) {
  std::mt19937 rng(20);
  int compared = 0;
  for (int trial = 0; trial < 400; ++trial) {
    // Between 1 and 6 rows are random. The fillers stay inside their band on all of [0, 1] (row 5
    // runs from 0.5 to about 0.505), so they never narrow the result.
    const int active = 1 + trial % 6;
    std::array<Row, 6> rows;
    for (int i = 0; i < 6; ++i)
      rows[i] = i < active ? randomRow(rng, false) : Row{0.1 * i, 1e-3 * i, 2e-6, -1.0, 1.0};
    safety::QuadraticBand6 p;
    math::Vector6d v;
    math::Vector6d w;
    for (int i = 0; i < 6; ++i) {
      p.c[i] = rows[i].c;
      p.b[i] = rows[i].b;
      p.a[i] = rows[i].a;
      v[i] = rows[i].v;
      w[i] = rows[i].w;
    }
    double lower = 0.0;
    double upper = 0.0;
    const bool found = gridOracle(rows, lower, upper);
    const safety::Interval got = safety::solveQuadraticBand(p, v, w);
    if (!found) {
      // A common piece the grid cannot resolve is no wider than its step.
      if (got.isValid()) {
        EXPECT_LE(got.getUpper() - got.getLower(), kStep) << trial;
      }
      continue;
    }
    ASSERT_TRUE(got.isValid()) << trial;
    // An edge between two grid points is seen up to one step further in: a piece ending at 0.50003
    // gives 0.5 on the grid.
    EXPECT_NEAR(got.getLower(), lower, kStep) << trial;
    EXPECT_NEAR(got.getUpper(), upper, kStep) << trial;
    ++compared;
  }
  // Skipped trials are not counted, so this keeps the test from passing with few real comparisons.
  EXPECT_GT(compared, 200);
}

TEST(BandSolverOracle, ThirtySixRowLinearFormAgreesWithTheGrid) {
  std::mt19937 rng(36);
  int compared = 0;
  for (int trial = 0; trial < 100; ++trial) {
    const int active = 1 + trial % 4;
    std::array<Row, 36> rows;
    for (int i = 0; i < 36; ++i) rows[i] = i < active ? randomRow(rng, true) : Row{0.0, 1e-3, 0.0, -1.0, 1.0};
    safety::QuadraticBand36 p;
    std::array<double, 36> v{};
    std::array<double, 36> w{};
    for (int i = 0; i < 36; ++i) {
      p.c[i] = rows[i].c;
      p.b[i] = rows[i].b;
      v[i] = rows[i].v;
      w[i] = rows[i].w;
    }
    double lower = 0.0;
    double upper = 0.0;
    const safety::Interval got = safety::solveQuadraticBand36(p, v, w);
    if (!gridOracle(rows, lower, upper)) {
      EXPECT_FALSE(got.isValid() && got.getUpper() - got.getLower() > kStep) << trial;
      continue;
    }
    ASSERT_TRUE(got.isValid()) << trial;
    EXPECT_NEAR(got.getLower(), lower, kStep) << trial;
    EXPECT_NEAR(got.getUpper(), upper, kStep) << trial;
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

TEST(BandSolverOracle, PinnedResultsOfRowsTheGridDoesNotDecide) {
  const math::Vector6d one(1.0);
  const math::Vector6d minusOne(-1.0);
  const auto solve = [&](double c, double b, double a) {
    safety::QuadraticBand6 p;
    for (int i = 0; i < 6; ++i) p.c[i] = 0.0;
    p.c[0] = c;
    p.b[0] = b;
    p.a[0] = a;
    // The larger bound goes first here, so the pinned cases also exercise swapped bounds.
    return safety::solveQuadraticBand(p, one, minusOne);
  };
  // Worked values for the band [-1, 1]: 3 + s meets 1 at s = -2, giving 0; -5 + 2s meets -1 at s =
  // 2, giving 1; 5 - s + s * s has its minimum 4.75 at 0.5; 5 - 3s + s * s has its vertex at 1.5,
  // clamped to 1.
  struct Case {
    const char* what;
    double c, b, a, lower, upper;
  } cases[] = {
      {"|b| < 1e-6 and |a| < 1e-6: all of [0, 1] even outside the band", 5.0, 1e-7, 0.0, 0.0, 1.0},
      {"band reached only below 0: [0, 0]", 3.0, 1.0, 0.0, 0.0, 0.0},
      {"band reached only above 1: [1, 1]", -5.0, 2.0, 0.0, 1.0, 1.0},
      {"parabola above both bounds: its vertex", 5.0, -1.0, 1.0, 0.5, 0.5},
      {"vertex beyond 1: clamped to [1, 1]", 5.0, -3.0, 1.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    const safety::Interval i = solve(c.c, c.b, c.a);
    ASSERT_TRUE(i.isValid()) << c.what;
    EXPECT_NEAR(i.getLower(), c.lower, 1e-12) << c.what;
    EXPECT_NEAR(i.getUpper(), c.upper, 1e-12) << c.what;
  }
}

}  // namespace
