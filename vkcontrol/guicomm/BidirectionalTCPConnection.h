#pragma once
// guicomm::BidirectionalTCPConnection: one client connection as the server,
// the senders and the receivers see it. guicomm::TCPConnection implements it
// for the text ports; the VADA connection implements it for VADA.
// guicomm::IReceiver: the runnable that reads one connection's input.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "utility/PThread.h"

namespace net {
class ServerSocket;
}

namespace guicomm {

class BidirectionalTCPConnection {
 public:
  virtual ~BidirectionalTCPConnection() = default;
  virtual bool isConnected() = 0;
  virtual void markDisconnected() = 0;
  virtual bool isReadOnly() = 0;
  virtual bool start() = 0;
  // The accepted client socket and the port it came in on.
  virtual net::ServerSocket& getSocket() = 0;
  virtual uint32_t getClientType() const = 0;

  // The client's activity, for the server's choice of a connection to close
  // when its port is full: when it last sent something (its accept at
  // first), and when the stream sender first gave up on it (0: never).
  // Steady-clock nanoseconds.
  void noteInput() { lastInputNs_.store(nowNs()); }
  void noteDiscontinued() {
    int64_t never = 0;
    discontinuedNs_.compare_exchange_strong(never, nowNs());
  }
  int64_t lastInputNs() const { return lastInputNs_.load(); }
  int64_t discontinuedNs() const { return discontinuedNs_.load(); }
  static int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::atomic<int64_t> lastInputNs_{nowNs()};
  std::atomic<int64_t> discontinuedNs_{0};
};

class IReceiver : public utility::Runnable {
 public:
  ~IReceiver() override = default;
  // The connection (and its socket) the receiver reads; called by the
  // connection's constructor.
  virtual void setConnection(BidirectionalTCPConnection* connection) = 0;
  // From another thread: the loop ends within its 100 ms wait.
  virtual void requestStop() = 0;
};

}  // namespace guicomm
