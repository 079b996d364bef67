#pragma once
// Threads: a Runnable body run on its own POSIX thread by a PThread, which
// carries the policy, priority, name, stack size and two optional hooks. The
// new thread sets its own scheduling and name before the body runs, and
// start() returns only once that is done.
//
// Where real-time scheduling is refused, the thread runs on with the
// scheduling it inherited after a single warning for the whole process, and
// asks for a short time slice (REAL_TIME_FALLBACK_SLICE_NS): woken, it then
// takes the core at once from a thread of normal standing. When
// the environment variable VK_FORCE_SCHED_OTHER is set, non-empty and not "0",
// SCHED_FIFO requests run as SCHED_OTHER (used by the tests so that a spinning
// real-time thread cannot stall a loaded machine).

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "utility/NonCopyable.h"

namespace utility {

// How many times the polls it is given a stop that wakes a thread waits for
// it to end by itself before cancelling it. ThreadSanitizer loses track of
// the locks a thread takes while it unwinds from a cancellation inside an
// intercepted call (a poll, a read), and reports them as races; under it the
// stop waits a thousand times longer, which a woken thread on a loaded
// machine can need. Elsewhere the polls are as given.
#if defined(__SANITIZE_THREAD__)
inline constexpr int STOP_POLL_FACTOR = 1000;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int STOP_POLL_FACTOR = 1000;
#else
inline constexpr int STOP_POLL_FACTOR = 1;
#endif
#else
inline constexpr int STOP_POLL_FACTOR = 1;
#endif

// Interface of a thread body. run() returns the thread's exit value.
class Runnable {
 public:
  virtual void* run() = 0;
  virtual ~Runnable() = default;
};

// What start() throws when the system refuses to create the thread: the
// usual message, and the error code of the refusal for callers that report
// it in their own words.
class ThreadStartError : public std::runtime_error {
 public:
  ThreadStartError(const std::string& message, int errorCode)
      : std::runtime_error(message), errorCode_(errorCode) {}
  int errorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

class PThread : public NonCopyable {
 public:
  using StartHook = std::function<void(pthread_t, const std::string&)>;
  using JoinHook = std::function<void(pthread_t)>;

  // Policy values.
  static constexpr int32_t SCHEDULER_OTHER = 0;
  static constexpr int32_t SCHEDULER_FIFO = 1;

  PThread();
  PThread(Runnable* runnable, int32_t policy, int32_t priority, std::string name, int32_t stackSize,
          StartHook startHook = {}, JoinHook joinHook = {});
  ~PThread() override;  // neither joins nor cancels (unmaps a detached thread's own stack)

  // Replaces all settings; throws std::runtime_error while running.
  void init(Runnable* runnable, int32_t policy, int32_t priority, std::string name, int32_t stackSize,
            StartHook startHook = {}, JoinHook joinHook = {});

  // Creates the thread; throws std::runtime_error without a runnable, when
  // already running, or (as ThreadStartError) when the thread cannot be
  // created.
  void start();
  // Waits for the end of a running thread, then runs the join hook. Returns
  // at once with 0 when not running; otherwise 0 or the pthread_join error
  // (the thread stays running on error, e.g. EDEADLK when joining itself).
  int join(void** result = nullptr);
  // Detaches a running thread; 0, or ESRCH when not running.
  int detach();
  // Sends a cancellation request; the thread must still be joined or
  // detached. 0, or ESRCH when not running.
  int cancel();
  // Cancellation request, then join.
  int cancelAndJoin();
  // Pins the thread to one core / lets it run on every online core but one.
  // Result of the affinity call (0 on success); ESRCH when not running.
  int dedicateCore(int core);
  int excludeCore(int core);

  // With `own`, the next start() maps the thread's stack itself (its stack
  // size, at least PTHREAD_STACK_MIN, below a guard page) and join() unmaps
  // it: the system library would keep the stacks of ended threads for new
  // ones (up to 40 MiB, all of it resident where memory is locked), which a
  // burst of short-lived threads would leave behind. A thread with its own
  // stack must be joined; detach() keeps the mapping until the PThread is
  // destroyed. Throws std::runtime_error while running.
  void setOwnStack(bool own);

  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  bool isStarted() const { return started_.load(std::memory_order_acquire); }
  pthread_t getThreadId() const { return threadId_; }
  const std::string& getName() const { return name_; }

  // The thread body wrapper handed to pthread_create.
  static void* _start(void* self);

  // Test only: re-arms the once-per-process scheduling warning.
  static void resetSchedulingWarningForTest();

 private:
  void clearRunState();
  void releaseOwnStack();

  pthread_t threadId_{};
  Runnable* runnable_ = nullptr;
  int32_t policy_ = 0;
  int32_t priority_ = 0;
  std::string name_;
  int32_t stackSize_ = 0;
  bool ownStack_ = false;
  // The mapping of the running (or detached) thread's own stack.
  void* stackMapping_ = nullptr;
  std::size_t stackMappingSize_ = 0;
  std::atomic<bool> running_{false};
  StartHook startHook_;
  JoinHook joinHook_;
  std::atomic<bool> started_{false};
};

// Threads that serve clients (accepting them, reading what they send,
// streaming the robot state to them) run below the control cycle and the
// real-time senders. With real-time scheduling their FIFO levels order them
// already. Where it is refused (or forced off for tests) every thread runs at
// normal priority and a busy client thread would delay the cycle on equal
// terms: such a thread then raises its own nice value by
// CLIENT_SERVICE_NICE and asks for a time slice of CLIENT_SERVICE_SLICE_NS,
// longer than the default, so that a woken cycle thread, with the default
// slice, takes the core from it at once (neither needs privilege).
inline constexpr int CLIENT_SERVICE_NICE = 10;
inline constexpr uint64_t CLIENT_SERVICE_SLICE_NS = 20000000;
// The time slice of a thread that asked for real-time scheduling and runs
// without it (see above).
inline constexpr uint64_t REAL_TIME_FALLBACK_SLICE_NS = 1000000;

// Called by a client-serving thread on itself, at its start. True when it
// lowered the thread (real-time scheduling refused), false when the thread
// keeps its priority.
bool runBelowControlCycle();

// Whether this process may run threads with SCHED_FIFO: false when
// VK_FORCE_SCHED_OTHER forces normal scheduling or the system refuses it
// (probed once, on a short thread of its own).
bool isRealTimeSchedulingAvailable();

}  // namespace utility

namespace vk::utils {

// Base of worker threads that sleep on a condition variable. shutdown() asks
// the worker to stop, re-wakes it every 0.5 ms while it is busy, cancels it
// with a warning once the time-out has passed, then joins it.
//
// The worker's side: set `busy` while its body runs, wait on the condition
// while it has nothing to do, and return soon after it sees `stopRequested`.
class GracefulPThreadShutdown {
 public:
  GracefulPThreadShutdown(std::condition_variable* wakeCondition, utility::PThread* thread);
  virtual ~GracefulPThreadShutdown();

  // Does nothing if the worker already finished.
  void shutdown(const std::string& threadName, int64_t timeoutMs);

 protected:
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> busy{false};
  std::atomic<bool> finished{false};
  std::condition_variable* wakeCondition = nullptr;
  utility::PThread* thread = nullptr;
};

}  // namespace vk::utils
