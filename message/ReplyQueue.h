#pragma once
// message::ReplyQueue: the ring of reply messages (65536 bytes, wrap marker
// 0xDEADBEEF, 0) from the thread that handles the client's reply commands to
// the runtime machine's thread. Misuse and refusals are reported on standard
// error: "Warning: ReplyQueue is full", "Warning: ReplyQueue is empty".

#include <cstdint>

#include "message/ObjectRing.h"
#include "message/ReplyMessage.h"

namespace message {

class ReplyQueue {
 public:
  static constexpr int32_t CAPACITY = 65536;

  ReplyQueue();
  ~ReplyQueue();

  void push(const ReplyMessage& reply);
  bool isEmpty() const { return ring_.isEmpty(); }
  const ReplyMessage* front() const { return ring_.front(); }
  void pop();
  // Back to empty (the runtime environment's reset); consumer side.
  void clear() { ring_.clear(); }
  // The name other components use.
  void reset() { clear(); }

 private:
  ObjectRing<ReplyMessage> ring_;
};

}  // namespace message
