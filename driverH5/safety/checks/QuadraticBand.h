#pragma once
// The band solver of the torque, wrench and load checks: the lowest piece of
// time scales s in [0, 1] at which every quadratic P_i(s) = c_i + b_i*s +
// a_i*s^2 lies between its two bounds v_i and w_i (the two bounds play
// symmetric roles). Pieces are kept in fixed-capacity lists: nothing is
// allocated. The result is untagged (tags (1, -1)); empty (NaN bounds) when
// some row admits nothing or no piece is common to all rows.

#include <array>

#include "driverH5/safety/checks/Interval.h"
#include "math/FixedVector.h"

namespace safety {

// Coefficients of the six quadratics: constant, linear and quadratic parts.
struct QuadraticBand6 {
  math::Vector6d c;
  math::Vector6d b;
  math::Vector6d a;
};

// Six rows, at most seven pieces per row; more throw std::length_error
// "Exceed the FixedVector length.". A common piece whose lower bound lies
// above its upper bound throws std::invalid_argument.
Interval solveQuadraticBand(const QuadraticBand6& p, const math::Vector6d& v, const math::Vector6d& w);

// The 36 slabs of a load table: constant, linear and quadratic parts.
struct QuadraticBand36 {
  std::array<double, 36> c{};
  std::array<double, 36> b{};
  std::array<double, 36> a{};
};

// The same rules for 36 rows, at most 37 pieces per row.
Interval solveQuadraticBand36(const QuadraticBand36& p, const std::array<double, 36>& v,
                              const std::array<double, 36>& w);

}  // namespace safety
