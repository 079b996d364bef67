#pragma once
// Named POSIX shared-memory objects of the kit: opening or creating them
// with a fixed mode, refusing one whose owner or mode we do not accept, and
// robust process-shared locks with bounded waits on CLOCK_MONOTONIC.
//
// A created object gets mode 0600 (0660 with a configured group), set with
// fchmod so that the umask plays no part. An existing object is accepted
// when it is a regular object owned by our effective uid or by the
// configured peer uid, and no bit beyond that mode is set (with a group,
// group bits only for that group).

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

struct EcShmAccess {
  std::optional<uid_t> peerUid;
  std::optional<gid_t> group;
};

// One mapping of a named object, unmapped on destruction.
class EcShmMapping {
 public:
  EcShmMapping() = default;
  ~EcShmMapping();
  EcShmMapping(const EcShmMapping&) = delete;
  EcShmMapping& operator=(const EcShmMapping&) = delete;

  // Opens "/<name>" or creates it with `size` bytes (zero-filled). `created`
  // tells which. An existing object must pass the owner and mode check and
  // have exactly `size` bytes, unless `resize` is set, which truncates it to
  // `size` (its contents are then the caller's to reset).
  std::error_code openOrCreate(const std::string& name, std::size_t size, const EcShmAccess& access, bool resize,
                               bool& created);

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  // A name is usable when it is 1-200 characters without '/' or NUL.
  static bool validName(const std::string& name);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

namespace EcShmLock {
// Waits longer than an hour are cut to an hour, so that no time-out a
// document or caller gives can overflow a clock computation.
inline constexpr std::uint64_t kMaxTimeoutUs = 3600ull * 1000000ull;
inline std::uint64_t clampTimeoutUs(std::uint64_t us) { return us < kMaxTimeoutUs ? us : kMaxTimeoutUs; }
// Initialises a robust, process-shared mutex in place.
bool initRobustMutex(pthread_mutex_t* m);
// pthread_mutex_clocklock within timeoutUs on CLOCK_MONOTONIC; returns its
// result (0, EOWNERDEAD, ETIMEDOUT, ...). In a thread-sanitizer build, whose
// runtime does not see clocklock, a bounded poll of pthread_mutex_trylock.
int timedLock(pthread_mutex_t* m, std::uint64_t timeoutUs);
// Locks within timeoutUs (CLOCK_MONOTONIC). A previous owner that died
// leaves the lock to us: it is marked consistent and taken.
// MUTEX_TIMEOUT_ERROR when the time runs out, MUTEX_NOT_RECOVERABLE_ERROR
// for a lock left unrecoverable.
std::error_code lock(pthread_mutex_t* m, std::uint64_t timeoutUs);
void unlock(pthread_mutex_t* m);
// The absolute CLOCK_MONOTONIC time timeoutUs from now.
struct timespec deadline(std::uint64_t timeoutUs);
}  // namespace EcShmLock
