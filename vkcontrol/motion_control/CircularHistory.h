#pragma once
// common_filters::motion::CircularHistory<T>: the fixed-length sample history
// of the motion filters, one sample per control cycle. The samples live in
// one array allocated at construction; nothing after that allocates. at(k) is
// the sample k steps back from the newest, k taken modulo the length, so an
// index at or beyond the length wraps to a newer sample.

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace common_filters::motion {

template <class T>
class CircularHistory {
 public:
  // N copies of v; the newest position is the last slot. N must be at least
  // one (callers check their capacities first).
  CircularHistory(uint32_t n, const T& v) : samples_(checked(n), v), newest_(n - 1) {}

  uint32_t size() const { return static_cast<uint32_t>(samples_.size()); }

  // N copies of v in the same array; the newest position becomes the last
  // slot.
  void fill(const T& v) {
    for (T& s : samples_) s = v;
    newest_ = size() - 1;
  }
  // Overwrites the oldest sample, which becomes the newest.
  void push(const T& v) {
    newest_ = next(newest_);
    samples_[newest_] = v;
  }
  void setNewest(const T& v) { samples_[newest_] = v; }
  const T& at(uint32_t k) const {
    const uint32_t n = size();
    const uint32_t back = k % n;
    return samples_[newest_ >= back ? newest_ - back : newest_ + n - back];
  }
  const T& newest() const { return samples_[newest_]; }

  // Position stepping with the same wrapping.
  uint32_t next(uint32_t position) const { return position + 1 >= size() ? 0 : position + 1; }
  uint32_t previous(uint32_t position) const { return position == 0 ? size() - 1 : position - 1; }
  uint32_t newestPosition() const { return newest_; }
  const T& slot(uint32_t position) const { return samples_[position]; }

 private:
  static uint32_t checked(uint32_t n) {
    if (n == 0) throw std::invalid_argument("CircularHistory: a history needs at least one sample");
    return n;
  }

  std::vector<T> samples_;
  uint32_t newest_;
};

}  // namespace common_filters::motion
