#pragma once
// A one-shot acknowledgement timer: start() arms it, and when it is not
// stopped within the time-out its callback runs once on the timer's thread.
//
// The timer owns one thread for its whole lifetime ("Timer", normal
// scheduling, 1 MiB stack) that sleeps until it is armed; the destructor
// (or shutdown()) wakes and joins it, it is never detached. Every start()
// and stop() moves a generation counter on. A run claims its time-out under
// the timer's lock and hands the claimed generation to the callback, which
// checks with isCurrent() (under the owner's lock) that no stop or new start
// came in between; so a time-out claimed just before a stop never acts on a
// transfer that was reset or is being destroyed, and stop() never has to
// wait for a callback (it may be called with the owner's lock held, and from
// the callback itself).

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace utility {

template <class CallbackType>
class Timeout : public Runnable {
 public:
  static constexpr int32_t STACK_SIZE = 1024 * 1024;

  // The callback is called as callback(generation) with the generation the
  // run claimed.
  Timeout(uint32_t timeoutUs, CallbackType callback)
      : mutex_("utility::Timeout<CallbackType>::Timeout(uint32_t, CallbackType)"),
        timeoutUs_(timeoutUs),
        callback_(std::move(callback)) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
    thread_.init(this, PThread::SCHEDULER_OTHER, 0, "Timer", STACK_SIZE);
    thread_.start();
  }

  ~Timeout() override {
    shutdown();
    pthread_cond_destroy(&cond_);
  }

  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;

  // Arms the timer (again): the time-out counts from now.
  void start() {
    AutoLock lock(mutex_);
    if (quit_) return;
    armed_ = true;
    ++generation_;
    ++starts_;
    clock_gettime(CLOCK_MONOTONIC, &deadline_);
    addMicroseconds(deadline_, timeoutUs_);
    pthread_cond_broadcast(&cond_);
  }

  // Disarms the timer; a run that claimed its time-out already finds its
  // generation outdated.
  void stop() {
    AutoLock lock(mutex_);
    armed_ = false;
    ++generation_;
    pthread_cond_broadcast(&cond_);
  }

  // Stops the timer and joins its thread (waits for a running callback).
  // Must not be called from the callback.
  void shutdown() {
    {
      AutoLock lock(mutex_);
      if (quit_ && !thread_.isRunning()) return;
      quit_ = true;
      armed_ = false;
      ++generation_;
      pthread_cond_broadcast(&cond_);
    }
    thread_.join();
  }

  // True when no stop or start came since the run that claimed generation.
  bool isCurrent(uint64_t generation) {
    AutoLock lock(mutex_);
    return !quit_ && generation == generation_;
  }

  bool isArmed() {
    AutoLock lock(mutex_);
    return armed_;
  }
  uint64_t getStarts() {
    AutoLock lock(mutex_);
    return starts_;
  }
  bool isThreadRunning() const { return thread_.isRunning(); }
  uint32_t getTimeoutUs() const { return timeoutUs_; }

  void* run() override {
    mutex_.lock();
    while (!quit_) {
      if (!armed_) {
        pthread_cond_wait(&cond_, mutex_.getNativeHandle());
        continue;
      }
      const uint64_t generation = generation_;
      const timespec deadline = deadline_;
      const int rc = pthread_cond_timedwait(&cond_, mutex_.getNativeHandle(), &deadline);
      if (rc != ETIMEDOUT || quit_ || !armed_ || generation != generation_) continue;
      // Claim the time-out, then call back without the timer's lock.
      armed_ = false;
      mutex_.unlock();
      callback_(generation);
      mutex_.lock();
    }
    mutex_.unlock();
    return nullptr;
  }

 private:
  static void addMicroseconds(timespec& ts, uint64_t us) {
    const uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + (us % 1000000u) * 1000u;
    ts.tv_sec += static_cast<time_t>(us / 1000000u + ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  }

  Mutex mutex_;
  pthread_cond_t cond_;
  PThread thread_;
  const uint32_t timeoutUs_;
  CallbackType callback_;
  // Guarded by mutex_.
  bool armed_ = false;
  bool quit_ = false;
  uint64_t generation_ = 0;
  uint64_t starts_ = 0;
  timespec deadline_{};
};

}  // namespace utility
