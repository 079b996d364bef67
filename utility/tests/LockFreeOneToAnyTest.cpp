#include "utility/LockFreeOneToAny.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "utility/Log.h"

namespace {

struct Value {
  uint64_t sequence;
  uint64_t payload[30];
  uint64_t checksum;
};

uint64_t checksumOf(const Value& v) {
  uint64_t sum = v.sequence * 0x9E3779B97F4A7C15ull;
  for (uint64_t p : v.payload) sum = (sum ^ p) * 0x100000001B3ull;
  return sum;
}

void publish(utility::LockFreeOneToAny& buffer, uint64_t sequence) {
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  Value* v = nullptr;
  ASSERT_TRUE(buffer.getOutputBuffer(slot, v));
  v->sequence = sequence;
  for (size_t i = 0; i < 30; ++i) v->payload[i] = sequence * 31 + i;
  v->checksum = checksumOf(*v);
  ASSERT_TRUE(buffer.releaseOutputBuffer(slot));
}

TEST(LockFreeOneToAny, InitOnceAndNullReleasesAreLoggedAndRefused) {
  utility::LockFreeOneToAny buffer;
  utility::LogCapture capture;
  ASSERT_TRUE(buffer.init(1, sizeof(Value)));
  EXPECT_FALSE(buffer.init(4, 16));
  EXPECT_EQ(buffer.getReaderCount(), 1);
  EXPECT_EQ(buffer.getSlotCount(), 3);
  EXPECT_EQ(buffer.getElementSize(), sizeof(Value));
  EXPECT_FALSE(buffer.releaseOutputBuffer(nullptr));
  EXPECT_FALSE(buffer.releaseInputBuffer(nullptr));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "init - Cannot re-initialize LockFreeOneToAny!");
  EXPECT_EQ(lines[1], "releaseOutputBuffer - cannot release a NULL buffer.");
  EXPECT_EQ(lines[2], "releaseInputBuffer - cannot release a NULL buffer.");
  for (const auto& e : capture.entries()) EXPECT_EQ(e.level, 0);
}

TEST(LockFreeOneToAny, ReaderGetsNothingBeforeTheFirstPublication) {
  utility::LockFreeOneToAny buffer;
  ASSERT_TRUE(buffer.init(1, sizeof(Value)));
  utility::LockFreeOneToAny::Slot* slot = reinterpret_cast<utility::LockFreeOneToAny::Slot*>(&buffer);
  void* data = &buffer;
  EXPECT_FALSE(buffer.getInputBuffer(slot, data));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(data, nullptr);
}

TEST(LockFreeOneToAny, HeldSlotStaysUnchangedWhileTheWriterGoesOn) {
  utility::LockFreeOneToAny buffer;
  ASSERT_TRUE(buffer.init(1, sizeof(Value)));
  publish(buffer, 1);
  utility::LockFreeOneToAny::Slot* held = nullptr;
  const Value* v = nullptr;
  ASSERT_TRUE(buffer.getInputBuffer(held, v));
  EXPECT_EQ(v->sequence, 1u);
  for (uint64_t s = 2; s <= 100; ++s) publish(buffer, s);
  EXPECT_EQ(v->sequence, 1u);
  EXPECT_EQ(v->checksum, checksumOf(*v));
  ASSERT_TRUE(buffer.releaseInputBuffer(held));
  ASSERT_TRUE(buffer.getInputBuffer(held, v));
  EXPECT_EQ(v->sequence, 100u);
  ASSERT_TRUE(buffer.releaseInputBuffer(held));
}

TEST(LockFreeOneToAny, ThreeReadersSeeOnlyWholeValuesInOrder) {
  constexpr int kReaders = 3;
  constexpr uint64_t kPublications = 50000;
  utility::LockFreeOneToAny buffer;
  ASSERT_TRUE(buffer.init(kReaders, sizeof(Value)));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, backwards{0};
  std::atomic<uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      uint64_t last = 0;
      while (!done.load()) {
        utility::LockFreeOneToAny::Slot* slot = nullptr;
        const Value* v = nullptr;
        if (!buffer.getInputBuffer(slot, v)) continue;
        Value copy;
        std::memcpy(&copy, v, sizeof(copy));
        buffer.releaseInputBuffer(slot);
        if (copy.checksum != checksumOf(copy)) ++torn;
        if (copy.sequence < last) ++backwards;
        last = copy.sequence;
        ++reads;
      }
    });
  }
  for (uint64_t s = 1; s <= kPublications; ++s) publish(buffer, s);
  // Let every reader see the final value at least once more before stopping.
  const uint64_t before = reads.load();
  while (reads.load() < before + kReaders) std::this_thread::yield();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  const Value* v = nullptr;
  ASSERT_TRUE(buffer.getInputBuffer(slot, v));
  EXPECT_EQ(v->sequence, kPublications);
  buffer.releaseInputBuffer(slot);
}

}  // namespace
