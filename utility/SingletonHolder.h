#pragma once
// Lazily created process singletons: a class T becomes one by deriving from
// SingletonHolder<T>; everyone reaches the one T through getInstance().
//
// The object is created under a lock on first use, published through an
// atomic pointer (release/acquire), and destroyed at process exit
// (destroyInstance is registered with atexit by each creation). A use after
// that destruction creates it again, with a warning on standard error.
// onCreated() runs once after each creation, with the lock held, so it must
// not ask for the same singleton.
//
// A class whose object detached threads may still use while the process
// exits declares `static constexpr bool keptUntilProcessEnd = true;` and a
// public `void onProcessExit()`: at exit its object is not deleted; the holder
// calls onProcessExit() (the object's own closing step), forgets the object
// (a later use creates a new one, as above, which is not closed again) and
// keeps it reachable until the process ends, so a thread still holding it
// never touches freed memory.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "utility/Mutex.h"

namespace utility {

template <class T>
class SingletonHolder {
 public:
  // Never null; an exception of T's constructor passes to the caller and
  // nothing is published.
  static T* getInstance() {
    T* p = instance_.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    AutoLock guard(lock());
    p = instance_.load(std::memory_order_acquire);
    if (p == nullptr) {
      if (destroyed_.load(std::memory_order_acquire)) {
        std::fputs(
            "Singleton object was already destroyed, creating new (note: this might destroy timing "
            "requirements!).\n",
            stderr);
        std::fflush(stderr);
        destroyed_.store(false, std::memory_order_release);
      }
      p = new T();
      instance_.store(p, std::memory_order_release);
      if constexpr (requires { requires T::keptUntilProcessEnd; }) {
        // Once per process: an object created again while the process exits
        // is not closed again, so writers that go on during exit can never
        // keep the exit handlers running.
        static bool registered = false;
        if (!registered) std::atexit(&SingletonHolder::destroyInstance);
        registered = true;
      } else {
        std::atexit(&SingletonHolder::destroyInstance);
      }
      static_cast<SingletonHolder*>(p)->onCreated();
    }
    return p;
  }
  static T* instance() { return getInstance(); }

  // Deletes the object (no lock: components must have stopped using it);
  // for a class kept until the process ends, see above.
  static void destroyInstance() {
    T* p = instance_.exchange(nullptr, std::memory_order_acq_rel);
    if constexpr (requires { requires T::keptUntilProcessEnd; }) {
      if (p != nullptr) {
        p->onProcessExit();
        AutoLock guard(lock());
        static Retired* retired = nullptr;
        retired = new Retired{p, retired};
      }
    } else {
      delete p;
    }
    destroyed_.store(true, std::memory_order_release);
  }

  // Called once right after each creation; the result is ignored.
  virtual int onCreated() { return 0; }
  virtual ~SingletonHolder() = default;

 protected:
  SingletonHolder() = default;

 private:
  // Never destroyed, so that a late use during exit still finds its lock.
  static Mutex& lock() {
    static Mutex* m = new Mutex();
    return *m;
  }

  // Objects forgotten at exit but kept alive (never freed).
  struct Retired {
    T* object;
    Retired* next;
  };

  static inline std::atomic<T*> instance_{nullptr};
  static inline std::atomic<bool> destroyed_{false};
};

}  // namespace utility
