#pragma once
// guicomm::BidirectionalTCPConnection: one client connection as the server,
// the senders and the receivers see it. guicomm::TCPConnection implements it
// for the text ports; the VADA connection implements it for VADA.
// guicomm::IReceiver: the runnable that reads one connection's input.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "utility/PThread.h"

namespace net {
class ServerSocket;
}

namespace guicomm {

class IReceiver;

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
  // Whether the controller streams to the client now (the state or the
  // real-time stream, VADA outputs once started), for the server's choice
  // of a client to end when descriptors run out.
  virtual bool hasStream() const { return false; }

  // The receiver the server's event loop drives, for a connection started
  // with startDriven(); null for a connection that runs threads of its own
  // (start()).
  virtual IReceiver* drivenReceiver() { return nullptr; }
  // Joins the stream without a receiver thread: the server's event loop and
  // workers serve the receiver. Connections without a driven receiver start
  // their threads.
  virtual bool startDriven() { return start(); }

  // Ends the connection from the controller's side: it is closed with a
  // reset when it is destroyed, so that the kernel frees its queues at once.
  void end() {
    endedByController_.store(true);
    markDisconnected();
  }
  bool isEndedByController() const { return endedByController_.load(); }

  // Asks the server to serve the connection's receiver soon (its compile
  // turn came); does nothing for a connection the server does not drive.
  void setWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> lock(wakerMutex_);
    waker_ = std::move(waker);
  }
  void wake() {
    std::lock_guard<std::mutex> lock(wakerMutex_);
    if (waker_) waker_();
  }

  // The client's activity, for the server's choice of a connection to end
  // when descriptors run out: when it last sent something (its accept at
  // first), and when the stream sender first gave up on it (0: never).
  // Steady-clock nanoseconds.
  void noteInput() {
    lastInputNs_.store(nowNs());
    sentInput_.store(true);
  }
  bool hasSentInput() const { return sentInput_.load(); }
  void noteDiscontinued() {
    int64_t never = 0;
    discontinuedNs_.compare_exchange_strong(never, nowNs());
  }
  // A reply or stream package that did not go out whole leaves the byte
  // stream to the client broken: nothing more is sent to it (the stream
  // leaves it too), while what it sends is still served.
  void stopSending() {
    sendingStopped_.store(true);
    noteDiscontinued();
  }
  bool isSendingStopped() const { return sendingStopped_.load(); }
  int64_t lastInputNs() const { return lastInputNs_.load(); }
  int64_t discontinuedNs() const { return discontinuedNs_.load(); }
  static int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::atomic<int64_t> lastInputNs_{nowNs()};
  std::atomic<int64_t> discontinuedNs_{0};
  std::atomic<bool> sentInput_{false};
  std::atomic<bool> endedByController_{false};
  std::atomic<bool> sendingStopped_{false};
  std::mutex wakerMutex_;
  std::function<void()> waker_;
};

class IReceiver : public utility::Runnable {
 public:
  ~IReceiver() override = default;
  // The connection (and its socket) the receiver reads; called by the
  // connection's constructor.
  virtual void setConnection(BidirectionalTCPConnection* connection) = 0;
  // From another thread: the loop ends within its 100 ms wait.
  virtual void requestStop() = 0;

  // The event-loop form of the receive loop (the server's workers call it,
  // never two at once for one connection):
  //   serviceInput reads what the socket holds now, without blocking, and
  //   acts on it: DRAINED (watch the socket again), WAITING (work is waiting
  //   for the compile turn: the receiver is woken through its connection
  //   and called again; do not watch the socket meanwhile), MORE (its turn
  //   of work is used up with input left: call it again once the other
  //   connections waiting had theirs; do not watch the socket meanwhile) or
  //   ENDED (the connection is over);
  //   servicePeriodic does the loop's periodic duties, called about every
  //   100 ms while wantsPeriodic() holds.
  enum class Service { DRAINED, WAITING, MORE, ENDED };
  virtual Service serviceInput() { return Service::ENDED; }
  virtual void servicePeriodic() {}
  bool wantsPeriodic() const { return wantsPeriodic_.load(); }

 protected:
  std::atomic<bool> wantsPeriodic_{false};
};

}  // namespace guicomm
