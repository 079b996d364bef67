#pragma once
// math::MatrixMN: a matrix of run-time size, held as one math::VectorNd per
// row, with size-checked arithmetic, its singular value decomposition and
// pseudo-inverse, and the size-checked products into a caller's output.
// Every operation that yields a matrix allocates; not for the control cycle.

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "math/VectorNd.h"

namespace math {

class MatrixMN {
public:
    // The empty matrix (0 x 0), the value of an empty script matrix.
    MatrixMN() = default;
    // rows x cols zeros; a count of 0 throws std::out_of_range
    // "MatrixMN constructor has 0 size".
    MatrixMN(std::uint32_t rows, std::uint32_t cols);

    std::uint32_t rows() const { return numRows; }
    std::uint32_t cols() const { return numCols; }
    // Bounds-checked: std::out_of_range "Matrix subscript out of bounds"
    // (constant form: "const Matrix subscript out of bounds").
    double& operator()(std::uint32_t row, std::uint32_t col);
    const double& operator()(std::uint32_t row, std::uint32_t col) const;
    const VectorNd& row(std::uint32_t i) const { return data.at(i); }

    bool operator==(const MatrixMN& o) const;
    bool operator!=(const MatrixMN& o) const { return !(*this == o); }
    // False for different counts; otherwise every row close by the strict
    // rule of VectorNd::isClose.
    bool isClose(const MatrixMN& o, double tolerance) const;

    void negate();
    void setZero();
    MatrixMN& operator+=(double s);
    MatrixMN& operator-=(double s);
    MatrixMN& operator*=(double s);
    MatrixMN operator+(double s) const;
    MatrixMN operator-(double s) const;
    MatrixMN operator*(double s) const;
    // Throws std::logic_error "Can not divide by zero." for s == 0.
    MatrixMN operator/(double s) const;

    // Different sizes throw std::logic_error
    // " Number of rows and columns must match to [<rows> , <cols>].\n".
    MatrixMN& operator+=(const MatrixMN& o);
    MatrixMN& operator-=(const MatrixMN& o);
    MatrixMN operator+(const MatrixMN& o) const;
    MatrixMN operator-(const MatrixMN& o) const;
    // Throws std::logic_error " Number of columns <c> must match to number of
    // rows <r> .\n".
    MatrixMN operator*(const MatrixMN& o) const;
    // Throws std::logic_error " Number of matrix columns <c> must match to
    // vector element size: <n> .\n".
    VectorNd operator*(const VectorNd& v) const;
    MatrixMN transpose() const;

    // A = U * diag(s) * V^T for A of m rows and n columns. The caller
    // supplies U (m x n; cleared before use), s (n elements) and V (n x n); smaller
    // outputs throw std::out_of_range. For m < n the transpose is
    // decomposed: s then holds m values followed by zeros and the trailing
    // columns of V are zero. Non-finite input or non-converging sweeps
    // yield NaN in s, U and V.
    void singularValueDecomposition(MatrixMN& u, VectorNd& s, MatrixMN& v) const;

    std::uint32_t numRows = 0;
    std::uint32_t numCols = 0;
    std::vector<VectorNd> data;

private:
    void checkSameSize(const MatrixMN& o) const;
};

// "[rows,cols]\n" then each row as "|" + element (precision 4, width 10)
// per element and "|\n".
std::ostream& operator<<(std::ostream& os, const MatrixMN& m);

// (V * D) * U^T with D_i = 0 for s_i < 1e-8, else 1 / s_i; the result has
// A's counts exchanged. conditionNumber receives s[0] / s[n - 1] (+infinity
// when s[n - 1] is exactly 0).
MatrixMN pseudoInverse(const MatrixMN& a, double* conditionNumber = nullptr);

// Size-checked products into an output of the right size (written only
// after both checks pass).
void multiply(const MatrixMN& a, const MatrixMN& b, MatrixMN& out);
void multiply(const MatrixMN& m, const VectorNd& v, VectorNd& out);
void multiply(const VectorNd& v, const MatrixMN& m, VectorNd& out);
// The matrix-vector product as a new vector (same as MatrixMN::operator*).
VectorNd multiply(const MatrixMN& m, const VectorNd& v);

}  // namespace math
