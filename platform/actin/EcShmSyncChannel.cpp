/*
 * Implements notification between processes with a mutex, a condition variable and a counter in
 * one shared mapping. The constructor either initialises a new mapping or waits for its creator to
 * publish it, and throws if no usable channel results. Notifiers raise the counter under the mutex
 * and then signal; waiters compare the counter with an earlier value, so a spurious wake-up does
 * not count as a notification.
 */
#include "platform/actin/EcShmSyncChannel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/actin/EcErrors.h"

// These checks keep the mutex and the condition variable from running into the field behind them
// on platforms where the pthread types are larger.
static_assert(sizeof(pthread_mutex_t) <= EcShmSyncChannel::kCondOffset - EcShmSyncChannel::kMutexOffset);
static_assert(sizeof(pthread_cond_t) <= EcShmSyncChannel::kCounterOffset - EcShmSyncChannel::kCondOffset);
static_assert(sizeof(void*) == 8, "the shared layouts are 64-bit only");

namespace {

// The acquire load pairs with the constructor's release store: whoever sees the magic value also
// sees everything written before it.
std::uint32_t load32(const std::uint8_t* p) {
  return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(p), __ATOMIC_ACQUIRE);
}

}  // namespace

EcShmSyncChannel::EcShmSyncChannel(const std::string& name, const EcShmAccess& access)
    : name_(name), mapping_(std::make_shared<EcShmMapping>()) {
  bool created = false;
  const std::error_code ec = mapping_->openOrCreate(name, kSize, access, false, created);
  if (ec) throw EcInterprocessException("EcShmSyncChannel '" + name + "': " + ec.message());
  std::uint8_t* base = mapping_->data();
  if (created) {
    pthread_condattr_t attr;
    bool ok = EcShmLock::initRobustMutex(mutex());
    ok = ok && pthread_condattr_init(&attr) == 0;
    if (ok) {
      // The condition must use the monotonic clock because the deadlines passed to it come from
      // that clock.
      ok = pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
           pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(cond(), &attr) == 0;
      pthread_condattr_destroy(&attr);
    }
    if (!ok) throw EcInterprocessException("EcShmSyncChannel '" + name + "': cannot initialise its lock");
    const std::uint32_t version = kVersion;
    const std::uint64_t size = kSize;
    std::memcpy(base + 4, &version, 4);
    std::memcpy(base + 8, &size, 8);
    // Stored last, since a non-zero first word tells other processes that the lock, version and
    // size are ready.
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(base), kMagic, __ATOMIC_RELEASE);
    return;
  }
  // A new object is zero-filled, so 0 means its creator is still busy. The wait is limited to
  // about 0.2 s, after which the check below throws.
  for (int i = 0; i < 100 && load32(base) == 0; ++i) ::usleep(2000);
  std::uint32_t version = 0;
  std::uint64_t size = 0;
  std::memcpy(&version, base + 4, 4);
  std::memcpy(&size, base + 8, 8);
  if (load32(base) != kMagic || version != kVersion || size != kSize)
    throw EcInterprocessException("EcShmSyncChannel '" + name + "': not a synchronisation channel");
}

pthread_mutex_t* EcShmSyncChannel::mutex() const {
  return reinterpret_cast<pthread_mutex_t*>(mapping_->data() + kMutexOffset);
}
pthread_cond_t* EcShmSyncChannel::cond() const {
  return reinterpret_cast<pthread_cond_t*>(mapping_->data() + kCondOffset);
}
volatile std::uint64_t* EcShmSyncChannel::counterPtr() const {
  return reinterpret_cast<volatile std::uint64_t*>(mapping_->data() + kCounterOffset);
}

// The time-out bounds only the wait for the mutex; on false the counter is unchanged.
bool EcShmSyncChannel::notifyOne(std::uint64_t timeoutUs) {
  if (EcShmLock::lock(mutex(), timeoutUs)) return false;
  *counterPtr() = *counterPtr() + 1;
  pthread_cond_signal(cond());
  EcShmLock::unlock(mutex());
  return true;
}

bool EcShmSyncChannel::wait(std::uint64_t timeoutUs) {
  // Fixed before locking, so time spent getting the mutex is taken off the wait on the condition.
  const struct timespec until = EcShmLock::deadline(timeoutUs);
  int rc = EcShmLock::timedLock(mutex(), timeoutUs);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mutex());
    rc = 0;
  }
  if (rc != 0) return false;
  // Only notifications after this point count; earlier ones are not reported, unlike in waitPast.
  const std::uint64_t seen = *counterPtr();
  while (*counterPtr() == seen) {
    // The condition runs on CLOCK_MONOTONIC (its attribute), as `until` does.
    rc = pthread_cond_timedwait(cond(), mutex(), &until);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex());
    else if (rc != 0) break;
  }
  // The counter decides, not rc, so a notification that arrives together with the time-out still
  // counts.
  const bool notified = *counterPtr() != seen;
  EcShmLock::unlock(mutex());
  return notified;
}

// Lets a caller keep its place between calls. With seen = 5 and the counter at 7 it returns true
// without waiting and sets seen to 7, reporting both notifications as one. If the lock cannot be
// had, seen stays as it was.
bool EcShmSyncChannel::waitPast(std::uint64_t& seen, std::uint64_t timeoutUs) {
  const struct timespec until = EcShmLock::deadline(timeoutUs);
  if (EcShmLock::lock(mutex(), timeoutUs)) return false;
  while (*counterPtr() == seen) {
    const int rc = pthread_cond_timedwait(cond(), mutex(), &until);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex());
    else if (rc != 0) break;
  }
  const bool moved = *counterPtr() != seen;
  seen = *counterPtr();
  EcShmLock::unlock(mutex());
  return moved;
}

// An error code converts to true on failure, hence the negation. The mutex is not recursive, so
// the holder must call unlock before using the notify, wait or counter methods.
bool EcShmSyncChannel::lock(std::uint64_t timeoutUs) { return !EcShmLock::lock(mutex(), timeoutUs); }

void EcShmSyncChannel::unlock() { EcShmLock::unlock(mutex()); }

std::uint64_t EcShmSyncChannel::counter() const {
  if (EcShmLock::lock(mutex(), 1000000)) return *counterPtr();
  const std::uint64_t v = *counterPtr();
  EcShmLock::unlock(mutex());
  return v;
}
