/*
 * Splits joint angles into a count of whole turns and a remainder, and does arithmetic, comparison
 * and unwrapping on those pairs. Total angles enter through normalise, sums and differences go
 * through carry, and scaled values through rescale; apart from NaN, all three finish in saturate.
 * The function total goes the other way and feeds norm, isClose and toVector. setJoint and fromRaw
 * store an angle unchanged, so the single-step carry and the counter-first comparisons depend on
 * their callers passing angles in [0, 2pi).
 */
#include "math/Q.h"

#include <climits>
#include <cmath>
#include <ostream>
#include <sstream>

#include "math/Constants.h"

namespace math {

namespace {

struct Joint {
    std::int32_t revs;
    double angle;
};

// Rule S: a counter outside the 32-bit range saturates.
Joint saturate(std::int64_t k, double a) {
    // The angle is pinned along with the counter, to the end of the turn that lies furthest out: 0
    // at the bottom, 2pi at the top. A saturated joint therefore holds the extreme total angle,
    // and at the top its angle equals 2pi, outside the usual half-open range.
    if (k < INT32_MIN) return {INT32_MIN, 0.0};
    if (k > INT32_MAX) return {INT32_MAX, TWO_PI};
    return {static_cast<std::int32_t>(k), a};
}

// The floor of t / 2pi as a 64-bit counter. Values far outside the 32-bit
// range (and infinities) are pinned before the conversion, which would be
// undefined for them; the pinned values saturate all the same.
bool turns(double t, std::int64_t& k) {
    const double f = std::floor(t / TWO_PI);
    // NaN fails every ordered comparison, so without this exit it would reach the integer
    // conversion below.
    if (std::isnan(f)) return false;
    if (f < -4294967296.0) {
        k = -4294967296LL;
    } else if (f > 4294967296.0) {
        k = 4294967296LL;
    } else {
        k = static_cast<std::int64_t>(f);
    }
    return true;
}

// Rule N: one total angle into (counter, angle).
Joint normalise(double theta) {
    std::int64_t k;
    // A NaN total has no turn count; it is stored as the lowest counter with angle 0.
    if (!turns(theta, k)) return {INT32_MIN, 0.0};
    // For theta = -0.5 the floor gives k = -1, and a = -0.5 + 6.283 = 5.783, so the remainder
    // counts upwards from the turn below.
    double a = theta - static_cast<double>(k) * TWO_PI;
    // Rounding in the division or the product can leave a remainder just below zero; one turn is
    // then borrowed from the counter.
    if (a < 0.0) {
        a = a + TWO_PI;
        k = k - 1;
    }
    return saturate(k, a);
}

// Rule C: carry of a sum or difference.
Joint carry(std::int64_t r, double a) {
    // One step is enough while both operands hold angles in [0, 2pi): a sum stays below 4pi and a
    // difference above -2pi. Example: (1 turn, 0.5) minus (0 turns, 1.0) arrives as r = 1, a =
    // -0.5 and leaves as 0 turns, 5.783.
    if (a < 0.0) {
        a = a + TWO_PI;
        r = r - 1;
    } else if (a >= TWO_PI) {
        a = a - TWO_PI;
        r = r + 1;
    }
    return saturate(r, a);
}

// Rule M: renormalising after scaling.
Joint rescale(double t) {
    std::int64_t k;
    if (!turns(t, k)) return {INT32_MIN, 0.0};
    return saturate(k, t - static_cast<double>(k) * TWO_PI);
}

// The factor 2.0 turns the counter into a double before multiplying, so a large counter can't
// overflow 32-bit arithmetic.
double total(std::int32_t revs, double angle) { return (2.0 * revs) * PI + angle; }

void checkJoint(unsigned joint) {
    // Reuses the bounds-checked access of a six-element array for its text.
    static_cast<void>(std::array<int, 6>{}.at(joint));
}

}  // namespace

Q::Q(const Vector6d& totalAngles) {
    for (std::size_t i = 0; i < 6; ++i) {
        const Joint j = normalise(totalAngles[i]);
        revolutions[i] = j.revs;
        angles[i] = j.angle;
    }
}

Q Q::fromRaw(const Vector6d& rawAngles) {
    Q q;
    for (unsigned i = 0; i < 6; ++i) q.setJoint(i, rawAngles[i], 0);
    return q;
}

double Q::getTotalAngle(unsigned joint) const { return total(revolutions.at(joint), angles.at(joint)); }

void Q::setTotalAngle(unsigned joint, double totalAngle) {
    const Joint j = normalise(totalAngle);
    // The check stands before the first write, so a joint above 5 throws and leaves the object
    // unchanged.
    checkJoint(joint);
    angles[joint] = j.angle;
    revolutions[joint] = j.revs;
}

void Q::setJoint(unsigned joint, double angle, std::int32_t revs) {
    checkJoint(joint);
    angles[joint] = angle;
    revolutions[joint] = revs;
}

Vector6d Q::toVector() const {
    Vector6d v;
    for (std::size_t i = 0; i < 6; ++i) v[i] = total(revolutions[i], angles[i]);
    return v;
}

Q Q::operator+(const Q& other) const {
    Q r;
    for (std::size_t i = 0; i < 6; ++i) {
        // The counters are added in 64 bits; two large 32-bit counters would overflow before
        // saturate could see the result.
        const Joint j = carry(static_cast<std::int64_t>(revolutions[i]) + other.revolutions[i],
                              angles[i] + other.angles[i]);
        r.revolutions[i] = j.revs;
        r.angles[i] = j.angle;
    }
    return r;
}

Q Q::operator-(const Q& other) const {
    Q r;
    for (std::size_t i = 0; i < 6; ++i) {
        const Joint j = carry(static_cast<std::int64_t>(revolutions[i]) - other.revolutions[i],
                              angles[i] - other.angles[i]);
        r.revolutions[i] = j.revs;
        r.angles[i] = j.angle;
    }
    return r;
}

// The offsets are total angles: each is split by the constructor first, so an offset of several
// turns moves the counter too.
Q Q::operator+(const Vector6d& offsets) const { return *this + Q(offsets); }

Q Q::operator-(const Vector6d& offsets) const { return *this - Q(offsets); }

Q Q::operator*(double factor) const {
    Q r;
    for (std::size_t i = 0; i < 6; ++i) {
        // Scaling works on the total angle, since a fractional factor turns whole revolutions into
        // part of the angle: 1 turn at angle 0 times 0.5 gives pi, stored as 0 turns and angle pi.
        const Joint j = rescale(((2.0 * revolutions[i]) * PI) * factor + factor * angles[i]);
        r.revolutions[i] = j.revs;
        r.angles[i] = j.angle;
    }
    return r;
}

Q Q::operator/(double divisor) const {
    Q r;
    for (std::size_t i = 0; i < 6; ++i) {
        const Joint j = rescale(((2.0 * revolutions[i]) * PI) / divisor + angles[i] / divisor);
        r.revolutions[i] = j.revs;
        r.angles[i] = j.angle;
    }
    return r;
}

// The difference includes the counters, so the path runs through every whole turn between the two
// positions instead of taking the shortest way round. t is not clamped; values outside [0, 1]
// extrapolate.
Q Q::interpolate(const Q& other, double t) const { return *this + (other - *this) * t; }

bool Q::isClose(const Q& other, double tolerance) const {
    const Q d = *this - other;
    for (std::size_t i = 0; i < 6; ++i)
        if (std::fabs(total(d.revolutions[i], d.angles[i])) > tolerance) return false;
    return true;
}

bool Q::operator==(const Q& other) const {
    for (std::size_t i = 0; i < 6; ++i)
        if (!(angles[i] == other.angles[i]) || revolutions[i] != other.revolutions[i]) return false;
    return true;
}

bool Q::isGreaterAt(const Q& other, unsigned joint) const {
    // The counter decides first and the angle only breaks a tie, which matches the order of total
    // angles while angles lie in [0, 2pi). The checked access here also covers the plain indexing
    // further down.
    const std::int32_t a = revolutions.at(joint);
    const std::int32_t b = other.revolutions.at(joint);
    if (a > b) return true;
    if (a < b) return false;
    return angles[joint] > other.angles[joint];
}

bool Q::isLessAt(const Q& other, unsigned joint) const {
    const std::int32_t a = revolutions.at(joint);
    const std::int32_t b = other.revolutions.at(joint);
    if (a < b) return true;
    if (a > b) return false;
    return angles[joint] < other.angles[joint];
}

int Q::maxAbsIndex() const {
    double best = std::fabs(total(revolutions[0], angles[0]));
    // A NaN in joint 0 would win by default, as no later value compares greater than it. Later NaN
    // values lose the comparison, and equal magnitudes keep the lower index.
    if (std::isnan(best)) best = 0.0;
    int index = 0;
    for (std::size_t i = 1; i < 6; ++i) {
        const double m = std::fabs(total(revolutions[i], angles[i]));
        if (m > best) {
            best = m;
            index = static_cast<int>(i);
        }
    }
    return index;
}

double Q::norm() const {
    double s = 0.0;
    for (std::size_t i = 0; i < 6; ++i) {
        const double t = total(revolutions[i], angles[i]);
        s += t * t;
    }
    return std::sqrt(s);
}

Vector6d Q::sign() const {
    Vector6d v;
    for (std::size_t i = 0; i < 6; ++i)
        v[i] = (revolutions[i] > 0 || (revolutions[i] == 0 && angles[i] > 0.0)) ? 1.0 : -1.0;
    return v;
}

Q Q::unwrapNear(const Vector6d& input) const {
    Q r;
    for (std::size_t i = 0; i < 6; ++i) {
        // Only the input angle modulo 2pi is used; the whole turns are
        // truncated in double, so any magnitude is defined.
        double a = input[i] - std::trunc(input[i] / TWO_PI) * TWO_PI;
        if (a < 0.0) a = a + TWO_PI;
        // Both angles lie within one turn, so moving the counter by at most one reaches the
        // nearest equivalent. Example: reference (0 turns, 0.1) and input 6.2 give d = 6.1, so the
        // counter becomes -1 and the total -0.083.
        const double d = a - angles[i];
        std::int32_t count = revolutions[i];
        if (d >= PI) {
            // At the counter's limit no further turn can be taken, so the angle is pinned to the
            // end of the range, as in saturate.
            if (count == INT32_MIN) {
                a = 0.0;
            } else {
                count = count - 1;
            }
        } else if (d < -PI) {
            if (count == INT32_MAX) {
                a = TWO_PI;
            } else {
                count = count + 1;
            }
        }
        r.revolutions[i] = count;
        r.angles[i] = a;
    }
    return r;
}

Q min(const Q& a, const Q& b) {
    Q r = a;
    for (unsigned i = 0; i < 6; ++i) {
        if (b.isLessAt(a, i)) {
            r.revolutions[i] = b.revolutions[i];
            r.angles[i] = b.angles[i];
        }
    }
    return r;
}

Q max(const Q& a, const Q& b) {
    Q r = a;
    for (unsigned i = 0; i < 6; ++i) {
        // On a tie b is copied, whereas min keeps a.
        if (!b.isLessAt(a, i)) {
            r.revolutions[i] = b.revolutions[i];
            r.angles[i] = b.angles[i];
        }
    }
    return r;
}

std::ostream& operator<<(std::ostream& os, const Q& q) {
    os << '[';
    for (std::size_t i = 0; i < 6; ++i) {
        if (i != 0) os << ", ";
        os << q.revolutions[i] << ' ' << q.angles[i];
    }
    os << ']';
    return os;
}

std::string toString(const Vector6d& values) { return values.toString(); }

}  // namespace math
