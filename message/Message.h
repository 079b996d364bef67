#pragma once
// message::Message, the base of the robot messages that the controller
// reports to the clients of its primary interface.
//
// A producer builds a message, fills it and pushes it into a message queue;
// the queue stamps it with the controller time and a sequence number and
// keeps a copy. The sender serialises its copy into a scratch buffer of
// MAX_SIZE bytes and writes it to the client sockets. A message therefore
// holds plain fields and fixed-size buffers only (texts that must outlive it
// are held by address), so a copy never shares data with its original.
//
// Every robot message package starts with the frame
//   0 int32 total length, 4 uint8 package type 20, 5 uint64 timestamp (us),
//   13 int8 source, 14 int8 robot message type, 15 payload,
// all numbers big-endian.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>

namespace net {
class Socket;
}

namespace message {

class PackageWriter;

class Message {
 public:
  // The room every package has in the sender's scratch buffer.
  static constexpr size_t MAX_SIZE = 1416;
  // The size of the robot message frame in front of a payload.
  static constexpr size_t FRAME_SIZE = 15;

  // Timestamp and sequence number start at 0.
  Message(int8_t type, int8_t source);
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  virtual ~Message();

  // Serialises the message into scratch (at least MAX_SIZE bytes) and sends
  // the bytes with the socket's retrying send (retries is the budget shared
  // by the caller's sends, pauseUs the pause between two tries). Returns the
  // send's success.
  virtual bool send(net::Socket& socket, uint8_t* scratch, int32_t& retries, uint32_t pauseUs) const;
  // Writes the whole package, length prefix included, into buffer (room for
  // MAX_SIZE bytes) and returns the number of bytes written.
  virtual size_t serialize(uint8_t* buffer) const = 0;
  // The size of the object (its own class), for queues that copy messages.
  virtual size_t size() const = 0;
  // Copy-constructs the object (its own class) at place, which has size()
  // bytes of suitably aligned room, and returns the copy: how the rings copy
  // a message without copying its bytes behind the compiler's back.
  virtual Message* copyInto(void* place) const = 0;
  // One line describing the message for logs and queue dumps.
  virtual void printOn(std::ostream& os) const = 0;

  uint64_t getTimestamp() const { return timestamp_; }
  void setTimestamp(uint64_t timestampUs) { timestamp_ = timestampUs; }
  int32_t getSequenceNumber() const { return sequenceNumber_; }
  void setSequenceNumber(int32_t sequenceNumber) { sequenceNumber_ = sequenceNumber; }
  int8_t getSource() const { return source_; }
  void setSource(int8_t source) { source_ = source; }
  int8_t getRobotMessageType() const { return type_; }

  // printOn into a string.
  std::string toString() const;

 protected:
  void setRobotMessageType(int8_t type) { type_ = type; }
  // Writes the robot message frame (package type 20, timestamp, source,
  // type) after the length field; the writer then stands at the payload.
  void writeFrame(PackageWriter& writer) const;

 private:
  uint64_t timestamp_ = 0;
  int32_t sequenceNumber_ = 0;
  int8_t source_;
  int8_t type_;
};

std::ostream& operator<<(std::ostream& os, const Message& message);

// The two copy operations every message class defines the same way.
#define VK_MESSAGE_COPY_OPERATIONS(CLASS)                    \
  size_t size() const override { return sizeof(CLASS); }    \
  Message* copyInto(void* place) const override { return ::new (place) CLASS(*this); }

}  // namespace message
