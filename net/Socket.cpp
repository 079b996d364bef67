#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/AddressInfo.h"
#include "net/SocketException.h"
#include "utility/Log.h"

namespace net {

namespace {
std::string dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

// "a.b.c.d:port".
std::string endpointText(const sockaddr_in& address) {
  return dotted(address) + ":" + std::to_string(ntohs(address.sin_port));
}

// The local end of fd; false when getsockname() fails (errno is left set).
bool localAddress(int fd, sockaddr_in& local) {
  socklen_t length = sizeof(local);
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
}

// The lookup of an IPv4 TCP peer by host name and port.
AddressInfo tcpLookup(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  return AddressInfo(host, std::to_string(port), &hints);
}

// Converts a select()-style time-out to a timespec; false for a negative one.
bool toTimespec(int32_t seconds, int32_t microseconds, timespec& out) {
  const int64_t total = static_cast<int64_t>(seconds) * 1000000 + microseconds;
  if (total < 0) return false;
  out.tv_sec = static_cast<time_t>(total / 1000000);
  out.tv_nsec = static_cast<long>((total % 1000000) * 1000);
  return true;
}

int32_t clampSize(std::size_t size) {
  return size > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
}
}  // namespace

Socket::Socket() : Socket(false, "UnNamed") {}

Socket::Socket(bool logConnections, std::string_view name)
    : m_logConnections(logConnections), m_name(name) {}

Socket::~Socket() {
  close();
  if (m_logConnections) utility::log(utility::LOG_INFO, "Socket \"%s\" object was destroyed.", m_name.c_str());
}

const char* Socket::info() const {
  return m_hasConnectionInfo.load(std::memory_order_relaxed) ? m_connectionDescription.c_str() : "";
}

bool Socket::create(bool tcpNoDelay, bool nonBlocking) {
  // A second create would otherwise lose the open descriptor.
  if (isOpen()) close();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  m_fd.store(fd);
  if (fd == -1) {
    const int e = errno;
    utility::log(utility::LOG_ERROR, "\"%s\" Socket::create: socket() failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), e, std::strerror(e));
    return false;
  }
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    const int e = errno;
    utility::log(utility::LOG_ERROR, "\"%s\" Socket::create: setsockopt() failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), e, std::strerror(e));
    return false;
  }
  if (!setTcpNoDelay(tcpNoDelay)) return false;
  return set_non_blocking(nonBlocking) == 0;
}

bool Socket::bind(uint16_t port, uint32_t ipv4Address) {
  const int fd = getFd();
  if (fd == -1) return false;
  std::memset(&m_address, 0, sizeof(m_address));
  m_address.sin_family = AF_INET;
  m_address.sin_port = htons(port);
  m_address.sin_addr.s_addr = htonl(ipv4Address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) != 0) {
    const int e = errno;
    utility::log(utility::LOG_ERROR, "\"%s\" Socket::bind failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), e, std::strerror(e));
    return false;
  }
  return true;
}

bool Socket::listen() {
  const int fd = getFd();
  if (fd == -1) return false;
  if (::listen(fd, 5) != 0) {
    const int e = errno;
    utility::log(utility::LOG_ERROR, "\"%s\" Socket::listen failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), e, std::strerror(e));
    return false;
  }
  return true;
}

bool Socket::accept(Socket& target) {
  if (target.isOpen()) target.close();
  socklen_t length = sizeof(target.m_address);
  const int fd = ::accept(getFd(), reinterpret_cast<sockaddr*>(&target.m_address), &length);
  if (fd < 0) {
    const int e = errno;
    target.m_fd.store(-1);
    // A non-blocking listener with no client waiting is no failure.
    if (e != EAGAIN && e != EWOULDBLOCK)
      utility::logLimited(m_acceptFailedLines, utility::LOG_ERROR,
                          "\"%s\" Socket::accept failed. Error_code = %d, Error_message = %s", m_name.c_str(), e,
                          std::strerror(e));
    // The caller tells a lack of descriptors from a client gone by errno.
    errno = e;
    return false;
  }
  target.m_fd.store(fd);
  logServerConnectionInfo(target);
  return true;
}

bool Socket::connect(const std::string& host, uint16_t port) {
  const int fd = getFd();
  if (fd == -1) return false;
  AddressInfo lookup = tcpLookup(host, port);
  if (lookup.resolve().first == nullptr)
    throw SocketException(::gai_strerror(lookup.getError() != 0 ? lookup.getError() : EAI_NONAME));
  std::memset(&m_address, 0, sizeof(m_address));
  lookup.copyAddress(m_address);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) != 0) return false;
  logClientConnectionInfo(host, port);
  return true;
}

void Socket::close() {
  const int fd = m_fd.exchange(-1);
  if (fd == -1) return;
  ::close(fd);
  if (m_logConnections)
    utility::log(utility::LOG_INFO, "Socket \"%s\" %s disconnected by Socket::close()", m_name.c_str(), info());
  m_hasConnectionInfo.store(false);
}

void Socket::reset() {
  const int fd = getFd();
  if (fd == -1) return;
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

std::size_t Socket::unsentBytes() const {
  int queued = 0;
  if (::ioctl(getFd(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

bool Socket::setTcpNoDelay(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(getFd(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
    const int e = errno;
    utility::log(utility::LOG_ERROR, "\"%s\" %s Socket::setTcpNoDelay failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), info(), e, std::strerror(e));
    return false;
  }
  return true;
}

int32_t Socket::set_non_blocking(bool on) {
  const int fd = getFd();
  int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) {
    const int e = errno;
    utility::log(utility::LOG_ERROR,
                 "\"%s\" %s Socket::set_non_blocking: fcntl(F_GETFL) failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), info(), e, std::strerror(e));
    return e;
  }
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) == -1) {
    const int e = errno;
    utility::log(utility::LOG_ERROR,
                 "\"%s\" %s Socket::set_non_blocking: ::fcntl(F_SETFL) failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), info(), e, std::strerror(e));
    return e;
  }
  return 0;
}

int32_t Socket::set_rcv_timeout(int32_t seconds, int32_t microseconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  tv.tv_usec = microseconds;
  if (::setsockopt(getFd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
    const int e = errno;
    utility::log(utility::LOG_ERROR, "\"%s\" %s Socket::set_rcv_timeout failed. Error_code = %d, Error_message = %s",
                 m_name.c_str(), info(), e, std::strerror(e));
    return -1;
  }
  return 0;
}

int32_t Socket::set_rcv_timeout(const timeval& timeout) {
  return set_rcv_timeout(static_cast<int32_t>(timeout.tv_sec), static_cast<int32_t>(timeout.tv_usec));
}

bool Socket::poll() {
  pollfd p{};
  p.fd = getFd();
  p.events = 0;
  const int rc = ::poll(&p, 1, 0);
  if (rc <= 0 || p.revents == 0) return false;
  if (p.revents & POLLHUP) return false;
  if (p.revents & (POLLERR | POLLNVAL)) {
    utility::log(utility::LOG_ERROR, "\"%s\" %s Socket::poll failed: POLLERR or POLLNVAL", m_name.c_str(), info());
    return false;
  }
  return true;
}

std::string Socket::getIpAddress() const { return dotted(m_address); }

bool Socket::isConnectedTo(const std::string& host, uint16_t port) const {
  if (!isOpen()) return false;
  AddressInfo lookup = tcpLookup(host, port);
  if (lookup.resolve().second < sizeof(sockaddr_in)) return false;
  sockaddr_in resolved{};
  lookup.copyAddress(resolved);
  return resolved.sin_port == m_address.sin_port && resolved.sin_addr.s_addr == m_address.sin_addr.s_addr;
}

uint16_t Socket::getLocalPort() const {
  sockaddr_in local{};
  if (!localAddress(getFd(), local)) return 0;
  return ntohs(local.sin_port);
}

void Socket::copyConnectionInfo(const Socket& listener) {
  if (!listener.m_hasConnectionInfo.load()) return;
  m_serverAddressText = listener.m_serverAddressText;
  m_clientAddressText = listener.m_clientAddressText;
  m_connectionDescription = "client with address " + m_clientAddressText + " connected to " + m_serverAddressText;
  m_hasConnectionInfo.store(true);
}

std::optional<std::string> Socket::getConnectionInfo() const {
  if (!m_hasConnectionInfo.load()) return std::nullopt;
  return m_connectionDescription;
}

void Socket::logServerConnectionInfo(const Socket& accepted) {
  if (!m_logConnections) return;
  sockaddr_in local{};
  if (!localAddress(accepted.getFd(), local)) {
    const int e = errno;
    utility::log(utility::LOG_WARNING,
                 "Socket::logServerConnectionInfo getsockname() failed. Error_code = %d, Error_message = %s", e,
                 std::strerror(e));
    return;
  }
  const std::string localText = endpointText(local);
  const std::string peerText = endpointText(accepted.m_address);
  m_connectionDescription = " server with address " + localText + " connected to " + peerText;
  m_serverAddressText = localText;
  m_clientAddressText = peerText;
  m_hasConnectionInfo.store(true);
  utility::logLimited(m_acceptedLines, utility::LOG_INFO, "Socket \"%s\" %s", m_name.c_str(),
                      m_connectionDescription.c_str());
}

void Socket::logClientConnectionInfo(const std::string& host, uint16_t port) {
  if (!m_logConnections) return;
  sockaddr_in local{};
  if (!localAddress(getFd(), local)) {
    const int e = errno;
    utility::log(utility::LOG_WARNING,
                 "Socket::logClientConnectionInfo getsockname() failed. Error_code = %d, Error_message = %s", e,
                 std::strerror(e));
    return;
  }
  const std::string localText = endpointText(local);
  const std::string remoteText = host + ":" + std::to_string(port);
  m_connectionDescription = " client with address " + localText + " connected to " + remoteText;
  m_serverAddressText = remoteText;
  m_clientAddressText = localText;
  m_hasConnectionInfo.store(true);
  utility::log(utility::LOG_INFO, "Socket \"%s\" %s", m_name.c_str(), m_connectionDescription.c_str());
}

bool Socket::operator<<(const std::string& text) { return sendall(text.data(), text.size()); }

bool Socket::sendall(const void* bytes, std::size_t length) {
  int32_t noRetries = 0;
  return sendall(bytes, length, noRetries, 0);
}

bool Socket::sendall(const void* bytes, std::size_t length, int32_t& retries, uint32_t pauseUs) {
  const char* data = static_cast<const char*>(bytes);
  std::size_t sent = 0;
  do {
    ssize_t n = ::send(getFd(), data + sent, length - sent, MSG_NOSIGNAL);
    while (n < 0) {
      if (retries <= 0 || errno != EAGAIN) return false;
      ::usleep(pauseUs);
      n = ::send(getFd(), data + sent, length - sent, MSG_NOSIGNAL);
      --retries;
    }
    sent += static_cast<std::size_t>(n);
  } while (sent < length);
  return true;
}

int32_t Socket::operator>>(std::string& text) {
  const ssize_t n = ::recv(getFd(), m_buffer, sizeof(m_buffer), 0);
  if (n <= 0) return 0;
  text.assign(m_buffer, static_cast<std::size_t>(n));
  return static_cast<int32_t>(n);
}

int32_t Socket::peek(void* buffer, std::size_t size) {
  return static_cast<int32_t>(::recv(getFd(), buffer, static_cast<std::size_t>(clampSize(size)), MSG_PEEK));
}

int32_t Socket::recv(void* buffer, std::size_t size, std::size_t minimum) {
  // A zero-byte peek answers 0 like a closed peer; there is nothing to read.
  if (size == 0) return 0;
  const std::size_t wanted = static_cast<std::size_t>(clampSize(size));
  const ssize_t waiting = ::recv(getFd(), buffer, wanted, MSG_PEEK);
  if (waiting < 0) return errno == EAGAIN ? 0 : -1;
  if (waiting == 0) return -1;
  if (static_cast<std::size_t>(waiting) < minimum) return 0;
  const ssize_t n = ::recv(getFd(), buffer, wanted, 0);
  if (n < 0) return errno == EAGAIN ? 0 : -1;
  return static_cast<int32_t>(n);
}

int32_t Socket::recv_exact(void* buffer, std::size_t size) { return recv(buffer, size, size); }

int32_t Socket::recv_exact(std::string& text, std::size_t size) {
  if (size <= sizeof(m_buffer)) {
    const int32_t n = recv_exact(m_buffer, size);
    if (n >= 0 && static_cast<std::size_t>(n) == size) text.assign(m_buffer, size);
    return n;
  }
  // Larger than the fixed buffer: read into a buffer of the requested size.
  std::string large(size, '\0');
  const int32_t n = recv_exact(large.data(), size);
  if (n >= 0 && static_cast<std::size_t>(n) == size) text = std::move(large);
  return n;
}

int32_t Socket::select(int32_t seconds, int32_t microseconds) {
  timespec timeout{};
  if (!toTimespec(seconds, microseconds, timeout)) {
    errno = EINVAL;
    return -1;
  }
  pollfd p{};
  p.fd = getFd();
  p.events = POLLIN;
  if (p.fd < 0) {
    errno = EBADF;
    return -1;
  }
  int rc;
  do {
    rc = ::ppoll(&p, 1, &timeout, nullptr);
  } while (rc < 0 && errno == EINTR);
  if (rc > 0 && (p.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return rc;
}

std::vector<unsigned> Socket::selectReadable(int32_t seconds, int32_t microseconds,
                                             const std::vector<Socket*>& sockets) {
  std::vector<unsigned> readable;
  timespec timeout{};
  if (!toTimespec(seconds, microseconds, timeout)) return readable;
  std::vector<pollfd> fds(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    fds[i].fd = sockets[i] != nullptr ? sockets[i]->getFd() : -1;
    fds[i].events = POLLIN;
  }
  int rc;
  do {
    rc = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return readable;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // select() counts end of file and pending errors as readable; so do we.
    if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      readable.push_back(static_cast<unsigned>(i));
  }
  return readable;
}

}  // namespace net
