#pragma once
// guicomm::TCPConnection: one accepted client of the primary, secondary,
// interpreter or real-time port (or a read-only twin). It owns the client
// socket and the receiver that reads the client's input, and registers
// itself with the sender that streams to the client (none for the
// interpreter port). The client server's event loop serves the receiver
// (startDriven); start() gives it a thread "TCPReceiver" of its own instead.
//
// Destruction: stop and join the receiver's thread (if it has one), leave
// the sender (marking the connection disconnected), then destroy the thread
// object, the receiver and the socket: closed with a reset when the
// controller ended the connection, so that its queues go at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/ServerSocket.h"
#include "utility/PThread.h"
#include "vkcontrol/guicomm/BidirectionalTCPConnection.h"

namespace guicomm {

class MultiTCPSender;

class TCPConnection : public BidirectionalTCPConnection {
 public:
  // The send buffer asked for each client socket (the kernel doubles it for
  // its book-keeping and caps it at its net.core.wmem_max): the state stream
  // (about 15 KB a second) fits several seconds, the real-time stream (1220
  // bytes 500 times a second) as much as the kernel allows, about 1 s at
  // most. A client that reads too slowly is discontinued once it is full.
  static constexpr size_t STATE_SEND_BUFFER = 64u << 10;
  static constexpr size_t REAL_TIME_SEND_BUFFER = 640u << 10;

  // Throws net::SocketException "TCP ServerSocket is a nullptr" without a
  // socket (or without a receiver).
  TCPConnection(std::unique_ptr<net::ServerSocket> socket, MultiTCPSender* sender,
                std::unique_ptr<IReceiver> receiver, uint32_t clientType);
  ~TCPConnection() override;

  TCPConnection(const TCPConnection&) = delete;
  TCPConnection& operator=(const TCPConnection&) = delete;

  bool isConnected() override { return connected_.load(); }
  void markDisconnected() override { connected_.store(false); }
  bool isReadOnly() override;
  bool start() override;
  bool startDriven() override;
  IReceiver* drivenReceiver() override { return receiver_.get(); }
  net::ServerSocket& getSocket() override { return *socket_; }
  uint32_t getClientType() const override { return clientType_; }
  bool hasStream() const override { return sender_ != nullptr; }

 private:
  std::unique_ptr<net::ServerSocket> socket_;
  uint32_t clientType_;
  MultiTCPSender* sender_;
  std::unique_ptr<IReceiver> receiver_;
  utility::PThread thread_;
  std::atomic<bool> connected_{true};
};

}  // namespace guicomm
