#pragma once
// Test doubles and peers of the Modbus client tests:
//   RecordingUnit          a unit whose sends are recorded, not sent
//   LoopbackPeer           a Modbus server stand-in on 127.0.0.1 (port 0)
//                          that the test drives byte by byte
//   PymodbusServer         Debian's pymodbus server, started as a process
//   ScriptedResolver       the host-name lookup seam (net's): scripted
//                          answers, an optional hold on the lookup, and the
//                          threads it ran on
//   RecordingTextMessage   what the runtime machine's text message receives
//   frame helpers          responses built byte by byte

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/ScriptedResolver.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/modbuscomm/HostLookup.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"

extern char** environ;

namespace modbustest {

using Bytes = std::vector<uint8_t>;

class RecordingUnit : public modbuscomm::ModbusUnit {
 public:
  explicit RecordingUnit(const std::string& address = "recording") : ModbusUnit(address) {}
  bool send(const uint8_t* bytes, std::size_t length) override {
    frames.emplace_back(bytes, bytes + length);
    return accept;
  }
  std::vector<Bytes> frames;
  bool accept = true;
};

// A response frame: MBAP header with the length of the PDU, then the PDU.
inline Bytes response(uint16_t transactionId, uint8_t slave, std::initializer_list<uint8_t> pdu) {
  Bytes frame = {static_cast<uint8_t>(transactionId >> 8), static_cast<uint8_t>(transactionId & 0xFF), 0, 0,
                 static_cast<uint8_t>((pdu.size() + 1) >> 8), static_cast<uint8_t>((pdu.size() + 1) & 0xFF), slave};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

inline uint16_t be16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("LoopbackPeer: bind/listen failed");
    }
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPeer() {
    closeConnection();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Accepts a pending connection, if one is waiting.
  bool acceptPending() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    closeConnection();
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return false;
    const int on = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::fcntl(connection_, F_SETFL, ::fcntl(connection_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  bool connected() const { return connection_ >= 0; }
  // The client has closed the connection.
  bool closedByClient() {
    if (connection_ < 0) return false;
    char byte = 0;
    return ::recv(connection_, &byte, 1, MSG_PEEK) == 0;
  }
  void closeConnection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }

  // Everything that arrived so far is appended to received().
  const Bytes& received() {
    uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = connection_ < 0 ? -1 : ::recv(connection_, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      received_.insert(received_.end(), buffer, buffer + n);
    }
    return received_;
  }
  // The complete request frames received so far (MBAP framing).
  std::vector<Bytes> requests() {
    received();
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at + 6 <= received_.size()) {
      const std::size_t size = be16(&received_[at + 4]) + 6u;
      if (at + size > received_.size()) break;
      frames.emplace_back(received_.begin() + static_cast<long>(at), received_.begin() + static_cast<long>(at + size));
      at += size;
    }
    return frames;
  }
  void clearReceived() {
    received();
    received_.clear();
  }
  void send(const Bytes& bytes) {
    if (::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("LoopbackPeer: send failed");
    }
  }
  // An answer to a read request: the request's header, function code, byte
  // count and data.
  static Bytes readAnswer(const Bytes& request, const Bytes& data) {
    Bytes frame(request.begin(), request.begin() + 8);
    frame[4] = 0;
    frame[5] = static_cast<uint8_t>(data.size() + 3);
    frame.push_back(static_cast<uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  Bytes received_;
};

// Debian's pymodbus server (see modbus_test_server.py), started by the
// test and ended when the object ends.
class PymodbusServer {
 public:
  PymodbusServer() {
    int input[2];
    int output[2];
    // Close-on-exec: the server gets only its two ends, as 0 and 1.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const char* argv[] = {VK_DEBIAN_PYTHON3, VK_MODBUS_TEST_SERVER, nullptr};
    const int rc = posix_spawn(&pid_, VK_DEBIAN_PYTHON3, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    if (rc != 0) {
      ::close(output[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " VK_DEBIAN_PYTHON3);
    }
    // The first line is the port; the server needs a moment to import.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{output[0], POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      char buffer[64];
      const ssize_t n = ::read(output[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) {
      stop();
      throw std::runtime_error("the pymodbus server did not start (is python3-pymodbus installed?)");
    }
  }
  ~PymodbusServer() { stop(); }

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  uint16_t port_ = 0;
};

using nettest::ScriptedResolver;

struct RecordingTextMessage {
  void setText(const char* text) { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Runs the controller's cycle until pred holds (bounded wait).
template <class Pred>
bool cycleUntil(modbuscomm::ModbusController& controller, Pred pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return vktest::waitFor(
      [&] {
        controller.cycle();
        return pred();
      },
      timeout);
}

}  // namespace modbustest
