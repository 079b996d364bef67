#pragma once
// Test doubles and peers of the board bridges' tests: received bus messages
// built byte by byte (TestBytes.h) and dispatched through a test-owned data
// provider, a plain TCP client over loopback, runs of outside peers (python3,
// nc) with a bounded time, and fakes of the start-of-cycle source and of the
// tool's serial state.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driverH5/dev/ISocProvider.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/tests/RecordingDataSender.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "driverH5/dev/toolcommunication/IToolSerialState.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Mutex.h"

namespace bridgetest {

using Bytes = std::vector<uint8_t>;

// A received package of one message (header, payload padded to words, CRC),
// as a bus reader hands it to the distribution. nodeId: what the reader
// recorded for the message.
inline lowlevelinterface::serdes::Package received(uint8_t source, uint8_t type, const Bytes& payload,
                                                   uint8_t destination = 0x80, uint8_t nodeId = 255) {
  const Bytes message = llitest::message(destination, source, type, payload);
  const Bytes package = llitest::package(destination, source, message);
  lowlevelinterface::serdes::Package p;
  std::memcpy(p.getBuffer(), package.data(), package.size());
  p.attachReceivedMessage(static_cast<uint32_t>(package.size()));
  p.getMessage().setNodeId(nodeId == 255 ? static_cast<uint8_t>(source & 0x0F) : nodeId);
  return p;
}

inline void dispatch(dev::datadatareader::DataDataProvider& provider, uint8_t source, uint8_t type,
                     const Bytes& payload) {
  lowlevelinterface::serdes::Package p = received(source, type, payload);
  provider.dispatch(p);
}

// A blocking loopback TCP client with bounded reads.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  bool send(const Bytes& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Exactly n bytes within the time, or what came until then.
  Bytes read(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }
  // True when the server closed the connection within the time.
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uint8_t b;
      const ssize_t got = ::recv(fd_, &b, 1, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Connects once the server listens (a port read back from the bridge).
template <class PortFn>
uint16_t waitForPort(PortFn port) {
  uint16_t p = 0;
  vktest::waitFor([&] { return (p = port()) != 0; });
  return p;
}

// Runs a shell command of an outside peer (python3, nc) with a time limit;
// its standard output, and its exit status in `status`.
inline std::string runPeer(const std::string& command, int& status, int seconds = 10) {
  const std::string bounded = "timeout " + std::to_string(seconds) + " " + command;
  FILE* pipe = ::popen(bounded.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

// A Python program in a file of the test folder, run with its arguments.
inline std::string runPython(const std::string& program, const std::string& arguments, int& status) {
  const std::string path = vktest::writeFile("peer.py", program);
  return runPeer("python3 " + path + " " + arguments, status);
}

// The recording sender, read while bridge threads send: every access under
// one lock.
class SharedRecordingSender : public llitest::RecordingDataSender {
 public:
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    utility::AutoLock lock(recordMutex_);
    return RecordingDataSender::transmit(record);
  }
  std::vector<lowlevelinterface::RobotDataData> records() {
    utility::AutoLock lock(recordMutex_);
    return sent;
  }
  std::vector<Command> specialCommands() {
    utility::AutoLock lock(recordMutex_);
    return commands();
  }
  size_t count() {
    utility::AutoLock lock(recordMutex_);
    return sent.size();
  }
  void reset() {
    utility::AutoLock lock(recordMutex_);
    clear();
  }

 private:
  utility::Mutex recordMutex_;
};

inline Bytes payloadOf(const lowlevelinterface::RobotDataData& r) {
  return Bytes(r.getData(), r.getData() + r.getLength());
}

class FakeSoc : public dev::ISocProvider {
 public:
  bool hasSoc() override { return has.load(); }
  dev::SocStamp getSoc() override { return {count.load(), timeUs.load()}; }
  std::atomic<bool> has{true};
  std::atomic<uint32_t> count{0};
  std::atomic<uint64_t> timeUs{0};
};

class FakeToolState : public toolcommunication::IToolSerialState {
 public:
  int32_t getCommunicationMode() const override { return mode.load(); }
  bool isTransmitBusy() const override { return busy.load(); }
  dev::ToolCommunicationSettings getSerialSettings() const override {
    utility::AutoLock lock(mutex);
    return settings;
  }
  void set(const dev::ToolCommunicationSettings& s) {
    utility::AutoLock lock(mutex);
    settings = s;
  }
  std::atomic<int32_t> mode{1};
  std::atomic<bool> busy{false};
  mutable utility::Mutex mutex;
  dev::ToolCommunicationSettings settings{115200, 0, 1, 0.0f, 0.0f};
};

}  // namespace bridgetest
