#pragma once
// A first-in first-out queue for several producers and consumers, without
// locks and without allocation, after Michael and Scott: a linked list with a
// dummy node at its head, a head and a tail that are swung forward by
// compare-and-swap, and a producer that helps a lagging tail forward first.
//
// The nodes live in a table the queue does not own (several queues may share
// one table and hand nodes between them, see utility::PtrQueue). A link is a
// 64-bit word holding a 32-bit node index and a 32-bit tag; every successful
// swap increments the tag, so a link that was read, changed and changed back
// never compares equal to what the reader holds (no ABA). No pointer is ever
// packed into a compare-and-swap word.
//
// A node is handed in by its index and a value pointer; dequeue hands back
// the index of a node the caller now owns (the old dummy) with the value that
// was stored behind it.

#include <atomic>
#include <cstdint>

namespace utility {

struct LockFreeQueueNode {
  // Index of the next node and the link's tag (LockFreeQueue::link).
  std::atomic<uint64_t> next{0};
  std::atomic<void*> value{nullptr};
};

class LockFreeQueue {
 public:
  // The index that ends the list.
  static constexpr uint32_t NIL = 0xFFFFFFFFu;

  // A queue whose dummy is node dummyIndex of the table (nodeCount nodes);
  // the dummy belongs to the queue from now on.
  LockFreeQueue(LockFreeQueueNode* nodes, uint32_t nodeCount, uint32_t dummyIndex);
  // Logs a warning when nodes other than the dummy are still queued; the
  // nodes themselves belong to the table's owner.
  virtual ~LockFreeQueue();

  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  // Appends the node (owned by the caller until now) carrying the value.
  // False, and nothing changed, for an index outside the table.
  bool enqueue(uint32_t nodeIndex, void* value);
  // Takes the oldest value. The caller then owns the node whose index is
  // returned in nodeIndex. False when the queue is empty.
  bool dequeue(uint32_t& nodeIndex, void*& value);
  // True when nothing but the dummy is queued (a snapshot).
  bool isEmpty() const;

  uint32_t getNodeCount() const { return nodeCount_; }

  static constexpr uint64_t link(uint32_t index, uint32_t tag) {
    return (static_cast<uint64_t>(tag) << 32) | index;
  }
  static constexpr uint32_t indexOf(uint64_t l) { return static_cast<uint32_t>(l); }
  static constexpr uint32_t tagOf(uint64_t l) { return static_cast<uint32_t>(l >> 32); }

 private:
  LockFreeQueueNode* nodes_;
  uint32_t nodeCount_;
  alignas(64) std::atomic<uint64_t> head_;
  alignas(64) std::atomic<uint64_t> tail_;
};

}  // namespace utility
