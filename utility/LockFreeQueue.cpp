#include "utility/LockFreeQueue.h"

#include "utility/Log.h"

namespace utility {

LockFreeQueue::LockFreeQueue(LockFreeQueueNode* nodes, uint32_t nodeCount, uint32_t dummyIndex)
    : nodes_(nodes), nodeCount_(nodeCount), head_(link(NIL, 0)), tail_(link(NIL, 0)) {
  if (nodes_ == nullptr || dummyIndex >= nodeCount_) {
    log(LOG_ERROR, "%s - invalid dummy node %u of %u", "LockFreeQueue", dummyIndex, nodeCount_);
    nodeCount_ = 0;
    return;
  }
  LockFreeQueueNode& dummy = nodes_[dummyIndex];
  dummy.value.store(nullptr, std::memory_order_relaxed);
  dummy.next.store(link(NIL, tagOf(dummy.next.load(std::memory_order_relaxed)) + 1), std::memory_order_relaxed);
  head_.store(link(dummyIndex, 0), std::memory_order_release);
  tail_.store(link(dummyIndex, 0), std::memory_order_release);
}

LockFreeQueue::~LockFreeQueue() {
  if (!isEmpty()) log(LOG_WARNING, "%s - queue not empty, please cleanup first.", "~LockFreeQueue");
}

bool LockFreeQueue::enqueue(uint32_t nodeIndex, void* value) {
  if (nodeIndex >= nodeCount_) return false;
  LockFreeQueueNode& node = nodes_[nodeIndex];
  node.value.store(value, std::memory_order_relaxed);
  // A fresh tag on the node's own link: a producer that still holds this
  // node as the tail of an earlier life cannot link behind it.
  node.next.store(link(NIL, tagOf(node.next.load(std::memory_order_relaxed)) + 1), std::memory_order_release);

  uint64_t tail = 0;
  for (;;) {
    tail = tail_.load(std::memory_order_acquire);
    uint64_t next = nodes_[indexOf(tail)].next.load(std::memory_order_acquire);
    if (tail != tail_.load(std::memory_order_acquire)) continue;
    if (indexOf(next) == NIL) {
      if (nodes_[indexOf(tail)].next.compare_exchange_weak(next, link(nodeIndex, tagOf(next) + 1),
                                                           std::memory_order_acq_rel, std::memory_order_relaxed))
        break;
    } else {
      // The tail lags behind: help it forward first.
      tail_.compare_exchange_weak(tail, link(indexOf(next), tagOf(tail) + 1), std::memory_order_acq_rel,
                                  std::memory_order_relaxed);
    }
  }
  tail_.compare_exchange_strong(tail, link(nodeIndex, tagOf(tail) + 1), std::memory_order_acq_rel,
                                std::memory_order_relaxed);
  return true;
}

bool LockFreeQueue::dequeue(uint32_t& nodeIndex, void*& value) {
  if (nodeCount_ == 0) return false;
  for (;;) {
    uint64_t head = head_.load(std::memory_order_acquire);
    uint64_t tail = tail_.load(std::memory_order_acquire);
    const uint64_t next = nodes_[indexOf(head)].next.load(std::memory_order_acquire);
    if (head != head_.load(std::memory_order_acquire)) continue;
    if (indexOf(head) == indexOf(tail)) {
      if (indexOf(next) == NIL) return false;
      tail_.compare_exchange_weak(tail, link(indexOf(next), tagOf(tail) + 1), std::memory_order_acq_rel,
                                  std::memory_order_relaxed);
      continue;
    }
    if (indexOf(next) >= nodeCount_) continue;  // a torn snapshot; read again
    // The value is read before the swap: once head moves on, the node behind
    // it becomes the new dummy of a consumer that may already reuse it.
    void* v = nodes_[indexOf(next)].value.load(std::memory_order_acquire);
    if (head_.compare_exchange_weak(head, link(indexOf(next), tagOf(head) + 1), std::memory_order_acq_rel,
                                    std::memory_order_relaxed)) {
      nodeIndex = indexOf(head);
      value = v;
      return true;
    }
  }
}

bool LockFreeQueue::isEmpty() const {
  if (nodeCount_ == 0) return true;
  const uint64_t head = head_.load(std::memory_order_acquire);
  return indexOf(nodes_[indexOf(head)].next.load(std::memory_order_acquire)) == NIL;
}

}  // namespace utility
