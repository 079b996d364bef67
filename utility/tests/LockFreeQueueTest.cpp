// The lock-free FIFO and the owning pointer queue built on it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "utility/LockFreeQueue.h"
#include "utility/Log.h"
#include "utility/PtrQueue.h"

namespace {

struct Item {
  explicit Item(uint64_t v = 0) : value(v) {}
  ~Item() { ++destroyed; }
  uint64_t value;
  static inline std::atomic<int> destroyed{0};
};

TEST(PtrQueue, KeepsOrderRefusesBeyondCapacityAndRefillsItsPool) {
  utility::PtrQueue<Item> queue(3);
  EXPECT_EQ(queue.getCapacity(), 3);
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_EQ(queue.pop(), nullptr);

  Item a(1), b(2), c(3), d(4);
  EXPECT_TRUE(queue.push(&a));
  EXPECT_TRUE(queue.push(&b));
  EXPECT_TRUE(queue.push(&c));
  EXPECT_FALSE(queue.push(&d));  // no free node left
  EXPECT_EQ(queue.getSize(), 3);

  EXPECT_EQ(queue.pop(), &a);
  EXPECT_TRUE(queue.push(&d));  // the freed node went back to the pool
  EXPECT_EQ(queue.pop(), &b);
  EXPECT_EQ(queue.pop(), &c);
  EXPECT_EQ(queue.pop(), &d);
  EXPECT_EQ(queue.pop(), nullptr);
  EXPECT_TRUE(queue.isEmpty());

  // Many rounds through the same nodes: nothing is lost or duplicated.
  for (int round = 0; round < 1000; ++round) {
    ASSERT_TRUE(queue.push(&a));
    ASSERT_TRUE(queue.push(&b));
    ASSERT_EQ(queue.pop(), &a);
    ASSERT_TRUE(queue.push(&c));
    ASSERT_EQ(queue.pop(), &b);
    ASSERT_EQ(queue.pop(), &c);
  }
  EXPECT_EQ(queue.getSize(), 0);
}

TEST(PtrQueue, DeletesTheItemsItStillHoldsWithoutWarnings) {
  Item::destroyed = 0;
  utility::LogCapture capture;
  {
    utility::PtrQueue<Item> queue(4);
    EXPECT_TRUE(queue.push(new Item(1)));
    EXPECT_TRUE(queue.push(new Item(2)));
  }
  EXPECT_EQ(Item::destroyed.load(), 2);
  EXPECT_FALSE(capture.contains("queue not empty"));
}

TEST(LockFreeQueue, RefusesForeignNodesAndWarnsWhenDestroyedNonEmpty) {
  utility::LockFreeQueueNode nodes[3];
  utility::LogCapture capture;
  {
    utility::LockFreeQueue queue(nodes, 3, 0);
    EXPECT_FALSE(queue.enqueue(3, nullptr));
    EXPECT_TRUE(queue.isEmpty());
    int x = 7;
    EXPECT_TRUE(queue.enqueue(2, &x));
    EXPECT_FALSE(queue.isEmpty());
  }
  EXPECT_TRUE(capture.contains("~LockFreeQueue - queue not empty, please cleanup first."));

  utility::LockFreeQueue broken(nodes, 3, 5);  // the dummy is not in the table
  uint32_t node = 0;
  void* value = nullptr;
  EXPECT_FALSE(broken.dequeue(node, value));
  EXPECT_FALSE(broken.enqueue(0, nullptr));
  EXPECT_TRUE(capture.contains("invalid dummy node"));
}

TEST(LockFreeQueue, DequeueHandsBackTheOldDummy) {
  utility::LockFreeQueueNode nodes[3];
  utility::LockFreeQueue queue(nodes, 3, 0);
  int x = 1, y = 2;
  ASSERT_TRUE(queue.enqueue(1, &x));
  ASSERT_TRUE(queue.enqueue(2, &y));
  uint32_t node = 99;
  void* value = nullptr;
  ASSERT_TRUE(queue.dequeue(node, value));
  EXPECT_EQ(node, 0u);  // the first dummy is now the caller's
  EXPECT_EQ(value, &x);
  ASSERT_TRUE(queue.dequeue(node, value));
  EXPECT_EQ(node, 1u);
  EXPECT_EQ(value, &y);
  EXPECT_FALSE(queue.dequeue(node, value));
}

// Several producers and consumers move items between a free pool and a
// filled queue, as the real-time input path does: every item produced is
// consumed exactly once, each producer's items arrive in order at each
// consumer, and the pool holds every item again at the end.
TEST(PtrQueue, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kCapacity = 16;
  constexpr uint64_t kPerProducer = 20000;

  struct Package {
    uint64_t producer = 0;
    uint64_t sequence = 0;
  };
  // The pool does not own the packages here; they live in this vector.
  std::vector<Package> packages(kCapacity);
  auto freePool = std::make_unique<utility::PtrQueue<Package>>(kCapacity);
  auto filled = std::make_unique<utility::PtrQueue<Package>>(kCapacity);
  for (auto& p : packages) ASSERT_TRUE(freePool->push(&p));

  std::atomic<uint64_t> consumed{0};
  std::atomic<bool> orderBroken{false};
  std::vector<std::vector<uint64_t>> seenPerProducer(kProducers, std::vector<uint64_t>(kPerProducer, 0));
  std::vector<std::atomic<uint64_t>> seenCount(kProducers);

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (uint64_t s = 0; s < kPerProducer;) {
        Package* package = freePool->pop();
        if (package == nullptr) {
          std::this_thread::yield();
          continue;
        }
        package->producer = static_cast<uint64_t>(p);
        package->sequence = s;
        while (!filled->push(package)) std::this_thread::yield();
        ++s;
      }
    });
  }
  const uint64_t total = kProducers * kPerProducer;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      std::vector<int64_t> last(kProducers, -1);
      while (consumed.load() < total) {
        Package* package = filled->pop();
        if (package == nullptr) {
          std::this_thread::yield();
          continue;
        }
        const uint64_t producer = package->producer;
        const uint64_t sequence = package->sequence;
        while (!freePool->push(package)) std::this_thread::yield();
        if (static_cast<int64_t>(sequence) <= last[producer]) orderBroken = true;
        last[producer] = static_cast<int64_t>(sequence);
        seenPerProducer[producer][sequence] += 1;  // each slot written by its one consumer
        seenCount[producer].fetch_add(1);
        consumed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_FALSE(orderBroken.load());
  EXPECT_EQ(consumed.load(), total);
  for (int p = 0; p < kProducers; ++p) {
    EXPECT_EQ(seenCount[p].load(), kPerProducer);
    for (uint64_t s = 0; s < kPerProducer; ++s) ASSERT_EQ(seenPerProducer[p][s], 1u) << p << " " << s;
  }
  EXPECT_TRUE(filled->isEmpty());
  EXPECT_EQ(freePool->getSize(), kCapacity);
  // Drain the pool so that it does not delete the vector's packages.
  int drained = 0;
  while (freePool->pop() != nullptr) ++drained;
  EXPECT_EQ(drained, kCapacity);
}

}  // namespace
