#include "armconsole/log/CircularStringBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/log/tests/FakeLogHandler.h"

namespace {

using logger::CircularStringBuffer;

std::string list(const CircularStringBuffer& b, uint32_t count, uint32_t offset, uint32_t width = 80) {
  std::ostringstream out;
  b.printLines(count, offset, out, width);
  return out.str();
}

void pushNumbered(CircularStringBuffer& b, int from, int to) {
  for (int i = from; i <= to; ++i) b.push(("L" + std::to_string(i)).c_str());
}

TEST(CircularStringBuffer, WindowsCountBackFromTheNewestLine) {
  CircularStringBuffer b(4096, 256);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(list(b, 10, 0), "");
  pushNumbered(b, 1, 20);
  EXPECT_EQ(list(b, 5, 2), "L14\nL15\nL16\nL17\nL18\n");
  std::string all;
  for (int i = 1; i <= 20; ++i) all += "L" + std::to_string(i) + "\n";
  EXPECT_EQ(list(b, 50, 0), all);
  EXPECT_EQ(list(b, 3, 19), "L1\n") << "the window stops at the oldest line";
  EXPECT_EQ(list(b, 3, 20), "") << "an offset at the size lists nothing";
  EXPECT_EQ(list(b, 3, 500), "") << "nor one beyond it";
  EXPECT_EQ(list(b, UINT32_MAX, UINT32_MAX - 1), "") << "count + offset beyond 32 bits";
  EXPECT_EQ(list(b, UINT32_MAX, 18), "L1\nL2\n");

  CircularStringBuffer three(4096, 256);
  pushNumbered(three, 1, 3);
  EXPECT_EQ(list(three, 10, 3), "");
}

TEST(CircularStringBuffer, WidthAndMaximumLengthCutLines) {
  CircularStringBuffer b(8, 256);
  b.push(std::string(300, 'x').c_str());
  b.push("short");
  b.push(nullptr);
  EXPECT_EQ(list(b, 3, 0, 1000), std::string(256, 'x') + "\nshort\n\n") << "300 characters are kept as 256";
  EXPECT_EQ(list(b, 3, 0, 0), "\n\n\n") << "width 0 writes empty lines";
  EXPECT_EQ(list(b, 3, 0, 3), "xxx\nsho\n\n");
}

TEST(CircularStringBuffer, HoldsCapacityLessOneLinesForAnyCapacity) {
  // Against a model, for capacities that are and are not powers of two,
  // before, at and long after the ring first wraps.
  for (uint32_t capacity : {2u, 3u, 5u, 7u, 4096u}) {
    CircularStringBuffer b(capacity, 16);
    std::deque<std::string> model;
    for (int i = 1; i <= 5000; ++i) {
      const std::string line = "L" + std::to_string(i);
      b.push(line.c_str());
      model.push_back(line);
      if (model.size() > capacity - 1) model.pop_front();
      if (i <= 12 || i % 997 == 0 || i == 5000) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + " after " + std::to_string(i));
        ASSERT_EQ(b.size(), model.size());
        std::string expected;
        for (const auto& l : model) expected += l + "\n";
        ASSERT_EQ(list(b, capacity, 0), expected);
        const std::string newest = model.back() + "\n";
        ASSERT_EQ(list(b, 1, 0), newest);
      }
    }
  }
  CircularStringBuffer full(4096, 256);
  pushNumbered(full, 1, 4095);
  EXPECT_EQ(full.size(), 4095u);
  EXPECT_EQ(list(full, 1, 4094), "L1\n");
  full.push("L4096");
  EXPECT_EQ(full.size(), 4095u);
  EXPECT_EQ(list(full, 1, 4094), "L2\n") << "the oldest line was dropped";
  EXPECT_EQ(list(full, 1, 0), "L4096\n");
  pushNumbered(full, 4097, 5000);
  EXPECT_EQ(list(full, 3, 0), "L4998\nL4999\nL5000\n");
}

TEST(CircularStringBuffer, RefusesACapacityBelowTwo) {
  EXPECT_THROW(CircularStringBuffer(0, 256), std::invalid_argument);
  EXPECT_THROW(CircularStringBuffer(1, 256), std::invalid_argument);
  EXPECT_NO_THROW(CircularStringBuffer(2, 256));
}

TEST(CircularStringBuffer, PushesOnOneThreadWhileAnotherLists) {
  logger::test::FakeLogHandler handler;
  constexpr int kLines = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kLines; ++i) handler.push(std::to_string(i));
    done = true;
  });
  // Every listing is a run of consecutive lines, whatever the writer is doing.
  int listings = 0;
  while (!done || listings < 10) {
    std::ostringstream out;
    handler.printLines(28, static_cast<uint32_t>(listings % 5), out, 80);
    std::istringstream in(out.str());
    std::string line;
    long previous = -1;
    int lines = 0;
    while (std::getline(in, line)) {
      const long value = std::stol(line);
      if (previous >= 0) {
        ASSERT_EQ(value, previous + 1) << "listing " << listings;
      }
      previous = value;
      ++lines;
    }
    ASSERT_LE(lines, 28);
    ASSERT_LE(handler.lineCount(), 4095u);
    ++listings;
  }
  writer.join();
  EXPECT_EQ(handler.messageCount(), static_cast<uint32_t>(kLines));
  std::ostringstream last;
  handler.printLines(1, 0, last, 80);
  EXPECT_EQ(last.str(), std::to_string(kLines) + "\n");
}

}  // namespace
