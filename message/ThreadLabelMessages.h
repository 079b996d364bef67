#pragma once
// message::ThreadLabelMessages: where each script thread of a program is,
// for a user interface (robot message type 14, source 253). It holds, for
// each of the 51 thread slots, the label the thread passed last and the
// thread's number (-1 when empty), and asks its generator for the texts.
//
// The labels of all slots need not fit one package, so they are written in
// chunks with serializeFrom, each a package of its own:
//   frame (type 14, source 253), then per slot in use (a label and a thread
//   set): int32 thread number, int32 name length n, name, int32 label
//   length l, label text.
// A chunk ends before an entry that would take it past 1404 bytes
// (position + n + l > 1404).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "message/Message.h"

namespace message {

// Where the label messages take their texts from (the program's thread
// label handler).
class IThreadLabelMessageGenerator {
 public:
  virtual ~IThreadLabelMessageGenerator() = default;
  // The label's entry in the program's position (label id) table; -1 when
  // out of range.
  virtual int32_t labelPosition(int32_t labelIndex) const = 0;
  // The thread number of a thread index; -1 when out of range.
  virtual int32_t threadId(int32_t threadIndex) const = 0;
  // The thread's name; empty when out of range.
  virtual const std::string& threadName(int32_t threadIndex) const = 0;
  // The program text the label refers to; empty when out of range.
  virtual const std::string& labelText(int32_t labelIndex) const = 0;
  virtual int32_t currentLabel(int32_t threadSlot) const = 0;
  virtual int32_t threadIdInSlot(int32_t threadSlot) const = 0;
};

class ThreadLabelMessages : public Message {
 public:
  static constexpr int32_t SLOTS = 51;
  static constexpr size_t CHUNK_LIMIT = 1404;

  explicit ThreadLabelMessages(const IThreadLabelMessageGenerator* generator = nullptr);
  ThreadLabelMessages(const ThreadLabelMessages&) = default;
  ThreadLabelMessages& operator=(const ThreadLabelMessages&) = default;
  ~ThreadLabelMessages() override;

  void setGenerator(const IThreadLabelMessageGenerator* generator) { generator_ = generator; }
  // A slot outside 0..50 is ignored.
  void setThread(int32_t slot, int32_t label, int32_t thread);
  // Every slot empty (label and thread -1).
  void clear();
  // Every label -1; the thread numbers stay.
  void clearLabels();
  int32_t labelOf(int32_t slot) const;
  int32_t threadOf(int32_t slot) const;

  // One chunk from startSlot on into buffer (MAX_SIZE bytes): the package
  // length and the slot to continue from, -1 when all slots are done. An
  // entry too long for an empty chunk has its label text cut to fit.
  std::pair<size_t, int32_t> serializeFrom(int32_t startSlot, uint8_t* buffer) const;

  // The labels never fit one message: throws std::logic_error
  // "Cannot serialize Thread labels to a single message".
  size_t serialize(uint8_t* buffer) const override;
  size_t size() const override { return sizeof(*this); }
  Message* copyInto(void* place) const override { return ::new (place) ThreadLabelMessages(*this); }
  void printOn(std::ostream& os) const override;

 private:
  struct Slot {
    int32_t label = -1;
    int32_t thread = -1;
  };
  const IThreadLabelMessageGenerator* generator_;
  Slot slots_[SLOTS];
};

}  // namespace message
