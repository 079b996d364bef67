#pragma once
// Singular value decomposition (Golub-Kahan-Reinsch: Householder
// bidiagonalisation, explicit U and V, implicit-shift QR sweeps) of 6x6 and
// 6x2 matrices, and the pseudo-inverses built on it. Fixed-size storage only.

#include "math/FixedVector.h"
#include "math/detail/SvdCore.h"
#include "math/Matrix.h"

namespace math {

// The hypotenuse rule of the decomposition: |b| when a is zero, otherwise
// |a| * sqrt((b/a)^2 + 1) (no scaling by the larger operand).
// (math/detail/SvdCore.h: inline, the sweeps call it for every rotation.)
inline double hypotValue(double a, double b) { return hypot(a, b); }

// A = U * diag(s) * V^T with s descending and non-negative; A is unchanged.
// U, s and V are fully written. Non-finite input, input whose sweeps do not
// converge, and finite input so badly scaled that a singular value or a
// vector entry overflows to infinity all yield NaN in s, U and V (and so in
// the pseudo-inverses below, which never silently drop such a direction).
void singularValueDecomposition(const Matrix6d& a, Matrix6d& u, Vector6d& s, Matrix6d& v);
// The same under the name the kinematics uses.
inline void singularValueDecomposition6(const Matrix6d& a, Matrix6d& u, Vector6d& s, Matrix6d& v) {
    singularValueDecomposition(a, u, s, v);
}
// Two-column form: U 6x2, s0 >= s1 >= 0, V 2x2 with the right singular
// vectors as columns.
void singularValueDecomposition(const Matrix6x2& a, Matrix6x2& u, Vector2d& s, Matrix2x2& v);

// Pseudo-inverse (V * D) * U^T, D_i = 0 when s_i < tolerance, else 1 / s_i.
// When conditionNumber is given it receives s[0] / s[5] (+infinity when
// s[5] is exactly 0).
Matrix6d pseudoInverse(const Matrix6d& a, double tolerance, double* conditionNumber = nullptr);
Matrix6d pseudoInverse(const Matrix6d& a);
// Tolerance 1e-8; U, s and V receive the decomposition used.
Matrix6d pseudoInverse(const Matrix6d& a, Matrix6d& u, Vector6d& s, Matrix6d& v);
// The 2x6 pseudo-inverse of a 6x2 matrix; condition number s0 / s1.
Matrix2x6 pseudoInverse(const Matrix6x2& a, double tolerance, double* conditionNumber = nullptr);

// s[5], the smallest singular value.
double smallestSingularValue(const Matrix6d& a);

}  // namespace math
