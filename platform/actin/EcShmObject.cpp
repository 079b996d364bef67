/*
 * Opens, checks and maps named shared-memory objects, and supplies the timed mutex operations for
 * locks placed inside them. Opening tries exclusive creation first and falls back to the existing
 * object, so of several processes racing for a name one is told it created the object and can set
 * up the contents. Failures come back as error codes, with the descriptor closed. Lock waits turn
 * a relative time-out into one absolute deadline.
 */
#include "platform/actin/EcShmObject.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/actin/EcErrors.h"

namespace {

// Works on the open descriptor rather than the name, so the object examined is the one that gets
// mapped.
std::error_code checkOwnerAndMode(int fd, const EcShmAccess& access) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return EcErrorCodes::SHM_MAPPING_ERROR;
  if (!S_ISREG(st.st_mode)) return EcErrorCodes::SHM_PERMISSION_ERROR;
  const bool ownerOk = st.st_uid == ::geteuid() || (access.peerUid && st.st_uid == *access.peerUid);
  if (!ownerOk) return EcErrorCodes::SHM_PERMISSION_ERROR;
  const mode_t allowed = access.group ? 0660 : 0600;
  // Without a group, mode 0644 leaves 0044 after masking and is refused, while a narrower 0400
  // passes. The mask 07777 also covers the setuid, setgid and sticky bits.
  if ((st.st_mode & 07777 & ~allowed) != 0) return EcErrorCodes::SHM_PERMISSION_ERROR;
  if (access.group && (st.st_mode & 0060) != 0 && st.st_gid != *access.group)
    return EcErrorCodes::SHM_PERMISSION_ERROR;
  return {};
}

}  // namespace

EcShmMapping::~EcShmMapping() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool EcShmMapping::validName(const std::string& name) {
  // The name goes to shm_open as a C string behind a leading slash, so an embedded NUL would cut
  // it short.
  return !name.empty() && name.size() <= 200 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::error_code EcShmMapping::openOrCreate(const std::string& name, std::size_t size, const EcShmAccess& access,
                                           bool resize, bool& created) {
  created = false;
  // An object maps once in its lifetime; a second call fails instead of losing the first mapping.
  if (data_ != nullptr || !validName(name) || size == 0) return EcErrorCodes::SHM_MAPPING_ERROR;
  const std::string path = "/" + name;
  const mode_t mode = access.group ? 0660 : 0600;
  // O_EXCL makes creation and the test for existence one atomic step. The object starts as 0600
  // and is widened for a group only by the fchmod below.
  int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    created = true;
    bool ok = ::fchmod(fd, mode) == 0;
    // A uid of -1 leaves the owner unchanged.
    if (ok && access.group) ok = ::fchown(fd, static_cast<uid_t>(-1), *access.group) == 0;
    ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!ok) {
      ::close(fd);
      ::shm_unlink(path.c_str());
      return EcErrorCodes::SHM_MAPPING_ERROR;
    }
  } else {
    // EEXIST alone means there is an object to open; other failures end here.
    if (errno != EEXIST) return EcErrorCodes::SHM_MAPPING_ERROR;
    fd = ::shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return errno == EACCES ? EcErrorCodes::SHM_PERMISSION_ERROR : EcErrorCodes::SHM_MAPPING_ERROR;
    if (const std::error_code ec = checkOwnerAndMode(fd, access)) {
      ::close(fd);
      return ec;
    }
    struct stat st {};
    // A creator between its open and its ftruncate shows size 0 for a
    // moment: wait a little for it.
    for (int i = 0; i < 100; ++i) {
      if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return EcErrorCodes::SHM_MAPPING_ERROR;
      }
      // Waits at most 100 times 2 ms, about 0.2 s. With `resize` there is no wait, as the size is
      // set below anyway.
      if (st.st_size != 0 || resize) break;
      ::usleep(2000);
    }
    if (static_cast<std::uint64_t>(st.st_size) != size) {
      if (!resize || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return EcErrorCodes::SHM_LAYOUT_MISMATCH_ERROR;
      }
    }
  }
  // The mapping stays valid after the descriptor is closed, so no descriptor has to be kept.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    // Only an object created by this call is removed; an existing one may be in use elsewhere.
    if (created) ::shm_unlink(path.c_str());
    return EcErrorCodes::SHM_MAPPING_ERROR;
  }
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return {};
}

bool EcShmLock::initRobustMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
  // The attributes are copied into the mutex at initialisation, so they can be destroyed right
  // after.
  ok = ok && pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

struct timespec EcShmLock::deadline(std::uint64_t timeoutUs) {
  timeoutUs = clampTimeoutUs(timeoutUs);
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // Microseconds below a full second are added to tv_nsec and the carry goes into tv_sec. At
  // 900000000 ns a time-out of 1500000 us gives ns = 1400000000, so tv_sec grows by 2 and tv_nsec
  // becomes 400000000.
  const std::uint64_t ns = static_cast<std::uint64_t>(t.tv_nsec) + (timeoutUs % 1000000u) * 1000u;
  t.tv_sec += static_cast<time_t>(timeoutUs / 1000000u + ns / 1000000000u);
  t.tv_nsec = static_cast<long>(ns % 1000000000u);
  return t;
}

#if defined(__SANITIZE_THREAD__)
#define EC_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define EC_TSAN_BUILD 1
#endif
#endif

int EcShmLock::timedLock(pthread_mutex_t* m, std::uint64_t timeoutUs) {
#ifdef EC_TSAN_BUILD
  // The sanitizer's runtime models trylock fully (EOWNERDEAD included), so
  // the bounded wait polls it.
  const struct timespec until = deadline(timeoutUs);
  for (;;) {
    const int rc = pthread_mutex_trylock(m);
    // Everything but EBUSY is final, including EOWNERDEAD, which means the lock is held and the
    // caller must mark it consistent.
    if (rc != EBUSY) return rc;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) return ETIMEDOUT;
    ::usleep(50);
  }
#else
  const struct timespec until = deadline(timeoutUs);
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
#endif
}

std::error_code EcShmLock::lock(pthread_mutex_t* m, std::uint64_t timeoutUs) {
  const int rc = timedLock(m, timeoutUs);
  if (rc == 0) return {};
  if (rc == EOWNERDEAD) {
    // Unlocking without this call would make the mutex permanently unusable. It repairs only the
    // lock: data the dead owner was changing may be half written.
    pthread_mutex_consistent(m);
    return {};
  }
  if (rc == ETIMEDOUT) return EcErrorCodes::MUTEX_TIMEOUT_ERROR;
  return EcErrorCodes::MUTEX_NOT_RECOVERABLE_ERROR;
}

void EcShmLock::unlock(pthread_mutex_t* m) { pthread_mutex_unlock(m); }
