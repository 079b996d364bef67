#pragma once
// message::RuntimeMessageQueue: the runtime machine's pair of message rings,
// a main ring (65536 bytes) and a low-priority ring (4194304 bytes), with a
// listener told of the messages pushed through push, and the per-cycle pump
// that moves the robot devices' driver messages into the main ring.
//
// Several threads push into the low-priority ring (the runtime machine and
// every line receiver): each ring serialises its producers with its own
// short priority-inheriting lock. The control cycle uses the try forms
// (pushFromCycle, pushLowPriorityFromCycle, pumpDeviceMessages), which never
// wait for a receiver; a busy ring counts a miss.

#include <atomic>
#include <cstdint>
#include <set>
#include <utility>

#include "message/Message.h"
#include "message/MessageQueue.h"
#include "message/RobotDriverMessage.h"
#include "utility/Mutex.h"

namespace dev {
class IRobotDevice;
}

namespace message {

// Told of every message pushed with RuntimeMessageQueue::push (the runtime's
// pause-on-error-code handler).
class IMessageListener {
 public:
  virtual ~IMessageListener() = default;
  virtual void messagePushed(const Message& message) = 0;
};

class RuntimeMessageQueue {
 public:
  static constexpr int32_t MAIN_CAPACITY = 65536;
  static constexpr int32_t LOW_PRIORITY_CAPACITY = 4194304;

  // Any of the three may be null. robotDevice is the clock of both rings.
  RuntimeMessageQueue(IMessageListener* listener, dev::IRobotDevice* robotDevice, dev::IRobotDevice* secondDevice);
  virtual ~RuntimeMessageQueue();

  RuntimeMessageQueue(const RuntimeMessageQueue&) = delete;
  RuntimeMessageQueue& operator=(const RuntimeMessageQueue&) = delete;

  // Low-priority ring; a refused push logs "Low priority runtime queue full,
  // message type %s skipped. ..." once per (type, source) pair.
  virtual bool pushLowPriority(const Message& message);
  // The listener first, then the main ring.
  virtual bool push(const Message& message);
  virtual bool pushWithoutListener(const Message& message);

  // The same from the control cycle, never waiting for another producer.
  bool pushFromCycle(const Message& message);
  bool pushLowPriorityFromCycle(const Message& message);

  // Once per control cycle: every driver message of the robot device, then
  // of the second device, into the main ring, each then told to the listener.
  // A message that does not fit is lost.
  void pumpDeviceMessages();

  MessageQueue& getMainQueue() { return main_; }
  MessageQueue& getLowPriorityQueue() { return lowPriority_; }

  void setListener(IMessageListener* listener) { listener_.store(listener); }
  void setDevices(dev::IRobotDevice* robotDevice, dev::IRobotDevice* secondDevice);

  // Set by a producer after pushing a complete set; cleared by the sender.
  std::atomic<bool>& threadLabelsPending() { return threadLabelsPending_; }
  std::atomic<bool>& globalVariablesPending() { return globalVariablesPending_; }
  void clearPendingFlags() {
    threadLabelsPending_.exchange(false);
    globalVariablesPending_.exchange(false);
  }

 private:
  void reportLowPriorityRefusal(const Message& message);

  std::atomic<IMessageListener*> listener_;
  dev::IRobotDevice* robotDevice_;
  dev::IRobotDevice* secondDevice_;
  RobotDriverMessage scratch_[2];
  MessageQueue main_;
  MessageQueue lowPriority_;
  std::atomic<bool> threadLabelsPending_{false};
  std::atomic<bool> globalVariablesPending_{false};
  utility::Mutex reportedMutex_{"message::RuntimeMessageQueue::RuntimeMessageQueue()"};
  std::set<std::pair<int8_t, int8_t>> reported_;
};

}  // namespace message
