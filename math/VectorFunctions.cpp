#include "math/VectorFunctions.h"

#include "math/Constants.h"

namespace math {

double angleBetween(const Vector3d& a, const Vector3d& b) {
    return safeAcos(a.normalized().dot(b.normalized()));
}

double angleBetween(const Vector2d& a, const Vector2d& b) {
    return safeAcos(a.normalized().dot(b.normalized()));
}

bool isAngleBelow(const Vector3d& a, const Vector3d& b, double tolerance) { return tolerance > angleBetween(a, b); }

bool isSameDirection(const Vector2d& a, const Vector2d& b) { return angleBetween(a, b) < 1e-7; }

double signedAngleBetween(const Vector3d& a, const Vector3d& b, const Vector3d& n) {
    const double angle = angleBetween(a, b);
    const Vector3d c = cross(a, b);
    if ((c[0] * n[0] + c[1] * n[1]) + c[2] * n[2] < 0.0) return -angle;
    return angle;
}

Vector3d rotationVectorFromQuaternion(const Quaternion& q) {
    const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if (s > 1e-4) {
        AxisAngle aa = q.toAxisAngle();
        if (aa.angle > PI) aa.angle -= TWO_PI;
        return aa.axis * aa.angle;
    }
    // A small vector part: the rotation is near the identity (w near 1) or
    // the same rotation given by the other sign (w near -1). Taking the sign
    // with w >= 0 gives the short way round, and 2 atan2(s, |w|) / s has no
    // cancellation at small s, so that rotations of a few microradians (a
    // cycle's step) come out exact instead of zero.
    const double sign = q.w < 0.0 ? -1.0 : 1.0;
    const double factor = s > 0.0 ? sign * 2.0 * std::atan2(s, std::fabs(q.w)) / s : 0.0;
    return Vector3d(q.x * factor, q.y * factor, q.z * factor);
}

double rotationDistance(const Rotation3d& r1, const Rotation3d& r2, double scale) {
    const Vector3d v = rotationMatrixToRotationVector(r1.transpose() * r2);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * scale;
}

double sigmoid(double x, double gain, double a, double b) {
    return 1.0 / (1.0 + std::exp(-(gain / (a - b)) * (x - (b + a) * 0.5)));
}

}  // namespace math
