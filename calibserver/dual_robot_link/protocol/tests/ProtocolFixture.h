#pragma once
// A dual-robot protocol on one end of a socketpair, the test writing the
// front end's bytes on the other end. The control object either runs its
// thread or (manual) has none, so that the test ticks it and looks at the
// scripted proxies without racing the loop.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calibserver/comm/Framing.h"
#include "calibserver/dual_robot_link/protocol/DualRobotProtocol.h"
#include "calibserver/dual_robot_sequence/tests/FakeRobotProxy.h"
#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"

namespace protocoltest {

// Front-end framing of the requests.
inline void putInt(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char bytes[8] = {0, 0, 0, 4, static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                         static_cast<char>(u)};
  out.append(bytes, 8);
}
inline void putString(std::string& out, const std::string& s) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
  out.append(bytes, 4);
  out += s;
}
inline std::string request(int subType, const std::vector<int32_t>& ints = {}) {
  std::string out;
  putInt(out, 0x500 + subType);
  for (int32_t v : ints) putInt(out, v);
  return out;
}

class Fixture {
 public:
  // manual: no control thread; proxies: scripted (FakeRobotProxy).
  explicit Fixture(bool manual = true, dualRobot::dualRobotProtocol::ControlFactory factory = {}) {
    int sv[2] = {-1, -1};
    (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    csock = sv[0];
    peer = sv[1];
    if (!factory) {
      factory = [this, manual](dualRobot::IDualCalibMessageHandler* sink, dualRobot::IPopupHandler* popups) {
        dualRobot::dualRobotControl::ThreadStarter starter;
        if (manual) starter = [](utility::PThread&) { throw utility::ThreadStartError("refused", EAGAIN); };
        return std::make_unique<dualRobot::dualRobotControl>(
            sink, popups,
            [this](const std::string& name, calibUtil::baseState*, dualRobot::IDualCalibMessageHandler*) {
              auto p = std::make_unique<sequencetest::FakeRobotProxy>(name);
              (name == "Robot1" ? r1 : r2) = p.get();
              return std::unique_ptr<dualRobot::IRobotProxy>(std::move(p));
            },
            starter);
      };
    }
    protocol = std::make_unique<dualRobot::dualRobotProtocol>(csock, 5, std::move(factory));
  }
  ~Fixture() {
    protocol.reset();
    if (csock >= 0) ::close(csock);
    if (peer >= 0) ::close(peer);
  }

  void write(const std::string& bytes) { (void)::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void closePeer() {
    ::close(peer);
    peer = -1;
  }
  // The dispatcher's part: the packet type, then the protocol.
  bool dispatch() {
    int type = 0;
    if (!comm::receiveInt(type, csock, MSG_WAITALL)) return false;
    return protocol->acceptPacket(type);
  }
  bool send(const std::string& bytes) {
    write(bytes);
    return dispatch();
  }
  // Bytes waiting on the front end's side.
  std::string pendingAtPeer() { return drain(peer); }
  // Bytes the protocol left unread.
  std::string unread() { return drain(csock); }
  static std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  dualRobot::dualRobotControl& control() { return *protocol->getControl(); }
  dualRobot::calibrationState& state() { return *control().getCalibrationState(); }
  bool reachIdle() {
    for (int i = 0; i < 3000; ++i) {
      if (state().getState() == calibUtil::idle && state().job == 0) return true;
      control().tick();
    }
    return false;
  }

  calibtest::CalibLogReader log;
  sequencetest::ProcessValuesGuard values;
  int csock = -1;
  int peer = -1;
  sequencetest::FakeRobotProxy* r1 = nullptr;
  sequencetest::FakeRobotProxy* r2 = nullptr;
  std::unique_ptr<dualRobot::dualRobotProtocol> protocol;
};

}  // namespace protocoltest
