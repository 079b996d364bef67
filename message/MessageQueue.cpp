/*
 * Stamps messages on their way into a ring and picks the oldest across several rings. Both push
 * forms and tryPush go through stampAndPush and differ only in the ring call they hand it. The
 * time and sequence number set there are what selectOldest later compares.
 */
#include "message/MessageQueue.h"

#include <cstdio>

#include "driverH5/dev/IRobotDevice.h"

namespace message {

namespace {

// One counter per thread, shared by every queue that thread pushes to, so its messages stay
// ordered across rings. Two threads can give out equal numbers.
thread_local uint32_t threadSequence = 0;

// A message of at most MAX_SIZE + the largest class is copied to the stack to
// be stamped; messages keep their fields plain, so this copy is cheap.
struct StampedCopy {
  alignas(16) unsigned char room[2048];
};

}  // namespace

MessageQueue::MessageQueue(int32_t capacity, dev::IRobotDevice* clock)
    : ring_(capacity, WRAP_MARKER, WRAP_MARKER, "message::MessageQueue::MessageQueue(int32_t, dev::IRobotDevice*)"),
      clock_(clock) {}

MessageQueue::~MessageQueue() = default;

template <class PushFn>
bool MessageQueue::stampAndPush(const Message& message, dev::IRobotDevice* clock, PushFn&& pushFn) {
  // A class larger than the 2048-byte room is refused before it is stamped, so it uses up no
  // sequence number; a push that the ring refuses does.
  if (message.size() > sizeof(StampedCopy::room)) return false;
  StampedCopy copy;
  Message* stamped = message.copyInto(copy.room);
  stamped->setTimestamp(clock != nullptr ? clock->getTimestampUs() : 0);
  stamped->setSequenceNumber(static_cast<int32_t>(threadSequence++));
  const bool ok = pushFn(*stamped);
  // The copy was built by placement new, so nothing else would run its destructor.
  stamped->~Message();
  return ok;
}

bool MessageQueue::push(const Message& message, dev::IRobotDevice* clock) {
  return stampAndPush(message, clock, [this](const Message& m) { return ring_.push(m); });
}

bool MessageQueue::push(const Message& message) { return push(message, clock_); }

bool MessageQueue::tryPush(const Message& message, dev::IRobotDevice* clock) {
  return stampAndPush(message, clock,
                      [this](const Message& m) { return ring_.tryPush(m) == ObjectRing<Message>::PushResult::Ok; });
}

void MessageQueue::pop() {
  if (!ring_.pop()) std::fputs("Warning: MessageQueue is empty\n", stderr);
}

bool isOlderSequence(uint32_t candidate, uint32_t kept) {
  // The first limit is 2^32 - 10000. Candidate 4294967290 against kept 5 counts as older, although
  // it is the larger number, because the counter wrapped in between.
  if (candidate >= 4294957296u && kept <= 9999u) return true;
  if (kept >= 4294957296u && candidate <= 9999u) return false;
  return candidate < kept;
}

std::pair<int, const Message*> selectOldest(const std::vector<MessageQueue*>& rings) {
  int index = -1;
  const Message* oldest = nullptr;
  for (size_t i = 0; i < rings.size(); ++i) {
    if (rings[i] == nullptr) continue;
    const Message* m = rings[i]->front();
    if (m == nullptr) continue;
    // A full tie in time and number keeps the message found first, from the ring with the lower
    // index.
    if (oldest == nullptr || m->getTimestamp() < oldest->getTimestamp() ||
        (m->getTimestamp() == oldest->getTimestamp() &&
         isOlderSequence(static_cast<uint32_t>(m->getSequenceNumber()),
                         static_cast<uint32_t>(oldest->getSequenceNumber())))) {
      index = static_cast<int>(i);
      oldest = m;
    }
  }
  return {index, oldest};
}

}  // namespace message
