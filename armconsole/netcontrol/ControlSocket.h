#pragma once
// The control socket: one other program drives the daemon over TCP. It sends
// short commands addressed to a device (the Logger, a joint, the teach
// pendant, the safety control board) and receives the status message of
// every control cycle. Only one client is served; a new connection replaces
// the old one.
//
// Client to daemon: messages of one length byte L (0 to 255) and L payload
// bytes; the payload starts with the device byte and is offered to the
// handler chain (NetHandler.h). Daemon to client: each status message as its
// length (357) big-endian in 4 bytes and the 353-byte body
// (ControlDataMessage.h).
//
// Three threads, all SCHED_OTHER priority 0 with 1 MiB stacks:
//   "LoggerControlSocket"            accepts connections (at most 1 s wait)
//   "LoggerControlSocketReceiver"    reads at most one message per 100 ms
//                                    pass and runs the handlers
//   "LoggerControlSocketTransmitter" sends the queued status messages
// pushData (the control thread, each cycle) queues into 20 preallocated
// records, allocates nothing and never waits on the network: with more than
// 20 messages waiting it logs "ControlSocket::pushData - Client is behind"
// and drops the message.
//
// Stopping: stop sets the stop flags, wakes every thread (a wake-up
// descriptor the threads wait on, the transmitter's semaphore) and shuts the
// client connection down, so a send or read in progress returns; then it
// polls each thread's running flag 50 times 20 us apart and cancels a thread
// still running. A thread can be cancelled only while it waits without
// holding a lock: cancellation is disabled everywhere else in its body.
// The connection is shared: the receiver and the transmitter each take the
// current client for one message and release it after. closeClient (a new
// connection replaces the old one) only swaps the pointer and shuts the old
// connection down, so it never waits on a send to a client that does not
// read nor on a message being received; the last thread to let go of the
// old connection destroys it. A thread whose read or send failed is done
// with that connection (it remembers the connection's number) while the
// other may still finish its part.
//
// A message's payload is read as it arrives, polling the client's own
// descriptor; a connection closed before the payload is complete, a read
// error, or a payload not complete within one second (kPayloadTimeLimitMs)
// ends that client: the receiver is done with it and shuts its connection
// down, so the peer sees it closed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "armconsole/netcontrol/ControlDataMessage.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "net/ServerSocket.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace logger {
namespace netcontrol {

class ControlSocket : public utility::Runnable {
 public:
  static constexpr uint16_t kDefaultPort = 50008;
  static constexpr uint32_t kQueueCapacity = 20;
  static constexpr std::chrono::seconds kBehindReportInterval{1};
  static constexpr int32_t kStackSize = 0x100000;
  static constexpr size_t kReceiveBufferSize = 256;
  static constexpr int kPayloadTimeLimitMs = 1000;

  // first: the first device handler of the chain (may be null). The
  // listening socket is bound to port on ipv4Address (host order, 0 = any)
  // when the server thread starts; port 0 chooses a free port.
  explicit ControlSocket(NetHandler* first, uint16_t port = kDefaultPort, uint32_t ipv4Address = 0);
  ~ControlSocket() override;
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Starts the receiver's, the transmitter's and the server's threads.
  void start();
  void stop();

  // The control thread, once per cycle.
  void pushData(const ControlDataMessage& message);

  // The server thread's body.
  void* run() override;
  // Waits up to 100 ms for the client to become readable; then, unless
  // stopping, receives one message.
  virtual void receiveIfReady(net::ServerSocket* client);
  virtual size_t serialize(const ControlDataMessage& message, uint8_t* buffer, size_t capacity);
  // Reads one message and offers it to the chain. Throws
  // net::SocketException when the connection is closed or fails, or the
  // payload is not complete within kPayloadTimeLimitMs.
  void receive(net::ServerSocket* client);
  // Drops the connected client: clears the shared pointer and shuts its
  // connection down; never waits on the receiver or the transmitter.
  void closeClient();

  // Links handler behind the last device handler reachable from first.
  static void appendHandler(NetHandler* first, NetHandler* handler);
  // Offers one payload to the chain; the warning "ControlSocket::Receiver::
  // receive - No known handler for message" when nobody takes it. True when
  // a handler took it.
  static bool offer(NetHandler* first, const uint8_t* bytes, size_t length);

  // The port the listening socket is bound to; 0 before it listens.
  uint16_t getListeningPort() const { return listeningPort_.load(); }
  bool isRunning() const { return running_.load(); }
  bool isReceiverRunning() const { return receiver_.running_.load(); }
  bool isTransmitterRunning() const { return transmitter_.running_.load(); }
  bool hasClient() const { return transmitter_.hasClient_.load(); }
  // The transmitter's semaphore count: messages pushed and not yet taken.
  int getWaitingCount() {
    int waiting = 0;
    transmitter_.semaphore_.getValue(waiting);
    return waiting;
  }
  const utility::PThread& getServerThread() const { return thread_; }
  const utility::PThread& getReceiverThread() const { return receiver_.thread_; }
  const utility::PThread& getTransmitterThread() const { return transmitter_.thread_; }
  // How many threads stop had to cancel so far (tests).
  int getCancelCount() const { return cancelCount_.load(); }

 private:
  class Receiver : public utility::Runnable {
   public:
    explicit Receiver(ControlSocket& owner);
    ~Receiver() override;
    void* run() override;

    utility::PThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    ControlSocket& owner_;
  };

  class Transmitter : public utility::Runnable {
   public:
    explicit Transmitter(ControlSocket& owner);
    ~Transmitter() override;
    void* run() override;

    utility::PThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> hasClient_{false};  // the owner's client_ is set, for pushData
    ControlSocket& owner_;
    utility::Semaphore semaphore_;
    utility::MessageQueue2<ControlDataMessage> queue_;
  };

  // Waits until the descriptor is readable, the wake-up descriptor is set
  // or the time passes. Returns true when fd is readable. fd -1 waits on
  // the wake-up only. A cancellation request is acted on here only when
  // cancellable is true (no lock held).
  bool waitReadable(int fd, int timeoutMs, bool cancellable) const;
  // Reads length payload bytes into buffer. False when a stop abandons the
  // message; throws net::SocketException as receive does.
  bool receivePayload(net::ServerSocket* client, uint8_t* buffer, size_t length);
  struct ClientRef {
    std::shared_ptr<net::ServerSocket> socket;
    uint64_t generation = 0;  // 1 for the first connection, then counting
  };
  // The client the receiver and the transmitter use (socket may be null).
  ClientRef currentClient() const;
  // The transmitter is done with connection generation: no more pushes,
  // unless a newer connection has come meanwhile.
  void clearHasClient(uint64_t generation);
  void wake();
  void stopThread(std::atomic<bool>& running, utility::PThread& thread);

  std::string name_ = "LoggerControl";
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{true};
  mutable utility::Mutex clientMutex_{"logger::netcontrol::ControlSocket::client"};
  std::shared_ptr<net::ServerSocket> client_;  // guarded by clientMutex_, held only to copy or swap
  uint64_t clientGeneration_ = 0;              // guarded by clientMutex_
  NetHandler* first_;
  const uint16_t port_;
  const uint32_t address_;
  std::atomic<uint16_t> listeningPort_{0};
  int wakeFd_ = -1;
  std::atomic<int> cancelCount_{0};
  Receiver receiver_;
  Transmitter transmitter_;
  // The "Client is behind" report, bounded for a client that never reads:
  // the first drop of a connection is logged, then at most one line a
  // second with the count dropped since the last line; the drops since the
  // last line are logged once more when the client goes and at the stop.
  // Control thread only (and stop after it).
  void reportDropsSinceLastLine(const char* where);
  std::chrono::steady_clock::time_point lastBehindReport_{};
  uint64_t droppedSinceReport_ = 0;
  bool behindReported_ = false;
};

}  // namespace netcontrol
}  // namespace logger
