#pragma once
// Test support of the Modbus TCP server:
//   MapEnvironment    a runtime environment that hands out one register map
//   RunningServer     a ModbusServer on a free loopback port, on its own
//                     thread, stopped and joined when it goes
//   RawClient         a plain TCP client that sends bytes and reads frames
//   runServerPeer     runs modbus_server_peer.py (pymodbus and mbpoll)
//                     against a port while the test's cycle publishes the
//                     map's snapshot
// Header-only; the builtin tests include it too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utility/PThread.h"
#include "vkcontrol/modbuscomm/IModbusPortMap.h"
#include "vkcontrol/modbuscomm/ModbusServer.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

extern char** environ;

#ifndef VK_DEBIAN_PYTHON3
#define VK_DEBIAN_PYTHON3 "/usr/bin/python3"
#endif

namespace modbusservertest {

using Bytes = std::vector<std::uint8_t>;

class MapEnvironment : public vmtest::NullRuntimeEnvironment {
 public:
  explicit MapEnvironment(modbuscomm::IModbusPortMap* m) : map(m) {}
  modbuscomm::IModbusPortMap* getModbusPortMap() override { return map; }
  modbuscomm::IModbusPortMap* map;
};

// Short waits so that the idle and incomplete-frame rules show in well
// under a second.
inline modbuscomm::ModbusServerTimings shortTimings() {
  modbuscomm::ModbusServerTimings t;
  t.waitMilliseconds = 200;
  t.idleLimit = 2;
  return t;
}

class RunningServer {
 public:
  RunningServer(modbuscomm::IModbusPortMap& map, modbuscomm::ModbusServerTimings timings = shortTimings())
      : environment_(&map), server_(environment_, 0, timings) {
    if (!server_.hasSocket()) throw std::runtime_error("the Modbus server could not listen");
    thread_.init(&server_, utility::PThread::SCHEDULER_OTHER, 0, "ModbusServer",
                 modbuscomm::ModbusServer::THREAD_STACK_BYTES);
    thread_.start();
  }
  ~RunningServer() { stop(); }
  void stop() {
    server_.requestStop();
    thread_.join();
  }
  std::uint16_t port() const { return server_.getLocalPort(); }
  modbuscomm::ModbusServer& server() { return server_; }

 private:
  MapEnvironment environment_;
  modbuscomm::ModbusServer server_;
  utility::PThread thread_;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(const Bytes& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("send failed");
  }
  // One frame (its header says how long); empty when the server closed the
  // connection or nothing came within the bound.
  Bytes receiveFrame(int timeoutMs = 5000) {
    Bytes frame;
    if (!readExactly(frame, 6, timeoutMs)) return {};
    const std::size_t length = static_cast<std::size_t>((frame[4] << 8) | frame[5]);
    if (!readExactly(frame, 6 + length, timeoutMs)) return {};
    return frame;
  }
  // True once the server closed the connection, within the bound, with no
  // byte sent before.
  bool closedWithoutData(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    std::uint8_t byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool readExactly(Bytes& into, std::size_t size, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (into.size() < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      std::uint8_t buffer[300];
      const ssize_t n = ::recv(fd_, buffer, size - into.size() < sizeof buffer ? size - into.size() : sizeof buffer, 0);
      if (n <= 0) return false;
      into.insert(into.end(), buffer, buffer + n);
    }
    return true;
  }
  int fd_ = -1;
};

// A request frame: MBAP header (length = PDU + 1), unit 1, then the PDU.
inline Bytes request(std::uint16_t transactionId, const Bytes& pdu, std::uint16_t protocolId = 0) {
  const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
  Bytes f;
  f.reserve(7 + pdu.size());
  for (const std::uint16_t field : {transactionId, protocolId, length}) {
    f.push_back(static_cast<std::uint8_t>(field >> 8));
    f.push_back(static_cast<std::uint8_t>(field & 0xFFu));
  }
  f.push_back(1);
  for (const std::uint8_t b : pdu) f.push_back(b);
  return f;
}

struct PeerResult {
  int status = -1;
  std::string output;
};

// Runs the peer script (Debian's python3 with pymodbus, and mbpoll) against
// the port. While it runs, `cycle` is called about every 2 ms, as the
// runtime machine's cycle would (it publishes the map's snapshot).
inline PeerResult runServerPeer(std::uint16_t port, const std::function<void()>& cycle,
                                const std::vector<std::string>& extra = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<std::string> args = {VK_DEBIAN_PYTHON3, VK_MODBUS_SERVER_PEER, std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, VK_DEBIAN_PYTHON3, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  PeerResult result;
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " VK_DEBIAN_PYTHON3);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool open = true;
  while (true) {
    if (cycle) cycle();
    if (open) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 2) == 1) {
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
          result.output.append(buffer, static_cast<std::size_t>(n));
        } else {
          open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int status = 0;
    if (!open && ::waitpid(pid, &status, WNOHANG) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.output += "\n(killed after the time bound)";
      break;
    }
  }
  ::close(out[0]);
  return result;
}

}  // namespace modbusservertest
