// The sequence lock: a member read alone is the member of the last value
// stored, at every offset and size, also while another thread writes.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "vkcontrol/configuration/SeqLock.h"

namespace {

struct Record {
  std::uint8_t flag = 0;
  double a = 0.0;
  std::uint16_t small = 0;
  std::array<double, 5> row{};  // starts and ends inside a word
  std::uint32_t tail = 0;
};

Record recordOf(std::uint32_t n) {
  Record r;
  r.flag = static_cast<std::uint8_t>(n);
  r.a = n * 0.5;
  r.small = static_cast<std::uint16_t>(n * 3);
  for (std::size_t i = 0; i < r.row.size(); ++i) r.row[i] = n + 0.25 * static_cast<double>(i);
  r.tail = n ^ 0xA5A5A5A5u;
  return r;
}

TEST(SeqLockTest, AMemberReadAloneIsTheStoredOne) {
  configuration::SeqLock<Record> lock;
  EXPECT_EQ(lock.loadMember(&Record::tail), 0u);
  const Record r = recordOf(77);
  lock.store(r);
  EXPECT_EQ(lock.loadMember(&Record::flag), r.flag);
  EXPECT_EQ(lock.loadMember(&Record::a), r.a);
  EXPECT_EQ(lock.loadMember(&Record::small), r.small);
  EXPECT_EQ(lock.loadMember(&Record::row), r.row);
  EXPECT_EQ(lock.loadMember(&Record::tail), r.tail);
}

// A reader of one member never sees a torn value while the writer stores
// record after record: every row it reads is whole, of one record.
TEST(SeqLockTest, AMemberIsNeverTornByAConcurrentWrite) {
  configuration::SeqLock<Record> lock(recordOf(0));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t n = 1; n <= 200000; ++n) lock.store(recordOf(n));
    done = true;
  });
  int torn = 0;
  while (!done) {
    const std::array<double, 5> row = lock.loadMember(&Record::row);
    for (std::size_t i = 1; i < row.size(); ++i) {
      if (row[i] != row[0] + 0.25 * static_cast<double>(i)) ++torn;
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
