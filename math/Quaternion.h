#pragma once
// math::Quaternion (stored x, y, z, w: vector part first, scalar last) and
// the conversions between rotation vectors, quaternions, rotation matrices
// and roll-pitch-yaw angles (roll about x, pitch about y, yaw about z,
// composed as Rz(yaw) * Ry(pitch) * Rx(roll)).

#include <iosfwd>

#include "math/FixedVector.h"
#include "math/Matrix.h"

namespace math {

struct AxisAngle {
    double angle;
    Vector3d axis;
};

class Quaternion {
public:
    // The identity rotation (0, 0, 0, 1).
    constexpr Quaternion() : x(0.0), y(0.0), z(0.0), w(1.0) {}
    constexpr Quaternion(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Sets this quaternion from a rotation vector (identity below 1e-8).
    Quaternion& fromRotationVector(const Vector3d& v);
    // The same, with the sign that is nearer the reference (q on a tie).
    Quaternion& fromRotationVectorNear(const Vector3d& v, const Quaternion& reference);

    // Divides by the length (no guard for length 0); returns this.
    Quaternion& normalize();
    Quaternion normalized() const;
    double norm() const;

    Rotation3d toRotationMatrix() const;
    AxisAngle toAxisAngle() const;
    // Not wrapped: a quaternion with w < 0 gives a vector longer than pi,
    // and a small vector part gives the zero vector. Rotation differences
    // and per-cycle steps take math::rotationVectorFromQuaternion instead.
    Vector3d toRotationVector() const;

    double dot(const Quaternion& o) const;
    Quaternion conjugate() const;
    // Hamilton product this (x) other.
    Quaternion operator*(const Quaternion& other) const;
    // this (x) conjugate(other).
    Quaternion multiplyConjugate(const Quaternion& other) const;
    // q2 (x) conjugate(q1): the rotation that takes q1 to q2.
    static Quaternion difference(const Quaternion& q1, const Quaternion& q2);

    Quaternion operator*(double s) const;
    Quaternion operator/(double s) const;
    Quaternion operator+(const Quaternion& o) const;
    Quaternion operator-(const Quaternion& o) const;
    Quaternion operator-() const;
    // All four components equal (NaN never is).
    bool operator==(const Quaternion& o) const;
    bool operator!=(const Quaternion& o) const { return !(*this == o); }

    Quaternion exp() const;
    Quaternion log() const;
    Quaternion pow(double t) const;
    // fromRotationVector(omega * dt) (x) this.
    Quaternion integrate(const Vector3d& angularVelocity, double dt) const;
    // Spherical interpolation along the shorter arc (may start at -q1).
    static Quaternion slerp(const Quaternion& q1, const Quaternion& q2, double t);

    double x;
    double y;
    double z;
    double w;
};

static_assert(sizeof(Quaternion) == 4 * sizeof(double));

inline Quaternion operator*(double s, const Quaternion& q) { return q * s; }

// "(x,y,z,w)" in the stream's current format.
std::ostream& operator<<(std::ostream& os, const Quaternion& q);

Rotation3d rpyToRotationMatrix(double roll, double pitch, double yaw);
// (roll, pitch, yaw); the gimbal lock branch is taken when tolerance > h.
Vector3d rotationMatrixToRpy(const Rotation3d& r, double tolerance);
Vector3d rotationVectorToRpy(const Vector3d& rotationVector);
Vector3d rpyToRotationVector(const Vector3d& rpy);

// Unit axis times angle (angle in [0, pi]). A NaN cosine of the angle throws
// std::invalid_argument "safeAcos: Invalid argument, arg = <%f>".
Vector3d rotationMatrixToRotationVector(const Rotation3d& r);

}  // namespace math
