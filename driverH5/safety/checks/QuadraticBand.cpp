/*
 * Finds the lowest stretch of s in [0, 1] on which the rows' values c + b*s + a*s^2 lie between
 * their bounds v and w together. rowPieces reduces each row to at most two pieces in ascending
 * order, and solveRows intersects them. A row that misses its band within [0, 1] usually still
 * supplies the point nearest to it, so the result then is a best approach rather than a true
 * solution. Bounds of NaN mean that the rows share no value.
 */
#include "driverH5/safety/checks/QuadraticBand.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "math/Constants.h"

namespace safety {

namespace {

// Coefficients below this count as zero, which also keeps the divisions by b and 2a away from tiny
// divisors.
constexpr double kSmall = 1e-6;

struct Piece {
  double lower;
  double upper;
};

template <std::size_t Capacity>
class PieceList {
 public:
  void add(double lower, double upper) {
    // rowPieces adds two pieces at most, so the capacities of 7 and 37 used below are not reached.
    if (count_ >= Capacity) throw std::length_error("Exceed the FixedVector length.");
    pieces_[count_++] = Piece{lower, upper};
  }
  // [p, q] clamped into [0, 1]: itself when it meets [0, 1], else the nearer
  // end point.
  void addClamped(double p, double q) {
    // A piece without numbers admits nothing: the row, and so the band, is
    // empty rather than unlimited.
    if (std::isnan(p) || std::isnan(q)) return;
    // For example [-0.5, 0.4] becomes [0, 0.4], while [1.2, 1.5] becomes the single point [1, 1].
    if (q < 0.0) {
      add(0.0, 0.0);
    } else if (p > 1.0) {
      add(1.0, 1.0);
    } else {
      add(p < 0.0 ? 0.0 : p, q > 1.0 ? 1.0 : q);
    }
  }
  std::size_t size() const { return count_; }
  const Piece& operator[](std::size_t i) const { return pieces_[i]; }

 private:
  std::array<Piece, Capacity> pieces_{};
  std::size_t count_ = 0;
};

bool meetsUnit(double p, double q) { return p <= 1.0 && q >= 0.0; }

struct Roots {
  double low;
  double high;
};

// Roots of c + b*s + a*s^2 = beta in increasing order; both 0 when the
// discriminant is negative.
Roots rootsAt(double c, double b, double a, double beta) {
  const double d = b * b - 4.0 * a * (c - beta);
  if (d < 0.0) return {0.0, 0.0};
  const double s = std::sqrt(d);
  const double r1 = (-b - s) / (2.0 * a);
  const double r2 = (-b + s) / (2.0 * a);
  // A negative a makes r1 the larger root, hence the swap.
  return r1 <= r2 ? Roots{r1, r2} : Roots{r2, r1};
}

template <std::size_t Capacity>
void rowPieces(double c, double b, double a, double v, double w, PieceList<Capacity>& out) {
  if (std::fabs(a) < kSmall) {
    if (std::fabs(b) < kSmall) {
      out.add(0.0, 1.0);
      return;
    }
    // The ends are where the line meets w and v; their order depends on the sign of b. With c = 0,
    // b = 2, v = 0.5 and w = 1, p is 0.5 and q is 0.25, giving [0.25, 0.5].
    const double p = -(c - w) / b;
    const double q = -(c - v) / b;
    if (p <= q) {
      out.addClamped(p, q);
    } else {
      out.addClamped(q, p);
    }
    return;
  }
  const double dv = b * b - 4.0 * a * (c - v);
  const double dw = b * b - 4.0 * a * (c - w);
  // Flat means that the parabola does not cross this bound, or barely touches it. If neither is
  // crossed, the vertex comes closest to the band; if one is, the piece lies between the roots at
  // the other.
  const bool flatV = dv <= math::SOLVER_EPS;
  const bool flatW = dw <= math::SOLVER_EPS;
  if (flatV && flatW) {
    const double x = -b / (2.0 * a);
    out.addClamped(x, x);
    return;
  }
  if (flatV) {
    const Roots r = rootsAt(c, b, a, w);
    out.addClamped(r.low, r.high);
    return;
  }
  if (flatW) {
    const Roots r = rootsAt(c, b, a, v);
    out.addClamped(r.low, r.high);
    return;
  }
  const Roots rv = rootsAt(c, b, a, v);
  const Roots rw = rootsAt(c, b, a, w);
  // With both bounds crossed the band is met on the way in and again on the way out. For 1 - 4s +
  // 4s^2 between 0.16 and 0.64 the roots are 0.3, 0.7 and 0.1, 0.9, so the pieces are [0.1, 0.3]
  // and [0.7, 0.9].
  const double r1 = std::fmin(rv.low, rw.low);
  const double r2 = std::fmax(rv.low, rw.low);
  const double r3 = std::fmin(rv.high, rw.high);
  const double r4 = std::fmax(rv.high, rw.high);
  if (meetsUnit(r1, r2)) {
    out.addClamped(r1, r2);
    if (meetsUnit(r3, r4)) out.addClamped(r3, r4);
  } else if (meetsUnit(r3, r4)) {
    out.addClamped(r3, r4);
  } else if (r4 < 0.0) {
    out.add(0.0, 0.0);
  } else if (r1 > 1.0) {
    out.add(1.0, 1.0);
  } else {
    // The band is missed over all of [0, 1]: the nearer end.
    const double toOne = std::fabs(r3 - 1.0);
    // Here r2 is below 0 and r3 above 1. On a tie both ends are added, 0 first, to keep the order.
    const double toZero = std::fabs(r2);
    if (toOne >= toZero) out.add(0.0, 0.0);
    if (toOne <= toZero) out.add(1.0, 1.0);
  }
}

template <std::size_t Rows, std::size_t Pieces, class C, class B>
Interval solveRows(const C& c, const C& b, const C& a, const B& v, const B& w) {
  std::array<PieceList<Pieces>, Rows> lists;
  for (std::size_t i = 0; i < Rows; ++i) rowPieces(c[i], b[i], a[i], v[i], w[i], lists[i]);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  double m = 0.0;
  for (std::size_t i = 0; i < Rows; ++i) {
    if (lists[i].size() == 0) return Interval(Interval::Bounds{nan, nan}, 1);
    // No shared value can lie below the largest first lower end, so the search starts there.
    if (lists[i][0].lower > m) m = lists[i][0].lower;
  }
  std::array<std::size_t, Rows> at{};
  bool moved = true;
  // Raising m for one row can push it past the piece of an earlier one, so the pass repeats until
  // m stays put. With [0.1, 0.3], [0.7, 0.9] in one row and [0.5, 1] in another, m goes from 0.5
  // to 0.7 and the result is [0.7, 0.9]. Indices only move forward, so the loop ends.
  while (moved) {
    moved = false;
    for (std::size_t i = 0; i < Rows; ++i) {
      while (at[i] < lists[i].size() && lists[i][at[i]].upper < m) ++at[i];
      if (at[i] == lists[i].size()) return Interval(Interval::Bounds{nan, nan}, 1);
      if (lists[i][at[i]].lower > m) {
        m = lists[i][at[i]].lower;
        moved = true;
      }
    }
  }
  double upper = 1.0;
  for (std::size_t i = 0; i < Rows; ++i)
    if (lists[i][at[i]].upper < upper) upper = lists[i][at[i]].upper;
  return Interval(m, upper, 1);
}

}  // namespace

Interval solveQuadraticBand(const QuadraticBand6& p, const math::Vector6d& v, const math::Vector6d& w) {
  return solveRows<6, 7>(p.c, p.b, p.a, v, w);
}

Interval solveQuadraticBand36(const QuadraticBand36& p, const std::array<double, 36>& v,
                              const std::array<double, 36>& w) {
  return solveRows<36, 37>(p.c, p.b, p.a, v, w);
}

}  // namespace safety
