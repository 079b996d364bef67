#pragma once
// The safety API bridge: TCP clients (50114, every interface, as many as the
// safety setup's one-byte safety-API flag admits; 0 turns the bridge off)
// talk to the safety control board through the controller.
//
// Client to board: the client writes a plain sequence of safety API
// messages. Each starts with its type and two version bytes, which give its
// whole size (safety::SafetyAPILimits::getSizeOfMessage). A message is taken
// off the stream only once all of it has arrived; it goes out as one bus
// message of type 202 from 0x80 to 0x20 and is then handed to the
// controller's copy of the safety API limits (packetSniffer).
//   - A header with no size: the waiting bytes are thrown away with the
//     "unable to determine message size" error, so the receiver never spins
//     on them.
//   - Fewer than three bytes, or part of a message: the receiver waits for
//     the rest a few milliseconds at a time; bytes that have not become a
//     whole message within 1 s are thrown away with an error.
//   - A size above the 244-byte buffer: up to 244 waiting bytes are thrown
//     away with the "potential buffer overflow" error.
//   - A client that closed (readable with nothing waiting) ends the
//     connection like a socket failure.
// Board to client: every bus message of type 201 (from any source) goes to
// the client as its payload bytes, nothing before or after; at most 10 wait
// for a slow client, later ones are dropped (see EmbeddedTransmitter). A
// reply longer than 255 bytes is dropped with an error.
//
// The bridge listens on every interface without authentication; it is gated
// only by the setup's flag.

#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/safety/SafetyAPILimits.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/socketbridge/EmbeddedTcpServer.h"
#include "driverH5/socketbridge/EmbeddedReceiver.h"
#include "driverH5/socketbridge/EmbeddedTransmitter.h"
#include "utility/MessageQueue2.h"

namespace safetyAPIbridge {

constexpr uint16_t DEFAULT_PORT = 50114;
constexpr const char* SERVER_NAME = "SafetyAPIBridge";
constexpr uint32_t IDLE_SLEEP_US = 100000;
constexpr int32_t SELECT_TIMEOUT_US = 16000;
constexpr int32_t WAIT_TIMEOUT_US = 16000;
constexpr int32_t MAX_BACKLOG = 10;
constexpr int32_t REPLY_TYPE = 201;
constexpr uint32_t REQUEST_TYPE = 202;
constexpr uint32_t MESSAGE_BUFFER_SIZE = 244;
constexpr int32_t RECEIVER_PRIORITY = 41;
constexpr int32_t TRANSMITTER_PRIORITY = 40;
// A message that has not arrived whole within this time is thrown away.
constexpr uint64_t INCOMPLETE_LIMIT_US = 1000000;
// The pause between two looks at a stream that waits for more bytes.
constexpr uint32_t MORE_BYTES_PAUSE_US = 2000;

// What the receiver does with the bytes waiting on the stream.
struct StreamStep {
  enum class Action {
    // The client closed its side (nothing waits although it is readable).
    CLOSED,
    // Part of a header or of a message: look again in a moment.
    WAIT,
    // `bytes` bytes are one whole message.
    FORWARD,
    // Throw away `bytes` bytes: a header with no size, a size beyond the
    // buffer, or a part that did not become whole in time.
    DISCARD_UNKNOWN,
    DISCARD_OVERSIZE,
    DISCARD_INCOMPLETE,
  };
  Action action = Action::WAIT;
  uint32_t bytes = 0;
};

// header: the first min(3, waiting) waiting bytes; waiting: how many wait;
// incompleteTooLong: a part has waited longer than INCOMPLETE_LIMIT_US.
StreamStep cutSafetyApiStream(const uint8_t* header, int32_t waiting, bool incompleteTooLong);

// The buffered form of a board reply; false (nothing filled) for a payload
// longer than 255 bytes.
struct SafetyAPIReply;
bool decodeReply(const lowlevelinterface::serdes::Message& message, SafetyAPIReply& reply);

// One buffered board message.
struct SafetyAPIReply {
  uint8_t sourceNode = 0;
  int32_t sourceDevice = 0;
  uint8_t length = 0;
  uint8_t data[256] = {};
};

class SafetyAPIReceiver : public socketbridge::EmbeddedReceiver {
 public:
  SafetyAPIReceiver(const std::string& name, int32_t selectTimeoutUs, lowlevelinterface::BasicDataSender& sender,
                    safety::SafetyAPILimitHolder& limits);
  ~SafetyAPIReceiver() override;

  // One message off the stream (see the file comment); public for tests.
  void receivePackageFromClient(net::ServerSocket& socket) override;

 private:
  // Reads and throws away up to `count` waiting bytes.
  static void discard(net::ServerSocket& socket, int32_t count);
  uint64_t incompleteSince();

  lowlevelinterface::BasicDataSender& sender_;
  safety::SafetyAPILimitHolder& limits_;
  uint8_t header_[3] = {};
  uint8_t message_[MESSAGE_BUFFER_SIZE] = {};
  // Since when part of a message waits (steady clock µs; 0: nothing waits).
  uint64_t incompleteSinceUs_ = 0;
};

class SafetyAPITransmitter : public socketbridge::EmbeddedTransmitter {
 public:
  SafetyAPITransmitter(const std::string& name, dev::datadatareader::DataDataProvider* provider);
  ~SafetyAPITransmitter() override;

 protected:
  void bufferMessage(lowlevelinterface::serdes::Package& package) override;
  void transmitToClient() override;

 private:
  utility::MessageQueue2<SafetyAPIReply> replies_{MAX_BACKLOG};
};

class SafetyAPIbridge : public socketbridge::EmbeddedTcpServer {
 public:
  // The limits are the setup's, taken once.
  SafetyAPIbridge(lowlevelinterface::BasicDataSender& sender, dev::datadatareader::DataDataProvider* provider,
                  safety::ISafetyCRC& setup, uint16_t port = DEFAULT_PORT);
  ~SafetyAPIbridge() override;

 protected:
  std::unique_ptr<socketbridge::EmbeddedConnection> createConnection(std::unique_ptr<net::ServerSocket> socket) override;
  uint32_t maxConnections() override { return setup_.getSafetyApiFlag(); }

 private:
  safety::SafetyAPILimitHolder& limits_;
  dev::datadatareader::DataDataProvider* provider_;
  safety::ISafetyCRC& setup_;
  lowlevelinterface::BasicDataSender& sender_;
};

}  // namespace safetyAPIbridge
