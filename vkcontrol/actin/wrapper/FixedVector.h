#pragma once
// A vector of at most N values with a 32-bit count, stored in place: the
// world model's per-group values (positions, velocities, servo targets) are
// handed out in it so that the per-cycle reads never allocate. Storing past
// N raises std::length_error: an append "Exceed the FixedVector length.",
// an assignment or a resize "Exceed the FixedVector length".

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace actin {

template <class T, std::size_t N>
class FixedVector {
 public:
  FixedVector() = default;
  FixedVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
  explicit FixedVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }

  template <class It>
  void assign(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    if (n > N) throw std::length_error("Exceed the FixedVector length");
    std::copy(first, last, values_.begin());
    count_ = static_cast<std::uint32_t>(n);
  }
  void push_back(const T& value) {
    if (count_ >= N) throw std::length_error("Exceed the FixedVector length.");
    values_[count_++] = value;
  }
  // New values are T().
  void resize(std::size_t n) {
    if (n > N) throw std::length_error("Exceed the FixedVector length");
    for (std::size_t i = count_; i < n; ++i) values_[i] = T();
    count_ = static_cast<std::uint32_t>(n);
  }
  void clear() { count_ = 0; }

  std::size_t size() const { return count_; }
  static constexpr std::size_t capacity() { return N; }
  bool empty() const { return count_ == 0; }
  T& operator[](std::size_t i) { return values_[i]; }
  const T& operator[](std::size_t i) const { return values_[i]; }
  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }
  T* begin() { return values_.data(); }
  T* end() { return values_.data() + count_; }
  const T* begin() const { return values_.data(); }
  const T* end() const { return values_.data() + count_; }
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

  bool operator==(const FixedVector& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

 private:
  std::array<T, N> values_{};
  std::uint32_t count_ = 0;
};

using AxisValues = FixedVector<double, 6>;

}  // namespace actin
