#pragma once
// The file-system bridge: one TCP client on port 50009 (every interface)
// reaches the file-system service of the arm's boards.
//
// Requests, client to controller: the board's bus address byte, a command
// byte, then by command (values little-endian):
//   0: a 4-byte value and a second 4-byte value that is read and not used
//      -> special command 75 with 0, value
//   1: a 4-byte value, a 4-byte length L (at most 255) and L data bytes
//      -> special command 75 with 1, value, L, the data
//   2: one byte -> special command 75 with 2, that byte
//   any other command: the two bytes alone, nothing is sent.
// Every special command goes out as type 240 from 0x80 on the normal data
// channel. A request whose bytes arrive in pieces is collected and sent only
// whole. A command 1 with L above 255 is a protocol error: the client is
// closed (information log), so its data bytes never become requests.
//
// Replies, controller to client: for each bus message of type 210 (from any
// board) the first N + 6 payload bytes, N being its first byte; for type 211
// the byte 5, the message's source address and its first 9 payload bytes. A
// message shorter than its frame is dropped with a warning.
//
// The bridge subscribes to nothing itself: its owner subscribes it (types
// 210 and 211) and then starts it; its destructor unsubscribes it. Threads
// "FilesysManagerSocket" (accepts) and "FilesysManagerSocketReceiver"
// (requests), both SCHED_OTHER; every loop waits at most 100 ms. A failed
// accept is logged and retried after 1 s.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/socketbridge/IBridgeServer.h"
#include "net/ServerSocket.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

namespace filesysmanager {

constexpr uint16_t DEFAULT_PORT = 50009;
constexpr int32_t DIRECTORY_REPLY_TYPE = 210;
constexpr int32_t STATUS_REPLY_TYPE = 211;
constexpr uint8_t FILE_SYSTEM_COMMAND = 75;
constexpr uint32_t MAX_DATA_LENGTH = 255;
// The longest request: address, command, value, length, 255 data bytes.
constexpr size_t MAX_REQUEST_SIZE = 2 + 8 + MAX_DATA_LENGTH;
constexpr uint32_t PAUSE_AFTER_REQUEST_US = 4000;

// The client's requests, collected from the bytes as they arrive.
class RequestAssembler {
 public:
  enum class Result {
    // Every byte taken; a request may be under way.
    OK,
    // A write request of more than 255 data bytes: the client is closed.
    TOO_LONG,
  };
  struct Request {
    uint8_t address = 0;
    uint8_t command = 0;
    uint32_t value = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;  // length bytes (command 1)
    uint8_t byte = 0;               // command 2
  };

  // Takes n bytes; calls onRequest for every request made whole. After
  // TOO_LONG the rest of the bytes is not taken.
  template <class OnRequest>
  Result feed(const uint8_t* bytes, size_t n, OnRequest&& onRequest);
  void reset() { have_ = 0; }
  size_t pending() const { return have_; }
  // The bytes the current request still needs (at least 1).
  size_t needed() const;

 private:
  static uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  uint8_t buffer_[MAX_REQUEST_SIZE] = {};
  size_t have_ = 0;
};

// The frame a reply of type 210 or 211 becomes on the client (at most
// 6 + 255 bytes); 0 when the message is shorter than its frame or of another
// type.
size_t replyFrame(const lowlevelinterface::serdes::Message& message, uint8_t* frame);

class FilesysSocket : public dev::datadatareader::IDataDataSubscriber,
                      public utility::Runnable,
                      public socketbridge::IBridgeServer {
 public:
  class Receiver : public utility::Runnable {
   public:
    explicit Receiver(FilesysSocket& bridge);
    ~Receiver() override;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    void* run() override;
    void start();
    void stop();
    // Under the receiver's mutex (waits for a request in progress).
    void setClient(net::ServerSocket* client);
    bool isRunning() const { return running_.load(); }

   private:
    FilesysSocket& bridge_;
    utility::PThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{true};
    utility::Mutex mutex_{"filesysmanager::FilesysSocket::Receiver::Receiver(filesysmanager::FilesysSocket&)"};
    net::ServerSocket* client_ = nullptr;  // guarded by mutex_
    uint32_t generation_ = 0;              // guarded by mutex_
    uint32_t lastGeneration_ = 0;          // receiver thread only
  };

  // Every request takes the communication control's data sender of the
  // moment.
  explicit FilesysSocket(lowlevelinterface::ICommunicationControl& communication, uint16_t port = DEFAULT_PORT);
  // One fixed sender (tests, tools).
  explicit FilesysSocket(lowlevelinterface::DataSender& sender, uint16_t port = DEFAULT_PORT);
  ~FilesysSocket() override;

  // Receiver, then the server.
  void start() override;
  void stop() override;
  bool isStarted() const override { return thread_.isStarted(); }
  void* run() override;

  // Bus reader's thread: writes the reply frame to the client.
  void parse(lowlevelinterface::serdes::Package& package) override;
  // Receiver thread: waits up to 100 ms for request bytes and sends every
  // request that is whole; false when nothing was sent. `restart` drops a
  // partial request of an earlier client.
  bool handleClientRequest(net::ServerSocket& client, bool restart = false);

  uint16_t getPort() const { return boundPort_.load(); }
  uint32_t getClients() const { return clients_.load(); }
  bool isRunning() const { return running_.load(); }

 private:
  lowlevelinterface::DataSender* sender();
  bool sendRequest(const RequestAssembler::Request& request);
  void transmit(const uint8_t* bytes, size_t length);
  void closeClient();

  std::string name_{"FilesysManager"};
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{true};
  std::unique_ptr<net::ServerSocket> client_;  // written by the server thread under mutex_
  lowlevelinterface::ICommunicationControl* communication_ = nullptr;
  lowlevelinterface::DataSender* fixedSender_ = nullptr;
  utility::Mutex mutex_;
  // The client failed a write: no further reply goes to it (mutex_).
  bool forgotten_ = false;
  // The request being collected (receiver thread only).
  RequestAssembler requests_;
  uint16_t port_;
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<uint32_t> clients_{0};
  Receiver receiver_;
};

template <class OnRequest>
RequestAssembler::Result RequestAssembler::feed(const uint8_t* bytes, size_t n, OnRequest&& onRequest) {
  size_t at = 0;
  while (at < n) {
    const size_t take = std::min(needed(), n - at);
    std::memcpy(buffer_ + have_, bytes + at, take);
    have_ += take;
    at += take;
    if (buffer_[1] == 1 && have_ >= 10 && le32(buffer_ + 6) > MAX_DATA_LENGTH) {
      have_ = 0;
      return Result::TOO_LONG;
    }
    if (needed() != 0) continue;
    Request request;
    request.address = buffer_[0];
    request.command = buffer_[1];
    if (request.command == 0 || request.command == 1) request.value = le32(buffer_ + 2);
    if (request.command == 1) {
      request.length = le32(buffer_ + 6);
      request.data = buffer_ + 10;
    }
    if (request.command == 2) request.byte = buffer_[2];
    onRequest(request);
    have_ = 0;
  }
  return Result::OK;
}

inline size_t RequestAssembler::needed() const {
  if (have_ < 2) return 2 - have_;
  size_t whole = 2;  // another command: the two bytes alone
  switch (buffer_[1]) {
    case 0:
      whole = 10;
      break;
    case 1:
      whole = have_ >= 10 ? 10 + le32(buffer_ + 6) : 10;
      break;
    case 2:
      whole = 3;
      break;
    default:
      break;
  }
  return whole - have_;
}

}  // namespace filesysmanager
