/*
 * Wraps one POSIX semaphore behind a handle that is null whenever creation failed. Construction
 * does not throw: it logs the failure, and each later wait, post or count query then reports
 * EINVAL. Whether a name is stored decides how the handle is released: a named one is closed and
 * unlinked, an unnamed one is destroyed and its heap memory deleted.
 */
#include "utility/Semaphore.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "utility/Log.h"

namespace utility {

// Expects tv_nsec in 0 to 999999999. The sum then stays below two billion, so a single carry is
// enough. Adding 1500000 to 5 s 999999000 ns gives 1499999000 ns, stored as 499999000 with carry
// 1, and the seconds become 5 + 1 + 1 = 7.
void addMicrosecondsToTimespec(timespec& ts, uint64_t microseconds) {
  long nsec = ts.tv_nsec + static_cast<long>(microseconds % 1000000u) * 1000L;
  time_t carry = 0;
  if (nsec >= 1000000000L) {
    nsec %= 1000000000L;
    carry = 1;
  }
  ts.tv_nsec = nsec;
  ts.tv_sec += static_cast<time_t>(microseconds / 1000000u) + carry;
}

Semaphore::Semaphore(unsigned int initialValue) { initUnnamed(initialValue); }

Semaphore::Semaphore(const char* name, unsigned int initialValue) {
  const size_t len = std::strlen(name);
  // The object keeps its own copy, terminator included, because reinit() and the destructor use
  // the name after the caller's string may be gone.
  name_ = new char[len + 1];
  std::memcpy(name_, name, len + 1);
  openNamed(initialValue);
}

Semaphore::~Semaphore() {
  if (name_ != nullptr) {
    // Close our handle as well as removing the name, so that the mapping of
    // the semaphore is not leaked.
    if (sem_ != nullptr) sem_close(sem_);
    if (sem_unlink(name_) != 0) log(LOG_WARNING, "Semaphore could not unlink named Semaphore.");
    delete[] name_;
  } else if (sem_ != nullptr) {
    // No thread may still be blocked on the semaphore here; POSIX leaves destroying it then
    // undefined.
    if (sem_destroy(sem_) != 0) log(LOG_ERROR, "Could not destroy Semaphore.");
    delete sem_;
  }
}

void Semaphore::initUnnamed(unsigned int initialValue) {
  sem_t* s = new sem_t;
  std::memset(s, 0, sizeof(*s));
  if (sem_init(s, 0, initialValue) != 0) {
    // Keep no handle to a semaphore that was never initialised, so that the
    // later operations fail instead of working on it.
    const int err = errno;
    delete s;
    sem_ = nullptr;
    log(LOG_ERROR, "Could not set the Semaphore attributes.");
    // Logging may change errno, and reinit() returns it as its result.
    errno = err;
    return;
  }
  sem_ = s;
}

void Semaphore::openNamed(unsigned int initialValue) {
  sem_t* s = sem_open(name_, O_CREAT, 0700, initialValue);
  if (s == SEM_FAILED) {
    log(LOG_ERROR, "Could not create a named Semaphore.");
    sem_ = nullptr;
    return;
  }
  sem_ = s;
}

int Semaphore::reinit(unsigned int initialValue) {
  if (name_ != nullptr) {
    if (sem_ != nullptr) sem_close(sem_);
    sem_ = nullptr;
    openNamed(initialValue);
    // openNamed() does not preserve errno across its log call, so failure here is a plain -1.
    return sem_ != nullptr ? 0 : -1;
  }
  // Destroy the old semaphore before creating the new one.
  if (sem_ != nullptr) {
    sem_destroy(sem_);
    delete sem_;
    sem_ = nullptr;
  }
  initUnnamed(initialValue);
  return sem_ != nullptr ? 0 : errno;
}

int Semaphore::wait() {
  // The null test comes first, so sem_wait never sees a missing handle; errno is not set in that
  // case, hence the explicit EINVAL.
  if (sem_ == nullptr || sem_wait(sem_) != 0) {
    const int err = sem_ == nullptr ? EINVAL : errno;
    log(LOG_ERROR, "Semaphore wait operation failed. errno: %d", err);
    return err;
  }
  return 0;
}

int Semaphore::timedWait(uint32_t timeoutUs) {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    const int err = errno;
    log(LOG_ERROR, "Semaphore timed wait operation failed. errno: %d", err);
    return err;
  }
  // sem_timedwait takes an absolute time, so the relative time-out is added to the current clock
  // reading.
  addMicrosecondsToTimespec(ts, timeoutUs);
  if (sem_ == nullptr || sem_timedwait(sem_, &ts) != 0) {
    const int err = sem_ == nullptr ? EINVAL : errno;
    if (err == ETIMEDOUT) return ETIMEDOUT;
    log(LOG_ERROR, "Semaphore timed wait operation failed. errno: %d", err);
    return err;
  }
  return 0;
}

int Semaphore::tryWait() {
  if (sem_ == nullptr || sem_trywait(sem_) != 0) {
    const int err = sem_ == nullptr ? EINVAL : errno;
    // A zero count is an ordinary outcome for a caller that polls, so it is returned without a log
    // line.
    if (err == EAGAIN) return EAGAIN;
    log(LOG_ERROR, "Semaphore trywait operation failed.");
    return err;
  }
  return 0;
}

int Semaphore::post() {
  if (sem_ == nullptr || sem_post(sem_) != 0) {
    const int err = sem_ == nullptr ? EINVAL : errno;
    log(LOG_ERROR, "Semaphore post operation failed.");
    return err;
  }
  return 0;
}

int Semaphore::getValue(int& value) {
  if (sem_ == nullptr || sem_getvalue(sem_, &value) != 0) {
    const int err = sem_ == nullptr ? EINVAL : errno;
    log(LOG_ERROR, "Semaphore getValue operation failed.");
    return -err;
  }
  return 0;
}

}  // namespace utility
