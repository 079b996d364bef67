#pragma once
// The sine and cosine of a joint angle together, for the kinematics and
// dynamics recursions, which need both of every joint's angle.
//
// The angle is reduced by the nearest multiple of pi/2 (pi/2 split in two
// parts, so the reduction is exact while the multiple stays below 2^20) and
// the two minimax polynomials of the reduced angle on [-pi/4, pi/4] give the
// values to within an ulp or two of the correctly rounded ones. Plain
// double arithmetic in a fixed order: the same results on every x86_64
// machine. Angles beyond 1e5 rad, infinities and NaN go to std::sin and
// std::cos.

#include <cmath>
#include <cstdint>

namespace kinematics {

namespace sincos_detail {

constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// pi/2 = kPio2High + kPio2Low; kPio2High has 33 significant bits.
constexpr double kPio2High = 1.57079632673412561417e+00;
constexpr double kPio2Low = 6.07710050650619224932e-11;
// Rounding to the nearest integer by adding and taking away 1.5 * 2^52
// (exact here; std::nearbyint is a library call without SSE4.1).
constexpr double kRound = 6755399441055744.0;

// The multiple n of pi/2 nearest to x, and the sine and cosine of x - n pi/2.
inline void reduced(double x, double& n, double& s, double& c) {
  n = (x * kTwoOverPi + kRound) - kRound;
  const double r = (x - n * kPio2High) - n * kPio2Low;
  const double z = r * r;
  const double sr = 8.33333333332248946124e-03 +
                    z * (-1.98412698298579493134e-04 +
                         z * (2.75573137070700676789e-06 +
                              z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  s = r + (z * r) * (-1.66666666666666324348e-01 + z * sr);
  const double cr =
      z * (4.16666666666666019037e-02 +
           z * (-1.38888888888741095749e-03 +
                z * (2.48015872894767294178e-05 +
                     z * (-2.75573143513906633035e-07 +
                          z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  c = 1.0 - (0.5 * z - z * cr);
}

// From the values of x - n pi/2 to those of x.
inline void unreduce(double n, double s, double c, double& sine, double& cosine) {
  switch (static_cast<std::int64_t>(n) & 3) {
    case 0:
      sine = s;
      cosine = c;
      break;
    case 1:
      sine = c;
      cosine = -s;
      break;
    case 2:
      sine = -s;
      cosine = -c;
      break;
    default:
      sine = -c;
      cosine = s;
      break;
  }
}

inline bool inRange(double x) { return std::fabs(x) <= 1e5; }

}  // namespace sincos_detail

inline void sinCos(double x, double& sine, double& cosine) {
  using namespace sincos_detail;
  if (!inRange(x)) {
    sine = std::sin(x);
    cosine = std::cos(x);
    return;
  }
  double n, s, c;
  reduced(x, n, s, c);
  unreduce(n, s, c, sine, cosine);
}

// sinCos of Count angles at once, each with the same result as alone: the
// polynomials of all of them run in one loop the compiler may do two at a
// time.
template <int Count>
inline void sinCosAll(const double (&x)[Count], double (&sine)[Count], double (&cosine)[Count]) {
  using namespace sincos_detail;
  double n[Count], s[Count], c[Count];
  for (int k = 0; k < Count; ++k) reduced(x[k], n[k], s[k], c[k]);
  for (int k = 0; k < Count; ++k) {
    if (inRange(x[k])) {
      unreduce(n[k], s[k], c[k], sine[k], cosine[k]);
    } else {
      sine[k] = std::sin(x[k]);
      cosine[k] = std::cos(x[k]);
    }
  }
}

}  // namespace kinematics
