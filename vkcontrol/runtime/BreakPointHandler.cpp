/*
 * Edits change one copy of the break points under the mutex, and applyBreakPoints copies it into
 * the set that shouldBreak reads without a lock, so both have to run on one thread.
 */
#include "vkcontrol/runtime/BreakPointHandler.h"

namespace runtime {

BreakPointHandler::BreakPointHandler() : mutex_("runtime::BreakPointHandler::BreakPointHandler()") {}

BreakPointHandler::~BreakPointHandler() = default;

void BreakPointHandler::addBreakPoint(std::int32_t id, const std::string& label) {
  utility::AutoLock lock(mutex_);
  edited_[label].insert(id);
  ++editCount_;
}

void BreakPointHandler::removeBreakPoint(std::int32_t id, const std::string& label) {
  utility::AutoLock lock(mutex_);
  auto it = edited_.find(label);
  if (it == edited_.end()) return;
  // Removing an id that is not there does not count as an edit and causes no copy.
  if (it->second.erase(id) > 0) ++editCount_;
}

void BreakPointHandler::clearBreakPoints() {
  utility::AutoLock lock(mutex_);
  if (edited_.empty()) return;
  edited_.clear();
  ++editCount_;
}

void BreakPointHandler::applyBreakPoints() {
  utility::AutoTryLock lock(mutex_);
  // The counters still differ after a failed try, so the next cycle tries again.
  if (!lock.ownsLock()) return;
  if (editCount_ == appliedCount_) return;
  active_ = edited_;
  appliedCount_ = editCount_;
}

bool BreakPointHandler::shouldBreak(std::int32_t id, const std::string& label, std::int32_t threadId) const {
  if (isStepRequested() && threadId == getStoppedThread()) return true;
  auto it = active_.find(label);
  if (it == active_.end()) return false;
  return it->second.count(id) != 0;
}

}  // namespace runtime
