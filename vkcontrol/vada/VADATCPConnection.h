#pragma once
// vada::VADATCPConnection: one client of the real-time data exchange (TCP
// 30004). It owns the accepted socket, the sender and the receiver, and the
// protocol state both read: the version (1 until a request for 1 or 2 is
// accepted) and whether the last version request was accepted. The sender
// runs on a thread of its own, "VADATCPSender" (SCHED_FIFO 60), woken by the
// hub at the client's rate in the client's own slot. The client TCP server's
// event loop and workers serve the receiver (startDriven); start() gives it
// a thread "VADATCPReceiver" (SCHED_OTHER) of its own instead. The server
// destroys the connection once it reports itself disconnected.
//
// Destruction: both workers are told to stop, the receiver thread and then
// the sender thread are joined, then the receiver gives back its input
// recipes and the connection's input variables, then the sender its output
// recipe, last the socket closes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/ServerSocket.h"
#include "utility/PThread.h"
#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/VADATCPReceiver.h"
#include "vkcontrol/vada/VADATCPSender.h"

namespace vada {

class IRTDataExchange;

class VADATCPConnection : public guicomm::BidirectionalTCPConnection {
 public:
  // Throws net::SocketException "VADA Socket NULL" without a socket. setup
  // may be null (the safety set-up then counts as confirmed).
  VADATCPConnection(IRTDataExchange* hub, std::unique_ptr<net::ServerSocket> socket, const safety::Setup* setup);
  ~VADATCPConnection() override;

  VADATCPConnection(const VADATCPConnection&) = delete;
  VADATCPConnection& operator=(const VADATCPConnection&) = delete;

  bool isConnected() override { return connected_.load(); }
  void markDisconnected() override { connected_.store(false); }
  bool isReadOnly() override { return false; }
  // Starts the sender thread, then the receiver thread.
  bool start() override;
  // Starts the sender thread only: the server serves the receiver.
  bool startDriven() override;
  guicomm::IReceiver* drivenReceiver() override { return &receiver_; }
  net::ServerSocket& getSocket() override { return *socket_; }
  uint32_t getClientType() const override;
  bool hasStream() const override { return sender_.isStarted(); }

  // Accepts 1 and 2 (logged) and returns whether it accepted.
  bool setProtocolVersion(uint16_t version);
  uint16_t getProtocolVersion() const { return version_.load(); }
  void setProtocolAccepted(bool accepted) { accepted_.store(accepted); }
  bool isProtocolAccepted() const { return accepted_.load(); }
  // The id under which the variable manager records this connection's
  // input variables.
  ConnectionId getConnectionId() const { return reinterpret_cast<ConnectionId>(socket_.get()); }

  VADATCPReceiver& getReceiver() { return receiver_; }
  VADATCPSender& getSender() { return sender_; }

 private:
  bool startThreads(bool withReceiver);

  std::unique_ptr<net::ServerSocket> socket_;
  std::atomic<bool> connected_{true};
  std::atomic<uint16_t> version_{1};
  std::atomic<bool> accepted_{false};
  VADATCPSender sender_;
  VADATCPReceiver receiver_;
  utility::PThread senderThread_;
  utility::PThread receiverThread_;
};

}  // namespace vada
