/*
 * Relays messages between TCP clients and the controller's bus. In the receiver, each call looks
 * at the waiting bytes without consuming them, lets cutSafetyApiStream choose one step and then
 * carries it out, so the cutting rule itself does no I/O and keeps no state. In the transmitter,
 * bufferMessage and transmitToClient meet only in replies_. The server gives each connection its
 * own receiver and transmitter, while the receivers share one bus sender and one limits holder.
 */
#include "driverH5/dev/safetyAPIbridge/SafetyAPIbridge.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "driverH5/socketbridge/BusPayloadReader.h"
#include "utility/Log.h"

namespace safetyAPIbridge {

namespace {

constexpr const char* TRANSMITTER_SOURCE = "driverH5/dev/safetyAPIbridge/SafetyAPITransmitter";

// Steady time, so that setting the wall clock can neither expire a partial message early nor keep
// it waiting.
uint64_t steadyUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// ---- receiver -------------------------------------------------------------------

SafetyAPIReceiver::SafetyAPIReceiver(const std::string& name, int32_t selectTimeoutUs,
                                     lowlevelinterface::BasicDataSender& sender, safety::SafetyAPILimitHolder& limits)
    : EmbeddedReceiver(name, utility::PThread::SCHEDULER_FIFO, RECEIVER_PRIORITY, selectTimeoutUs),
      sender_(sender),
      limits_(limits) {}

// Stops while header_ and message_ still exist; a base destructor would run only after they are
// gone.
SafetyAPIReceiver::~SafetyAPIReceiver() { stop(); }

void SafetyAPIReceiver::discard(net::ServerSocket& socket, int32_t count) {
  uint8_t sink[MESSAGE_BUFFER_SIZE];
  while (count > 0) {
    // count may exceed the sink: 600 bytes leave as 244, 244 and 112 if each read is full.
    const int32_t n = socket.recv(sink, std::min<size_t>(sizeof sink, static_cast<size_t>(count)), 1);
    if (n <= 0) break;
    count -= n;
  }
}

StreamStep cutSafetyApiStream(const uint8_t* header, int32_t waiting, bool incompleteTooLong) {
  using Action = StreamStep::Action;
  const uint32_t count = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
  if (count == 0) return {Action::CLOSED, 0};
  // Shared by both short cases below, a cut header and a cut body, so one time limit covers them.
  const StreamStep incomplete = incompleteTooLong ? StreamStep{Action::DISCARD_INCOMPLETE, count}
                                                  : StreamStep{Action::WAIT, 0};
  if (count < 3) return incomplete;
  const std::optional<uint32_t> size = safety::SafetyAPILimits::getSizeOfMessage(header[0], header[1], header[2]);
  if (!size) return {Action::DISCARD_UNKNOWN, count};
  // Tested before completeness, since a message that cannot fit is not worth waiting for. With a
  // size of 300, 100 waiting bytes all go at once; of 400 waiting, 244 go and the rest is then
  // read as a new header.
  if (*size > MESSAGE_BUFFER_SIZE) return {Action::DISCARD_OVERSIZE, std::min(count, MESSAGE_BUFFER_SIZE)};
  // For a size of 126, 50 waiting bytes are incomplete, while 133 forward 126 and leave 7 for the
  // next call.
  if (count < *size) return incomplete;
  return {Action::FORWARD, *size};
}

// Keeps the time of the first look, so repeated waits or trickling bytes do not extend the limit.
uint64_t SafetyAPIReceiver::incompleteSince() {
  if (incompleteSinceUs_ == 0) incompleteSinceUs_ = steadyUs();
  return incompleteSinceUs_;
}

void SafetyAPIReceiver::receivePackageFromClient(net::ServerSocket& socket) {
  using Action = StreamStep::Action;
  int waiting = 0;
  // A count of zero is later taken as a closed client, so this method must be called only once the
  // socket is readable.
  if (::ioctl(socket.getSocket().getFd(), FIONREAD, &waiting) < 0) {
    utility::log(utility::LOG_ERROR,
                 "SafetyAPIReceiver::%s is unable to determine the number of bytes to read, ioctl error errno: %d",
                 "receivePackageFromClient", errno);
    ::usleep(MORE_BYTES_PAUSE_US);
    return;
  }
  if (waiting > 0) {
    // Peeking leaves the header in the stream, where recv_exact later reads it as part of the
    // message. A short peek must not go on, because header_ would still hold bytes of an earlier
    // message.
    const int32_t peeked = socket.getSocket().peek(header_, std::min<size_t>(sizeof header_, static_cast<size_t>(waiting)));
    if (peeked < std::min<int32_t>(3, waiting)) {
      ::usleep(MORE_BYTES_PAUSE_US);
      return;
    }
  }
  // Being late matters only while the message is still partial: one that has become whole by now
  // is forwarded all the same.
  const bool tooLong = incompleteSinceUs_ != 0 && steadyUs() - incompleteSinceUs_ > INCOMPLETE_LIMIT_US;
  const StreamStep step = cutSafetyApiStream(header_, waiting, tooLong);
  switch (step.action) {
    case Action::CLOSED:
      // A closed socket stays readable, so merely returning would lead straight back here.
      throw net::SocketException("SafetyAPIReceiver: the client closed the connection");
    case Action::WAIT:
      // A header or a message not yet whole: forwarded only whole, as the
      // limits' parser trusts the size.
      incompleteSince();
      ::usleep(MORE_BYTES_PAUSE_US);
      return;
    case Action::DISCARD_UNKNOWN:
      utility::log(utility::LOG_ERROR, "%s safetyApi unable to determine message size. Total bytes: %d",
                   "receivePackageFromClient", waiting);
      break;
    case Action::DISCARD_OVERSIZE:
      utility::log(utility::LOG_ERROR,
                   "%s safetyApi potential buffer overflow: %d bytes were available for read and thrown away.",
                   "receivePackageFromClient", waiting);
      break;
    case Action::DISCARD_INCOMPLETE:
      utility::log(utility::LOG_ERROR,
                   "%s safetyApi incomplete message: %d bytes were available for read and thrown away.",
                   "receivePackageFromClient", waiting);
      break;
    case Action::FORWARD: {
      incompleteSinceUs_ = 0;
      std::memset(message_, 0, sizeof message_);
      // cutSafetyApiStream forwards at most MESSAGE_BUFFER_SIZE bytes, so the message fits
      // message_ and its length survives the cast to one byte below.
      const int32_t n = socket.recv_exact(message_, step.bytes);
      if (n <= 0) return;
      lowlevelinterface::RobotDataData bus;
      bus.rewind();
      bus.setSourceNode(0);
      // Device 8 on node 0 is bus address 0x80, and device 2 on node 0 is 0x20.
      bus.setSourceDevice(8);
      bus.setDestinationNode(0);
      bus.setDestinationDevice(2);
      bus.setType(REQUEST_TYPE);
      bus.writeBytes(message_, static_cast<size_t>(n));
      sender_.transmitPacket(bus);
      safety::packetSniffer(limits_, static_cast<uint8_t>(n), message_);
      return;
    }
  }
  // Only the discard cases get here. Whatever stays in the stream is timed afresh.
  incompleteSinceUs_ = 0;
  discard(socket, static_cast<int32_t>(step.bytes));
}

// ---- transmitter ----------------------------------------------------------------

SafetyAPITransmitter::SafetyAPITransmitter(const std::string& name, dev::datadatareader::DataDataProvider* provider)
    : EmbeddedTransmitter(name, utility::PThread::SCHEDULER_FIFO, TRANSMITTER_PRIORITY, REPLY_TYPE, provider,
                          MAX_BACKLOG, WAIT_TIMEOUT_US) {}

SafetyAPITransmitter::~SafetyAPITransmitter() {
  // Before the replies go: no bus message may reach them any more.
  shutdown();
}

bool decodeReply(const lowlevelinterface::serdes::Message& message, SafetyAPIReply& reply) {
  const socketbridge::BusPayloadReader payload(message);
  // The length is kept in one byte, so 256 would be stored as 0. Checking first also leaves the
  // reply untouched on failure.
  if (payload.size() > 255) return false;
  reply.sourceNode = message.getSourceNode();
  reply.sourceDevice = message.getSourceDevice();
  reply.length = static_cast<uint8_t>(payload.size());
  payload.copy(0, reply.data, sizeof reply.data);
  return true;
}

void SafetyAPITransmitter::bufferMessage(lowlevelinterface::serdes::Package& package) {
  const lowlevelinterface::serdes::Message& message = package.getMessage();
  // A slot taken here must be either pushed or released on every path, or the queue would have one
  // fewer for good.
  SafetyAPIReply* reply = replies_.getEmpty();
  if (reply == nullptr) return;
  if (!decodeReply(message, *reply)) {
    replies_.release(reply);
    utility::log(utility::LOG_ERROR, "%s::%s - A reply of %u bytes does not fit a message to the client; dropped",
                 TRANSMITTER_SOURCE, "bufferMessage", message.getPayloadSize());
    return;
  }
  replies_.pushFilled(reply);
}

void SafetyAPITransmitter::transmitToClient() {
  SafetyAPIReply* queued = replies_.popFilled();
  if (queued == nullptr) {
    utility::log(utility::LOG_ERROR, "%s::%s - Could not pop from the buffer", TRANSMITTER_SOURCE,
                 "transmitToClient");
    return;
  }
  // Copied out so that the slot is free for bufferMessage before the send, which may take long
  // with a slow client.
  const SafetyAPIReply reply = *queued;
  replies_.release(queued);
  std::memcpy(sendBuffer_, reply.data, reply.length);
  sendData(reply.length);
}

// ---- server ---------------------------------------------------------------------

SafetyAPIbridge::SafetyAPIbridge(lowlevelinterface::BasicDataSender& sender,
                                 dev::datadatareader::DataDataProvider* provider, safety::ISafetyCRC& setup,
                                 uint16_t port)
    : EmbeddedTcpServer(SERVER_NAME, port, IDLE_SLEEP_US),
      limits_(setup.getSafetyAPILimitHolder()),
      provider_(provider),
      setup_(setup),
      sender_(sender) {}

// Shuts down while createConnection and maxConnections still resolve to this class and its members
// are alive.
SafetyAPIbridge::~SafetyAPIbridge() { shutdown(); }

std::unique_ptr<socketbridge::EmbeddedConnection> SafetyAPIbridge::createConnection(
    std::unique_ptr<net::ServerSocket> socket) {
  return std::make_unique<socketbridge::EmbeddedConnection>(
      std::move(socket), std::make_unique<SafetyAPIReceiver>(SERVER_NAME, SELECT_TIMEOUT_US, sender_, limits_),
      std::make_unique<SafetyAPITransmitter>(SERVER_NAME, provider_));
}

}  // namespace safetyAPIbridge
