#pragma once
// The calibration code's own container: an unsigned 32-bit element count and
// an owned heap array of exactly that many elements. It has no spare
// capacity (every append reallocates); copies are deep (a vector of vectors
// copies every inner vector). A flat list is handed out piece by piece with
// split(): the caller sizes the sink, gets the prefix there and goes on with
// the returned remainder.
//
// Every element is value-initialised: numbers are 0, flags false, pointers
// null, class elements default-constructed. Pointer elements are not owned.
// Element access through operator[] asserts the index in debug builds and is
// unchecked in release builds; `data` may also be used directly.

#include <cassert>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace calibUtil {

template <class T>
class vector {
 public:
  // Empty, yet holding an array of one element, so that data is never null.
  vector() : size(0), data(new T[1]()) {}
  explicit vector(uint32_t count) : size(count), data(new T[count]()) {}
  vector(const vector& other) : size(0), data(nullptr) {
    std::unique_ptr<T[]> fresh(new T[other.size]());
    for (uint32_t i = 0; i < other.size; ++i) fresh[i] = other.data[i];
    data = fresh.release();
    size = other.size;
  }
  vector& operator=(const vector& other) {
    if (this == &other) return *this;
    std::unique_ptr<T[]> fresh(new T[other.size]());
    for (uint32_t i = 0; i < other.size; ++i) fresh[i] = other.data[i];
    delete[] data;
    data = fresh.release();
    size = other.size;
    return *this;
  }
  virtual ~vector() { delete[] data; }

  T& operator[](uint32_t i) {
    assert(i < size);
    return data[i];
  }
  const T& operator[](uint32_t i) const {
    assert(i < size);
    return data[i];
  }

  // Grows by exactly one element. The element may be one of this vector's
  // own: it is copied before the old array is released.
  void append(const T& element) {
    std::unique_ptr<T[]> fresh(new T[size + 1]());
    for (uint32_t i = 0; i < size; ++i) fresh[i] = data[i];
    fresh[size] = element;
    delete[] data;
    data = fresh.release();
    ++size;
  }

  // The elements of a followed by those of b.
  static vector concatenate(const vector& a, const vector& b) {
    vector result(a.size + b.size);
    for (uint32_t i = 0; i < a.size; ++i) result.data[i] = a.data[i];
    for (uint32_t i = 0; i < b.size; ++i) result.data[a.size + i] = b.data[i];
    return result;
  }

  // Copies the first sink.size elements into the sink and returns the rest;
  // this vector is not changed. A sink longer than this vector is refused:
  // an error text on standard output, an empty result, the sink unchanged.
  vector split(vector& sink) const {
    if (sink.size > size) {
      std::cout << "Error - vector<T> split, sink size too large ";
      return vector();
    }
    for (uint32_t i = 0; i < sink.size; ++i) sink.data[i] = data[i];
    vector rest(size - sink.size);
    for (uint32_t i = 0; i < rest.size; ++i) rest.data[i] = data[sink.size + i];
    return rest;
  }

  uint32_t size;
  T* data;
};

template <class T>
vector<T> concatenate(const vector<T>& a, const vector<T>& b) {
  return vector<T>::concatenate(a, b);
}

// Element-wise sum with the first operand's size. A second operand with
// fewer elements is refused with std::logic_error.
inline vector<double> operator+(const vector<double>& a, const vector<double>& b) {
  if (b.size < a.size) throw std::logic_error("calibUtil::vector operator+: second operand is shorter than the first");
  vector<double> result(a.size);
  for (uint32_t i = 0; i < a.size; ++i) result.data[i] = a.data[i] + b.data[i];
  return result;
}

inline vector<double> abs(const vector<double>& v) {
  vector<double> result(v.size);
  for (uint32_t i = 0; i < v.size; ++i) result.data[i] = std::fabs(v.data[i]);
  return result;
}

// "[" the elements separated by "," "]" in the stream's current format; no
// blanks, no line end; an empty vector prints "[]".
inline std::ostream& print(std::ostream& os, const vector<double>& v) {
  os << '[';
  for (uint32_t i = 0; i < v.size; ++i) {
    if (i > 0) os << ',';
    os << v.data[i];
  }
  os << ']';
  return os;
}

}  // namespace calibUtil
