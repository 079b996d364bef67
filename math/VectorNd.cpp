/*
 * Implements arithmetic, comparison and printing for a vector of doubles whose length is set at
 * run time and held in a std::vector. The constructors that take a count or values check the
 * length against MAX_SIZE before storage is filled. Binary + and -, and scalar *, copy the left
 * operand and reuse the compound operators, so the size check for vector sums and differences sits
 * in += and -=.
 */
#include "math/VectorNd.h"

#include <cassert>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

namespace math {

namespace {

// Returns its argument so that the check can run inside a member initialiser; a length of exactly
// MAX_SIZE is accepted.
std::size_t checkedSize(std::size_t n) {
    if (n > VectorNd::MAX_SIZE) throw std::length_error("cannot create std::vector larger than max_size()");
    return n;
}

}  // namespace

VectorNd::VectorNd(std::size_t n, double v) : elements_(checkedSize(n), v) {}

// The comma operator runs the check first, drops its result and passes values on. Without the
// inner parentheses the two would become separate constructor arguments.
VectorNd::VectorNd(std::initializer_list<double> values) : elements_((checkedSize(values.size()), values)) {}

VectorNd::VectorNd(const std::vector<double>& values) : elements_((checkedSize(values.size()), values)) {}

VectorNd::VectorNd(VectorNd&& other) noexcept : elements_(std::move(other.elements_)) {
    other.elements_.clear();
}

VectorNd& VectorNd::operator=(VectorNd&& other) noexcept {
    // Without this test a self-move would reach the clear() below and lose the elements.
    if (this != &other) {
        elements_ = std::move(other.elements_);
        // A moved-from std::vector is only guaranteed to be valid after assignment, so clearing it
        // makes the source reliably empty.
        other.elements_.clear();
    }
    return *this;
}

double& VectorNd::at(std::size_t i) {
    // The index is unsigned, so a negative value converts to a huge one and is caught here too.
    if (i >= elements_.size()) throw std::out_of_range("Vector subscript out of bounds");
    return elements_[i];
}

const double& VectorNd::at(std::size_t i) const {
    if (i >= elements_.size()) throw std::out_of_range("const Vector subscript out of bounds");
    return elements_[i];
}

bool VectorNd::operator==(const VectorNd& o) const {
    // This shortcut makes a vector holding NaN equal to itself, although it compares unequal to a
    // copy of itself.
    if (this == &o) return true;
    if (elements_.size() != o.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i)
        if (!(elements_[i] == o.elements_[i])) return false;
    return true;
}

VectorNd VectorNd::operator+(double s) const { VectorNd r(*this); r += s; return r; }
VectorNd VectorNd::operator-(double s) const { VectorNd r(*this); r -= s; return r; }
VectorNd VectorNd::operator*(double s) const { VectorNd r(*this); r *= s; return r; }

VectorNd VectorNd::operator/(double s) const {
    // Both 0.0 and -0.0 throw, before the copy is made. NaN and tiny divisors pass and follow
    // floating-point rules.
    if (s == 0.0) throw std::logic_error("Can not divide by zero.");
    VectorNd r(*this);
    for (auto& e : r.elements_) e /= s;
    return r;
}

VectorNd& VectorNd::operator+=(double s) { for (auto& e : elements_) e += s; return *this; }
VectorNd& VectorNd::operator-=(double s) { for (auto& e : elements_) e -= s; return *this; }
VectorNd& VectorNd::operator*=(double s) { for (auto& e : elements_) e *= s; return *this; }

void VectorNd::checkSameSize(const VectorNd& o) const {
    if (elements_.size() != o.elements_.size())
        throw std::logic_error(" Number of elements must match to [" + std::to_string(elements_.size()) + "].\n");
}

VectorNd& VectorNd::operator+=(const VectorNd& o) {
    // Checking before the loop means a mismatch throws with the left operand unchanged.
    checkSameSize(o);
    for (std::size_t i = 0; i < elements_.size(); ++i) elements_[i] += o.elements_[i];
    return *this;
}

VectorNd& VectorNd::operator-=(const VectorNd& o) {
    checkSameSize(o);
    for (std::size_t i = 0; i < elements_.size(); ++i) elements_[i] -= o.elements_[i];
    return *this;
}

VectorNd VectorNd::operator+(const VectorNd& o) const {
    VectorNd r(*this);
    r += o;
    return r;
}

VectorNd VectorNd::operator-(const VectorNd& o) const {
    VectorNd r(*this);
    r -= o;
    return r;
}

void VectorNd::negate() {
    for (auto& e : elements_) e = -e;
}

void VectorNd::setZero() {
    for (auto& e : elements_) e = 0.0;
}

double VectorNd::norm() const {
    double s = 0.0;
    for (double e : elements_) s += e * e;
    return std::sqrt(s);
}

double VectorNd::dot(const VectorNd& o) const {
    // The other vector may be longer, and its extra elements are ignored: (1, 2) with (3, 4, 5)
    // gives 11. The assert disappears when NDEBUG is defined, so callers must ensure the length.
    assert(o.elements_.size() >= elements_.size());
    double s = 0.0;
    for (std::size_t i = 0; i < elements_.size(); ++i) s += elements_[i] * o.elements_[i];
    return s;
}

// Stricter than operator== in two ways: two empty vectors are not close, and a difference equal to
// tol fails, so tol 0 rejects even identical finite vectors. A NaN difference does not fail.
bool VectorNd::isClose(const VectorNd& o, double tol) const {
    if (elements_.empty() || o.elements_.empty() || elements_.size() != o.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i)
        if (std::fabs(elements_[i] - o.elements_[i]) >= tol) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const VectorNd& v) {
    os << '[' << v.size() << "]: [";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != 0) os << ", ";
        // The precision stays set on the caller's stream afterwards. In the default format
        // (1.23456, 2) prints as "[2]: [1.235, 2]"; an empty vector prints "[0]: []" and leaves
        // the precision alone.
        os.precision(4);
        os << v[i];
    }
    os << ']';
    return os;
}

}  // namespace math
