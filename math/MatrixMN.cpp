/*
 * Implements matrices whose size is chosen at run time, stored as one VectorNd per row, with
 * arithmetic, products, singular value decomposition and pseudo-inverse. Arithmetic and products
 * check shapes first and throw std::logic_error on a mismatch, then work row by row or through
 * product. singularValueDecomposition hands tall or square input to decomposeTall and wide input
 * to it transposed, and reports failure by filling its outputs with NaN instead of throwing.
 * pseudoInverse builds on that result, so a failed decomposition reaches its caller as NaN as
 * well.
 */
#include "math/MatrixMN.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "math/detail/SvdCore.h"

namespace math {

namespace {

std::string num(std::size_t n) { return std::to_string(n); }

// out = a * b and out = m * v through the bounds-checked accessors, the
// products added in index order; the caller has checked the sizes, and out
// shares no storage with an operand.
void product(const MatrixMN& a, const MatrixMN& b, MatrixMN& out) {
    for (std::uint32_t i = 0; i < a.rows(); ++i)
        for (std::uint32_t j = 0; j < b.cols(); ++j) {
            double s = 0.0;
            for (std::uint32_t k = 0; k < a.cols(); ++k) s = a(i, k) * b(k, j) + s;
            out(i, j) = s;
        }
}

void product(const MatrixMN& m, const VectorNd& v, VectorNd& out) {
    for (std::uint32_t i = 0; i < m.rows(); ++i) {
        double s = 0.0;
        for (std::uint32_t j = 0; j < m.cols(); ++j) s = m(i, j) * v.at(j) + s;
        out.at(i) = s;
    }
}

}  // namespace

// Throws before any size is stored, so a matrix built here has at least one row and one column.
// Code that may meet an empty matrix has to handle it before calling this constructor, as
// transpose does.
MatrixMN::MatrixMN(std::uint32_t rows, std::uint32_t cols) {
    if (rows == 0 || cols == 0) throw std::out_of_range("MatrixMN constructor has 0 size");
    numRows = rows;
    numCols = cols;
    data.assign(rows, VectorNd(cols, 0.0));
}

double& MatrixMN::operator()(std::uint32_t row, std::uint32_t col) {
    // Both indices are checked here because data[row] itself is not bounds-checked. Since the
    // indices are unsigned, a negative value converted to one becomes huge and is caught too.
    if (row >= numRows || col >= numCols) throw std::out_of_range("Matrix subscript out of bounds");
    return data[row][col];
}

const double& MatrixMN::operator()(std::uint32_t row, std::uint32_t col) const {
    if (row >= numRows || col >= numCols) throw std::out_of_range("const Matrix subscript out of bounds");
    return data[row][col];
}

bool MatrixMN::operator==(const MatrixMN& o) const {
    if (numRows != o.numRows) return false;
    for (std::uint32_t i = 0; i < numRows; ++i)
        if (data[i] != o.data[i]) return false;
    return true;
}

// Different shapes make the answer false, whereas the arithmetic operators throw for them.
bool MatrixMN::isClose(const MatrixMN& o, double tolerance) const {
    if (numRows != o.numRows || numCols != o.numCols) return false;
    for (std::uint32_t i = 0; i < numRows; ++i)
        if (!data[i].isClose(o.data[i], tolerance)) return false;
    return true;
}

// Changes this matrix in place, unlike FixedMatrix::negate, which returns a new one.
void MatrixMN::negate() {
    for (auto& r : data) r = r * -1.0;
}

void MatrixMN::setZero() {
    // Each row is replaced by a fresh one of numCols zeros, so the shape is kept.
    for (auto& r : data) r = VectorNd(numCols, 0.0);
}

MatrixMN& MatrixMN::operator+=(double s) { for (auto& r : data) r = r + s; return *this; }
MatrixMN& MatrixMN::operator-=(double s) { for (auto& r : data) r = r - s; return *this; }
MatrixMN& MatrixMN::operator*=(double s) { for (auto& r : data) r = r * s; return *this; }
// The versions that return a matrix apply the compound operator to a copy, so the operand stays
// unchanged and the arithmetic lives in one place.
MatrixMN MatrixMN::operator+(double s) const { MatrixMN m(*this); m += s; return m; }
MatrixMN MatrixMN::operator-(double s) const { MatrixMN m(*this); m -= s; return m; }
MatrixMN MatrixMN::operator*(double s) const { MatrixMN m(*this); m *= s; return m; }

MatrixMN MatrixMN::operator/(double s) const {
    // The test also catches -0.0, which compares equal to 0.0; a NaN divisor passes it and spreads
    // into the result.
    if (s == 0.0) throw std::logic_error("Can not divide by zero.");
    MatrixMN m(*this);
    for (auto& r : m.data) r = r / s;
    return m;
}

// Called before the first row is touched, so a mismatch leaves the left operand as it was. The
// message gives the size of this matrix, the one the other has to match.
void MatrixMN::checkSameSize(const MatrixMN& o) const {
    if (numRows != o.numRows || numCols != o.numCols)
        throw std::logic_error(" Number of rows and columns must match to [" + num(numRows) + " , " + num(numCols) +
                               "].\n");
}

MatrixMN& MatrixMN::operator+=(const MatrixMN& o) {
    checkSameSize(o);
    for (std::uint32_t i = 0; i < numRows; ++i) data[i] = data[i] + o.data[i];
    return *this;
}

MatrixMN& MatrixMN::operator-=(const MatrixMN& o) {
    checkSameSize(o);
    for (std::uint32_t i = 0; i < numRows; ++i) data[i] = data[i] - o.data[i];
    return *this;
}

MatrixMN MatrixMN::operator+(const MatrixMN& o) const { MatrixMN m(*this); m += o; return m; }
MatrixMN MatrixMN::operator-(const MatrixMN& o) const { MatrixMN m(*this); m -= o; return m; }

MatrixMN MatrixMN::operator*(const MatrixMN& o) const {
    // Only the inner sizes must agree: 2x3 times 3x4 is accepted and gives 2x4.
    if (numCols != o.numRows)
        throw std::logic_error(" Number of columns " + num(numCols) + " must match to number of rows " +
                               num(o.numRows) + " .\n");
    MatrixMN m(numRows, o.numCols);
    product(*this, o, m);
    return m;
}

VectorNd MatrixMN::operator*(const VectorNd& v) const {
    // v counts as a column: a 2x3 matrix needs 3 elements and returns 2.
    if (numCols != v.size())
        throw std::logic_error(" Number of matrix columns " + num(numCols) + " must match to vector element size: " +
                               num(v.size()) + " .\n");
    VectorNd r(numRows, 0.0);
    product(*this, v, r);
    return r;
}

MatrixMN MatrixMN::transpose() const {
    MatrixMN t;
    // An empty matrix returns a default-constructed one, because the sized constructor would
    // throw.
    if (numRows == 0 || numCols == 0) return t;
    t = MatrixMN(numCols, numRows);
    for (std::uint32_t i = 0; i < numRows; ++i)
        for (std::uint32_t j = 0; j < numCols; ++j) t(j, i) = (*this)(i, j);
    return t;
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One infinity or NaN anywhere is enough to make the caller skip the decomposition.
bool allFinite(const MatrixMN& a) {
    for (const auto& r : a.data)
        for (double e : r)
            if (!std::isfinite(e)) return false;
    return true;
}

// Decomposition of A (m >= n) into the caller's U, s and V through their
// bounds-checked accessors. Returns false when the sweeps did not converge.
bool decomposeTall(const MatrixMN& a, MatrixMN& u, VectorNd& s, MatrixMN& v) {
    const int m = static_cast<int>(a.numRows);
    const int n = static_cast<int>(a.numCols);
    // The steps get writable access to the matrix, so they run on a copy and a keeps its values.
    // The copy is taken before u is cleared below.
    MatrixMN w(a);
    VectorNd e(static_cast<std::size_t>(n), 0.0);
    VectorNd work(static_cast<std::size_t>(m), 0.0);
    const auto ui = [](int i) { return static_cast<std::uint32_t>(i); };
    // The generation of U relies on zeros above its diagonal: clear the
    // m x n block rather than trusting the caller's contents.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) u(ui(i), ui(j)) = 0.0;
    // The algorithm sees its storage only through these accessors, which turn its int indices into
    // checked ones: an output that is too small throws std::out_of_range instead of being written
    // past its end.
    return detail::svdSteps(
        m, n, [&](int i, int j) -> double& { return w(ui(i), ui(j)); },
        [&](int i, int j) -> double& { return u(ui(i), ui(j)); },
        [&](int i) -> double& { return s.at(static_cast<std::size_t>(i)); },
        [&](int i, int j) -> double& { return v(ui(i), ui(j)); },
        [&](int i) -> double& { return e.at(static_cast<std::size_t>(i)); },
        [&](int i) -> double& { return work.at(static_cast<std::size_t>(i)); });
}

// Overwrites the whole matrix, including elements outside the block a decomposition would fill.
void fillNaN(MatrixMN& m) {
    for (auto& r : m.data)
        for (auto& x : r) x = NaN;
}

}  // namespace

void MatrixMN::singularValueDecomposition(MatrixMN& u, VectorNd& s, MatrixMN& v) const {
    // An empty matrix leaves u, s and v exactly as the caller passed them.
    if (numRows == 0 || numCols == 0) return;
    // Non-finite input skips the computation, so ok stays false and the outputs end up as NaN, the
    // same outcome as sweeps that did not converge.
    const bool finite = allFinite(*this);
    bool ok = false;
    if (numRows >= numCols) {
        if (finite) ok = decomposeTall(*this, u, s, v);
    } else {
        // Fewer rows than columns: A^T = U' S V'^T, so A = V' S U'^T. The
        // outputs keep their documented shapes (U m x n, s n, V n x n).
        const std::uint32_t m = numRows;
        const std::uint32_t n = numCols;
        const MatrixMN at = transpose();
        // The transposed problem gets its own outputs, since its shapes differ from the caller's:
        // for a 2x3 matrix ut is 3x2, st has 2 elements and vt is 2x2.
        MatrixMN ut(n, m);
        VectorNd st(m, 0.0);
        MatrixMN vt(m, m);
        if (finite) ok = decomposeTall(at, ut, st, vt);
        // Touch the far corners first, so that outputs that are too small
        // throw before anything is written.
        static_cast<void>(u(m - 1, n - 1));
        static_cast<void>(s.at(n - 1));
        static_cast<void>(v(n - 1, n - 1));
        // The roles swap here: vt supplies U and ut supplies V. Columns from m on are zero, so for
        // a 2x3 matrix the third column of U and of V and the third singular value are 0. U * S *
        // V^T still gives A, but V is then not a full orthogonal matrix.
        for (std::uint32_t i = 0; i < m; ++i)
            for (std::uint32_t j = 0; j < n; ++j) u(i, j) = j < m ? vt(i, j) : 0.0;
        for (std::uint32_t j = 0; j < n; ++j) s.at(j) = j < m ? st.at(j) : 0.0;
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = 0; j < n; ++j) v(i, j) = j < m ? ut(i, j) : 0.0;
    }
    // No exception signals this failure; a caller has to look for NaN in the outputs.
    if (!ok) {
        fillNaN(u);
        fillNaN(v);
        for (auto& x : s) x = NaN;
    }
}

// Each element brings its own leading bar and the row closes with another. The width is set per
// element because the stream resets it after each insertion, while the precision of 4 stays on the
// caller's stream.
std::ostream& operator<<(std::ostream& os, const MatrixMN& m) {
    os << '[' << m.numRows << ',' << m.numCols << "]\n";
    for (const auto& r : m.data) {
        for (double e : r) {
            os << '|';
            os.precision(4);
            os.width(10);
            os << e;
        }
        os << "|\n";
    }
    return os;
}

// Computes V * D * U^T, where D holds the inverted singular values; an m x n matrix gives an n x m
// result. An empty matrix throws from the constructor of u.
MatrixMN pseudoInverse(const MatrixMN& a, double* conditionNumber) {
    const std::uint32_t m = a.numRows;
    const std::uint32_t n = a.numCols;
    MatrixMN u(m, n);
    VectorNd s(n, 0.0);
    MatrixMN d(n, n);
    MatrixMN v(n, n);
    a.singularValueDecomposition(u, s, v);
    // Singular values below 1e-8 count as zero and are dropped, not inverted into huge factors: 4,
    // 2 and 1e-9 become 0.25, 0.5 and 0. The limit is absolute, not relative to the largest value.
    // NaN fails the comparison and stays NaN.
    for (std::uint32_t i = 0; i < n; ++i) d(i, i) = (s.at(i) < 1e-8) ? 0.0 : 1.0 / s.at(i);
    // Takes the first singular value over the last, without the cutoff used above, so 4, 2 and
    // 1e-9 give 4e9. A successfully decomposed matrix with fewer rows than columns ends in a zero
    // and therefore gives infinity.
    if (conditionNumber != nullptr)
        *conditionNumber = (s.at(n - 1) == 0.0) ? std::numeric_limits<double>::infinity() : s.at(0) / s.at(n - 1);
    return (v * d) * u.transpose();
}

// out must already have the result's shape; it is never resized, and a wrong size throws before
// anything is written.
void multiply(const MatrixMN& a, const MatrixMN& b, MatrixMN& out) {
    if (a.cols() != b.rows())
        throw std::logic_error(" Number of columns " + num(a.cols()) + " must match to number of rows: " +
                               num(b.rows()) + " .\n");
    if (out.rows() != a.rows() || out.cols() != b.cols())
        throw std::logic_error(" Output Matrix size should be (" + num(a.rows()) + "," + num(b.cols()) +
                               "). But given size is (" + num(out.rows()) + "," + num(out.cols()) + ")\n");
    if (&out == &a || &out == &b) {
        // The output shares an operand: compute into a copy first so that
        // no operand element is overwritten before it is read.
        MatrixMN result(out);
        product(a, b, result);
        out = result;
        return;
    }
    product(a, b, out);
}

void multiply(const MatrixMN& m, const VectorNd& v, VectorNd& out) {
    if (m.cols() != v.size())
        throw std::logic_error(" Number of matrix columns " + num(m.cols()) + " must match to vector element size: " +
                               num(v.size()) + " .\n");
    if (out.size() != m.rows())
        throw std::logic_error(" Output Vector size should be (" + num(m.rows()) + "). But given size is (" +
                               num(out.size()) + ")\n");
    // When out is also the operand, writing out.at(0) would change v before the second row reads
    // it, so the result is built in a separate vector.
    if (&out == &v) {
        VectorNd result(out);
        product(m, v, result);
        out = result;
        return;
    }
    product(m, v, out);
}

// Treats v as a row and sums down each column: (1, 2) times [[1, 2], [3, 4]] gives (7, 10).
void multiply(const VectorNd& v, const MatrixMN& m, VectorNd& out) {
    if (m.rows() != v.size())
        throw std::logic_error(" Number of matrix rows " + num(m.rows()) + " must match to vector element size: " +
                               num(v.size()) + " .\n");
    if (out.size() != m.cols())
        throw std::logic_error(" Output Vector size should be (" + num(m.cols()) + "). But given size is (" +
                               num(out.size()) + ")\n");
    if (&out == &v) {
        VectorNd result(out);
        // result is a different object from v, so this nested call goes straight to the loop below
        // and the recursion ends after one step.
        multiply(v, m, result);
        out = result;
        return;
    }
    for (std::uint32_t j = 0; j < m.cols(); ++j) {
        double s = 0.0;
        for (std::uint32_t i = 0; i < m.rows(); ++i) s = m(i, j) * v.at(i) + s;
        out.at(j) = s;
    }
}

// Allocates its result, where the overload with an out parameter writes into a vector the caller
// has sized.
VectorNd multiply(const MatrixMN& m, const VectorNd& v) { return m * v; }

}  // namespace math
