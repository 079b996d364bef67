#pragma once
// The messages of the dual-robot calibration to its front end, and the
// queue that carries them from the dual-robot control thread to the
// front-end connection.
//
// Producers (the calibration sequence, the robot proxies, the pop-up
// handler) hand heap messages to `addMessage`, which takes ownership; the
// connection's thread calls `sendMessages` on each poll, which writes every
// queued message, in posting order, and frees it.
//
// Each message is one packet of the front-end framing whose first value is
// its packet type (group 5 << 8 | sub-type). A message is serialised whole
// into one buffer before it is written, so the front end never reads half a
// packet followed by another one:
//   - a message that the socket refuses at once (would block, before its
//     first byte) stays queued, with every later one, for the next poll;
//   - a message whose first bytes went out is finished, waiting a bounded
//     time for the socket; if there is still no room, its unsent bytes are
//     kept and go out first on the next poll, ahead of the messages still
//     queued, so the stream stays whole and the connection carries on;
//   - a message whose send fails otherwise (a closed peer) is freed, and the
//     batch goes on.
// Producers never wait for the socket: the batch is taken from the queue
// under the queue's busy flag and written after it is released.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace dualRobot {

// Packet types of the messages (front end's group 5).
constexpr int32_t kPopupPacketType = 0x503;
constexpr int32_t kCodePacketType = 0x511;
constexpr int32_t kResultPacketType = 0x512;

// Framing of one value into a buffer: an int is [00 00 00 04][big-endian
// value]; a string [big-endian byte count][bytes].
void appendInt(std::string& buffer, int32_t value);
void appendString(std::string& buffer, const std::string& text);

class dualCalibMessage {
 public:
  virtual ~dualCalibMessage();
  // The whole packet, appended to the buffer.
  virtual void serialize(std::string& buffer) const = 0;
  // Writes the packet to the socket with the flags (and MSG_NOSIGNAL);
  // true when all of it was written.
  virtual bool send(int& socket, int flags) const;
};

// A coded status message: [int 0x511][int code][string text].
class dualCalibMessageCode : public dualCalibMessage {
 public:
  dualCalibMessageCode(int32_t code, std::string text) : code(code), text(std::move(text)) {}
  void serialize(std::string& buffer) const override;

  const int32_t code;
  const std::string text;
};

class IDualCalibMessageHandler {
 public:
  virtual ~IDualCalibMessageHandler() = default;
  // Writes and frees the queued messages (see above); false when the socket
  // is missing (nothing sent, nothing freed) or not every message was
  // written.
  virtual bool sendMessages(int* socket, int flags) = 0;
  // Appends a heap message (never null) and takes ownership; true.
  virtual bool addMessage(dualCalibMessage* message) = 0;
};

class DualCalibMessageHandler : public IDualCalibMessageHandler {
 public:
  // The send call (the system's send, or a test's).
  using SendCall = ssize_t (*)(int, const void*, size_t, int);
  static constexpr int kFinishTimeoutMs = 5000;

  DualCalibMessageHandler();
  // Another send call, and how long a started message may wait for room.
  explicit DualCalibMessageHandler(SendCall call, int finishTimeoutMs = kFinishTimeoutMs);
  // Frees every message still queued, unsent.
  ~DualCalibMessageHandler() override;

  DualCalibMessageHandler(const DualCalibMessageHandler&) = delete;
  DualCalibMessageHandler& operator=(const DualCalibMessageHandler&) = delete;

  bool sendMessages(int* socket, int flags) override;
  bool addMessage(dualCalibMessage* message) override;

  // Messages queued and not sent yet.
  size_t queuedCount();
  // Bytes of a started packet still to be written on the next poll.
  size_t unfinishedBytes() const { return unfinished.size(); }

 private:
  enum class SendResult { sent, wouldBlock, failed };
  // Writes the bytes; `sent` tells how many went out (all of them for
  // `sent`, possibly some for `wouldBlock` and `failed`).
  SendResult write(int socket, const char* data, size_t size, int flags, size_t& sent);
  // Waits until the flag is free (10 us sleeps) and takes it; release
  // publishes the queue's changes.
  void lock();
  void unlock();

  std::atomic<bool> busy{false};
  std::vector<dualCalibMessage*> queue;
  // The unsent end of a packet whose first bytes went out; sendMessages
  // only (the connection's thread).
  std::string unfinished;
  SendCall sendCall;
  int finishTimeoutMs;
};

}  // namespace dualRobot
