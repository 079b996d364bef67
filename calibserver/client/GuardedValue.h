#pragma once
// A value with a lock of its own. Every operation holds the lock only for
// the copy or the assignment itself; no code holds two of these locks at
// once, so there is no lock order.

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace client {

template <class T>
class guardedValue {
 public:
  guardedValue() : value_() {}
  explicit guardedValue(T value) : value_(std::move(value)) {}
  guardedValue(const guardedValue&) = delete;
  guardedValue& operator=(const guardedValue&) = delete;

  T get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }
  void set(const T& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    value_ = value;
  }
  // The old value; the new one assigned in the same locked step.
  T exchange(const T& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    T old = value_;
    value_ = value;
    return old;
  }
  // Text values: adds the text at the end, or at the front, in one locked step.
  void append(const std::string& text)
    requires std::is_same_v<T, std::string>
  {
    std::lock_guard<std::mutex> guard(mutex_);
    value_ += text;
  }
  void prepend(const std::string& text)
    requires std::is_same_v<T, std::string>
  {
    std::lock_guard<std::mutex> guard(mutex_);
    value_.insert(0, text);
  }

 private:
  T value_;
  mutable std::mutex mutex_;
};

}  // namespace client
