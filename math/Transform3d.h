#pragma once
// math::Transform3d, the rigid transform of poses, frames and tool offsets
// (a point p maps to rotation * p + translation), and the geometric records
// math::Plane and math::Sphere of the safety checks.

#include <iosfwd>

#include "math/FixedVector.h"
#include "math/Matrix.h"

namespace math {

class Transform3d {
public:
    // The identity: identity rotation, zero translation.
    Transform3d() : rotation(Rotation3d::identity()), translation() {}
    Transform3d(const Rotation3d& r, const Vector3d& t) : rotation(r), translation(t) {}
    // From a pose [x, y, z, rx, ry, rz] (translation, then rotation vector).
    explicit Transform3d(const Vector6d& pose) : rotation(), translation() { setFromPose(pose); }

    void setFromPose(const Vector6d& pose);
    // [x, y, z, rx, ry, rz]; the rotation vector has length at most pi.
    Vector6d toPose() const;
    // (R^T, -(R^T * t)).
    Transform3d inverse() const;
    // this o other: (R1 * R2, R1 * t2 + t1).
    Transform3d operator*(const Transform3d& other) const;
    Transform3d& operator*=(const Transform3d& other);
    // R * p + t.
    Vector3d operator*(const Vector3d& point) const;
    // False as soon as one of the twelve entries differs by more than the
    // tolerance; a NaN difference does not fail.
    bool isClose(Transform3d other, double tolerance) const;

    Rotation3d rotation;
    Vector3d translation;
};

static_assert(sizeof(Transform3d) == 12 * sizeof(double));

// Four lines "r00, r01, r02, t0" ... "0, 0, 0, 1", each ended by '\n'.
std::ostream& operator<<(std::ostream& os, const Transform3d& t);

// A wrench (force f, torque tau) measured in frame B, expressed at the origin
// and in the axes of frame A, for T mapping B coordinates into A:
// (R * f, R * tau + p x (R * f)).
Vector6d transformWrench(const Transform3d& t, const Vector6d& wrench);

// Distance of the translations.
double distance(const Transform3d& a, const Transform3d& b);
// rotationDistance of the two rotations; translations ignored.
double rotationDistance(const Transform3d& a, const Transform3d& b, double scale);

// Points p with normal . p + offset = 0; the normal is not normalised.
struct Plane {
    Vector3d normal;
    double offset = 0.0;

    double signedDistance(const Vector3d& p) const { return normal.dot(p) + offset; }
    double signedDistance(const Vector3d& p, double margin) const { return normal.dot(p) + offset - margin; }
    double distance(const Vector3d& p) const;
    bool isAbove(const Vector3d& p) const { return signedDistance(p) > 0.0; }
    bool isAbove(const Vector3d& p, double margin) const { return signedDistance(p, margin) > 0.0; }
    // The offset that puts p on a plane with this normal.
    double offsetThrough(const Vector3d& p) const { return -(normal.dot(p)); }
};

// "[n0, n1, n2, offset]".
std::ostream& operator<<(std::ostream& os, const Plane& plane);

class Sphere {
public:
    Sphere() : center(), radius(0.0) {}
    Sphere(const Vector3d& c, double r) : center(c), radius(r) {}
    virtual ~Sphere() {}
    Sphere(const Sphere&) = default;
    Sphere& operator=(const Sphere&) = default;

    const Vector3d& getCenter() const { return center; }
    Vector3d& getCenter() { return center; }
    double getRadius() const { return radius; }

    // Velocity of the centre (given in the flange frame, rotated by the
    // flange rotation) for the twist (v, omega).
    virtual Vector3d centerVelocity(const Vector6d& twist, const Rotation3d& flangeRotation) const;
    // Velocity of the fastest point of the surface for the centre's twist.
    virtual Vector3d maxSurfaceVelocity(const Vector6d& twist) const;

    Vector3d center;
    double radius;
};

// "[c0, c1, c2, radius]".
std::ostream& operator<<(std::ostream& os, const Sphere& sphere);

}  // namespace math
