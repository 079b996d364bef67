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

inline void sinCos(double x, double& sine, double& cosine) {
  if (!(std::fabs(x) <= 1e5)) {
    sine = std::sin(x);
    cosine = std::cos(x);
    return;
  }
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  // pi/2 = kPio2High + kPio2Low; kPio2High has 33 significant bits.
  constexpr double kPio2High = 1.57079632673412561417e+00;
  constexpr double kPio2Low = 6.07710050650619224932e-11;
  // Rounded to the nearest integer by adding and taking away 1.5 * 2^52
  // (exact here; std::nearbyint is a library call without SSE4.1).
  constexpr double kRound = 6755399441055744.0;
  const double n = (x * kTwoOverPi + kRound) - kRound;
  const double r = (x - n * kPio2High) - n * kPio2Low;
  const double z = r * r;
  const double sr = 8.33333333332248946124e-03 +
                    z * (-1.98412698298579493134e-04 +
                         z * (2.75573137070700676789e-06 +
                              z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  const double s = r + (z * r) * (-1.66666666666666324348e-01 + z * sr);
  const double cr =
      z * (4.16666666666666019037e-02 +
           z * (-1.38888888888741095749e-03 +
                z * (2.48015872894767294178e-05 +
                     z * (-2.75573143513906633035e-07 +
                          z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  const double c = 1.0 - (0.5 * z - z * cr);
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

}  // namespace kinematics
