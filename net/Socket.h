#pragma once
// IPv4 TCP socket with the system's logging conventions. Failures are logged
// and reported by the result; only a failed host lookup in connect() throws.
// Sends never raise SIGPIPE. Waiting for readability uses poll(), so any
// descriptor number works.

#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utility/LogLimiter.h"

namespace net {

class Socket {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  Socket();
  Socket(bool logConnections, std::string_view name);
  virtual ~Socket();

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Raw steps.
  bool create(bool tcpNoDelay, bool nonBlocking);
  bool bind(uint16_t port, uint32_t ipv4Address);
  bool listen();
  // Called on the listening socket: accepts one connection into target.
  // False when none waits (errno EAGAIN on a non-blocking listener, not
  // logged) or the accept failed (logged, bounded; errno tells why).
  bool accept(Socket& target);
  // Throws SocketException when the host cannot be resolved.
  bool connect(const std::string& host, uint16_t port);
  void close();
  // Closes with a reset (SO_LINGER 0): the kernel drops what is still
  // queued for the peer at once instead of keeping it for minutes.
  void reset();
  // Bytes sent and not yet acknowledged by the peer (0 when unknown).
  std::size_t unsentBytes() const;

  // Options and state.
  bool setTcpNoDelay(bool on);
  int32_t set_non_blocking(bool on);
  int32_t set_rcv_timeout(int32_t seconds, int32_t microseconds);
  int32_t set_rcv_timeout(const timeval& timeout);
  bool poll();
  bool isConnected() { return poll(); }
  bool isOpen() const { return m_fd.load(std::memory_order_relaxed) != -1; }
  int32_t getFd() const { return m_fd.load(std::memory_order_relaxed); }
  std::string getIpAddress() const;
  bool isConnectedTo(const std::string& host, uint16_t port) const;
  // Port of the bound or connected local end (0 when unknown).
  uint16_t getLocalPort() const;
  const std::string& getName() const { return m_name; }

  // Connection texts.
  void copyConnectionInfo(const Socket& listener);
  std::optional<std::string> getConnectionInfo() const;
  void logServerConnectionInfo(const Socket& accepted);
  void logClientConnectionInfo(const std::string& host, uint16_t port);

  // Sending (MSG_NOSIGNAL on every send).
  bool operator<<(const std::string& text);
  bool sendString(const std::string& text) { return *this << text; }
  bool sendall(const void* bytes, std::size_t length);
  bool sendall(const void* bytes, std::size_t length, int32_t& retries, uint32_t pauseUs);
  bool sendBytes(const void* bytes, std::size_t length) { return sendall(bytes, length); }

  // Receiving. Results: positive count, 0 for "nothing now", -1 for a dead
  // connection (see each operation).
  int32_t operator>>(std::string& text);
  int32_t receiveOnce(std::string& text) { return *this >> text; }
  int32_t peek(void* buffer, std::size_t size);
  int32_t recv(void* buffer, std::size_t size, std::size_t minimum);
  int32_t recv_exact(void* buffer, std::size_t size);
  int32_t recv_exact(std::string& text, std::size_t size);

  // Waits until the descriptor is readable: >0 readable, 0 time-out, -1 error.
  int32_t select(int32_t seconds, int32_t microseconds);
  // Indices (in list order) of the sockets that are readable within the wait.
  static std::vector<unsigned> selectReadable(int32_t seconds, int32_t microseconds,
                                              const std::vector<Socket*>& sockets);

 private:
  // The *info* part of log lines: the connection description or "".
  const char* info() const;

  std::atomic<int32_t> m_fd{-1};
  sockaddr_in m_address{};
  char m_buffer[kBufferSize] = {};
  bool m_logConnections = false;
  // A listener's lines for each accept and each failed accept come at the
  // rate peers connect: the first is logged, then one a second with a count.
  utility::LogLimiter m_acceptedLines;
  utility::LogLimiter m_acceptFailedLines;
  std::atomic<bool> m_hasConnectionInfo{false};
  std::string m_name;
  std::string m_connectionDescription;
  std::string m_serverAddressText;
  std::string m_clientAddressText;
};

static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address is 16 bytes");

}  // namespace net
