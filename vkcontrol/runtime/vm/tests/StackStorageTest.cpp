// Where a value stack keeps its words: a program's thread stacks (a quarter
// of a megabyte each, two per thread and a pool of threads per program) and
// its heap are made and dropped with every program load. Taken from the
// allocator's heap, they are carved out of whatever free space the heap
// holds and leave it cut up when the program goes, and the heap grows load
// after load (with the memory locked, as on the arm, all of it resident).
// Kept in mappings of their own, they leave the heap as it was.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace {

using namespace runtime;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator has no glibc heap figures
#else
constexpr bool kOwnAllocator = false;
#endif

// Bytes of the heap in use (not counting blocks mapped on their own).
std::size_t heapInUse() { return ::mallinfo2().uordblks; }

// Leaves a free region of about 4 MiB inside the heap, below a block that
// stays live so that it cannot be given back at the heap's top.
struct FreeRegionInHeap {
  std::vector<void*> blocks;
  void* pin = nullptr;

  FreeRegionInHeap() {
    for (int i = 0; i < 64; ++i) blocks.push_back(std::malloc(64 * 1024 - 64));
    pin = std::malloc(64);
    for (void* block : blocks) std::free(block);
  }
  ~FreeRegionInHeap() { std::free(pin); }
};

TEST(StackStorageTest, ThreadStacksAndProgramHeapsLeaveTheAllocatorsHeapAlone) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator has no heap of glibc's to measure";
  ConstantStringTable strings;
  FreeRegionInHeap region;
  const std::size_t before = heapInUse();
  {
    // A program's sizes: thread stacks of 256 KiB, a heap of 4 MiB.
    std::vector<std::unique_ptr<ValueStack>> stacks;
    for (int i = 0; i < 8; ++i)
      stacks.push_back(std::make_unique<ValueStack>("Thread STACK", &strings, 0x40000, false));
    stacks.push_back(std::make_unique<ValueStack>("Program HEAP", &strings, 0x400000, false));
    for (auto& stack : stacks) {
      for (int k = 0; k < 1000; ++k) stack->pushInt(k);  // the storage is used
      EXPECT_EQ(stack->dataCapacity(), stack->maximumWords());
    }
    const std::size_t taken = heapInUse() - before;
    // A thread stack's type codes (8 KiB) may come from the heap; its words
    // (256 KiB) and first-word indices (32 KiB) and the program heap's
    // arrays may not: one stack's words alone are more than all of them.
    EXPECT_LT(taken, 256u * 1024u) << "the stacks' storage was carved out of the allocator's heap";
  }
  EXPECT_LE(heapInUse(), before + 64 * 1024);
}

TEST(StackStorageTest, StorageKeepsItsWordsAcrossGrowthAndRelease) {
  ConstantStringTable strings;
  // A deferred reservation, taken at the first push as a secondary
  // program's stacks take it, and an index grown past its first size.
  ValueStack s("Thread STACK", &strings, 0x40000, true);
  EXPECT_EQ(s.dataCapacity(), 0u);
  for (int k = 0; k < 20000; ++k) s.pushInt(k);
  EXPECT_EQ(s.dataCapacity(), s.maximumWords());
  for (int k = 19999; k >= 0; --k) ASSERT_EQ(s.popInt(), k);
  // Small stacks stay on the heap and work alike.
  ValueStack small("x", &strings, 64, false);
  small.pushInt(7);
  EXPECT_EQ(small.popInt(), 7);
}

}  // namespace
