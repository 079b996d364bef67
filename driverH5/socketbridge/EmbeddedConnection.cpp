#include "driverH5/socketbridge/EmbeddedConnection.h"

#include <unistd.h>

#include <stdexcept>

#include "utility/Log.h"

namespace socketbridge {

EmbeddedConnection::EmbeddedConnection(std::unique_ptr<net::ServerSocket> socket,
                                       std::unique_ptr<EmbeddedReceiver> receiver,
                                       std::unique_ptr<EmbeddedTransmitter> transmitter)
    : socket_(std::move(socket)), receiver_(std::move(receiver)), transmitter_(std::move(transmitter)) {}

EmbeddedConnection::~EmbeddedConnection() {
  close();
  // A close by one of the connection's own threads may still be under way.
  while (closing_.load()) ::usleep(1000);
  transmitter_.reset();
  receiver_.reset();
  socket_.reset();
}

void EmbeddedConnection::start() {
  const char* missing = nullptr;
  if (!socket_) {
    missing = "No client socket set in embedded connection";
  } else if (!receiver_) {
    missing = "No receiver set in embedded connection";
  } else if (!transmitter_) {
    missing = "No transmitter set in embedded connection";
  }
  if (missing != nullptr) {
    utility::log(utility::LOG_ERROR, "%s", missing);
    throw std::runtime_error(missing);
  }
  transmitter_->setConnection(this);
  receiver_->setConnection(this);
  transmitter_->start();
  receiver_->start();
}

void EmbeddedConnection::close() {
  if (closing_.exchange(true)) return;
  if (receiver_) receiver_->stop();
  if (transmitter_) transmitter_->stop();
  closed_.store(true);
  closing_.store(false);
}

}  // namespace socketbridge
