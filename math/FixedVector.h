#pragma once
// Fixed-size vectors of doubles: math::Vector2d, math::Vector3d and
// math::Vector6d, all instances of math::FixedVector. They are plain values
// (N doubles and nothing else), never allocate, and carry the element-wise
// operation family. A few operations exist only for one element count.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "math/Constants.h"
#include "math/Scalar.h"

namespace math {

template <std::size_t N>
class FixedVector {
public:
    using value_type = double;

    // All elements 0.
    constexpr FixedVector() : elements_{} {}
    // All elements v.
    explicit constexpr FixedVector(double v) { elements_.fill(v); }
    explicit constexpr FixedVector(std::int32_t v) { elements_.fill(static_cast<double>(v)); }
    // The first N values of the source; the source holds at least N values.
    explicit FixedVector(const std::vector<double>& source) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] = source[i];
    }
    explicit FixedVector(const std::vector<std::int32_t>& source) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] = static_cast<double>(source[i]);
    }
    // Copy of a plain array of N doubles.
    explicit constexpr FixedVector(const double (&source)[N]) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] = source[i];
    }
    explicit constexpr FixedVector(const std::array<double, N>& source) : elements_(source) {}
    // The N elements given one by one: Vector3d(x, y, z), Vector6d(a, ..., f).
    template <class... T>
        requires(N > 1 && sizeof...(T) == N && (std::is_arithmetic_v<T> && ...))
    constexpr FixedVector(T... values) : elements_{static_cast<double>(values)...} {}

    // ---- element access -------------------------------------------------
    static constexpr unsigned size() { return static_cast<unsigned>(N); }
    double* begin() { return elements_.data(); }
    const double* begin() const { return elements_.data(); }
    double* end() { return elements_.data() + N; }
    const double* end() const { return elements_.data() + N; }
    double* data() { return elements_.data(); }
    const double* data() const { return elements_.data(); }
    // Throws std::out_of_range "array::at: __n (which is i) >= _Nm (which is N)".
    double& at(unsigned i) { return elements_.at(i); }
    double at(unsigned i) const { return elements_.at(i); }
    double& operator[](std::size_t i) { return elements_[i]; }
    const double& operator[](std::size_t i) const { return elements_[i]; }
    const std::array<double, N>& array() const { return elements_; }

    double& x() requires(N == 2 || N == 3) { return elements_[0]; }
    double& y() requires(N == 2 || N == 3) { return elements_[1]; }
    double& z() requires(N == 3) { return elements_[2]; }
    double x() const requires(N == 2 || N == 3) { return elements_[0]; }
    double y() const requires(N == 2 || N == 3) { return elements_[1]; }
    double z() const requires(N == 3) { return elements_[2]; }

    // ---- arithmetic -------------------------------------------------------
    FixedVector operator-() const {
        FixedVector r;
        for (std::size_t i = 0; i < N; ++i) r.elements_[i] = -elements_[i];
        return r;
    }
    FixedVector& operator+=(double s) { for (auto& e : elements_) e += s; return *this; }
    FixedVector& operator-=(double s) { for (auto& e : elements_) e -= s; return *this; }
    FixedVector& operator*=(double s) { for (auto& e : elements_) e *= s; return *this; }
    FixedVector& operator/=(double s) { for (auto& e : elements_) e /= s; return *this; }
    FixedVector operator+(double s) const { FixedVector r(*this); r += s; return r; }
    FixedVector operator-(double s) const { FixedVector r(*this); r -= s; return r; }
    FixedVector operator*(double s) const { FixedVector r(*this); r *= s; return r; }
    FixedVector operator/(double s) const { FixedVector r(*this); r /= s; return r; }
    FixedVector& operator+=(const FixedVector& o) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] += o.elements_[i];
        return *this;
    }
    FixedVector& operator-=(const FixedVector& o) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] -= o.elements_[i];
        return *this;
    }
    FixedVector& operator*=(const FixedVector& o) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] *= o.elements_[i];
        return *this;
    }
    FixedVector& operator/=(const FixedVector& o) {
        for (std::size_t i = 0; i < N; ++i) elements_[i] /= o.elements_[i];
        return *this;
    }
    FixedVector operator+(const FixedVector& o) const { FixedVector r(*this); r += o; return r; }
    FixedVector operator-(const FixedVector& o) const { FixedVector r(*this); r -= o; return r; }
    FixedVector operator*(const FixedVector& o) const { FixedVector r(*this); r *= o; return r; }
    FixedVector operator/(const FixedVector& o) const { FixedVector r(*this); r /= o; return r; }

    // ---- reductions and tests --------------------------------------------
    // True when every element == 0 (-0 counts; NaN does not).
    bool isZero() const {
        for (double e : elements_)
            if (!(e == 0.0)) return false;
        return true;
    }
    double dot(const FixedVector& o) const {
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) s += elements_[i] * o.elements_[i];
        return s;
    }
    FixedVector elementwiseMax(const FixedVector& o) const {
        FixedVector r(*this);
        for (std::size_t i = 0; i < N; ++i)
            if (o.elements_[i] > elements_[i]) r.elements_[i] = o.elements_[i];
        return r;
    }
    FixedVector elementwiseMin(const FixedVector& o) const {
        FixedVector r(*this);
        for (std::size_t i = 0; i < N; ++i)
            if (o.elements_[i] < elements_[i]) r.elements_[i] = o.elements_[i];
        return r;
    }
    double norm() const {
        double s = 0.0;
        for (double e : elements_) s += e * e;
        return std::sqrt(s);
    }
    // Scales to unit length; a vector of norm exactly 0 is left unchanged.
    void normalize() {
        const double n = norm();
        if (n == 0.0) return;
        const double inv = 1.0 / n;
        for (auto& e : elements_) e *= inv;
    }
    FixedVector normalized() const { FixedVector r(*this); r.normalize(); return r; }
    // False as soon as tol < |x_i - o_i|; a NaN difference never fails.
    bool isClose(const FixedVector& o, double tol) const {
        for (std::size_t i = 0; i < N; ++i)
            if (tol < std::fabs(elements_[i] - o.elements_[i])) return false;
        return true;
    }
    // x_i = min(max(x_i, -limit_i), limit_i); NaN stays NaN.
    FixedVector& clamp(const FixedVector& limits) {
        for (std::size_t i = 0; i < N; ++i) {
            double& e = elements_[i];
            const double l = limits.elements_[i];
            if constexpr (N == 2) {
                if (e > l) e = l;
                if (e < -l) e = -l;
            } else {
                if (e < -l) e = -l;
                if (l < e) e = l;
            }
        }
        return *this;
    }
    double sum() const {
        double s = 0.0;
        for (double e : elements_) s += e;
        return s;
    }
    double min() const {
        double m = elements_[0];
        for (std::size_t i = 1; i < N; ++i)
            if (elements_[i] < m) m = elements_[i];
        return m;
    }
    double max() const {
        double m = elements_[0];
        for (std::size_t i = 1; i < N; ++i)
            if (elements_[i] > m) m = elements_[i];
        return m;
    }
    double minAbs() const {
        std::size_t pick = 0;
        for (std::size_t i = 1; i < N; ++i)
            if (std::fabs(elements_[i]) < std::fabs(elements_[pick])) pick = i;
        return std::fabs(elements_[pick]);
    }
    double maxAbs() const { return std::fabs(elements_[static_cast<std::size_t>(maxAbsIndex())]); }
    int maxAbsIndex() const {
        std::size_t pick = 0;
        for (std::size_t i = 1; i < N; ++i)
            if (std::fabs(elements_[i]) > std::fabs(elements_[pick])) pick = i;
        return static_cast<int>(pick);
    }
    FixedVector abs() const {
        FixedVector r;
        for (std::size_t i = 0; i < N; ++i) r.elements_[i] = std::fabs(elements_[i]);
        return r;
    }
    // 1.0 where 0 <= x_i (so also for -0), else -1.0 (NaN included).
    FixedVector sign() const {
        FixedVector r;
        for (std::size_t i = 0; i < N; ++i) r.elements_[i] = (0.0 <= elements_[i]) ? 1.0 : -1.0;
        return r;
    }
    // "[e0, e1, ...]" with showpoint and the stream's precision.
    std::string toString() const;

    // ---- comparisons ------------------------------------------------------
    // Six elements: equal when no |x_i - o_i| > 0 (so NaN counts as equal).
    // Two and three elements: exact IEEE comparison (NaN is unequal).
    bool operator==(const FixedVector& o) const {
        if constexpr (N == 6) {
            return isClose(o, 0.0);
        } else {
            for (std::size_t i = 0; i < N; ++i)
                if (!(elements_[i] == o.elements_[i])) return false;
            return true;
        }
    }
    bool operator!=(const FixedVector& o) const { return !(*this == o); }

    // ---- three elements ---------------------------------------------------
    // True when any component differs from 0 (NaN counts as different).
    bool isNonZero() const requires(N == 3) {
        return elements_[0] != 0.0 || elements_[1] != 0.0 || elements_[2] != 0.0;
    }

    // ---- two elements -----------------------------------------------------
    FixedVector interpolate(const FixedVector& other, double t) const requires(N == 2) {
        return *this * (1.0 - t) + other * t;
    }
    void setZero() requires(N == 2) { elements_.fill(0.0); }
    double largestMagnitude() const requires(N == 2) {
        const double ax = std::fabs(elements_[0]);
        const double ay = std::fabs(elements_[1]);
        return ay > ax ? ay : ax;
    }

    // ---- six elements -----------------------------------------------------
    // Same object: true without comparing; otherwise no |x_i - o_i| > 1e-6.
    bool isClose(const FixedVector& o) const requires(N == 6) {
        if (this == &o) return true;
        return isClose(o, 1e-6);
    }
    bool isNotClose(const FixedVector& o) const requires(N == 6) { return !isClose(o); }
    // Per element the distance on the circle; true when none exceeds tol.
    bool isCloseAngular(const FixedVector& o, double tol) const requires(N == 6) {
        for (std::size_t i = 0; i < N; ++i)
            if (math::angularDistance(elements_[i], o.elements_[i]) > tol) return false;
        return true;
    }
    FixedVector<3> getTranslation() const requires(N == 6) {
        return FixedVector<3>(elements_[0], elements_[1], elements_[2]);
    }
    FixedVector<3> getRotation() const requires(N == 6) {
        return FixedVector<3>(elements_[3], elements_[4], elements_[5]);
    }
    void setTranslation(const FixedVector<3>& v) requires(N == 6) {
        elements_[0] = v[0]; elements_[1] = v[1]; elements_[2] = v[2];
    }
    void setRotation(const FixedVector<3>& v) requires(N == 6) {
        elements_[3] = v[0]; elements_[4] = v[1]; elements_[5] = v[2];
    }
    // Each element wrapped into [lower, lower + period).
    FixedVector wrapToInterval(double lower, double period) const requires(N == 6) {
        FixedVector r;
        for (std::size_t i = 0; i < N; ++i) r.elements_[i] = math::wrapToInterval(elements_[i], lower, period);
        return r;
    }
    // Elements above upper land in [upper - 2pi, upper), elements below lower
    // in [lower, lower + 2pi]; the others stay. In place.
    FixedVector& wrapAngles(double lower, double upper) requires(N == 6) {
        for (auto& x : elements_) {
            if (x > upper) {
                const double d = upper - TWO_PI;
                x = d + (x - d) - std::trunc((x - d) / TWO_PI) * TWO_PI;
            } else if (x < lower) {
                x = lower + (x - lower) - (std::trunc((x - lower) / TWO_PI) - 1.0) * TWO_PI;
            }
        }
        return *this;
    }
    // Shrinks every element toward 0 by its threshold; a NaN element gives 0.
    FixedVector applyDeadband(const FixedVector& thresholds) const requires(N == 6) {
        FixedVector r;
        for (std::size_t i = 0; i < N; ++i) {
            const double x = elements_[i];
            const double t = thresholds.elements_[i];
            double v = 0.0;
            if (x >= 0.0) {
                if (x - t > 0.0) v = x - t;
            } else if (x < 0.0) {
                if (x + t < 0.0) v = x + t;
            }
            r.elements_[i] = v;
        }
        return r;
    }
    FixedVector copy() const requires(N == 6) { return *this; }

private:
    std::array<double, N> elements_;
};

using Vector2d = FixedVector<2>;
using Vector3d = FixedVector<3>;
using Vector6d = FixedVector<6>;

static_assert(sizeof(Vector3d) == 3 * sizeof(double));
static_assert(sizeof(Vector6d) == 6 * sizeof(double));
static_assert(std::is_trivially_copyable_v<Vector6d>);

// Scalar first: s * v_i.
template <std::size_t N>
inline FixedVector<N> operator*(double s, const FixedVector<N>& v) {
    return v * s;
}

// "[e0, e1, ...]" with showpoint added for the duration; flags restored.
template <std::size_t N>
std::ostream& operator<<(std::ostream& os, const FixedVector<N>& v);
// Two-element vectors: "[x, y]" in the stream's current format.
std::ostream& operator<<(std::ostream& os, const Vector2d& v);

// Free-standing dot product and norm (same results as the members).
template <std::size_t N>
inline double dot(const FixedVector<N>& a, const FixedVector<N>& b) {
    return a.dot(b);
}
template <std::size_t N>
inline double norm(const FixedVector<N>& v) {
    return v.norm();
}

// (1 - t) * a_i + t * b_i per element.
template <std::size_t N>
inline FixedVector<N> interpolate(const FixedVector<N>& a, const FixedVector<N>& b, double t) {
    FixedVector<N> r;
    for (std::size_t i = 0; i < N; ++i) r[i] = (1.0 - t) * a[i] + t * b[i];
    return r;
}

// sqrt(sum (b_i - a_i)^2), squares added in index order.
template <std::size_t N>
    requires(N != 2)
inline double distance(const FixedVector<N>& a, const FixedVector<N>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double d = b[i] - a[i];
        s += d * d;
    }
    return std::sqrt(s);
}
// Distance of two points in the plane: sqrt((b_y - a_y)^2 + (b_x - a_x)^2).
inline double distance(const Vector2d& a, const Vector2d& b) {
    const double dy = b[1] - a[1];
    const double dx = b[0] - a[0];
    return std::sqrt(dy * dy + dx * dx);
}

// The same as Vector6d::wrapToInterval, under the name the client
// interfaces use.
inline Vector6d wrapVector(const Vector6d& v, double lower, double range) {
    return v.wrapToInterval(lower, range);
}

extern template class FixedVector<2>;
extern template class FixedVector<3>;
extern template class FixedVector<6>;

}  // namespace math
