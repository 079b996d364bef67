#include "vkcontrol/guicomm/CompileTurn.h"

#include <algorithm>

namespace guicomm {

CompileTurn& CompileTurn::instance() {
  static CompileTurn* turn = new CompileTurn();  // outlives every receiver
  return *turn;
}

bool CompileTurn::tryTake(const void* owner, std::function<void()> waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_) {
    held_ = true;
    return true;
  }
  for (Waiter& w : waiters_) {
    if (w.owner == owner) {
      w.call = std::move(waiter);
      return false;
    }
  }
  waiters_.push_back(Waiter{owner, std::move(waiter)});
  return false;
}

void CompileTurn::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
  if (waiters_.empty()) return;
  // The oldest waiter tries again; it is called under the lock, so that its
  // receiver cannot be destroyed (forget) meanwhile.
  Waiter next = std::move(waiters_.front());
  waiters_.erase(waiters_.begin());
  if (next.call) next.call();
}

void CompileTurn::forget(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), [owner](const Waiter& w) { return w.owner == owner; }),
                 waiters_.end());
}

}  // namespace guicomm
