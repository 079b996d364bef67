#pragma once
// Socket of every TCP server: the listener and each accepted connection.
// Sending and receiving hold separate locks, so one sender thread and one
// receiver thread can share a connection. Every failure other than a call
// that would block becomes a SocketException.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/Socket.h"
#include "net/SocketException.h"
#include "utility/Mutex.h"

namespace net {

class ServerSocket {
 public:
  // Unnamed, not logging, no descriptor.
  ServerSocket();
  // Listener on port and IPv4 address (host byte order, 0 = any).
  ServerSocket(uint16_t port, uint32_t ipv4Address);
  ServerSocket(bool logConnections, std::string_view name, uint16_t port, uint32_t ipv4Address);
  // Named socket without descriptor: the form for accepted connections.
  ServerSocket(bool logConnections, std::string_view name);
  virtual ~ServerSocket();

  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  Socket& getSocket() { return m_socket; }
  const Socket& getSocket() const { return m_socket; }
  // Port the socket is bound to (useful after binding port 0).
  uint16_t getLocalPort() const { return m_socket.getLocalPort(); }

  bool accept(ServerSocket* connection);
  void set_non_blocking(bool on);
  // >0 readable (or a connection pending), 0 time-out.
  virtual int32_t select(int32_t seconds, int32_t microseconds);

  // False when the socket would block (after the retries for this form).
  virtual bool sendall(const void* bytes, std::size_t length, int32_t& retries, uint32_t pauseUs);
  virtual bool sendall(const void* bytes, std::size_t length);
  ServerSocket& operator<<(const std::string& text);

  // Replaces text with what is waiting (at most 4096 bytes).
  ServerSocket& operator>>(std::string& text);
  // Count read, 0 when fewer than minimum bytes wait or it would block.
  int32_t recv(void* buffer, std::size_t size, std::size_t minimum);
  int32_t recv_exact(void* buffer, std::size_t size);

 private:
  void open(uint16_t port, uint32_t ipv4Address);
  // text + the connection description (or nothing).
  std::string withDescription(const char* text) const;

  Socket m_socket;
  utility::Mutex m_sendMutex{"ServerSocket::send_mutex"};
  utility::Mutex m_recvMutex{"ServerSocket::recv_mutex"};
};

}  // namespace net
