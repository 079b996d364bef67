// The allocation counter counts on the thread that allocates: what another
// thread allocates meanwhile never shows in a test's count.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testsupport/AllocationCounter.h"

namespace {

// One allocation that the compiler cannot leave out: the pointer escapes.
std::atomic<int*> escaped{nullptr};
void allocateOnce(int value) {
  escaped.store(new int(value));
  delete escaped.exchange(nullptr);
}

}  // namespace

TEST(AllocationCounter, CountsOnlyTheCallingThreadsAllocations) {
  std::atomic<bool> go{false}, done{false};
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) allocateOnce(i);
    done = true;
  });
  const long before = vktest::allocationCount();
  go = true;
  while (!done.load()) std::this_thread::yield();
  EXPECT_EQ(vktest::allocationCount(), before) << "the other thread's allocations are not this thread's";
  other.join();

  // This thread's own allocations are counted, each one.
  const long mine = vktest::allocationCount();
  for (int i = 0; i < 10; ++i) allocateOnce(i);
  EXPECT_EQ(vktest::allocationCount(), mine + 10);
}
