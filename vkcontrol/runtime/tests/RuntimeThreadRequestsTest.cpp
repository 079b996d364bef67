// Work posted to the runtime thread: it runs there, between two cycles of a
// thread that changes its state every cycle (clean under ThreadSanitizer),
// one request at a time for several clients; a request no cycle takes is
// withdrawn and never runs.

#include "vkcontrol/runtime/RuntimeThreadRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using runtime::RuntimeThreadRequests;

TEST(RuntimeThreadRequests, ClientsCopyStateThatTheRuntimeThreadChangesEveryCycle) {
  RuntimeThreadRequests requests;
  std::vector<double> model(64, 0.0);  // only the "runtime" thread touches it
  std::atomic<bool> stop{false};
  std::thread cycle([&] {
    double value = 0.0;
    while (!stop.load()) {
      value += 1.0;
      model.assign(model.size() + (static_cast<std::size_t>(value) % 3), value);
      model.resize(64);
      requests.serve();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> copies{0};
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        std::vector<double> copy;
        ASSERT_TRUE(requests.runOnRuntimeThread([&] { copy = model; }, std::chrono::seconds(30)));
        ASSERT_EQ(copy.size(), 64u);
        for (double v : copy) ASSERT_EQ(v, copy.front()) << "a copy from between two cycles is whole";
        copies.fetch_add(1);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  cycle.join();
  EXPECT_EQ(copies.load(), 60);
}

TEST(RuntimeThreadRequests, ARequestNoCycleTakesIsWithdrawn) {
  RuntimeThreadRequests requests;
  bool ran = false;
  EXPECT_FALSE(requests.runOnRuntimeThread([&] { ran = true; }, std::chrono::milliseconds(20)));
  requests.serve();
  EXPECT_FALSE(ran) << "a withdrawn request never runs";
  // The next request is served as usual.
  std::thread cycle([&] {
    for (int i = 0; i < 200000 && !ran; ++i) {
      requests.serve();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  EXPECT_TRUE(requests.runOnRuntimeThread([&] { ran = true; }, std::chrono::seconds(30)));
  cycle.join();
  EXPECT_TRUE(ran);
}

}  // namespace
