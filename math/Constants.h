#pragma once
// Numeric constants shared by the math library. The values are the doubles
// nearest to the mathematical constants; every algorithm uses these exact
// values so that results are identical on every machine.

namespace math {

inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double HALF_PI = 1.5707963267948966;

// Zero tolerance of the scalar solvers and the two-point line functions:
// three units in the last place of 1.0 (3 * 2^-52).
inline constexpr double SOLVER_EPS = 6.661338147750939e-16;

// Machine epsilon 2^-52, the negligibility threshold of the singular value
// decomposition.
inline constexpr double SVD_EPS = 2.220446049250313e-16;

// Parallelism threshold of closestPointsOfLines (2^-50, strict).
inline constexpr double PARALLEL_EPS = 8.881784197001252e-16;

}  // namespace math
