#pragma once
// One accepted client of an embedded server: its socket, its receiver
// (client to bus) and its transmitter (bus to client). Closed by its own
// threads on a socket failure, or by the server; the server removes closed
// connections from its list and destroys them.

#include <atomic>
#include <memory>

#include "driverH5/socketbridge/EmbeddedReceiver.h"
#include "driverH5/socketbridge/EmbeddedTransmitter.h"
#include "net/ServerSocket.h"

namespace socketbridge {

class EmbeddedConnection {
 public:
  EmbeddedConnection(std::unique_ptr<net::ServerSocket> socket, std::unique_ptr<EmbeddedReceiver> receiver,
                     std::unique_ptr<EmbeddedTransmitter> transmitter);
  // Closes (waiting for a close under way on another thread), then destroys
  // the transmitter, the receiver and the socket, in this order.
  virtual ~EmbeddedConnection();
  EmbeddedConnection(const EmbeddedConnection&) = delete;
  EmbeddedConnection& operator=(const EmbeddedConnection&) = delete;

  // Links and starts the transmitter, then the receiver. A missing part is
  // a programming error: logged and thrown as std::runtime_error.
  virtual void start();
  // Stops the receiver, then the transmitter, and marks the connection
  // closed; a second close while one runs returns at once.
  void close();
  bool isClosed() const { return closed_.load(); }

  net::ServerSocket* getSocket() { return socket_.get(); }
  EmbeddedReceiver* getReceiver() { return receiver_.get(); }
  EmbeddedTransmitter* getTransmitter() { return transmitter_.get(); }

 private:
  std::unique_ptr<net::ServerSocket> socket_;
  std::unique_ptr<EmbeddedReceiver> receiver_;
  std::unique_ptr<EmbeddedTransmitter> transmitter_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace socketbridge
