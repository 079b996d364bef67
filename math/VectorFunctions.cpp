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
    AxisAngle aa = q.toAxisAngle();
    if (aa.angle > PI) aa.angle -= TWO_PI;
    return aa.axis * aa.angle;
}

double rotationDistance(const Rotation3d& r1, const Rotation3d& r2, double scale) {
    const Vector3d v = rotationMatrixToRotationVector(r1.transpose() * r2);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * scale;
}

double sigmoid(double x, double gain, double a, double b) {
    return 1.0 / (1.0 + std::exp(-(gain / (a - b)) * (x - (b + a) * 0.5)));
}

}  // namespace math
