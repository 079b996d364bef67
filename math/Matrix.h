#pragma once
// Fixed-size matrices of doubles in row-major order: math::Rotation3d (3x3),
// math::Matrix6d (6x6), math::Matrix2x2 and the two-column Jacobian shapes
// math::Matrix2x3, math::Matrix3x2, math::Matrix2x6 and math::Matrix6x2.
// All are zero when default-constructed, plain values, and never allocate.

#include <array>
#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <type_traits>

#include "math/FixedVector.h"

namespace math {

template <std::size_t R, std::size_t C>
class FixedMatrix {
public:
    static constexpr std::size_t ROWS = R;
    static constexpr std::size_t COLS = C;

    // The zero matrix.
    constexpr FixedMatrix() : elements_{} {}
    // Row-major values.
    explicit constexpr FixedMatrix(const std::array<double, R * C>& rowMajor) : elements_(rowMajor) {}
    // The R*C values given one by one, row by row.
    template <class... T>
        requires(sizeof...(T) == R * C && (std::is_arithmetic_v<T> && ...))
    constexpr FixedMatrix(T... values) : elements_{static_cast<double>(values)...} {}

    static constexpr FixedMatrix identity() requires(R == C) {
        FixedMatrix m;
        for (std::size_t i = 0; i < R; ++i) m(i, i) = 1.0;
        return m;
    }

    static constexpr std::size_t rows() { return R; }
    static constexpr std::size_t cols() { return C; }
    double& operator()(std::size_t r, std::size_t c) { return elements_[r * C + c]; }
    double operator()(std::size_t r, std::size_t c) const { return elements_[r * C + c]; }
    // Row pointer, so that m[r][c] reads element (r, c).
    double* operator[](std::size_t r) { return elements_.data() + r * C; }
    const double* operator[](std::size_t r) const { return elements_.data() + r * C; }
    double* data() { return elements_.data(); }
    const double* data() const { return elements_.data(); }

    FixedMatrix<C, R> transpose() const {
        FixedMatrix<C, R> t;
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t c = 0; c < C; ++c) t(c, r) = (*this)(r, c);
        return t;
    }
    // Every element's sign flipped (0 becomes -0).
    FixedMatrix negate() const {
        FixedMatrix m;
        for (std::size_t i = 0; i < R * C; ++i) m.elements_[i] = -elements_[i];
        return m;
    }
    FixedMatrix operator-() const { return negate(); }
    FixedMatrix operator+(const FixedMatrix& o) const {
        FixedMatrix m;
        for (std::size_t i = 0; i < R * C; ++i) m.elements_[i] = elements_[i] + o.elements_[i];
        return m;
    }
    FixedMatrix operator-(const FixedMatrix& o) const {
        FixedMatrix m;
        for (std::size_t i = 0; i < R * C; ++i) m.elements_[i] = elements_[i] - o.elements_[i];
        return m;
    }
    FixedMatrix operator*(double s) const {
        FixedMatrix m;
        for (std::size_t i = 0; i < R * C; ++i) m.elements_[i] = elements_[i] * s;
        return m;
    }
    // False as soon as one element differs by more than the tolerance (in
    // storage order); a NaN difference never counts as exceeding.
    bool isClose(const FixedMatrix& o, double tolerance) const {
        for (std::size_t i = 0; i < R * C; ++i)
            if (std::fabs(elements_[i] - o.elements_[i]) > tolerance) return false;
        return true;
    }
    // Exact comparison of every element (NaN is unequal).
    bool operator==(const FixedMatrix& o) const {
        for (std::size_t i = 0; i < R * C; ++i)
            if (!(elements_[i] == o.elements_[i])) return false;
        return true;
    }
    bool operator!=(const FixedMatrix& o) const { return !(*this == o); }

    // ---- 3x3 --------------------------------------------------------------
    // Swaps the off-diagonal pairs; returns the matrix itself.
    FixedMatrix& transposeInPlace() requires(R == C) {
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t c = r + 1; c < C; ++c) {
                const double t = (*this)(r, c);
                (*this)(r, c) = (*this)(c, r);
                (*this)(c, r) = t;
            }
        return *this;
    }
    // Row i and column i; the index is not checked.
    Vector3d getRow(std::size_t i) const requires(R == 3 && C == 3) {
        return Vector3d((*this)(i, 0), (*this)(i, 1), (*this)(i, 2));
    }
    Vector3d getColumn(std::size_t i) const requires(R == 3 && C == 3) {
        return Vector3d((*this)(0, i), (*this)(1, i), (*this)(2, i));
    }
    Vector3d getXAxis() const requires(R == 3 && C == 3) { return getColumn(0); }
    Vector3d getYAxis() const requires(R == 3 && C == 3) { return getColumn(1); }
    Vector3d getZAxis() const requires(R == 3 && C == 3) { return getColumn(2); }

    // ---- 6x6 --------------------------------------------------------------
    Vector6d diagonal() const requires(R == 6 && C == 6) {
        Vector6d d;
        for (std::size_t i = 0; i < 6; ++i) d[i] = (*this)(i, i);
        return d;
    }
    double trace() const requires(R == 6 && C == 6) {
        double s = 0.0;
        for (std::size_t i = 0; i < 6; ++i) s += (*this)(i, i);
        return s;
    }
    // Cofactor expansion, the same as math::determinant.
    double determinant() const requires(R == 6 && C == 6) { return cofactorDeterminant(*this); }

    // ---- 6x2 --------------------------------------------------------------
    // Rows 0 to 2.
    FixedMatrix<3, 2> upper3x2() const requires(R == 6 && C == 2) {
        FixedMatrix<3, 2> m;
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 2; ++c) m(r, c) = (*this)(r, c);
        return m;
    }

private:
    std::array<double, R * C> elements_;
};

using Rotation3d = FixedMatrix<3, 3>;
using Matrix3d = FixedMatrix<3, 3>;
using Matrix6d = FixedMatrix<6, 6>;
using Matrix2x2 = FixedMatrix<2, 2>;
using Matrix2x3 = FixedMatrix<2, 3>;
using Matrix3x2 = FixedMatrix<3, 2>;
using Matrix2x6 = FixedMatrix<2, 6>;
using Matrix6x2 = FixedMatrix<6, 2>;

static_assert(sizeof(Rotation3d) == 9 * sizeof(double));
static_assert(sizeof(Matrix6d) == 36 * sizeof(double));
static_assert(std::is_trivially_copyable_v<Matrix6d>);

// Scalar first: every element times s.
template <std::size_t R, std::size_t C>
inline FixedMatrix<R, C> operator*(double s, const FixedMatrix<R, C>& m) {
    return m * s;
}

// Matrix product: C[i][j] = ((A[i][0]*B[0][j] + A[i][1]*B[1][j]) + ...), the
// products added in increasing k.
template <std::size_t R, std::size_t K, std::size_t C>
inline FixedMatrix<R, C> operator*(const FixedMatrix<R, K>& a, const FixedMatrix<K, C>& b) {
    FixedMatrix<R, C> m;
    for (std::size_t i = 0; i < R; ++i)
        for (std::size_t j = 0; j < C; ++j) {
            double s = a(i, 0) * b(0, j);
            for (std::size_t k = 1; k < K; ++k) s = s + a(i, k) * b(k, j);
            m(i, j) = s;
        }
    return m;
}

// Matrix times column vector: r_i = (M[i][0]*v_0 + M[i][1]*v_1) + ..., the
// products added in column order.
template <std::size_t R, std::size_t C>
inline FixedVector<R> operator*(const FixedMatrix<R, C>& m, const FixedVector<C>& v) {
    FixedVector<R> r;
    for (std::size_t i = 0; i < R; ++i) {
        double s = m(i, 0) * v[0];
        for (std::size_t j = 1; j < C; ++j) s = s + m(i, j) * v[j];
        r[i] = s;
    }
    return r;
}

// Row vector times 3x3 matrix, v^T * M: r_j = v_0*M[0][j] + v_1*M[1][j] + v_2*M[2][j].
inline Vector3d operator*(const Vector3d& v, const Rotation3d& m) {
    Vector3d r;
    for (std::size_t j = 0; j < 3; ++j) r[j] = v[0] * m(0, j) + v[1] * m(1, j) + v[2] * m(2, j);
    return r;
}

// The 6x2 matrix times a two-element vector: out_r = M[r][0]*v_0 + M[r][1]*v_1.
inline Vector6d multiply6x2(const Matrix6x2& m, const Vector2d& v) {
    return m * v;
}

// Cross-product matrix of v: skewMatrix(v) * w = v x w.
inline Rotation3d skewMatrix(const Vector3d& v) {
    return Rotation3d(0.0, -v[2], v[1], v[2], 0.0, -v[0], -v[1], v[0], 0.0);
}

// a * b^T: element (i, j) = a_i * b_j.
inline Rotation3d outerProduct(const Vector3d& a, const Vector3d& b) {
    Rotation3d m;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) m(i, j) = a[i] * b[j];
    return m;
}

// Returns its argument unchanged.
inline const Rotation3d& asMatrix3x3(const Rotation3d& m) { return m; }

// [[a0, a3, a4], [a3, a1, a5], [a4, a5, a2]]: the inertia tensor from Ixx,
// Iyy, Izz, Ixy, Ixz, Iyz.
inline Rotation3d symmetricMatrixFromVector6(const Vector6d& a) {
    return Rotation3d(a[0], a[3], a[4], a[3], a[1], a[5], a[4], a[5], a[2]);
}

// Rotation matrix of the rotation vector in elements 3 to 5 of a pose
// (Rodrigues' formula); a zero rotation vector gives the identity exactly.
Rotation3d rotationVectorToMatrix(const Vector6d& pose);
// The same for a rotation vector given on its own.
Rotation3d rotationVectorToMatrix(const Vector3d& rotationVector);

// (R * (v0, v1, v2), R * (v3, v4, v5)).
Vector6d rotateVector6(const Rotation3d& r, const Vector6d& v);

// Determinant of the leading n x n block (n = 1 ... 6) of a 6x6 row-major
// buffer (row stride 6), by Laplace expansion along the first row.
double cofactorDeterminant(const double* buffer, int n);
double cofactorDeterminant(const Matrix6d& m);
double determinant(const Matrix6d& m);

// Each row "|" + elements joined by ", " + "|\n"; every element with
// precision 4 and field width 10 (the precision stays 4).
template <std::size_t R, std::size_t C>
std::ostream& operator<<(std::ostream& os, const FixedMatrix<R, C>& m);

extern template class FixedMatrix<2, 2>;
extern template class FixedMatrix<2, 3>;
extern template class FixedMatrix<3, 2>;
extern template class FixedMatrix<2, 6>;
extern template class FixedMatrix<6, 2>;
extern template class FixedMatrix<3, 3>;
extern template class FixedMatrix<6, 6>;

}  // namespace math
