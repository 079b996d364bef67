#pragma once
// A bounded lock-free FIFO of object pointers for several producers and
// consumers, which owns the objects it holds. It is a pool of capacity free
// nodes and a queue of filled nodes, two utility::LockFreeQueue over one node
// table allocated at construction; push and pop only move nodes between the
// two, so neither allocates nor blocks.
//
// push takes a free node from the pool (none: the push fails), stores the
// pointer in it and appends it to the queue; pop takes the oldest pointer
// from the queue and gives the node it frees back to the pool. Objects still
// held at destruction are deleted.

#include <atomic>
#include <cstdint>
#include <memory>

#include "utility/LockFreeQueue.h"

namespace utility {

template <class T>
class PtrQueue {
 public:
  explicit PtrQueue(int32_t capacity)
      : capacity_(capacity > 0 ? capacity : 0),
        nodes_(new LockFreeQueueNode[static_cast<size_t>(capacity_) + 2]),
        pool_(nodes_.get(), static_cast<uint32_t>(capacity_) + 2, 0),
        items_(nodes_.get(), static_cast<uint32_t>(capacity_) + 2, 1) {
    for (uint32_t i = 2; i < static_cast<uint32_t>(capacity_) + 2; ++i) pool_.enqueue(i, nullptr);
  }

  virtual ~PtrQueue() {
    while (T* item = pop()) delete item;
    uint32_t node = 0;
    void* unused = nullptr;
    while (pool_.dequeue(node, unused)) {
    }
  }

  PtrQueue(const PtrQueue&) = delete;
  PtrQueue& operator=(const PtrQueue&) = delete;

  // False, and the item not taken, when capacity items are queued already.
  bool push(T* item) {
    uint32_t node = 0;
    void* unused = nullptr;
    if (!pool_.dequeue(node, unused)) return false;
    items_.enqueue(node, item);
    size_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // The oldest item, now the caller's; null when the queue is empty.
  T* pop() {
    uint32_t node = 0;
    void* item = nullptr;
    if (!items_.dequeue(node, item)) return nullptr;
    size_.fetch_sub(1, std::memory_order_relaxed);
    pool_.enqueue(node, nullptr);
    return static_cast<T*>(item);
  }

  bool isEmpty() const { return items_.isEmpty(); }
  int32_t getCapacity() const { return capacity_; }
  // The number of queued items (exact while no push or pop runs).
  int32_t getSize() const { return size_.load(std::memory_order_relaxed); }

 private:
  int32_t capacity_;
  std::unique_ptr<LockFreeQueueNode[]> nodes_;
  LockFreeQueue pool_;
  LockFreeQueue items_;
  std::atomic<int32_t> size_{0};
};

}  // namespace utility
