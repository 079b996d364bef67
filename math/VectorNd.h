#pragma once
// math::VectorNd: a vector of doubles whose length is chosen at run time.
// Element access is range-checked with fixed texts, element-wise operations
// between two vectors require equal lengths, and division by zero is refused.

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <vector>

namespace math {

class VectorNd {
public:
    // Largest number of elements (the limit of the original 32-bit target).
    static constexpr std::size_t MAX_SIZE = 268435455u;

    VectorNd() = default;
    // n elements, each v. More than MAX_SIZE elements throws std::length_error
    // "cannot create std::vector larger than max_size()".
    VectorNd(std::size_t n, double v);
    VectorNd(std::initializer_list<double> values);
    explicit VectorNd(const std::vector<double>& values);
    VectorNd(const VectorNd&) = default;
    VectorNd(VectorNd&& other) noexcept;
    VectorNd& operator=(const VectorNd&) = default;
    VectorNd& operator=(VectorNd&& other) noexcept;

    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    // Throws std::out_of_range "Vector subscript out of bounds".
    double& at(std::size_t i);
    // Throws std::out_of_range "const Vector subscript out of bounds".
    const double& at(std::size_t i) const;
    // Unchecked: the caller guarantees i < size().
    double& operator[](std::size_t i) { return elements_[i]; }
    const double& operator[](std::size_t i) const { return elements_[i]; }

    std::vector<double>::iterator begin() { return elements_.begin(); }
    std::vector<double>::iterator end() { return elements_.end(); }
    std::vector<double>::const_iterator begin() const { return elements_.begin(); }
    std::vector<double>::const_iterator end() const { return elements_.end(); }
    double* data() { return elements_.data(); }
    const double* data() const { return elements_.data(); }
    const std::vector<double>& values() const { return elements_; }

    // True for the same object; false for different sizes; otherwise every
    // pair equal (a NaN element makes it false).
    bool operator==(const VectorNd& o) const;
    bool operator!=(const VectorNd& o) const { return !(*this == o); }

    VectorNd operator+(double s) const;
    VectorNd operator-(double s) const;
    VectorNd operator*(double s) const;
    // Throws std::logic_error "Can not divide by zero." for s == 0 (either sign).
    VectorNd operator/(double s) const;
    VectorNd& operator+=(double s);
    VectorNd& operator-=(double s);
    VectorNd& operator*=(double s);

    // Element-wise; different sizes throw std::logic_error
    // " Number of elements must match to [<size of this/left>].\n".
    VectorNd& operator+=(const VectorNd& o);
    VectorNd& operator-=(const VectorNd& o);
    VectorNd operator+(const VectorNd& o) const;
    VectorNd operator-(const VectorNd& o) const;

    void negate();
    void setZero();
    double norm() const;
    // Sum over the indices of this vector; o holds at least as many elements.
    double dot(const VectorNd& o) const;
    // False for empty or different-size operands; otherwise false as soon as
    // |x_i - o_i| >= tol (strict), else true.
    bool isClose(const VectorNd& o, double tol) const;

private:
    void checkSameSize(const VectorNd& o) const;

    std::vector<double> elements_;
};

// "[n]: [e0, e1, ...]" with precision 4 (which stays set).
std::ostream& operator<<(std::ostream& os, const VectorNd& v);

}  // namespace math
