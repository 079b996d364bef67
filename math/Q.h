#pragma once
// math::Q: the joint positions of the six joints. Each joint holds an angle
// in radians, normally in [0, 2pi), and a signed 32-bit count of whole
// revolutions; its total angle is (2 * revolutions) * pi + angle. Sums,
// differences and scaling carry into the counters, which saturate at the
// 32-bit limits instead of wrapping.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "math/FixedVector.h"

namespace math {

class Q {
public:
    // All angles 0, all counters 0.
    Q() : angles{}, revolutions{} {}
    // Six total angles, each split into counter and angle (saturating).
    explicit Q(const Vector6d& totalAngles);
    // Angles taken as they are, counters 0 (no normalisation).
    static Q fromRaw(const Vector6d& angles);

    // Throws std::out_of_range for a joint above 5.
    double getTotalAngle(unsigned joint) const;
    void setTotalAngle(unsigned joint, double totalAngle);
    void setJoint(unsigned joint, double angle, std::int32_t revs);
    Vector6d toVector() const;

    Q operator+(const Q& other) const;
    Q operator-(const Q& other) const;
    Q operator+(const Vector6d& offsets) const;
    Q operator-(const Vector6d& offsets) const;
    Q operator*(double factor) const;
    Q operator/(double divisor) const;
    Q interpolate(const Q& other, double t) const;

    // True when no joint's total-angle difference exceeds the tolerance.
    bool isClose(const Q& other, double tolerance) const;
    bool operator==(const Q& other) const;
    bool operator!=(const Q& other) const { return !(*this == other); }
    bool isGreaterAt(const Q& other, unsigned joint) const;
    bool isLessAt(const Q& other, unsigned joint) const;

    int maxAbsIndex() const;
    double norm() const;
    Vector6d sign() const;
    // Called on the reference: each joint gets the counter that puts the
    // given angle within [-pi, pi) of the reference's total angle.
    Q unwrapNear(const Vector6d& angles) const;

    std::array<double, 6> angles;
    std::array<std::int32_t, 6> revolutions;
};

static_assert(sizeof(Q) == 6 * sizeof(double) + 6 * sizeof(std::int32_t));

// Joint-wise minimum and maximum by total angle.
Q min(const Q& a, const Q& b);
Q max(const Q& a, const Q& b);

// "[rev angle, rev angle, ...]" in the stream's current format.
std::ostream& operator<<(std::ostream& os, const Q& q);
// "[v0, v1, ...]" of six values with showpoint.
std::string toString(const Vector6d& values);

}  // namespace math
