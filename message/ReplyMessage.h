/*
 * Defines the reply values that travel through the reply queue. A producer builds one concrete
 * reply, and the ring copies it into its own buffer through size() and copyInto(), so the original
 * may go away after the push. The consumer sees it through the base class, compares getId() with
 * the id it waits for and calls the getter that fits the kind it asked for. Values lie inside the
 * objects, so a copy needs no other storage.
 */
#pragma once
// message::ReplyMessage: the primary client's answer to a value request or a
// pop-up, as the runtime machine turns a reply command into it; the waiting
// builtin matches it by its request id. One class per value kind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>

namespace message {

class ReplyMessage {
 public:
  ReplyMessage(int32_t id, uint64_t timestamp) : id_(id), timestamp_(timestamp) {}
  ReplyMessage(const ReplyMessage&) = default;
  ReplyMessage& operator=(const ReplyMessage&) = default;
  virtual ~ReplyMessage() = default;

  // Must be the size of the concrete class: the ring reserves this many bytes and moves its read
  // position by the same number on pop.
  virtual size_t size() const = 0;
  // Constructs the copy in memory the caller provides, which must hold size() bytes and be
  // suitably aligned. Nothing is allocated, so the copy ends with an explicit destructor call, not
  // with delete.
  virtual ReplyMessage* copyInto(void* place) const = 0;
  virtual void printOn(std::ostream& os) const = 0;
  // The getters don't convert. One that doesn't fit the kind returns its neutral default: getInt()
  // on a FloatReply of 2.5 gives 0, not 2.
  virtual int32_t getInt() const { return 0; }
  virtual bool getBool() const { return false; }
  virtual double getFloat() const { return 0.0; }
  virtual std::string getString() const { return {}; }
  virtual std::array<double, 6> getVector6d() const { return {}; }

  int32_t getId() const { return id_; }
  uint64_t getTimestamp() const { return timestamp_; }
  std::string toString() const;

 private:
  int32_t id_;
  uint64_t timestamp_;
};

// Each concrete class has to name itself here. If a further derived class inherited these two
// functions, the ring would reserve the parent's size and copy just the parent part.
#define VK_REPLY_COPY_OPERATIONS(CLASS)                   \
  size_t size() const override { return sizeof(CLASS); } \
  ReplyMessage* copyInto(void* place) const override { return ::new (place) CLASS(*this); }

class IntegerReply : public ReplyMessage {
 public:
  IntegerReply(int32_t id, uint64_t timestamp, int32_t value) : ReplyMessage(id, timestamp), value_(value) {}
  VK_REPLY_COPY_OPERATIONS(IntegerReply)
  void printOn(std::ostream& os) const override;
  int32_t getInt() const override { return value_; }

 private:
  int32_t value_;
};

class BooleanReply : public ReplyMessage {
 public:
  BooleanReply(int32_t id, uint64_t timestamp, bool value) : ReplyMessage(id, timestamp), value_(value ? 1 : 0) {}
  VK_REPLY_COPY_OPERATIONS(BooleanReply)
  void printOn(std::ostream& os) const override;
  bool getBool() const override { return value_ != 0; }

 private:
  uint8_t value_;
};

class FloatReply : public ReplyMessage {
 public:
  FloatReply(int32_t id, uint64_t timestamp, double value) : ReplyMessage(id, timestamp), value_(value) {}
  VK_REPLY_COPY_OPERATIONS(FloatReply)
  void printOn(std::ostream& os) const override;
  double getFloat() const override { return value_; }

 private:
  double value_;
};

// Keeps at most 63 characters of the text.
class StringReply : public ReplyMessage {
 public:
  // Counts the ending zero byte, hence 63 characters of text.
  static constexpr size_t TEXT_CAPACITY = 64;
  StringReply(int32_t id, uint64_t timestamp, const std::string& value);
  VK_REPLY_COPY_OPERATIONS(StringReply)
  void printOn(std::ostream& os) const override;
  // The text without one trailing line feed.
  std::string getString() const override;

 private:
  char value_[TEXT_CAPACITY] = {};
};

class Vector6dReply : public ReplyMessage {
 public:
  Vector6dReply(int32_t id, uint64_t timestamp, const std::array<double, 6>& value)
      : ReplyMessage(id, timestamp), value_(value) {}
  VK_REPLY_COPY_OPERATIONS(Vector6dReply)
  void printOn(std::ostream& os) const override;
  std::array<double, 6> getVector6d() const override { return value_; }

 private:
  std::array<double, 6> value_;
};

// Carries no value: its arrival with the matching id is the whole answer.
class PopupReply : public ReplyMessage {
 public:
  PopupReply(int32_t id, uint64_t timestamp) : ReplyMessage(id, timestamp) {}
  VK_REPLY_COPY_OPERATIONS(PopupReply)
  void printOn(std::ostream& os) const override;
};

}  // namespace message
