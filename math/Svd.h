#pragma once
// Singular value decomposition (Golub-Kahan-Reinsch: Householder
// bidiagonalisation, explicit U and V, implicit-shift QR sweeps) of 6x6 and
// 6x2 matrices, and the pseudo-inverses built on it. Fixed-size storage only.

#include <cstring>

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

// The last N 6x6 pseudo-inverses an owner asked for, keyed on every bit of
// the matrix and the tolerance: a hit hands back what the decomposition gave
// then, the same bits as computing it again (-0.0 and 0.0 are different
// keys). Fixed-size plain data, zeroed at construction (also as a
// thread_local, with no dynamic initialisation): no allocation.
template <int N>
class PseudoInverseMemo {
public:
    static constexpr int kEntries = N;
    // The kept result for (a, tolerance) into r and *conditionNumber (when
    // given); false when none is kept.
    bool find(const Matrix6d& a, double tolerance, Matrix6d& r, double* conditionNumber) const {
        for (const Entry& e : entries_) {
            if (e.valid && std::memcmp(e.key, a.data(), sizeof e.key) == 0 &&
                std::memcmp(&e.tolerance, &tolerance, sizeof tolerance) == 0) {
                std::memcpy(r.data(), e.result, sizeof e.result);
                if (conditionNumber != nullptr) *conditionNumber = e.conditionNumber;
                return true;
            }
        }
        return false;
    }
    // Keeps r for (a, tolerance) in place of the oldest entry.
    void keep(const Matrix6d& a, double tolerance, const Matrix6d& r, double conditionNumber) {
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % N;
        std::memcpy(e.key, a.data(), sizeof e.key);
        e.tolerance = tolerance;
        std::memcpy(e.result, r.data(), sizeof e.result);
        e.conditionNumber = conditionNumber;
        e.valid = true;
    }
    // The kept result, else pseudoInverse(a, tolerance), kept.
    Matrix6d pseudoInverse(const Matrix6d& a, double tolerance) {
        Matrix6d r;
        if (find(a, tolerance, r, nullptr)) return r;
        double condition = 0.0;
        r = math::pseudoInverse(a, tolerance, &condition);
        keep(a, tolerance, r, condition);
        return r;
    }

private:
    struct Entry {
        double key[36]{};
        double tolerance = 0.0;
        double result[36]{};
        double conditionNumber = 0.0;
        bool valid = false;
    };
    Entry entries_[N]{};
    int next_ = 0;
};

// s[5], the smallest singular value.
double smallestSingularValue(const Matrix6d& a);

}  // namespace math
