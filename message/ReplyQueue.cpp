/*
 * Implements the reply printing, the text reply and the queue's wrapper around the ring. The
 * wrapper turns refused pushes and pops into warnings on standard error, so its callers get no
 * result to check.
 */
#include "message/ReplyQueue.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

namespace message {

std::string ReplyMessage::toString() const {
  std::ostringstream os;
  printOn(os);
  return os.str();
}

void IntegerReply::printOn(std::ostream& os) const { os << "IntegerReply(" << getId() << ", " << value_ << ")"; }
// The cast makes the byte print as 0 or 1; a uint8_t would be streamed as a character.
void BooleanReply::printOn(std::ostream& os) const {
  os << "BooleanReply(" << getId() << ", " << int(value_) << ")";
}
void FloatReply::printOn(std::ostream& os) const { os << "FloatReply(" << getId() << ", " << value_ << ")"; }

StringReply::StringReply(int32_t id, uint64_t timestamp, const std::string& value) : ReplyMessage(id, timestamp) {
  // Leaves room for the ending zero: a text of 100 characters keeps its first 63.
  const size_t n = value.size() < TEXT_CAPACITY - 1 ? value.size() : TEXT_CAPACITY - 1;
  std::memcpy(value_, value.data(), n);
  value_[n] = '\0';
}

std::string StringReply::getString() const {
  std::string text(value_);
  // Removes one line feed at most, so "5\n\n" comes back as "5\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void StringReply::printOn(std::ostream& os) const { os << "StringReply(" << getId() << ", " << value_ << ")"; }

void Vector6dReply::printOn(std::ostream& os) const {
  os << "Vector6dReply(" << getId() << ", [";
  for (size_t i = 0; i < 6; ++i) os << (i ? ", " : "") << value_[i];
  os << "])";
}

void PopupReply::printOn(std::ostream& os) const { os << "PopupReply(" << getId() << ")"; }

ReplyQueue::ReplyQueue() : ring_(CAPACITY, 0xDEADBEEFu, 0u, "message::ReplyQueue::ReplyQueue()") {}
ReplyQueue::~ReplyQueue() = default;

// A reply that finds no room is dropped, and replies already queued stay untouched.
void ReplyQueue::push(const ReplyMessage& reply) {
  if (!ring_.push(reply)) std::fputs("Warning: ReplyQueue is full\n", stderr);
}

void ReplyQueue::pop() {
  if (!ring_.pop()) std::fputs("Warning: ReplyQueue is empty\n", stderr);
}

}  // namespace message
