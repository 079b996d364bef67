#pragma once
// safety::KeepLeast<T>: keeps the least of several candidates by T's strict
// operator<, so of equal candidates the first one kept wins. The order in
// which the checks offer their candidates is therefore part of the result.

namespace safety {

template <class T>
class KeepLeast {
 public:
  explicit KeepLeast(const T& initial) : value_(initial) {}
  virtual ~KeepLeast() = default;
  KeepLeast(const KeepLeast&) = default;
  KeepLeast& operator=(const KeepLeast&) = default;

  // Replaces the held value when the candidate is strictly less.
  void keep(const T& candidate) {
    if (candidate < value_) value_ = candidate;
  }
  const T& get() const { return value_; }

 private:
  T value_;
};

}  // namespace safety
