/*
 * Converts between rotation vectors, quaternions, rotation matrices and roll-pitch-yaw angles, and
 * provides quaternion algebra, powers, integration and interpolation. Conversions without a direct
 * formula are chained through the rotation matrix, as in rotationVectorToRpy and
 * rpyToRotationVector. pow is built from log and exp, and integrate from fromRotationVector and
 * the product. Most rotation formulas assume unit length without checking it, so callers normalise
 * first. Small thresholds select separate branches wherever a division by a vanishing sine or
 * length would otherwise occur.
 */
#include "math/Quaternion.h"

#include <cmath>
#include <ostream>

#include "math/Constants.h"
#include "math/VectorFunctions.h"

namespace math {

Quaternion& Quaternion::fromRotationVector(const Vector3d& v) {
    const double theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Below this length the axis v / theta is ill-defined and a zero vector would divide by zero,
    // so the identity is used.
    if (theta < 1e-8) {
        x = y = z = 0.0;
        w = 1.0;
        return *this;
    }
    // A unit quaternion carries half the rotation angle: the vector (0, 0, pi) gives z = sin(pi/2)
    // = 1 and w = 0 up to rounding.
    const double s = std::sin(theta / 2.0);
    x = v[0] / theta * s;
    y = v[1] / theta * s;
    z = v[2] / theta * s;
    w = std::cos(theta / 2.0);
    return *this;
}

Quaternion& Quaternion::fromRotationVectorNear(const Vector3d& v, const Quaternion& reference) {
    fromRotationVector(v);
    // q and -q describe the same rotation, so the choice changes only the sign. Keeping it near
    // the reference avoids jumps when successive quaternions are subtracted or blended.
    const Quaternion n = -*this;
    const double dq = (*this - reference).norm();
    const double dn = (n - reference).norm();
    if (dq > dn) *this = n;
    return *this;
}

double Quaternion::norm() const { return std::sqrt(x * x + y * y + z * z + w * w); }

Quaternion& Quaternion::normalize() {
    // The length is taken once, before the components it depends on are overwritten.
    const double n = norm();
    x /= n;
    y /= n;
    z /= n;
    w /= n;
    return *this;
}

Quaternion Quaternion::normalized() const {
    Quaternion q(*this);
    q.normalize();
    return q;
}

Rotation3d Quaternion::toRotationMatrix() const {
    // Holds for unit length only; another length yields a matrix that is not a pure rotation.
    return Rotation3d(1.0 - 2.0 * y * y - 2.0 * z * z, 2.0 * (x * y - z * w), 2.0 * (x * z + y * w),
                      2.0 * (x * y + z * w), 1.0 - 2.0 * x * x - 2.0 * z * z, 2.0 * (y * z - x * w),
                      2.0 * (x * z - y * w), 2.0 * (y * z + x * w), 1.0 - 2.0 * x * x - 2.0 * y * y);
}

AxisAngle Quaternion::toAxisAngle() const {
    const double s = std::sqrt(x * x + y * y + z * z);
    if (s > 1e-4) {
        const double inv = 1.0 / s;
        // atan2 of vector length and scalar gives the half angle in [0, pi], so the returned angle
        // can reach 2pi. Both arguments scale together, so the angle itself does not depend on the
        // quaternion's length.
        return {2.0 * std::atan2(s, w), Vector3d(x * inv, y * inv, z * inv)};
    }
    // With almost no vector part the axis can't be determined; a fixed z axis keeps it a unit
    // vector.
    return {0.0, Vector3d(0.0, 0.0, 1.0)};
}

Vector3d Quaternion::toRotationVector() const {
    const double s = std::sqrt(x * x + y * y + z * z);
    if (s > 1e-4) {
        const double inv = 1.0 / s;
        const double angle = std::atan2(s, w);
        return Vector3d(x * inv * 2.0 * angle, y * inv * 2.0 * angle, z * inv * 2.0 * angle);
    }
    return Vector3d();
}

double Quaternion::dot(const Quaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

// Equals the inverse only for unit length, which multiplyConjugate and difference rely on.
Quaternion Quaternion::conjugate() const { return Quaternion(-x, -y, -z, w); }

Quaternion Quaternion::operator*(const Quaternion& o) const {
    return Quaternion(w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
                      w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z);
}

Quaternion Quaternion::multiplyConjugate(const Quaternion& other) const { return *this * other.conjugate(); }

Quaternion Quaternion::difference(const Quaternion& q1, const Quaternion& q2) { return q2 * q1.conjugate(); }

Quaternion Quaternion::operator*(double s) const { return Quaternion(x * s, y * s, z * s, w * s); }
Quaternion Quaternion::operator/(double s) const { return Quaternion(x / s, y / s, z / s, w / s); }
Quaternion Quaternion::operator+(const Quaternion& o) const { return Quaternion(x + o.x, y + o.y, z + o.z, w + o.w); }
Quaternion Quaternion::operator-(const Quaternion& o) const { return Quaternion(x - o.x, y - o.y, z - o.z, w - o.w); }
Quaternion Quaternion::operator-() const { return Quaternion(-x, -y, -z, -w); }

bool Quaternion::operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

Quaternion Quaternion::exp() const {
    const double theta = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    Quaternion r(x, y, z, 0.0);
    if (!(std::fabs(s) < 1e-8)) {
        const double f = s / theta;
        r.x = x * f;
        r.y = y * f;
        r.z = z * f;
    }
    // The scalar part contributes a common factor e^w, which is 1 for w = 0 and is then skipped.
    if (w != 0.0) {
        const double e = std::exp(w);
        r.x *= e;
        r.y *= e;
        r.z *= e;
        r.w = c * e;
    } else {
        r.w = c;
    }
    return r;
}

Quaternion Quaternion::log() const {
    const double vv = x * x + y * y + z * z;
    const double n2 = w * w + vv;
    // The scalar part is the logarithm of the length. An exact unit quaternion gets a plain 0,
    // which also lets exp take its branch without scaling.
    Quaternion r(x, y, z, n2 != 1.0 ? std::log(std::sqrt(n2)) : 0.0);
    const double nv = std::sqrt(vv);
    if (std::fabs(w) < 1.0 && nv >= 0.001) {
        const double a = std::atan2(nv, w);
        r.x = x * a / nv;
        r.y = y * a / nv;
        r.z = z * a / nv;
    }
    return r;
}

Quaternion Quaternion::pow(double t) const {
    const Quaternion l = log();
    // Scaling the logarithm scales the half angle: a turn of 1 rad about z has log z = 0.5, and t
    // = 0.5 makes it 0.25, which exp turns back into a turn of 0.5 rad.
    return Quaternion(l.x * t, l.y * t, l.z * t, l.w * t).exp();
}

Quaternion Quaternion::integrate(const Vector3d& angularVelocity, double dt) const {
    Quaternion step;
    step.fromRotationVector(angularVelocity * dt);
    // The step multiplies from the left, so the angular velocity is expressed in the fixed frame,
    // not in the rotating one. Swapping the factors would change that meaning.
    return step * *this;
}

Quaternion Quaternion::slerp(const Quaternion& q1, const Quaternion& q2, double t) {
    double d = q1.dot(q2);
    if (d >= 1.0) return q1 / q1.norm();
    double c;
    // Opposite inputs and a NaN dot product get c = 1, hence theta = 0, and leave through the
    // small-angle return with q1 over its length.
    if (d <= -1.0 || std::isnan(d)) {
        d = -1.0;
        c = 1.0;
    } else {
        c = std::fabs(d);
        // Nearly perpendicular quaternions have no clearly shorter arc; clearing d stops rounding
        // noise from flipping the sign of q1.
        if (c < 1e-8) d = 0.0;
    }
    const double theta = std::acos(c);
    // The weights below divide by sin(theta), so nearly equal directions return q1 before that.
    if (theta < 1e-8) return q1 / q1.norm();
    const double st = std::sin(theta);
    double a = std::sin((1.0 - t) * theta) / st;
    // A negative dot product means -q1 is nearer to q2. With d = -0.5, theta is pi/3 and the path
    // runs from -q1 at t = 0 to q2 at t = 1.
    if (d < 0.0) a = -a;
    const double b = std::sin(t * theta) / st;
    const Quaternion r = q1 * a + q2 * b;
    return r / r.norm();
}

std::ostream& operator<<(std::ostream& os, const Quaternion& q) {
    os << '(' << q.x << ',' << q.y << ',' << q.z << ',' << q.w << ')';
    return os;
}

Rotation3d rpyToRotationMatrix(double roll, double pitch, double yaw) {
    const double sr = std::sin(roll), cr = std::cos(roll);
    const double sp = std::sin(pitch), cp = std::cos(pitch);
    const double sy = std::sin(yaw), cy = std::cos(yaw);
    // The entry -sin(pitch) stands alone here, and rotationMatrixToRpy reads the pitch back from
    // it.
    return Rotation3d(cp * cy, cy * sr * sp - cr * sy, sr * sy + cy * cr * sp,
                      cp * sy, cr * cy + sr * sp * sy, sy * cr * sp - cy * sr,
                      -sp, sr * cp, cp * cr);
}

namespace {
// Zero gives NaN, so it suits only arguments known to be away from zero. For a rotation matrix the
// callers meet this: each passes an entry whose partner has just been found close to 0, or the
// pitch of a quarter turn.
double signOf(double a) { return a / std::fabs(a); }
}  // namespace

Vector3d rotationMatrixToRpy(const Rotation3d& r, double tolerance) {
    // h is the magnitude of cos(pitch). Being non-negative, it confines the pitch to [-pi/2,
    // pi/2].
    const double h = std::sqrt(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0));
    double roll, pitch, yaw;
    if (tolerance > h) {
        pitch = signOf(-r(2, 0)) * HALF_PI;
        // At a pitch of a quarter turn, roll and yaw turn about the same line and only their
        // combination is known. Yaw is set to 0 and roll takes it all: roll 0.5 and yaw 0.2 at
        // pitch pi/2 come back as roll 0.3 and yaw 0.
        yaw = 0.0;
        if (tolerance > std::fabs(r(1, 1))) {
            roll = signOf(pitch) * signOf(r(0, 1)) * HALF_PI;
        } else {
            roll = signOf(pitch) * std::atan2(r(0, 1), r(1, 1));
        }
    } else {
        pitch = std::atan2(-r(2, 0), h);
        // Dividing by h removes the cos(pitch) factor, so the tolerance is compared with plain
        // sines and cosines of yaw and roll.
        const double c00 = r(0, 0) / h, c10 = r(1, 0) / h, c21 = r(2, 1) / h, c22 = r(2, 2) / h;
        yaw = (tolerance > std::fabs(c00)) ? signOf(c10) * HALF_PI : std::atan2(c10, c00);
        roll = (tolerance > std::fabs(c22)) ? signOf(c21) * HALF_PI : std::atan2(c21, c22);
    }
    return Vector3d(roll, pitch, yaw);
}

Vector3d rotationVectorToRpy(const Vector3d& rotationVector) {
    return rotationMatrixToRpy(rotationVectorToMatrix(rotationVector), 1e-5);
}

Vector3d rpyToRotationVector(const Vector3d& rpy) {
    return rotationMatrixToRotationVector(rpyToRotationMatrix(rpy[0], rpy[1], rpy[2]));
}

Vector3d rotationMatrixToRotationVector(const Rotation3d& r) {
    // The trace of a rotation matrix is 1 + 2 cos(theta).
    double theta = safeAcos((r(0, 0) + r(1, 1) + r(2, 2) - 1.0) * 0.5);
    // The antisymmetric part equals sin(theta) times the axis. For tiny angles sin(theta) is
    // practically theta, so this is already the rotation vector.
    const Vector3d half((r(2, 1) - r(1, 2)) / 2.0, (r(0, 2) - r(2, 0)) / 2.0, (r(1, 0) - r(0, 1)) / 2.0);
    if (theta < 1e-6) return half;
    Vector3d axis;
    // Near pi the antisymmetric part vanishes and can't supply the axis. The symmetric part does:
    // dx, dy and dz are the squared axis components, and pxy, pxz and pyz their products.
    if (std::fabs(theta - PI) < 1e-6) {
        // Near pi the arc cosine loses precision, while pi - theta is practically sin(theta), the
        // length of half.
        theta = PI - half.norm();
        const double dx = (1.0 + r(0, 0)) / 2.0;
        const double dy = (1.0 + r(1, 1)) / 2.0;
        const double dz = (1.0 + r(2, 2)) / 2.0;
        const double pxy = (r(1, 0) + r(0, 1)) / 4.0;
        const double pxz = (r(2, 0) + r(0, 2)) / 4.0;
        const double pyz = (r(1, 2) + r(2, 1)) / 4.0;
        // Dividing by the root of the largest square keeps the quotients accurate. Half a turn
        // about z gives dx = dy = 0 and dz = 1, so the last branch yields (0, 0, 1).
        if (dx > dy && dx > dz) {
            if (dx < 1e-14) {
                axis = Vector3d(0.0, HALF_PI, HALF_PI);
            } else {
                const double q = std::sqrt(dx);
                axis = Vector3d(q, pxy / q, pxz / q);
            }
        } else if (dy > dz) {
            if (dy < 1e-14) {
                axis = Vector3d(HALF_PI, 0.0, HALF_PI);
            } else {
                const double q = std::sqrt(dy);
                axis = Vector3d(pxy / q, q, pyz / q);
            }
        } else {
            if (dz < 1e-14) {
                axis = Vector3d(HALF_PI, HALF_PI, 0.0);
            } else {
                const double q = std::sqrt(dz);
                axis = Vector3d(pxz / q, pyz / q, q);
            }
        }
    } else {
        axis = Vector3d(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
    }
    // The branches deliver only a direction, in the general case 2 sin(theta) long, so it is
    // brought to unit length before theta is applied.
    const double length = axis.norm();
    if (length != 0.0) axis = axis / length;
    return axis * theta;
}

}  // namespace math
