#pragma once
// A connected loopback pair for the socket tests: a listener on 127.0.0.1
// port 0, a client net::Socket and the accepted net::ServerSocket.

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "testsupport/TestEnvironment.h"

namespace nettest {

struct LoopbackPair {
  explicit LoopbackPair(bool logConnections = false)
      : listener(logConnections, "Listener", 0, INADDR_LOOPBACK),
        client(logConnections, "Client"),
        connection(logConnections, "Connection") {
    port = listener.getLocalPort();
    if (!client.create(true, false)) throw std::runtime_error("client create failed");
    if (!client.connect("127.0.0.1", port)) throw std::runtime_error("client connect failed");
    listener.accept(&connection);
  }

  // Bytes waiting at the connection, not consumed.
  std::size_t waitingAtConnection() {
    static thread_local std::string buffer(1 << 20, '\0');
    const ssize_t n = ::recv(connection.getSocket().getFd(), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Sends text from the client and waits until all of it has arrived.
  void clientSends(const std::string& text) {
    const std::size_t before = waitingAtConnection();
    if (!client.sendall(text.data(), text.size())) throw std::runtime_error("client send failed");
    vktest::waitFor([&] { return waitingAtConnection() >= before + text.size(); });
  }

  // Everything still waiting at the connection (consumed).
  std::string drainConnection() {
    std::string all;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(connection.getSocket().getFd(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

  net::ServerSocket listener;
  net::Socket client;
  net::ServerSocket connection;
  uint16_t port = 0;
};

}  // namespace nettest
