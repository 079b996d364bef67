#include "utility/MemoryTrim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A request is served once; a request right after a trim waits for the
// interval, and is served after it (the last request of a burst is never
// lost).
TEST(MemoryTrim, RequestsAreServedOnceAndAtMostOncePerInterval) {
  // Whatever an earlier request left is served first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  utility::requestMemoryTrim();
  while (!utility::serveMemoryTrim()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(utility::isMemoryTrimDue()) << "nothing requested";
  EXPECT_FALSE(utility::serveMemoryTrim());
  const auto served = std::chrono::steady_clock::now();
  utility::requestMemoryTrim();
  utility::requestMemoryTrim();
  while (!utility::serveMemoryTrim()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The interval is kept in whole milliseconds: 1 ms of rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - served, std::chrono::milliseconds(utility::TRIM_INTERVAL_MS - 1));
  EXPECT_FALSE(utility::isMemoryTrimDue()) << "two requests, one trim";
}

}  // namespace
