#pragma once
// Fixed-capacity ring of values: a push beyond the capacity overwrites the
// oldest value. The storage is allocated once, at construction or resize().

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace utility {

template <class T>
class CircularBuffer {
 public:
  CircularBuffer() = default;
  explicit CircularBuffer(size_t capacity) : data_(capacity) {}
  // Full from the start: capacity copies of value.
  CircularBuffer(size_t capacity, const T& value) : data_(capacity, value), count_(capacity) {}

  // New capacity; the contents are cleared.
  void resize(size_t capacity) {
    data_.assign(capacity, T());
    head_ = 0;
    count_ = 0;
  }
  // Fills to the capacity with copies of value.
  void fill(const T& value) {
    for (auto& d : data_) d = value;
    head_ = 0;
    count_ = data_.size();
  }

  void push(const T& value) {
    if (data_.empty()) return;
    const size_t slot = (head_ + count_) % data_.size();
    data_[slot] = value;
    if (count_ < data_.size()) {
      ++count_;
    } else {
      head_ = (head_ + 1) % data_.size();
    }
  }

  // i = 0 is the oldest value.
  const T& at(size_t i) const {
    if (i >= count_) throw std::out_of_range("CircularBuffer::at - index out of range");
    return data_[(head_ + i) % data_.size()];
  }
  T& at(size_t i) { return const_cast<T&>(static_cast<const CircularBuffer&>(*this).at(i)); }
  // i = 0 is the newest value.
  const T& fromNewest(size_t i) const {
    if (i >= count_) throw std::out_of_range("CircularBuffer::fromNewest - index out of range");
    return at(count_ - 1 - i);
  }
  const T& newest() const { return fromNewest(0); }
  // Calls f(value) for every value, oldest first, as at(0), at(1), ... would
  // give them, walking the one or two contiguous runs of the storage without
  // an index check or a modulo per value.
  template <class F>
  void forEachOldestFirst(F&& f) const {
    const size_t firstEnd = head_ + count_ < data_.size() ? head_ + count_ : data_.size();
    for (size_t i = head_; i < firstEnd; ++i) f(data_[i]);
    const size_t wrapped = head_ + count_ - firstEnd;
    for (size_t i = 0; i < wrapped; ++i) f(data_[i]);
  }
  const T& oldest() const { return at(0); }

  size_t size() const { return count_; }
  size_t capacity() const { return data_.size(); }
  bool empty() const { return count_ == 0; }
  bool full() const { return !data_.empty() && count_ == data_.size(); }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::vector<T> data_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace utility
