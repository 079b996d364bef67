#pragma once
// runtime::ProgramLifetimeManager: brings compiled programs from the client
// threads to the "RuntimeMachine" thread, which must neither allocate their
// run-time memory nor free them. Its "ProgramMngr" thread reserves each
// program's value stacks, offers one primary and one secondary program at a
// time through two atomic slots, keeps every program it handed over alive
// until the runtime machine marks it ended, and then destroys it on its own
// thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "utility/PThread.h"

namespace runtime {

class Program;

class ProgramLifetimeManager : public utility::Runnable, public vk::utils::GracefulPThreadShutdown {
 public:
  static constexpr std::size_t MAX_SECONDARY = 10;
  static constexpr std::int32_t THREAD_PRIORITY = 70;
  static constexpr std::int32_t THREAD_STACK_BYTES = 0x204000;
  // The thread re-checks its work at least this often, so a program the
  // runtime machine marks ended is destroyed promptly even when the wake-up
  // that follows the mark comes before the thread waits.
  static constexpr std::int64_t RECHECK_MS = 5;

  // Starts "ProgramMngr" (SCHED_FIFO 70, 0x204000 bytes of stack). If the
  // thread cannot start, logs and rethrows the std::runtime_error. With
  // forUnitTesting the thread is only set up, never started: nothing is
  // handed over unless a test calls processOnce.
  explicit ProgramLifetimeManager(bool forUnitTesting = false);
  // Stops the thread (100 ms, then cancelled), then destroys the programs
  // still held, queued or pending.
  ~ProgramLifetimeManager() override;
  ProgramLifetimeManager(const ProgramLifetimeManager&) = delete;
  ProgramLifetimeManager& operator=(const ProgramLifetimeManager&) = delete;

  // Client threads (through the runtime machine).
  // Replaces a pending primary (destroyed at once) and wakes the thread.
  void setPrimary(std::unique_ptr<Program> program);
  // Blocks while ten secondary programs are queued (one warning per full
  // period), then queues it and wakes the thread.
  void addSecondary(std::unique_ptr<Program> program);
  bool hasRoomForSecondary();
  // No secondary queued or offered and no primary pending.
  bool isIdle();

  // Runtime thread: one atomic exchange each. A program taken stays owned
  // here; the runtime machine marks it ended when done and calls wakeUp.
  Program* takeNextPrimary();
  Program* takeNextSecondary();
  void wakeUp();

  // One pass of the thread's loop without its wait: destroys ended
  // programs and hands over what can be handed over. Tests of the
  // unit-testing variant call it in place of the thread.
  void processOnce();

  void* run() override;

  // Programs handed over and not yet destroyed (manager thread or tests).
  std::size_t liveProgramCount() const { return liveCount_.load(); }
  // Ended programs are destroyed only under this lock: another thread that
  // holds it may use a program it found not ended (the interpreter
  // receiver compiles into the current program).
  std::mutex& getDestroyMutex() { return destroyMutex_; }

 private:
  void eraseEnded();
  bool hasWork() const;  // under mutex_

  std::unique_ptr<Program> pendingPrimary_;
  std::deque<std::unique_ptr<Program>> secondaryQueue_;
  std::atomic<bool> postponedLogged_{false};
  // Touched only by the manager thread (and the destructor after it ended).
  std::deque<std::unique_ptr<Program>> livePrograms_;
  std::atomic<std::size_t> liveCount_{0};
  std::atomic<Program*> nextPrimary_{nullptr};
  std::atomic<Program*> nextSecondary_{nullptr};
  utility::PThread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::mutex destroyMutex_;
};

}  // namespace runtime
