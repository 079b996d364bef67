#pragma once
// Holds a taken POSIX semaphore, or nothing; posts it when destroyed or
// released.

#include <semaphore.h>

#include <cstdint>

namespace shared_memory {

class SemaphoreGuard {
 public:
  SemaphoreGuard() = default;
  // Takes sem: a time-out of 0 waits without limit, otherwise at most
  // timeoutUs microseconds. Empty when sem is null, on time-out and on
  // failure. Throws std::runtime_error when the clock cannot be read.
  SemaphoreGuard(sem_t* sem, uint64_t timeoutUs);
  ~SemaphoreGuard() { release(); }

  SemaphoreGuard(SemaphoreGuard&& other) noexcept : m_sem(other.m_sem) { other.m_sem = nullptr; }
  SemaphoreGuard& operator=(SemaphoreGuard&& other) noexcept;
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

  bool holds() const { return m_sem != nullptr; }
  explicit operator bool() const { return holds(); }
  // Posts the semaphore if held; the guard is empty afterwards.
  void release();

 private:
  sem_t* m_sem = nullptr;
};

// Takes sem in up to attempts tries. When every try fails, the holder is
// presumed dead: writes resetMessage to standard error, posts sem once and
// takes it again, returning whatever that gives. When that post fails,
// postFailure is thrown as std::runtime_error (throwOnPostFailure) or written
// to standard error before the last try.
SemaphoreGuard takeOrReset(sem_t* sem, uint64_t timeoutUs, int attempts, const char* resetMessage,
                           const char* postFailure, bool throwOnPostFailure);

}  // namespace shared_memory
