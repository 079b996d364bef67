/*
 * Treats a taken POSIX semaphore as an owned token. The constructor stores the pointer only after
 * a successful wait, so a non-null m_sem means that exactly one post is owed. takeOrReset() builds
 * on this: it tries with fresh guards, then posts in place of the presumed dead holder and waits a
 * last time.
 */
#include "shared_memory/SemaphoreGuard.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "utility/Semaphore.h"

namespace shared_memory {

SemaphoreGuard::SemaphoreGuard(sem_t* sem, uint64_t timeoutUs) {
  if (sem == nullptr) return;
  int rc;
  if (timeoutUs == 0) {
    // A signal interrupting the wait must not count as having the token.
    do {
      rc = ::sem_wait(sem);
    } while (rc != 0 && errno == EINTR);
  } else {
    timespec deadline{};
    if (::clock_gettime(CLOCK_REALTIME, &deadline) != 0)
      throw std::runtime_error("Gettime failed to get time for timed wait for shared memory");
    // The deadline is absolute, so a wait resumed after a signal still ends at the first computed
    // time.
    utility::addMicrosecondsToTimespec(deadline, timeoutUs);
    do {
      rc = ::sem_timedwait(sem, &deadline);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc == 0) {
    m_sem = sem;
    return;
  }
  if (errno != ETIMEDOUT) std::fputs("Error when acquiring semaphore\n", stderr);
}

SemaphoreGuard& SemaphoreGuard::operator=(SemaphoreGuard&& other) noexcept {
  if (this != &other) {
    // The token held so far is posted first; overwriting m_sem would lose it.
    release();
    m_sem = other.m_sem;
    other.m_sem = nullptr;
  }
  return *this;
}

SemaphoreGuard takeOrReset(sem_t* sem, uint64_t timeoutUs, int attempts, const char* resetMessage,
                           const char* postFailure, bool throwOnPostFailure) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    SemaphoreGuard guard(sem, timeoutUs);
    if (guard) return guard;
  }
  std::fputs(resetMessage, stderr);
  if (::sem_post(sem) != 0) {
    if (throwOnPostFailure) throw std::runtime_error(postFailure);
    std::fputs(postFailure, stderr);
  }
  return SemaphoreGuard(sem, timeoutUs);
}

void SemaphoreGuard::release() {
  if (m_sem == nullptr) return;
  ::sem_post(m_sem);
  // Cleared so that the destructor does not post again after an explicit release.
  m_sem = nullptr;
}

}  // namespace shared_memory
