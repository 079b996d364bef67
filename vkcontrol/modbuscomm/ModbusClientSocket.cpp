/*
 * Wraps the system calls on one IPv4 descriptor and keeps the latest connect, send and receive
 * error for getErrors(). create() comes first, then connect(), which is repeated on the same
 * socket while a host name is being looked up. During that wait awaitingLookup_ keeps send() and
 * peek() away from the unconnected descriptor.
 */
#include "vkcontrol/modbuscomm/ModbusClientSocket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/Log.h"
#include "vkcontrol/modbuscomm/HostLookup.h"

namespace modbuscomm {

ModbusClientSocket::ModbusClientSocket() = default;

ModbusClientSocket::~ModbusClientSocket() {
  if (descriptor_ != -1) ::close(descriptor_);
}

// Expects no open descriptor, since the old number is overwritten without being closed. When a
// step after socket() fails, the descriptor stays open until close() or the destructor.
bool ModbusClientSocket::create() {
  descriptor_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor_ == -1) {
    // Copied at once, because later calls, logging included, may change errno.
    const int error = errno;
    connectError_ = error;
    utility::log(utility::LOG_ERROR,
                 "ModbusClientSocket::create: socket() failed. Error_code = %d, Error_message = %s", error,
                 std::strerror(error));
    return false;
  }
  connectError_ = 0;
  const int on = 1;
  if (::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    const int error = errno;
    utility::log(utility::LOG_ERROR,
                 "ModbusClientSocket::create: setsockopt() failed. Error_code = %d, Error_message = %s", error,
                 std::strerror(error));
    return false;
  }
  if (!set_tcp_no_delay(true)) return false;
  return set_non_blocking(true) == 0;
}

int ModbusClientSocket::connect(const std::string& host, uint16_t port, HostLookup* lookup) {
  if (descriptor_ == -1) return -1;
  const std::string service = std::to_string(port);
  sockaddr_in address{};
  int resolverError = 0;
  HostLookup::Outcome outcome;
  if (lookup != nullptr) {
    outcome = lookup->take(host, service, address, resolverError);
  } else {
    // A lookup without a service finishes within take(), so this path never gives Pending.
    HostLookup direct(nullptr);
    outcome = direct.take(host, service, address, resolverError);
  }
  if (outcome == HostLookup::Outcome::Pending) {
    // While a name that did not resolve is looked up again, its resolver
    // error stays the connect error.
    awaitingLookup_ = true;
    connectError_ = resolverError != 0 ? RESOLVER_ERROR_BASE + resolverError : EINPROGRESS;
    return EINPROGRESS;
  }
  awaitingLookup_ = false;
  if (outcome == HostLookup::Outcome::Failed) {
    // The offset keeps resolver codes apart from errno values: a code of -2 is stored as 9998.
    connectError_ = RESOLVER_ERROR_BASE + resolverError;
    return connectError_;
  }
  remoteAddress_ = address;
  // On a non-blocking socket this usually fails with EINPROGRESS while the handshake continues,
  // and a later socket call shows how it ended.
  if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&remoteAddress_), sizeof(remoteAddress_)) == 0) {
    connectError_ = 0;
    return 0;
  }
  connectError_ = errno;
  return connectError_;
}

bool ModbusClientSocket::send(const uint8_t* bytes, std::size_t length) {
  if (awaitingLookup_) {
    // Not connected yet: as a send during a connect in progress.
    sendError_ = EAGAIN;
    return false;
  }
  // Without MSG_NOSIGNAL, a send on a connection the peer has closed could raise SIGPIPE; with it
  // the call fails with EPIPE.
  const ssize_t sent = ::send(descriptor_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == -1) {
    sendError_ = errno;
    return false;
  }
  sendError_ = 0;
  // If 5 of 12 bytes went out, the result is false although those 5 are already in the stream, and
  // the caller does not learn the count.
  return static_cast<std::size_t>(sent) == length;
}

bool ModbusClientSocket::peek() {
  if (descriptor_ == -1) return false;
  if (awaitingLookup_) {
    receiveError_ = 0;
    return false;
  }
  uint8_t byte = 0;
  // MSG_PEEK leaves the byte queued, so the next recv() still returns it.
  const ssize_t n = ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == -1) {
    const int error = errno;
    receiveError_ = (error == EAGAIN || error == EWOULDBLOCK) ? 0 : error;
    return false;
  }
  receiveError_ = 0;
  return n == 1;
}

int ModbusClientSocket::recv(uint8_t* buffer, std::size_t size) {
  const ssize_t n = ::recv(descriptor_, buffer, size, MSG_DONTWAIT);
  // Unlike in peek(), an empty queue counts as a failure here: it is logged and EAGAIN is stored.
  // Call this after peek() has returned true.
  if (n == -1) {
    const int error = errno;
    utility::log(utility::LOG_ERROR, "ModbusClientSocket::recv failed. Error = %d, message = %s", error,
                 std::strerror(error));
    receiveError_ = error;
    return -1;
  }
  receiveError_ = 0;
  return static_cast<int>(n);
}

int ModbusClientSocket::drain() {
  if (descriptor_ == -1) return -1;
  uint8_t scratch[64];
  for (;;) {
    const ssize_t n = ::recv(descriptor_, scratch, sizeof(scratch), MSG_DONTWAIT);
    // With 150 bytes waiting, the reads give 64, 64 and 22, then -1 for the empty queue. So -1 is
    // the ordinary end, 0 means the peer closed, and no error is stored.
    if (n <= 0) return static_cast<int>(n);
  }
}

int ModbusClientSocket::set_non_blocking(bool flag) {
  const int flags = ::fcntl(descriptor_, F_GETFL, 0);
  if (flags == -1) {
    const int error = errno;
    utility::log(utility::LOG_ERROR,
                 "ModbusClientSocket::set_non_blocking: fcntl(F_GETFL) failed. Error_code = %d, Error_message = %s",
                 error, std::strerror(error));
    return error;
  }
  // Starts from the current flags so that only O_NONBLOCK changes.
  const int wanted = flag ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(descriptor_, F_SETFL, wanted) == -1) {
    const int error = errno;
    utility::log(utility::LOG_ERROR,
                 "ModbusClientSocket::set_non_blocking: ::fcntl(F_SETFL) failed. Error_code = %d, Error_message = %s",
                 error, std::strerror(error));
    return error;
  }
  return 0;
}

// With the option on, small requests leave at once instead of waiting for earlier data to be
// acknowledged.
bool ModbusClientSocket::set_tcp_no_delay(bool flag) {
  const int value = flag ? 1 : 0;
  if (::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
    const int error = errno;
    utility::log(utility::LOG_ERROR,
                 "ModbusClientSocket::set_tcp_no_delay failed. Error_code = %d, Error_message = %s", error,
                 std::strerror(error));
    return false;
  }
  return true;
}

int ModbusClientSocket::close() {
  if (descriptor_ == -1) return -1;
  const int result = ::close(descriptor_);
  // Cleared even when the close failed: the number may already belong to another file, which a
  // second close would hit. The stored errors remain readable.
  descriptor_ = -1;
  return result;
}

// A null pointer skips that value, and reading clears nothing.
void ModbusClientSocket::getErrors(int* receiveError, int* sendError, int* connectError) const {
  if (receiveError != nullptr) *receiveError = receiveError_;
  if (sendError != nullptr) *sendError = sendError_;
  if (connectError != nullptr) *connectError = connectError_;
}

}  // namespace modbuscomm
