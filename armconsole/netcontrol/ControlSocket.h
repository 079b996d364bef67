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
// closeClient shuts the connection down before it takes the receiver's and
// the transmitter's locks, so it never waits on a send to a client that does
// not read.

#include <atomic>
#include <cstddef>
#include <cstdint>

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
  static constexpr int32_t kStackSize = 0x100000;
  static constexpr size_t kReceiveBufferSize = 256;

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
  // net::SocketException when the connection is closed or fails.
  void receive(net::ServerSocket* client);
  // Drops the connected client: shuts its connection down, clears the
  // receiver's and the transmitter's pointers, destroys it.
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
    void setClient(net::ServerSocket* client);

    utility::PThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    utility::Mutex mutex_;
    net::ServerSocket* client_ = nullptr;  // guarded by mutex_
    ControlSocket& owner_;
  };

  class Transmitter : public utility::Runnable {
   public:
    explicit Transmitter(ControlSocket& owner);
    ~Transmitter() override;
    void* run() override;
    void setClient(net::ServerSocket* client);

    utility::PThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    utility::Mutex mutex_;
    net::ServerSocket* client_ = nullptr;  // guarded by mutex_
    std::atomic<bool> hasClient_{false};   // client_ != null, for pushData
    ControlSocket& owner_;
    utility::Semaphore semaphore_;
    utility::MessageQueue2<ControlDataMessage> queue_;
  };

  // Waits until the descriptor is readable, the wake-up descriptor is set
  // or the time passes. Returns true when fd is readable. fd -1 waits on
  // the wake-up only. A cancellation request is acted on here only when
  // cancellable is true (no lock held).
  bool waitReadable(int fd, int timeoutMs, bool cancellable) const;
  void wake();
  void stopThread(std::atomic<bool>& running, utility::PThread& thread);

  std::string name_ = "LoggerControl";
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{true};
  utility::Mutex clientMutex_{"logger::netcontrol::ControlSocket::client"};
  net::ServerSocket* client_ = nullptr;  // guarded by clientMutex_
  NetHandler* first_;
  const uint16_t port_;
  const uint32_t address_;
  std::atomic<uint16_t> listeningPort_{0};
  int wakeFd_ = -1;
  std::atomic<int> cancelCount_{0};
  Receiver receiver_;
  Transmitter transmitter_;
};

}  // namespace netcontrol
}  // namespace logger
