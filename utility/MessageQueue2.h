#pragma once
// A queue of preallocated message objects.
//
// Producer: getEmpty() -> fill -> pushFilled(). Consumer: popFilled() -> use
// -> release(). The pool is the only bound: when it is empty getEmpty()
// returns null and the producer drops its message. Nothing is allocated per
// message. There is no semaphore inside; a blocking consumer pairs the queue
// with a utility::Semaphore the producer posts after pushFilled().

#include <cstdint>

#include "utility/LockQueue.h"

namespace utility {

template <class T>
class MessageQueue2 {
 public:
  explicit MessageQueue2(uint32_t capacity) : pool_(capacity), filled_(capacity), capacity_(capacity) {
    for (uint32_t i = 0; i < capacity; ++i) pool_.push(new T());
  }

  // Deletes the objects in the pool, then those in the filled queue. Objects
  // held by a producer or consumer at that moment are not deleted.
  virtual ~MessageQueue2() {
    while (void* p = pool_.pop()) delete static_cast<T*>(p);
    while (void* p = filled_.pop()) delete static_cast<T*>(p);
  }

  MessageQueue2(const MessageQueue2&) = delete;
  MessageQueue2& operator=(const MessageQueue2&) = delete;

  // A free object, or null when the pool is empty.
  T* getEmpty() { return static_cast<T*>(pool_.pop()); }
  void pushFilled(T* element) { filled_.push(element); }
  // The oldest filled object, or null when nothing is waiting.
  T* popFilled() { return static_cast<T*>(filled_.pop()); }
  // Gives a consumed object back to the pool.
  void release(T* element) { pool_.push(element); }
  bool isFilledEmpty() { return filled_.isEmpty(); }

  // Other names used for the pool operations.
  T* takeFree() { return getEmpty(); }
  void returnFree(T* element) { release(element); }

  uint32_t getCapacity() const { return capacity_; }

 private:
  LockQueue pool_;
  LockQueue filled_;
  uint32_t capacity_;
};

}  // namespace utility
