/*
 * Keeps the pointers in a circular array: the oldest sits at head_, the next free slot is head_ +
 * count_ modulo the capacity. push() calls grow() with the mutex already held.
 */
#include "utility/LockQueue.h"

#include <new>

namespace utility {

LockQueue::LockQueue(size_t reserve) {
  // Zero becomes 1: the index modulus must not be zero, and doubling zero makes no room.
  capacity_ = reserve > 0 ? reserve : 1;
  ring_ = new void*[capacity_];
}

LockQueue::~LockQueue() { delete[] ring_; }

void LockQueue::grow() {
  const size_t newCapacity = capacity_ * 2;
  void** ring = new void*[newCapacity];
  // Unwraps the ring: with capacity 4 and head_ 3, slots 3, 0, 1, 2 land in 0 to 3.
  for (size_t i = 0; i < count_; ++i) ring[i] = ring_[(head_ + i) % capacity_];
  delete[] ring_;
  ring_ = ring;
  capacity_ = newCapacity;
  head_ = 0;
}

void LockQueue::push(void* element) {
  AutoLock guard(mutex_);
  if (count_ == capacity_) grow();
  ring_[(head_ + count_) % capacity_] = element;
  ++count_;
}

void* LockQueue::pop() {
  AutoLock guard(mutex_);
  if (count_ == 0) return nullptr;
  void* element = ring_[head_];
  head_ = (head_ + 1) % capacity_;
  --count_;
  return element;
}

bool LockQueue::isEmpty() {
  AutoLock guard(mutex_);
  return count_ == 0;
}

size_t LockQueue::size() {
  AutoLock guard(mutex_);
  return count_;
}

}  // namespace utility
