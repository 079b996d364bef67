#pragma once
// Free functions on three- and two-dimensional vectors and rotations: the
// guarded arc cosine, angles between directions, cross products, rotation
// distances, the rotation vector of a quaternion and a logistic step.

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"

namespace math {

// acos after clamping to [-1, 1]. NaN throws std::invalid_argument
// "safeAcos: Invalid argument, arg = " followed by the value as "%f".
inline double safeAcos(double x) {
    const double v = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
    if (std::isnan(v)) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", v);
        throw std::invalid_argument(std::string("safeAcos") + ": Invalid argument, arg = " + text);
    }
    return std::acos(v);
}

// a x b.
inline Vector3d cross(const Vector3d& a, const Vector3d& b) {
    return Vector3d(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// Angle in [0, pi] between two directions; a zero vector makes pi/2 with
// anything. NaN throws (see safeAcos).
double angleBetween(const Vector3d& a, const Vector3d& b);
double angleBetween(const Vector2d& a, const Vector2d& b);
// tolerance > angleBetween(a, b), strictly.
bool isAngleBelow(const Vector3d& a, const Vector3d& b, double tolerance);
// The angle of two plane vectors is below 1e-7.
bool isSameDirection(const Vector2d& a, const Vector2d& b);
// angleBetween(a, b), negated when (a x b) . n < 0.
double signedAngleBetween(const Vector3d& a, const Vector3d& b, const Vector3d& n);

// Rotation vector of a quaternion, its length at most pi: the short way
// round, whichever sign the quaternion has (a rotation difference of two
// quaternions of opposite sign is small, not near 2 pi). Exact down to the
// identity: small rotations are not rounded to zero.
Vector3d rotationVectorFromQuaternion(const Quaternion& q);

// |rotation vector of R1^T * R2| * scale.
double rotationDistance(const Rotation3d& r1, const Rotation3d& r2, double scale);

// 1 / (1 + exp(-(gain / (a - b)) * (x - (b + a) * 0.5))).
double sigmoid(double x, double gain, double a, double b);

}  // namespace math
