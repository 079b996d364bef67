#pragma once
// message::GlobalVariablesUpdateMessage: the values of the installation's
// global variables for the clients (robot message type 1, source 253). The
// values rarely fit one package, so a pass writes them in chunks with
// serializeFrom, each a package of type 25 of its own, pushed as
// message::SerializedMessage:
//   0 int32 length, 4 uint8 25, 5 uint64 timestamp, 13 int8 type 1,
//   14 uint16 number of variables written in the earlier chunks of the pass,
//   16 one entry per variable: uint8 type code, encoded value, line feed.
// A variable without a value, with an empty value or with a value too big
// to send is the two bytes 0 and 10; variables whose entry is -1 are not
// sent at all.
//
// A value counts as too big when it could not fit even an empty chunk
// (more than 1398 bytes: 16 header bytes, the type code and the line feed
// leave 1398 of the 1416), so that every chunk makes progress. A too big
// value is reported once per variable: a driver message (221, sub-code 2)
// into the low-priority ring, at most one per 5 s of this message, and a
// warning in the log.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "message/Message.h"

namespace message {

// The script values of the global variables, as the runtime holds them, and
// where the too-big report goes.
class IGlobalVariableValues {
 public:
  virtual ~IGlobalVariableValues() = default;
  // Bytes of the encoded value at a value position (without the type code);
  // 0 for an empty value or one of a kind that cannot be sent.
  virtual size_t encodedSize(int32_t position) const = 0;
  // Writes the type code and the encoded value (at most capacity bytes);
  // returns the count written, 1 + encodedSize(position), or 0 on failure.
  virtual size_t encode(int32_t position, uint8_t* out, size_t capacity) const = 0;
  // The controller time, in microseconds, of a too-big report.
  virtual uint64_t controllerTimeUs() const = 0;
  // Into the low-priority ring of the runtime message queue.
  virtual bool pushLowPriority(const Message& message) = 0;
};

class GlobalVariablesUpdateMessage : public Message {
 public:
  static constexpr size_t HEADER = 16;
  // The largest value that fits an empty chunk with its type code and line
  // feed.
  static constexpr size_t MAX_VALUE_BYTES = MAX_SIZE - HEADER - 2;
  static constexpr uint64_t REPORT_INTERVAL_US = 5000000;

  struct Chunk {
    size_t next = 0;       // the entry to continue from (the entry count when done)
    uint16_t count = 0;    // variables written so far in this pass
    size_t length = 0;     // the package length
  };

  // entries: one per global variable, -1 not sent, 0 without a value, else
  // the value's position for `values`. reported: the variables (entry
  // indices) already reported as too big. All three must outlive the
  // message; values and reported may be null.
  GlobalVariablesUpdateMessage(const std::vector<int32_t>* entries, IGlobalVariableValues* values,
                               std::unordered_set<int32_t>* reported, uint64_t timestampUs);
  GlobalVariablesUpdateMessage(const GlobalVariablesUpdateMessage&) = default;
  GlobalVariablesUpdateMessage& operator=(const GlobalVariablesUpdateMessage&) = default;
  ~GlobalVariablesUpdateMessage() override;

  // One chunk from entry `position` on into buffer (MAX_SIZE bytes);
  // `count` is the number of variables written by the earlier chunks.
  Chunk serializeFrom(size_t position, uint16_t count, uint8_t* buffer);
  size_t entryCount() const { return entries_ != nullptr ? entries_->size() : 0; }

  // The whole pass straight to a socket, chunk after chunk; false at the
  // first send that fails.
  bool send(net::Socket& socket, uint8_t* scratch, int32_t& retries, uint32_t pauseUs) const override;
  // Throws std::runtime_error "Cannot serialize Global vars to a single
  // message".
  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(GlobalVariablesUpdateMessage)
  void printOn(std::ostream& os) const override;

 private:
  void reportTooBig(int32_t variable);

  const std::vector<int32_t>* entries_;
  IGlobalVariableValues* values_;
  std::unordered_set<int32_t>* reported_;
  uint64_t lastReportUs_ = 0;
};

}  // namespace message
