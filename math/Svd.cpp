#include "math/Svd.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "math/detail/SvdCore.h"

namespace math {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

template <std::size_t R, std::size_t C>
bool allFinite(const FixedMatrix<R, C>& a) {
    for (std::size_t i = 0; i < R * C; ++i)
        if (!std::isfinite(a.data()[i])) return false;
    return true;
}

template <std::size_t R, std::size_t C>
void fillNaN(FixedMatrix<R, C>& a) {
    for (std::size_t i = 0; i < R * C; ++i) a.data()[i] = NaN;
}

// After inlining the decomposition steps for two columns, GCC cannot see
// that the superdiagonal is never indexed below 0 and warns on e[-1].
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <std::size_t M, std::size_t N>
void decompose(const FixedMatrix<M, N>& a, FixedMatrix<M, N>& u, FixedVector<N>& s, FixedMatrix<N, N>& v) {
    // U is zero on entry; the generation of U relies on the untouched zeros
    // above its diagonal.
    // The working copy is taken first, so an output may share A's storage.
    FixedMatrix<M, N> w = a;
    u = FixedMatrix<M, N>();
    s = FixedVector<N>();
    bool ok = allFinite(w);
    if (ok) {
        double e[N] = {};
        double work[M] = {};
        ok = detail::svdSteps(
            static_cast<int>(M), static_cast<int>(N), [&](int i, int j) -> double& { return w(i, j); },
            [&](int i, int j) -> double& { return u(i, j); }, [&](int i) -> double& { return s[i]; },
            [&](int i, int j) -> double& { return v(i, j); }, [&](int i) -> double& { return e[i]; },
            [&](int i) -> double& { return work[i]; });
    }
    // Finite but badly scaled input can still overflow inside the sweeps to an
    // infinite singular value (or vector entry); that is the same failure.
    if (ok) {
        for (std::size_t i = 0; i < N && ok; ++i) ok = std::isfinite(s[i]);
        ok = ok && allFinite(u) && allFinite(v);
    }
    if (!ok) {
        fillNaN(u);
        fillNaN(v);
        s = FixedVector<N>(NaN);
    }
}
#pragma GCC diagnostic pop

// (V * D) * U^T of the decomposition A = U * diag(s) * V^T, written into the
// caller's U, s and V; D_i = 0 when s_i < tolerance, else 1 / s_i. The
// condition number s[0] / s[N - 1] (+infinity when s[N - 1] is exactly 0)
// is stored when asked for.
template <std::size_t M, std::size_t N>
FixedMatrix<N, M> pseudoInverseOf(const FixedMatrix<M, N>& a, double tolerance, double* conditionNumber,
                                  FixedMatrix<M, N>& u, FixedVector<N>& s, FixedMatrix<N, N>& v) {
    decompose(a, u, s, v);
    FixedMatrix<N, N> d;
    for (std::size_t i = 0; i < N; ++i) d(i, i) = (s[i] < tolerance) ? 0.0 : 1.0 / s[i];
    if (conditionNumber != nullptr)
        *conditionNumber = (s[N - 1] == 0.0) ? std::numeric_limits<double>::infinity() : s[0] / s[N - 1];
    return (v * d) * u.transpose();
}

// The last few 6x6 pseudo-inverses of the calling thread. The control cycle
// asks for the same one more than once (the inverse velocity at a solved
// position, then the next cycle's first solver step from that position).
thread_local PseudoInverseMemo<4> pseudoInverseMemo;

}  // namespace

void singularValueDecomposition(const Matrix6d& a, Matrix6d& u, Vector6d& s, Matrix6d& v) { decompose(a, u, s, v); }

void singularValueDecomposition(const Matrix6x2& a, Matrix6x2& u, Vector2d& s, Matrix2x2& v) {
    decompose(a, u, s, v);
}

Matrix6d pseudoInverse(const Matrix6d& a, double tolerance, double* conditionNumber) {
    PseudoInverseMemo<4>& memo = pseudoInverseMemo;
    Matrix6d r;
    if (memo.find(a, tolerance, r, conditionNumber)) return r;
    Matrix6d u;
    Vector6d s;
    Matrix6d v;
    double condition = 0.0;
    r = pseudoInverseOf(a, tolerance, &condition, u, s, v);
    if (conditionNumber != nullptr) *conditionNumber = condition;
    memo.keep(a, tolerance, r, condition);
    return r;
}

Matrix6d pseudoInverse(const Matrix6d& a) { return pseudoInverse(a, 1e-8, nullptr); }

Matrix6d pseudoInverse(const Matrix6d& a, Matrix6d& u, Vector6d& s, Matrix6d& v) {
    u = Matrix6d();
    s = Vector6d();
    v = Matrix6d();
    return pseudoInverseOf(a, 1e-8, nullptr, u, s, v);
}

Matrix2x6 pseudoInverse(const Matrix6x2& a, double tolerance, double* conditionNumber) {
    Matrix6x2 u;
    Vector2d s;
    Matrix2x2 v;
    return pseudoInverseOf(a, tolerance, conditionNumber, u, s, v);
}

double smallestSingularValue(const Matrix6d& a) {
    Matrix6d u;
    Vector6d s;
    Matrix6d v;
    singularValueDecomposition(a, u, s, v);
    return s[5];
}

}  // namespace math
