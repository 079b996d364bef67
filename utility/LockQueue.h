#pragma once
// A locked FIFO of untyped object pointers (the objects are not owned).

#include <cstddef>

#include "utility/Mutex.h"

namespace utility {

class LockQueue {
 public:
  // The storage is a ring that grows only when full; reserving room for the
  // most pointers the queue will hold keeps push/pop free of allocation.
  explicit LockQueue(size_t reserve = 16);
  virtual ~LockQueue();

  LockQueue(const LockQueue&) = delete;
  LockQueue& operator=(const LockQueue&) = delete;

  void push(void* element);
  // The front pointer, or null when empty.
  void* pop();
  bool isEmpty();
  size_t size();

 private:
  void grow();

  void** ring_ = nullptr;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t count_ = 0;
  Mutex mutex_{"utility::LockQueue::LockQueue()"};
};

}  // namespace utility
