#include "vkcontrol/guicomm/CompileTurn.h"

#include <algorithm>

namespace guicomm {

CompileTurn& CompileTurn::instance() {
  static CompileTurn* turn = new CompileTurn();  // outlives every receiver
  return *turn;
}

bool CompileTurn::tryTake(const void* owner, std::function<void()> waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_ || handedTo_ == owner) {
    held_ = true;
    handedTo_ = nullptr;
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
  passOn();
}

void CompileTurn::passOn() {
  handedTo_ = nullptr;
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // The oldest waiter gets the turn (it stays held for it) and is called to
  // take it; the call is made under the lock, so that its receiver cannot be
  // destroyed (forget) meanwhile.
  Waiter next = std::move(waiters_.front());
  waiters_.erase(waiters_.begin());
  handedTo_ = next.owner;
  if (next.call) next.call();
}

void CompileTurn::forget(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), [owner](const Waiter& w) { return w.owner == owner; }),
                 waiters_.end());
  // A turn handed to a receiver that goes passes on.
  if (held_ && handedTo_ == owner) passOn();
}

}  // namespace guicomm
