#pragma once
// The communication builtins' test bench: the I/O bench's environment with
// what these builtins reach besides (a socket registry of the test's own,
// the Modbus client and its two name lists, the reply queue, a recording
// message queue), a bench that compiles a script with the real factory and
// steps it cycle by cycle, and a scripted TCP peer on the loopback address.
// Simulated cycles only; waits on the peer are bounded polls.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "message/ReplyQueue.h"
#include "message/RequestValueMessage.h"
#include "message/TextMessage.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/runtime/SocketController.h"

namespace commtest {

// Records the texts of the text messages the builtins queue.
class RecordingQueue : public vmtest::FakeMessageQueue {
 public:
  bool pushLowPriority(const message::Message& m) override {
    if (full) return false;
    if (const auto* text = dynamic_cast<const message::TextMessage*>(&m)) texts.emplace_back(text->getText());
    if (const auto* request = dynamic_cast<const message::RequestValueMessage*>(&m)) requests.push_back(*request);
    return true;
  }
  // The pop-ups (pushed without waking the listener).
  bool pushWithoutListener(const message::Message& m) override {
    if (full) return false;
    if (const auto* p = dynamic_cast<const message::PopupMessage*>(&m)) popups.push_back(*p);
    return true;
  }
  std::vector<std::string> texts;
  std::vector<message::RequestValueMessage> requests;
  std::vector<message::PopupMessage> popups;
};

class CommEnvironment : public iotest::IoEnvironment {
 public:
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return &messages; }
  SocketController* getSocketController() override { return sockets.get(); }
  modbuscomm::ModbusController* getModbusController() override { return modbus.get(); }
  std::vector<std::string>* getModbusFreedriveSignals() override { return &freedriveSignals; }
  std::vector<std::string>* getModbusRunStateChoiceSignals() override { return &runStateSignals; }
  message::ReplyQueue* getReplyQueue() override { return &replies; }
  vada::IRTDataExchange* getRtDataExchange() override { return hub; }

  RecordingQueue messages;
  std::unique_ptr<SocketController> sockets = std::make_unique<SocketController>();
  std::unique_ptr<modbuscomm::ModbusController> modbus;
  std::vector<std::string> freedriveSignals;
  std::vector<std::string> runStateSignals;
  message::ReplyQueue replies;
  vada::IRTDataExchange* hub = nullptr;
};

// A script run cycle by cycle: the cycle count advances, the program steps
// 2 ms, then the Modbus client runs its cycle (when there is one), as the
// runtime machine does.
class CommBench {
 public:
  static constexpr double kCycle = 0.002;

  CommBench() {
    compiler::setCompilerBackend(&backend_);
    env.device = &sim_.device;
  }
  ~CommBench() { compiler::setCompilerBackend(nullptr); }

  runtime::Program& load(const std::string& body) {
    program_ = compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared_, nullptr, 1);
    program_->prepareRun();
    return *program_;
  }
  runtime::Program& program() { return *program_; }
  // Keeps the current program alive beside the next one (a program's
  // identity owns its socket connections).
  runtime::Program& keepProgram() {
    kept_.push_back(std::move(program_));
    return *kept_.back();
  }
  bool finished() const { return program_ != nullptr && program_->isTerminated(); }
  void cycle() {
    if (realTime) {
      // Against a real peer the cycles keep the controller's pace, so that
      // time-outs counted in cycles mean what they mean on the arm.
      const auto now = std::chrono::steady_clock::now();
      if (now < nextCycle_) std::this_thread::sleep_until(nextCycle_);
      nextCycle_ = std::max(now, nextCycle_) + std::chrono::microseconds(2000);
    }
    ++env.cycles;
    if (program_ != nullptr && !program_->isTerminated()) program_->step(kCycle, &env);
    if (env.modbus) env.modbus->cycle();
  }
  // Cycles until the program ends: their number, or -1 past the bound.
  int runToEnd(int limit = 5000) {
    for (int i = 1; i <= limit; ++i) {
      cycle();
      if (finished()) return i;
    }
    return -1;
  }
  // Cycles until the condition holds (checked after each cycle), bounded by
  // simulated cycles and by 10 s of wall time; false when it never held.
  template <class F>
  bool cycleUntil(F condition, int limit = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < limit && std::chrono::steady_clock::now() < end; ++i) {
      cycle();
      if (condition()) return true;
    }
    return false;
  }
  builtintest::Value global(const std::string& name) { return builtintest::valueOf(*program_, name); }
  asttest::Error error(const std::string& body, int limit = 5000) {
    return asttest::errorOf([&] {
      load(body);
      runToEnd(limit);
    });
  }

  builtin::BuiltinFactory factory;
  CommEnvironment env;
  bool realTime = false;

 private:
  std::chrono::steady_clock::time_point nextCycle_{};
  iotest::SimulatedArm sim_;
  compiler::SyntaxTreeBackend backend_;
  vmtest::FakeSharedVariables shared_;
  compiler::ProgramPtr program_;
  std::vector<compiler::ProgramPtr> kept_;
};

// A TCP server on 127.0.0.1 that accepts connections and exchanges bytes
// as the test says.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("peer: cannot listen");
    }
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() {
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // Accepts the next connection within 5 s; its index, or -1.
  int accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return -1;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return -1;
    connections_.push_back(fd);
    return static_cast<int>(connections_.size()) - 1;
  }
  // Whether a connection waits to be accepted.
  bool pending() {
    pollfd p{listener_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  void send(const std::string& bytes, int connection = 0) {
    ASSERT_EQ(::send(connections_.at(static_cast<std::size_t>(connection)), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes came or 2 s passed.
  std::string receive(std::size_t count, int connection = 0) {
    std::string got;
    const int fd = connections_.at(static_cast<std::size_t>(connection));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether bytes wait on the connection.
  bool readable(int connection = 0) {
    pollfd p{connections_.at(static_cast<std::size_t>(connection)), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // Whether the other end closed within 2 s (bytes still in flight are
  // read and dropped).
  bool closedByOther(int connection = 0) {
    const int fd = connections_.at(static_cast<std::size_t>(connection));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char buffer[256];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }
  void close(int connection = 0) {
    int& fd = connections_.at(static_cast<std::size_t>(connection));
    ::close(fd);
    fd = -1;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> connections_;
};

}  // namespace commtest
