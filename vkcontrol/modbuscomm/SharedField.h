#pragma once
// modbuscomm::SharedField: a plain value that the runtime machine's thread
// writes and the status report reads from the client sender's thread. Each
// field is reported on its own, so relaxed loads and stores are enough; the
// atomic only keeps the two threads from tearing or racing on the value.

#include <atomic>

namespace modbuscomm {

template <class T>
class SharedField {
 public:
  SharedField(T value = T{}) : value_(value) {}  // NOLINT(google-explicit-constructor)
  SharedField(const SharedField&) = delete;
  SharedField& operator=(const SharedField&) = delete;

  operator T() const { return value_.load(std::memory_order_relaxed); }  // NOLINT
  SharedField& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  T load() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

}  // namespace modbuscomm
