#include "shared_memory/SemaphoreGuard.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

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
    deadline.tv_sec += static_cast<time_t>(timeoutUs / 1000000);
    deadline.tv_nsec += static_cast<long>((timeoutUs % 1000000) * 1000);
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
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
    release();
    m_sem = other.m_sem;
    other.m_sem = nullptr;
  }
  return *this;
}

void SemaphoreGuard::release() {
  if (m_sem == nullptr) return;
  ::sem_post(m_sem);
  m_sem = nullptr;
}

}  // namespace shared_memory
