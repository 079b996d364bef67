/*
 * Holds the parts of the fixed-size matrices that are compiled once: rotation vectors to matrices,
 * the determinant by recursive expansion, printing, and the instantiations of the supported
 * shapes. Both rotationVectorToMatrix overloads end in rodrigues, and the determinant functions
 * end in cofactor, which works on a raw buffer with six elements per row.
 */
#include "math/Matrix.h"

#include <cstring>
#include <iomanip>
#include <ostream>

namespace math {

namespace {

// The vector's length is the angle and its direction the axis k; the result is c * I + C * k * k^T
// + s * skew(k). For (0, 0, pi/2), s = 1 and kz = 1 turn the x axis into the y axis.
Rotation3d rodrigues(double rx, double ry, double rz) {
    const Vector3d r(rx, ry, rz);
    const double theta = std::sqrt(r.dot(r));
    Vector3d k = r;
    // A zero vector has no axis; k stays zero, and c = 1 alone yields the identity.
    if (theta != 0.0) k = r * (1.0 / theta);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double C = 1.0 - c;
    const double kx = k[0], ky = k[1], kz = k[2];
    return Rotation3d(kx * kx * C + c, kx * ky * C - s * kz, kx * kz * C + s * ky,
                      kx * ky * C + s * kz, ky * ky * C + c, ky * kz * C - s * kx,
                      kx * kz * C - s * ky, ky * kz * C + s * kx, kz * kz * C + c);
}

constexpr int STRIDE = 6;

double cofactor(const double* a, int n) {
    if (n <= 0) return 0.0;
    if (n == 1) return a[0];
    double sum = 0.0;
    double sign = 1.0;
    for (int j = 0; j < n; ++j) {
        // Each minor sits in the top left corner of a full-stride buffer, so the same index
        // arithmetic serves at each depth.
        double minor[STRIDE * STRIDE] = {};
        for (int r = 1; r < n; ++r) {
            int mc = 0;
            for (int c = 0; c < n; ++c) {
                if (c == j) continue;
                minor[(r - 1) * STRIDE + mc] = a[r * STRIDE + c];
                ++mc;
            }
        }
        sum = sum + (sign * a[j]) * cofactor(minor, n - 1);
        sign = -sign;
    }
    return sum;
}

}  // namespace

Rotation3d rotationVectorToMatrix(const Vector6d& pose) { return rodrigues(pose[3], pose[4], pose[5]); }

Rotation3d rotationVectorToMatrix(const Vector3d& rotationVector) {
    return rodrigues(rotationVector[0], rotationVector[1], rotationVector[2]);
}

Vector6d rotateVector6(const Rotation3d& r, const Vector6d& v) {
    const Vector3d a = r * v.getTranslation();
    const Vector3d b = r * v.getRotation();
    return Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]);
}

double cofactorDeterminant(const double* buffer, int n) {
    // Rows are read six apart and minor holds 36 elements, so larger n is cut to 6.
    if (n > STRIDE) n = STRIDE;
    return cofactor(buffer, n);
}

double cofactorDeterminant(const Matrix6d& m) { return cofactor(m.data(), 6); }

double determinant(const Matrix6d& m) { return cofactorDeterminant(m); }

template <std::size_t R, std::size_t C>
std::ostream& operator<<(std::ostream& os, const FixedMatrix<R, C>& m) {
    for (std::size_t r = 0; r < R; ++r) {
        os << '|';
        for (std::size_t c = 0; c < C; ++c) {
            if (c != 0) os << ", ";
            os.precision(4);
            // The stream resets the width after each insertion, so it is set per element.
            os.width(10);
            os << m(r, c);
        }
        os << "|\n";
    }
    return os;
}

template class FixedMatrix<2, 2>;
template class FixedMatrix<2, 3>;
template class FixedMatrix<3, 2>;
template class FixedMatrix<2, 6>;
template class FixedMatrix<6, 2>;
template class FixedMatrix<3, 3>;
template class FixedMatrix<6, 6>;

// The operator's body is visible only here, so printing another shape from elsewhere needs its own
// line in this list.
template std::ostream& operator<<(std::ostream&, const FixedMatrix<2, 2>&);
template std::ostream& operator<<(std::ostream&, const FixedMatrix<2, 3>&);
template std::ostream& operator<<(std::ostream&, const FixedMatrix<3, 2>&);
template std::ostream& operator<<(std::ostream&, const FixedMatrix<2, 6>&);
template std::ostream& operator<<(std::ostream&, const FixedMatrix<6, 2>&);
template std::ostream& operator<<(std::ostream&, const FixedMatrix<3, 3>&);
template std::ostream& operator<<(std::ostream&, const FixedMatrix<6, 6>&);

}  // namespace math
