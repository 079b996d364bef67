/*
 * Client threads leave programs in a pending place or a queue under mutex_; the manager thread's
 * passes reserve their stacks, publish raw pointers in the atomic slots and move ownership into
 * livePrograms_. The taker of a slot never takes ownership: it marks the program ended, and a
 * later pass erases it. Where both locks are held, mutex_ is taken before destroyMutex_.
 */
#include "vkcontrol/runtime/ProgramLifetimeManager.h"

#include <malloc.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "utility/Log.h"
#include "utility/MemoryTrim.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace runtime {

// The base is constructed before wake_ and thread_, so at this point it can only keep their
// addresses, not use them.
ProgramLifetimeManager::ProgramLifetimeManager(bool forUnitTesting)
    : vk::utils::GracefulPThreadShutdown(&wake_, &thread_) {
  if (forUnitTesting) {
    thread_.init(this, utility::PThread::SCHEDULER_OTHER, 0, "ProgramMngr", THREAD_STACK_BYTES);
    utility::log(utility::LOG_WARNING,
                 "ProgramMngr was instantiated for unit testing, it's full functionality is not guaranteed");
    return;
  }
  try {
    thread_.init(this, utility::PThread::SCHEDULER_FIFO, THREAD_PRIORITY, "ProgramMngr", THREAD_STACK_BYTES);
    thread_.start();
  } catch (const std::runtime_error& e) {
    utility::log(utility::LOG_ERROR, "Failed to start the program lifetime manager:\n%s", e.what());
    throw;
  }
}

ProgramLifetimeManager::~ProgramLifetimeManager() {
  // The thread must be gone before the lists are cleared, because the lines below touch them
  // without a lock.
  shutdown("ProgramLifetimeManager", 100);
  livePrograms_.clear();
  secondaryQueue_.clear();
  pendingPrimary_.reset();
}

void ProgramLifetimeManager::setPrimary(std::unique_ptr<Program> program) {
  std::unique_ptr<Program> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced = std::move(pendingPrimary_);
    pendingPrimary_ = std::move(program);
  }
  wake_.notify_all();
  // A primary that was still pending was never taken over: it is destroyed
  // now, outside the lock.
  replaced.reset();
}

void ProgramLifetimeManager::addSecondary(std::unique_ptr<Program> program) {
  // Polls every 2 ms with the lock released, so the manager thread can drain the queue meanwhile.
  // A requested stop ends the wait as well; the program is then still queued and is freed by the
  // destructor.
  for (;;) {
    std::size_t size;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size = secondaryQueue_.size();
    }
    if (size < MAX_SECONDARY || stopRequested.load()) break;
    // The exchange lets only the first caller that finds the queue full log it; the flag is
    // cleared once a caller gets past the wait.
    if (!postponedLogged_.exchange(true)) {
      utility::log(utility::LOG_WARNING, "Secondary program queue full. Execution postponed.");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000));
  }
  postponedLogged_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    secondaryQueue_.push_back(std::move(program));
  }
  wake_.notify_all();
}

bool ProgramLifetimeManager::hasRoomForSecondary() {
  std::lock_guard<std::mutex> lock(mutex_);
  return secondaryQueue_.size() < MAX_SECONDARY;
}

bool ProgramLifetimeManager::isIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A primary already offered in its slot and programs still running do not count here.
  return secondaryQueue_.empty() && nextSecondary_.load() == nullptr && pendingPrimary_ == nullptr;
}

// Needs no wake-up, unlike the secondary: a new primary displaces an untaken one, so the thread
// never waits for this slot to empty.
Program* ProgramLifetimeManager::takeNextPrimary() { return nextPrimary_.exchange(nullptr); }

Program* ProgramLifetimeManager::takeNextSecondary() {
  Program* p = nextSecondary_.exchange(nullptr);
  // The emptied slot lets the thread offer the next queued secondary without waiting for its timed
  // re-check.
  wake_.notify_all();
  return p;
}

void ProgramLifetimeManager::wakeUp() { wake_.notify_all(); }

void ProgramLifetimeManager::eraseEnded() {
  bool destroyed = false;
  {
    std::lock_guard<std::mutex> destroying(destroyMutex_);
    for (auto it = livePrograms_.begin(); it != livePrograms_.end();) {
      if ((*it)->isEnded()) {
        it = livePrograms_.erase(it);
        destroyed = true;
      } else {
        ++it;
      }
    }
    liveCount_.store(livePrograms_.size());
  }
  // A program's many small blocks (its syntax tree, tables, texts) were
  // freed here while the next program's were allocated on other threads:
  // the allocator's free pages in the middle of its heaps are given back, so
  // that program after program does not leave the process larger.
  if (destroyed) ::malloc_trim(0);
}

bool ProgramLifetimeManager::hasWork() const {
  if (stopRequested.load() || pendingPrimary_ != nullptr) return true;
  // A secondary queued behind an untaken offer is not work yet; counting it would keep run()
  // looping without a wait.
  if (!secondaryQueue_.empty() && nextSecondary_.load() == nullptr) return true;
  for (const auto& p : livePrograms_) {
    if (p->isEnded()) return true;
  }
  return false;
}

void ProgramLifetimeManager::processOnce() {
  eraseEnded();
  std::lock_guard<std::mutex> lock(mutex_);
  if (pendingPrimary_ != nullptr) {
    // The exchange settles who has the old primary: either the runtime thread took it first and
    // this returns null, or it is back here and can no longer be taken.
    if (Program* untaken = nextPrimary_.exchange(nullptr)) {
      // A previous primary the runtime machine never took: destroyed now.
      untaken->markEnded();
      // Takes destroyMutex_ while mutex_ is held, so a thread holding destroyMutex_ must not call
      // a method that locks mutex_, or the two can deadlock.
      eraseEnded();
    }
    // Must precede the exchange: the runtime thread may take the program as soon as its pointer is
    // in the slot.
    pendingPrimary_->reserveStacks(false);
    if (Program* found = nextPrimary_.exchange(pendingPrimary_.get())) {
      found->markEnded();
      utility::log(utility::LOG_ERROR, "Program lifetime manager encountered a non null next primary");
    }
    // Moving the unique_ptr leaves the program at the same address, so the published pointer stays
    // valid. Even if it is marked ended before this line, only a later pass erases it.
    livePrograms_.push_back(std::move(pendingPrimary_));
    liveCount_.store(livePrograms_.size());
  }
  if (!secondaryQueue_.empty() && nextSecondary_.load() == nullptr) {
    Program* next = secondaryQueue_.front().get();
    next->reserveStacks(true);
    if (Program* found = nextSecondary_.exchange(next)) {
      found->markEnded();
      utility::log(utility::LOG_ERROR, "Program lifetime manager encountered a non null next secondary");
    }
    livePrograms_.push_back(std::move(secondaryQueue_.front()));
    secondaryQueue_.pop_front();
    liveCount_.store(livePrograms_.size());
  }
}

void* ProgramLifetimeManager::run() {
  busy.store(true);
  for (;;) {
    if (stopRequested.load()) break;
    processOnce();
    // Memory that ended threads gave back to the heap goes back to the
    // system (outside the lock: a trim takes a while).
    utility::serveMemoryTrim();
    std::unique_lock<std::mutex> lock(mutex_);
    // Work is checked again under the lock, so a program queued since processOnce() is not missed.
    // The ended mark is set without this lock, which is why the wait is timed.
    while (!hasWork() && !utility::isMemoryTrimDue()) {
      wake_.wait_for(lock, std::chrono::milliseconds(RECHECK_MS));
    }
  }
  busy.store(false);
  return nullptr;
}

}  // namespace runtime
