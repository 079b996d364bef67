#pragma once
// runtime::BreakPointHandler: the break points a debugging client set on the
// labels of a program, and the record of the script thread that stopped at
// one. Client commands edit the break points on their own threads; the
// runtime machine applies the edits once per cycle, so that the label
// checks of one cycle always see one consistent set.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "utility/Mutex.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

class BreakPointHandler : public IBreakPointHandler {
 public:
  using BreakPoints = std::map<std::string, std::set<std::int32_t>>;

  BreakPointHandler();
  ~BreakPointHandler() override;

  // Command threads. The label is the program's definition name.
  void addBreakPoint(std::int32_t id, const std::string& label);
  // The label's entry stays, possibly empty.
  void removeBreakPoint(std::int32_t id, const std::string& label);
  void clearBreakPoints();
  // Runtime thread, once per cycle: the edits become the active set. The
  // edited set is only copied after an edit, and a cycle that finds a
  // command thread editing applies the edits in a later cycle instead of
  // waiting for it.
  void applyBreakPoints();

  void setStepRequested(bool requested) { stepRequested_.store(requested, std::memory_order_relaxed); }
  bool isStepRequested() const { return stepRequested_.load(std::memory_order_relaxed); }
  // Thread id, 0 for none.
  void setStoppedThread(std::int32_t threadId) override { stoppedThread_.store(threadId, std::memory_order_relaxed); }
  std::int32_t getStoppedThread() const override { return stoppedThread_.load(std::memory_order_relaxed); }
  // The label-table index of the break point hit; -1 for none.
  std::int32_t getHitIndex() const { return hitIndex_.load(std::memory_order_relaxed); }
  void setHitIndex(std::int32_t index) { hitIndex_.store(index, std::memory_order_relaxed); }
  // Whether the thread must stop at the label: the thread that stopped last
  // goes one step further while a step is requested; otherwise the label
  // must carry the break point in the active set.
  bool shouldBreak(std::int32_t id, const std::string& label, std::int32_t threadId) const;

  // The script machine's names for the same operations.
  bool hasBreakpoint(std::int32_t labelId, const std::string& programName, std::int32_t threadId) override {
    return shouldBreak(labelId, programName, threadId);
  }
  void setStoppedLabel(std::int32_t labelNumber) override { setHitIndex(labelNumber); }
  void setCommandFlag(std::int32_t value) override { setStepRequested(value != 0); }

  // The active set as the label checks see it (runtime thread).
  const BreakPoints& activeBreakPoints() const { return active_; }

 private:
  std::atomic<std::int32_t> stoppedThread_{0};
  std::atomic<bool> stepRequested_{false};
  std::atomic<std::int32_t> hitIndex_{-1};
  BreakPoints edited_;
  BreakPoints active_;
  std::uint64_t editCount_ = 0;     // under mutex_
  std::uint64_t appliedCount_ = 0;  // runtime thread
  mutable utility::Mutex mutex_;
};

}  // namespace runtime
