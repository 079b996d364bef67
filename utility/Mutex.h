#pragma once
// Named, priority-inheriting mutex and its two scope guards.
//
// A failed lock or unlock ends the process (exit status 255) after writing the
// mutex's name and the error to standard error, so the guards never see a
// failure and report none.

#include <pthread.h>

#include <string>

namespace utility {

class Mutex {
 public:
  // Name by convention the owner's constructor signature; used only in
  // failure messages. Must not be null.
  explicit Mutex(const char* name);
  Mutex();  // named "Unknown"
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Both return 0; on failure they do not return (exit(-1)).
  int lock();
  int unlock();

  // The underlying POSIX mutex, for calls this class does not offer.
  pthread_mutex_t* getNativeHandle() { return &mutex_; }

  const std::string& getName() const { return name_; }
  // False when HOST_ARCH was "arm64" at construction (no priority protocol).
  bool usesPriorityInheritance() const { return priorityInheritance_; }

 private:
  pthread_mutex_t mutex_;
  std::string name_;
  bool priorityInheritance_ = true;
};

// Locks the mutex for the lifetime of the guard.
class AutoLock {
 public:
  explicit AutoLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  explicit AutoLock(Mutex* mutex) : AutoLock(*mutex) {}
  ~AutoLock() { mutex_.unlock(); }

  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Mutex& mutex_;
};

// Tries the mutex once without blocking; the caller skips its guarded work
// when ownsLock() is false. Unlocks at scope end only if it got the lock.
class AutoTryLock {
 public:
  explicit AutoTryLock(Mutex& mutex)
      : mutex_(mutex), owns_(pthread_mutex_trylock(mutex.getNativeHandle()) == 0) {}
  explicit AutoTryLock(Mutex* mutex) : AutoTryLock(*mutex) {}
  ~AutoTryLock() {
    if (owns_) mutex_.unlock();
  }

  AutoTryLock(const AutoTryLock&) = delete;
  AutoTryLock& operator=(const AutoTryLock&) = delete;

  bool ownsLock() const { return owns_; }

 private:
  Mutex& mutex_;
  bool owns_;
};

}  // namespace utility
