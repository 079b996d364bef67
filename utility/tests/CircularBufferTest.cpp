#include "utility/CircularBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <vector>

#include "utility/NonCopyable.h"

namespace {

TEST(CircularBuffer, PushOverwritesTheOldestAndIndexesFromBothEnds) {
  utility::CircularBuffer<int> b(3);
  EXPECT_TRUE(b.empty());
  EXPECT_THROW(b.at(0), std::out_of_range);
  b.push(1);
  b.push(2);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_FALSE(b.full());
  for (int v = 3; v <= 5; ++v) b.push(v);
  EXPECT_TRUE(b.full());
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.at(0), 3);  // oldest first
  EXPECT_EQ(b.at(2), 5);
  EXPECT_EQ(b.fromNewest(0), 5);
  EXPECT_EQ(b.fromNewest(2), 3);
  EXPECT_EQ(b.newest(), 5);
  EXPECT_EQ(b.oldest(), 3);
  EXPECT_THROW(b.at(3), std::out_of_range);
  EXPECT_THROW(b.fromNewest(3), std::out_of_range);
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 3u);
  b.push(7);
  EXPECT_EQ(b.at(0), 7);
}

TEST(CircularBuffer, FilledBufferAndZeroCapacity) {
  utility::CircularBuffer<double> w(4, 2.5);
  EXPECT_TRUE(w.full());
  w.push(1.0);
  EXPECT_EQ(w.at(0), 2.5);
  EXPECT_EQ(w.newest(), 1.0);
  w.fill(0.0);
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(w.newest(), 0.0);

  utility::CircularBuffer<int> none;
  none.push(1);
  EXPECT_TRUE(none.empty());
  none.resize(2);
  none.push(1);
  EXPECT_EQ(none.size(), 1u);
}

// The walk over the storage gives the values in the order of at(), for every
// fill level and every position of the oldest value, the empty buffer and the
// one without storage included.
TEST(CircularBuffer, ForEachOldestFirstFollowsAtThroughEveryWrap) {
  for (size_t capacity : {0u, 1u, 3u, 5u}) {
    utility::CircularBuffer<int> b(capacity);
    for (int pushes = 0; pushes <= 12; ++pushes) {
      std::vector<int> walked;
      b.forEachOldestFirst([&walked](int v) { walked.push_back(v); });
      std::vector<int> indexed;
      for (size_t i = 0; i < b.size(); ++i) indexed.push_back(b.at(i));
      EXPECT_EQ(walked, indexed) << "capacity " << capacity << ", pushes " << pushes;
      b.push(100 + pushes);
    }
  }
  utility::CircularBuffer<int> none;
  int calls = 0;
  none.forEachOldestFirst([&calls](int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

struct Owner : utility::NonCopyable {};
static_assert(!std::is_copy_constructible_v<Owner> && !std::is_copy_assignable_v<Owner>);
static_assert(std::has_virtual_destructor_v<utility::NonCopyable>);

}  // namespace
