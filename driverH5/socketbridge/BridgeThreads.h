#pragma once
// What the board bridges' threads share: the stack size, and the stop of a
// worker whose loop polls its stop flag. The owner sets the flag (and wakes
// the loop where it can), then waits for the worker's running flag to clear
// for at least two loop periods; only a worker that still runs after that is
// cancelled, as the last resort, and then joined.

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "utility/PThread.h"

namespace socketbridge {

constexpr int32_t BRIDGE_STACK_SIZE = 0x100000;
// Every bridge loop waits at most this long before it looks at its stop
// flag again.
constexpr uint32_t BRIDGE_LOOP_US = 100000;
// The stop waits this many polls of this length: 250 ms, two and a half
// loop periods.
constexpr int BRIDGE_STOP_POLLS = 50;
constexpr uint32_t BRIDGE_STOP_POLL_US = 5000;

// Sleeps up to `us` in loop periods, ending early once `stop` is set (a
// bridge waiting before it retries an accept).
inline void sleepUnlessStopped(uint32_t us, const std::atomic<bool>& stop) {
  for (uint32_t slept = 0; slept < us && !stop.load(); slept += BRIDGE_LOOP_US) ::usleep(BRIDGE_LOOP_US);
}

// True when called on the thread itself (a worker that stops its own
// connection must not wait for itself).
inline bool isCallingThread(const utility::PThread& thread) {
  return thread.isRunning() && pthread_equal(pthread_self(), thread.getThreadId());
}

// Waits for `running` to clear; false when it did not within the polls (the
// caller then logs and cancels). A thread never started counts as ended.
template <class Flag>
bool waitForEnd(const utility::PThread& thread, const Flag& running, int polls = BRIDGE_STOP_POLLS,
                uint32_t pollUs = BRIDGE_STOP_POLL_US) {
  if (!thread.isStarted() && !thread.isRunning()) return true;
  for (int i = 0; i < polls && running.load(); ++i) ::usleep(pollUs);
  return !running.load();
}

// waitForEnd, then cancel when needed, then join. True when the thread ended
// by itself.
template <class Flag>
bool stopThread(utility::PThread& thread, const Flag& running, int polls = BRIDGE_STOP_POLLS,
                uint32_t pollUs = BRIDGE_STOP_POLL_US) {
  if (isCallingThread(thread)) return true;
  const bool ended = waitForEnd(thread, running, polls, pollUs);
  if (!ended) thread.cancel();
  thread.join();
  return ended;
}

}  // namespace socketbridge
