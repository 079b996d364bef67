#pragma once
// The arrays of a value stack (its words and its entries).
//
// A program brings a pool of threads, each with two stacks of a quarter of a
// megabyte, and a heap of megabytes, and a program load makes them all anew
// while the program it replaces still holds its own. Taken from the
// allocator's heap, they are carved out of whatever free space it holds; when
// the program goes, the small blocks made meanwhile are left among them, the
// free space is cut up, and the heap grows load after load (with the memory
// locked, all of it resident). An array of MappedBytes or more therefore has
// a mapping of its own, given back whole when the stack goes; smaller ones
// come from the heap as before.
//
// The contents of a new array are unspecified, as with new T[n].

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace runtime {

template <class T>
class StackArray {
  static_assert(std::is_trivial_v<T>, "a stack array holds words, not objects");

 public:
  static constexpr std::size_t MappedBytes = 16 * 1024;

  StackArray() = default;
  explicit StackArray(std::size_t count) : bytes_(count * sizeof(T)) {
    if (count == 0) return;
    if (bytes_ >= MappedBytes) {
      void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<T*>(p);
    } else {
      data_ = new T[count];
    }
  }
  ~StackArray() { release(); }

  StackArray(StackArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  StackArray& operator=(StackArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  StackArray(const StackArray&) = delete;
  StackArray& operator=(const StackArray&) = delete;

  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void release() noexcept {
    if (data_ == nullptr) return;
    if (bytes_ >= MappedBytes) {
      ::munmap(data_, bytes_);
    } else {
      delete[] data_;
    }
    data_ = nullptr;
    bytes_ = 0;
  }

  T* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace runtime
