/*
 * Wraps one Socket and turns its failure results into SocketException, so callers need not check
 * each call. Sending and receiving take separate mutexes: threads that send exclude one another,
 * as do threads that receive, but a receive that blocks does not hold up a send. Opening,
 * accepting and select() take neither lock.
 */
#include "net/ServerSocket.h"

#include <cerrno>

namespace net {

ServerSocket::ServerSocket() = default;

ServerSocket::ServerSocket(uint16_t port, uint32_t ipv4Address) { open(port, ipv4Address); }

ServerSocket::ServerSocket(bool logConnections, std::string_view name, uint16_t port, uint32_t ipv4Address)
    : m_socket(logConnections, name) {
  open(port, ipv4Address);
}

// Opens nothing, unlike the constructors that take a port; such an object can be handed to
// accept() as the connection to fill.
ServerSocket::ServerSocket(bool logConnections, std::string_view name) : m_socket(logConnections, name) {}

ServerSocket::~ServerSocket() = default;

void ServerSocket::open(uint16_t port, uint32_t ipv4Address) {
  // A throw from here destroys m_socket, which closes the descriptor.
  if (!m_socket.create(false, false)) throw SocketException("ServerSocket: Socket::create() failed.");
  if (!m_socket.bind(port, ipv4Address)) throw SocketException("ServerSocket: Socket::bind() failed.");
  if (!m_socket.listen()) throw SocketException("ServerSocket: Socket::listen() failed.");
}

std::string ServerSocket::withDescription(const char* text) const {
  std::string message(text);
  // The connection details are optional; without them the message is the bare text.
  if (const auto description = m_socket.getConnectionInfo()) message += *description;
  return message;
}

bool ServerSocket::accept(ServerSocket* connection) {
  if (connection == nullptr) throw SocketException("ServerSocket: Input arg ServerSocket is NULL.");
  if (!m_socket.accept(connection->m_socket)) throw SocketException("ServerSocket: Socket::accept() failed.");
  // Failure leaves by exception, so the result is never false.
  return true;
}

void ServerSocket::set_non_blocking(bool on) {
  if (m_socket.set_non_blocking(on) != 0) throw SocketException("ServerSocket: Socket::set_non_blocking() failed.");
}

int32_t ServerSocket::select(int32_t seconds, int32_t microseconds) {
  const int32_t rc = m_socket.select(seconds, microseconds);
  if (rc < 0) throw SocketException("ServerSocket: Socket::select() failed.");
  return rc;
}

bool ServerSocket::sendall(const void* bytes, std::size_t length, int32_t& retries, uint32_t pauseUs) {
  utility::AutoLock lock(m_sendMutex);
  if (m_socket.sendall(bytes, length, retries, pauseUs)) return true;
  // EAGAIN alone is reported as false, so the caller can try again later; other errors throw.
  // errno has to be read right after the send, before another call can change it.
  if (errno == EAGAIN) return false;
  throw SocketException(withDescription("ServerSocket: Socket::sendall() failed. "));
}

bool ServerSocket::sendall(const void* bytes, std::size_t length) {
  int32_t noRetries = 0;
  // Takes no lock here, since the overload it calls locks m_sendMutex itself.
  return ServerSocket::sendall(bytes, length, noRetries, 0);
}

ServerSocket& ServerSocket::operator<<(const std::string& text) {
  utility::AutoLock lock(m_sendMutex);
  // The lock covers one text: in a chain of two <<, another thread's data may go out between them.
  if (!(m_socket << text)) throw SocketException(withDescription("ServerSocket: Socket::OperatorOverload << failed. "));
  return *this;
}

ServerSocket& ServerSocket::operator>>(std::string& text) {
  utility::AutoLock lock(m_recvMutex);
  // A result of 0 counts as a failure here, whereas recv() and recv_exact() hand 0 back and throw
  // only on negative values.
  if ((m_socket >> text) == 0)
    throw SocketException(withDescription("ServerSocket: Socket::OperatorOverload >> failed. "));
  return *this;
}

int32_t ServerSocket::recv(void* buffer, std::size_t size, std::size_t minimum) {
  utility::AutoLock lock(m_recvMutex);
  const int32_t n = m_socket.recv(buffer, size, minimum);
  if (n < 0) throw SocketException(withDescription("ServerSocket: Socket::recv() failed. "));
  return n;
}

int32_t ServerSocket::recv_exact(void* buffer, std::size_t size) {
  utility::AutoLock lock(m_recvMutex);
  const int32_t n = m_socket.recv_exact(buffer, size);
  if (n < 0) throw SocketException(withDescription("ServerSocket: Socket::recv_exact() failed. "));
  // May be less than size if the socket reports so; callers have to compare it.
  return n;
}

}  // namespace net
