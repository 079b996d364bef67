#pragma once
// guicomm::CompileTurn: programs are compiled one at a time in the whole
// controller (a compile of a large text takes much memory and time). A
// receiver that has a program to compile takes the turn without waiting for
// it: when another receiver holds it, the receiver leaves its work where it
// is and is called back once the turn is free, so that no worker thread
// waits for a compile of another client (and a single statement, which
// compiles without the turn, is never held up behind one). The turn goes
// to the waiters in the order they came: a release hands it to the oldest
// waiter (held for it until it takes it), so a receiver that compiles again
// and again never passes one that waits.

#include <functional>
#include <mutex>
#include <vector>

namespace guicomm {

class CompileTurn {
 public:
  // True: the caller holds the turn (until release()). False: the turn is
  // held; `waiter` is called once it is released (the owner tries again
  // then). One waiter per owner: a later call replaces it.
  bool tryTake(const void* owner, std::function<void()> waiter);
  void release();
  // Forgets the owner's waiter (its receiver is going).
  void forget(const void* owner);

  // The turn of the controller's client receivers.
  static CompileTurn& instance();

 private:
  struct Waiter {
    const void* owner;
    std::function<void()> call;
  };
  std::mutex mutex_;
  // Passes the turn to the oldest waiter, or frees it; under the lock.
  void passOn();

  bool held_ = false;
  // The waiter the turn was handed to and that has not taken it yet.
  const void* handedTo_ = nullptr;
  std::vector<Waiter> waiters_;
};

// Holds the turn for a scope.
class CompileTurnHold {
 public:
  explicit CompileTurnHold(CompileTurn& turn) : turn_(turn) {}
  ~CompileTurnHold() { turn_.release(); }
  CompileTurnHold(const CompileTurnHold&) = delete;
  CompileTurnHold& operator=(const CompileTurnHold&) = delete;

 private:
  CompileTurn& turn_;
};

}  // namespace guicomm
