#pragma once
// message::ObjectRing: the byte ring behind the message and reply queues.
//
// Objects of a polymorphic family lie back to back in an owned, zero-filled
// buffer, each copy-constructed in place by its own class (copyInto) and
// destroyed when popped. An object that does not fit between the write
// position and the end continues at offset 0; when at least 8 bytes are left
// at the end the writer first writes the wrap marker there (two 32-bit
// words). The skipped bytes count as used until the reader passes them.
//
// One consumer; producers are serialised by the ring's own priority-
// inheriting mutex, held only for the copy (push blocks for it, tryPush does
// not and counts a miss). Only the used count is shared between the two
// sides, changed with atomic add and subtract.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "utility/Mutex.h"

namespace message {

template <class T>
class ObjectRing {
 public:
  ObjectRing(int32_t capacity, uint32_t marker0, uint32_t marker1, const char* mutexName)
      : capacity_(capacity),
        buffer_(static_cast<uint8_t*>(::operator new(static_cast<size_t>(capacity), std::align_val_t{16}))),
        producerMutex_(mutexName) {
    std::memset(buffer_, 0, static_cast<size_t>(capacity_));
    std::memcpy(marker_, &marker0, 4);
    std::memcpy(marker_ + 4, &marker1, 4);
  }
  ~ObjectRing() {
    while (!isEmpty()) pop();
    ::operator delete(buffer_, std::align_val_t{16});
  }
  ObjectRing(const ObjectRing&) = delete;
  ObjectRing& operator=(const ObjectRing&) = delete;

  enum class PushResult { Ok, Full, Busy };

  // Copies the object into the ring; blocks for the producer lock.
  bool push(const T& object) {
    utility::AutoLock lock(producerMutex_);
    return pushLocked(object);
  }
  // The same without waiting: Busy when another producer holds the lock.
  PushResult tryPush(const T& object) {
    utility::AutoTryLock lock(producerMutex_);
    if (!lock.ownsLock()) {
      missedPushes_.fetch_add(1, std::memory_order_relaxed);
      return PushResult::Busy;
    }
    return pushLocked(object) ? PushResult::Ok : PushResult::Full;
  }

  bool isEmpty() const { return used_.load(std::memory_order_acquire) == 0; }

  // The oldest object, or null.
  const T* front() const {
    if (isEmpty()) return nullptr;
    return reinterpret_cast<const T*>(buffer_ + frontOffset());
  }

  // Removes the oldest object; false when the ring is empty.
  bool pop() {
    if (isEmpty()) return false;
    if (atEndMarker()) {
      used_.fetch_sub(capacity_ - readPosition_, std::memory_order_acq_rel);
      readPosition_ = 0;
    }
    T* object = reinterpret_cast<T*>(buffer_ + readPosition_);
    const int32_t length = static_cast<int32_t>(object->size());
    object->~T();
    readPosition_ += length;
    used_.fetch_sub(length, std::memory_order_acq_rel);
    return true;
  }

  // Consumer side: empties the ring.
  void clear() {
    // The producers are held off for the whole clear: a push between the
    // last pop and the reset of the positions would be counted as used at a
    // place the reset positions no longer point to.
    utility::AutoLock lock(producerMutex_);
    while (!isEmpty()) pop();
    readPosition_ = 0;
    writePosition_ = 0;
  }

  int32_t capacity() const { return capacity_; }
  int32_t usedBytes() const { return used_.load(std::memory_order_acquire); }
  int32_t writePosition() const { return writePosition_; }
  uint64_t missedPushes() const { return missedPushes_.load(std::memory_order_relaxed); }

 private:
  // A tail of fewer than 8 bytes, or the marker, means the next object lies
  // at offset 0.
  bool atEndMarker() const {
    if (capacity_ - readPosition_ < 8) return true;
    return std::memcmp(buffer_ + readPosition_, marker_, 8) == 0;
  }
  int32_t frontOffset() const { return atEndMarker() ? 0 : readPosition_; }

  bool pushLocked(const T& object) {
    const size_t size = object.size();
    if (size > static_cast<size_t>(capacity_) || size % alignof(T) != 0) return false;
    const int32_t length = static_cast<int32_t>(size);
    const int32_t used = used_.load(std::memory_order_acquire);
    if (used + length > capacity_) return false;
    int32_t tail = 0;
    int32_t position = writePosition_;
    if (position + length > capacity_) {
      tail = capacity_ - position;
      if (tail >= 8) std::memcpy(buffer_ + position, marker_, 8);
      if (used + length + tail >= capacity_) return false;
      position = 0;
    }
    object.copyInto(buffer_ + position);
    writePosition_ = position + length;
    used_.fetch_add(length + tail, std::memory_order_acq_rel);
    return true;
  }

  const int32_t capacity_;
  uint8_t* const buffer_;
  uint8_t marker_[8];
  std::atomic<int32_t> used_{0};
  int32_t readPosition_ = 0;   // consumer only
  int32_t writePosition_ = 0;  // producers, under the lock
  std::atomic<uint64_t> missedPushes_{0};
  utility::Mutex producerMutex_;
};

}  // namespace message
