/*
 * Converts poses to rotation and translation pairs and back, composes, inverts and compares these
 * transforms, and applies them to points and wrenches. It also computes plane distances and the
 * velocities of a sphere's centre and surface. The results depend only on the arguments and the
 * object's own fields. The inverse relies on the rotation being orthonormal, which callers who
 * write the public fields directly must preserve.
 */
#include "math/Transform3d.h"

#include <cmath>
#include <ostream>

#include "math/Constants.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"

namespace math {

void Transform3d::setFromPose(const Vector6d& pose) {
    rotation = rotationVectorToMatrix(pose);
    translation = pose.getTranslation();
}

Vector6d Transform3d::toPose() const {
    Vector6d pose;
    pose.setTranslation(translation);
    pose.setRotation(rotationMatrixToRotationVector(rotation));
    return pose;
}

Transform3d Transform3d::inverse() const {
    // The transpose stands in for the matrix inverse, which holds only for an orthonormal
    // rotation. For 90 degrees about z and translation (1, 0, 0) the inverse translation is (0, 1,
    // 0).
    const Rotation3d rt = rotation.transpose();
    return Transform3d(rt, -(rt * translation));
}

Transform3d Transform3d::operator*(const Transform3d& other) const {
    return Transform3d(rotation * other.rotation, rotation * other.translation + translation);
}

// Multiplies on the right, so other acts on a point first. The product is complete before it is
// assigned, which keeps t *= t correct.
Transform3d& Transform3d::operator*=(const Transform3d& other) {
    *this = *this * other;
    return *this;
}

Vector3d Transform3d::operator*(const Vector3d& point) const { return rotation * point + translation; }

// A difference equal to the tolerance still passes, so tolerance 0 accepts identical finite
// transforms.
bool Transform3d::isClose(Transform3d other, double tolerance) const {
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c)
            if (std::fabs(rotation(r, c) - other.rotation(r, c)) > tolerance) return false;
        if (std::fabs(translation[r] - other.translation[r]) > tolerance) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const Transform3d& t) {
    for (std::size_t r = 0; r < 3; ++r)
        os << t.rotation(r, 0) << ", " << t.rotation(r, 1) << ", " << t.rotation(r, 2) << ", " << t.translation[r]
           << '\n';
    os << "0, 0, 0, 1\n";
    return os;
}

Vector6d transformWrench(const Transform3d& t, const Vector6d& wrench) {
    const Vector3d f = t.rotation * wrench.getTranslation();
    // The lever term needs the force already rotated into the target axes. With identity rotation,
    // translation (1, 0, 0) and force (0, 1, 0), it adds torque (0, 0, 1).
    const Vector3d tau = t.rotation * wrench.getRotation() + skewMatrix(t.translation) * f;
    return Vector6d(f[0], f[1], f[2], tau[0], tau[1], tau[2]);
}

double distance(const Transform3d& a, const Transform3d& b) { return distance(a.translation, b.translation); }

double rotationDistance(const Transform3d& a, const Transform3d& b, double scale) {
    return rotationDistance(a.rotation, b.rotation, scale);
}

// The value scales with the length of the normal: normal (0, 0, 2) with offset -4 gives 4 at the
// origin, which lies 2 away from the plane.
double Plane::distance(const Vector3d& p) const { return std::fabs(signedDistance(p)); }

std::ostream& operator<<(std::ostream& os, const Plane& plane) {
    os << '[' << plane.normal[0] << ", " << plane.normal[1] << ", " << plane.normal[2] << ", " << plane.offset << ']';
    return os;
}

Vector3d Sphere::centerVelocity(const Vector6d& twist, const Rotation3d& flangeRotation) const {
    const Vector3d v = twist.getTranslation();
    const Vector3d omega = twist.getRotation();
    const Vector3d c = flangeRotation * center;
    const double ww = omega.dot(omega);
    // Only the part of c perpendicular to omega moves under the rotation, so the parallel part is
    // removed; the zero test avoids 0 / 0. For omega (0, 0, 2) and c (3, 0, 5), k is 2.5 and the
    // rotation adds (0, 6, 0).
    const double k = (ww == 0.0) ? 0.0 : c.dot(omega) / ww;
    const Vector3d across = c - omega * k;
    return v + cross(omega, across);
}

Vector3d Sphere::maxSurfaceVelocity(const Vector6d& twist) const {
    const Vector3d v = twist.getTranslation();
    const Vector3d omega = twist.getRotation();
    const double ww = omega.dot(omega);
    const double k = (ww == 0.0) ? 0.0 : omega.dot(v) / ww;
    // Spin moves surface points perpendicular to omega, at most at |omega| * radius, so that speed
    // is added along the perpendicular part of v. For v (3, 0, 1), omega (0, 0, 2) and radius 0.5
    // the result is (4, 0, 1).
    Vector3d g = v - omega * k;
    const double gn = g.norm();
    if (gn >= SOLVER_EPS) g = g / gn;
    return v + g * (omega.norm() * radius);
}

std::ostream& operator<<(std::ostream& os, const Sphere& sphere) {
    os << '[' << sphere.center[0] << ", " << sphere.center[1] << ", " << sphere.center[2] << ", " << sphere.radius
       << ']';
    return os;
}

}  // namespace math
