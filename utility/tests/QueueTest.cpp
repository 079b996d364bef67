/*
 * Exercises the plain pointer FIFO and the pooled message queue, first single-threaded and then
 * under contention. Pool objects travel in a circle: a producer takes a free one, fills it and
 * pushes it, and the consumer pops it, reads it and releases it for reuse. An object taken out
 * belongs to its taker until it is handed back, and the tests use a live-object counter to show
 * who deletes what.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "utility/LockQueue.h"
#include "utility/MessageQueue2.h"

namespace {

TEST(LockQueue, IsAFifoOfPointersThatGrowsBeyondItsReserve) {
  // The reserve of 2 is exceeded on purpose: after two pushes and one pop, eight more pushes leave
  // 1 + 8 = 9 pointers, which must still come out in push order.
  utility::LockQueue q(2);
  EXPECT_TRUE(q.isEmpty());
  EXPECT_EQ(q.pop(), nullptr);
  int items[10];
  // Interleave pops with pushes so that growth happens with a wrapped ring.
  q.push(&items[0]);
  q.push(&items[1]);
  EXPECT_EQ(q.pop(), &items[0]);
  for (int i = 2; i < 10; ++i) q.push(&items[i]);
  EXPECT_EQ(q.size(), 9u);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(q.pop(), &items[i]);
  EXPECT_TRUE(q.isEmpty());
}

// The counter is shared by all instances and atomic, so constructions minus destructions can be
// read at any point, whichever thread creates or deletes an object.
struct Counted {
  static inline std::atomic<int> alive{0};
  Counted() { ++alive; }
  ~Counted() { --alive; }
  int value = 0;
};

TEST(MessageQueue2, EmptyPoolDropsAndAReleaseMakesRoom) {
  utility::MessageQueue2<Counted> q(2);
  EXPECT_EQ(q.getCapacity(), 2u);
  Counted* a = q.getEmpty();
  Counted* b = q.takeFree();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Both objects of the capacity-2 pool are out, so a null result is the normal answer here and
  // callers have to check for it.
  EXPECT_EQ(q.getEmpty(), nullptr);
  q.release(a);
  EXPECT_EQ(q.getEmpty(), a);
  q.returnFree(a);
  q.returnFree(b);
}

TEST(MessageQueue2, FilledObjectsComeOutInOrderAndTheDestructorDeletesThemAll) {
  Counted* held = nullptr;
  {
    utility::MessageQueue2<Counted> q(5);
    EXPECT_EQ(Counted::alive, 5);
    EXPECT_TRUE(q.isFilledEmpty());
    EXPECT_EQ(q.popFilled(), nullptr);
    for (int i = 0; i < 3; ++i) {
      Counted* c = q.getEmpty();
      c->value = i;
      q.pushFilled(c);
    }
    EXPECT_FALSE(q.isFilledEmpty());
    Counted* first = q.popFilled();
    EXPECT_EQ(first->value, 0);
    q.release(first);
    held = q.popFilled();  // held by the consumer: not deleted by the queue
    EXPECT_EQ(held->value, 1);
    // The remaining filled object (2) and the pool are deleted with the queue.
  }
  // Five objects were built; the queue deleted the two untouched ones, the released one and the
  // one still filled, which leaves the held one.
  EXPECT_EQ(Counted::alive, 1);
  delete held;
}

TEST(MessageQueue2, ManyProducersOneConsumerLoseNothingThatFoundAnObject) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  utility::MessageQueue2<Counted> q(16);
  std::atomic<int> dropped{0};
  std::atomic<bool> done{false};
  // One slot per attempted message, so a duplicate shows as 2. Plain ints are enough: the consumer
  // thread alone writes them, and the main thread reads them after joining it.
  std::vector<int> seen(kProducers * kPerProducer, 0);
  std::thread consumer([&] {
    for (;;) {
      Counted* c = q.popFilled();
      if (c == nullptr) {
        // The flag is tested before the queue. It is set after the producers have been joined, so
        // an empty queue seen afterwards stays empty; in the reverse order a late push could be
        // missed.
        if (done && q.isFilledEmpty()) return;
        std::this_thread::yield();
        continue;
      }
      ++seen[c->value];
      q.release(c);
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        Counted* c = q.getEmpty();
        if (c == nullptr) {
          ++dropped;
          continue;
        }
        // Gives a value unique across producers: producer 2 at i = 7 writes 10007. It must be set
        // before the push, after which the consumer may own the object.
        c->value = p * kPerProducer + i;
        q.pushFilled(c);
      }
    });
  }
  for (auto& t : producers) t.join();
  done = true;
  consumer.join();
  int received = 0;
  for (int s : seen) {
    EXPECT_LE(s, 1);
    received += s;
  }
  EXPECT_EQ(received + dropped, kProducers * kPerProducer);
  // Every object is back in the pool.
  std::vector<Counted*> all;
  while (Counted* c = q.getEmpty()) all.push_back(c);
  EXPECT_EQ(all.size(), 16u);
  // Handing the objects back lets the queue's destructor delete them.
  for (auto* c : all) q.release(c);
}

}  // namespace
