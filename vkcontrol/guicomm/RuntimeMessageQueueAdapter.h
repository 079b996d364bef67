#pragma once
// guicomm::RuntimeMessageQueueAdapter: the runtime message queue as the
// runtime machine and its program see it (runtime::IRuntimeMessageQueue),
// over the message rings the state sender drains. The runtime machine's
// producers run on the control cycle, so every push here is the try form:
// it never waits for a line receiver that holds a ring's producer lock (a
// push refused for that reason is counted in the ring's missedPushes).
// Header-only.

#include "message/RuntimeMessageQueue.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace guicomm {

class RuntimeMessageQueueAdapter : public runtime::IRuntimeMessageQueue {
 public:
  explicit RuntimeMessageQueueAdapter(message::RuntimeMessageQueue& queue) : queue_(queue) {}

  bool push(const message::RobotDriverMessage& message) override { return queue_.pushFromCycle(message); }
  bool pushWithoutListener(const message::Message& message) override {
    return queue_.getMainQueue().tryPush(message, queue_.getMainQueue().getClock());
  }
  bool pushLowPriority(const message::Message& message) override { return queue_.pushLowPriorityFromCycle(message); }
  bool areLabelsInFlight() override { return queue_.threadLabelsPending().load(); }
  void setLabelsInFlight(bool inFlight) override { queue_.threadLabelsPending().store(inFlight); }
  bool areGlobalsInFlight() override { return queue_.globalVariablesPending().load(); }
  void setGlobalsInFlight(bool inFlight) override { queue_.globalVariablesPending().store(inFlight); }

 private:
  message::RuntimeMessageQueue& queue_;
};

}  // namespace guicomm
