#pragma once
// message::MessageQueue: a byte ring of robot messages from their producers
// to the state sender. push stamps the message with the clock's controller
// time and the calling thread's sequence number (thread-local, from 0,
// wrapping as 32 bits) and copies it; false when it does not fit. The wrap
// marker is the pair 0xF00BAF00, 0xF00BAF00. See ObjectRing for the layout
// and the producer lock.
//
// message::selectOldest picks, over a list of rings, the one whose front
// message is oldest (timestamp, then sequence number across its wrap).

#include <cstdint>
#include <utility>
#include <vector>

#include "message/IMessageQueue.h"
#include "message/Message.h"
#include "message/ObjectRing.h"

namespace message {

class MessageQueue : public IMessageQueue {
 public:
  static constexpr uint32_t WRAP_MARKER = 0xF00BAF00u;

  // clock may be null (messages are then stamped 0).
  explicit MessageQueue(int32_t capacity, dev::IRobotDevice* clock = nullptr);
  ~MessageQueue() override;

  bool push(const Message& message, dev::IRobotDevice* clock) override;
  bool push(const Message& message) override;
  // For the control cycle: never waits for another producer; false when the
  // ring is full or busy (a busy ring is counted in missedPushes).
  bool tryPush(const Message& message, dev::IRobotDevice* clock);

  bool isEmpty() const { return ring_.isEmpty(); }
  // The oldest message, or null.
  const Message* front() const { return ring_.front(); }
  // Removes the oldest message; on an empty ring writes "Warning:
  // MessageQueue is empty" to standard error.
  void pop();

  int32_t capacity() const { return ring_.capacity(); }
  int32_t usedBytes() const { return ring_.usedBytes(); }
  int32_t writePosition() const { return ring_.writePosition(); }
  uint64_t missedPushes() const { return ring_.missedPushes(); }
  dev::IRobotDevice* getClock() const { return clock_; }
  void setClock(dev::IRobotDevice* clock) { clock_ = clock; }

 private:
  // The stamped copy the ring takes; returns false from a failed push.
  template <class PushFn>
  bool stampAndPush(const Message& message, dev::IRobotDevice* clock, PushFn&& pushFn);

  ObjectRing<Message> ring_;
  dev::IRobotDevice* clock_;
};

// The ring among rings (null entries and empty rings skipped) whose front
// message is oldest, with that message; (-1, null) when all are empty.
std::pair<int, const Message*> selectOldest(const std::vector<MessageQueue*>& rings);

// Whether sequence number candidate is older than kept for equal timestamps:
// the smaller is older, except that a candidate within 10000 of the 32-bit
// wrap is older than a kept number of 9999 or less.
bool isOlderSequence(uint32_t candidate, uint32_t kept);

}  // namespace message
