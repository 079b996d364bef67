#pragma once
// runtime::RuntimeThreadRequests: work that another thread needs done on the
// runtime machine's thread, between two of its steps, where nothing else
// changes the state it reads (the live world model, for one). A client
// thread posts a function and waits until the runtime thread has run it;
// the runtime thread serves at most one posted function per cycle.
//
// Threads: any number of client threads post (one at a time; the others
// wait for their turn); only the runtime thread serves. The runtime thread
// never waits on a client: serving is one compare-and-swap, the function,
// and one store. A client whose wait runs out withdraws its request unless
// the runtime thread has already taken it; then it waits for it to end, so
// the function never outlives what it refers to.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace runtime {

class RuntimeThreadRequests {
 public:
  // Client side: runs `work` on the runtime thread and returns true once it
  // has run; false when the runtime thread did not take it within
  // `timeout` (no cycle runs), and then it never runs.
  bool runOnRuntimeThread(const std::function<void()>& work, std::chrono::milliseconds timeout) {
    // The turn among clients is polled with try_lock (a timed lock is not
    // followed by ThreadSanitizer).
    std::unique_lock<std::mutex> turn(clients_, std::defer_lock);
    const auto turnDeadline = std::chrono::steady_clock::now() + timeout;
    while (!turn.try_lock()) {
      if (std::chrono::steady_clock::now() >= turnDeadline) return false;
      std::this_thread::sleep_for(kPoll);
    }
    work_ = &work;
    state_.store(kPosted, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state_.load(std::memory_order_acquire) != kDone) {
      if (std::chrono::steady_clock::now() >= deadline) {
        int expected = kPosted;
        if (state_.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
          work_ = nullptr;
          return false;
        }
        // Taken meanwhile: it ends soon, and `work` must live until then.
        while (state_.load(std::memory_order_acquire) != kDone) std::this_thread::sleep_for(kPoll);
        break;
      }
      std::this_thread::sleep_for(kPoll);
    }
    work_ = nullptr;
    state_.store(kIdle, std::memory_order_release);
    return true;
  }

  // Runtime thread, once per cycle: runs a posted function, if any. An
  // exception it throws is caught here and ends only that request.
  void serve() noexcept {
    int expected = kPosted;
    if (!state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
    try {
      (*work_)();
    } catch (...) {
    }
    state_.store(kDone, std::memory_order_release);
  }

 private:
  static constexpr int kIdle = 0;
  static constexpr int kPosted = 1;
  static constexpr int kRunning = 2;
  static constexpr int kDone = 3;
  static constexpr std::chrono::microseconds kPoll{500};

  std::mutex clients_;
  std::atomic<int> state_{kIdle};
  // Written by the posting client before the state becomes kPosted, read by
  // the runtime thread after it took it.
  const std::function<void()>* work_ = nullptr;
};

}  // namespace runtime
