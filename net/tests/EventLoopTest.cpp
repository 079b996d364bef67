/*
 * Drives an event loop on its own thread with 300 socket pairs, and a worker pool with 200 small
 * tasks. Handlers and tasks count in atomics, which the test thread reads while they run. Watches
 * and the tick are set before the loop's thread starts; the later removal goes through post(), so
 * it runs on that thread.
 */
#include "net/EventLoop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/WorkerPool.h"
#include "utility/PThread.h"

namespace {

bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(EventLoop, OneThreadServesManyConnectionsEachByteOnceAndARemovedOneNoMore) {
  net::EventLoop loop;
  constexpr size_t kPairs = 300;
  std::vector<std::array<int, 2>> pairs(kPairs);
  std::vector<std::atomic<size_t>> received(kPairs);
  for (size_t i = 0; i < kPairs; ++i) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pairs[i].data()), 0);
    const int fd = pairs[i][0];
    // One-shot: the handler reads what waits and arms the watch again.
    ASSERT_TRUE(loop.add(fd, [&loop, &received, fd, i] {
      char buffer[64];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) received[i] += static_cast<size_t>(n);
      loop.rearm(fd);
    }));
  }
  std::atomic<int> ticks{0};
  loop.setTick(std::chrono::milliseconds(10), [&ticks] { ++ticks; });
  utility::PThread thread(&loop, 0, 0, "EventLoop", 0x100000);
  thread.start();
  for (int round = 0; round < 3; ++round)
    for (auto& pair : pairs) ASSERT_EQ(::write(pair[1], "abc", 3), 3);
  // Three rounds of 3 bytes make 9 for each pair; a byte lost or counted twice keeps the count
  // from settling there.
  EXPECT_TRUE(waitFor([&] {
    for (auto& r : received)
      if (r.load() != 9) return false;
    return true;
  }));
  EXPECT_TRUE(waitFor([&] { return ticks.load() >= 3; }));

  std::atomic<bool> ranOnLoop{false};
  loop.post([&] {
    loop.remove(pairs[0][0]);
    // Set after remove(), so once the test sees the flag, the watch is gone before "x" is written.
    ranOnLoop = loop.isLoopThread();
  });
  EXPECT_TRUE(waitFor([&] { return ranOnLoop.load(); }));
  ASSERT_EQ(::write(pairs[0][1], "x", 1), 1);
  ASSERT_EQ(::write(pairs[1][1], "y", 1), 1);
  // "y" is written after "x", so its arrival (9 + 1 = 10) shows the loop still serving when the
  // count of pair 0 is read.
  EXPECT_TRUE(waitFor([&] { return received[1].load() == 10; }));
  EXPECT_EQ(received[0].load(), 9u);
  loop.requestStop();
  thread.join();
  // The descriptors are closed only after the join, when no handler can still read them.
  for (auto& pair : pairs) {
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(WorkerPool, RunsEveryTaskAndStopFinishesTheQueuedOnes) {
  std::atomic<int> done{0};
  {
    net::WorkerPool pool(3, "Worker", 0x40000);
    pool.start();
    for (int i = 0; i < 200; ++i) pool.submit([&done] { ++done; });
    pool.stop();
    // No waiting is needed here, because stop() joins the threads.
    EXPECT_EQ(done.load(), 200);
    pool.submit([&done] { ++done; });  // after the stop: never runs
  }
  EXPECT_EQ(done.load(), 200);
}

}  // namespace
