// The dual-robot front-end protocol on any bytes: the input is the front
// end's stream (packet types and their fields) on one end of a socket pair
// whose writer is then closed, so a read never waits. Each packet type goes
// to the protocol as the dispatcher would hand it over, and the calibration
// is ticked a few times after every packet. The robot proxies are the real
// ones over scripted controller links; there is no control thread (the
// input drives the ticks) and no network.
//
// Promises: no read past a buffer, no huge allocation from a length, no
// exception out of a request, and every packet returns.
// fuzz-deps: dual_robot_protocol

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <thread>

#include "calibserver/comm/Framing.h"
#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_link/protocol/DualRobotProtocol.h"
#include "calibserver/dual_robot_link/tests/FakeControllerLink.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    ::setenv("VKCONTROL_CONFDIR", fuzz::workDir().c_str(), 1);
    std::cout.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;
  if (size > 16384) return 0;
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  int served = fds[0];
  const int sizeLimit = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sizeLimit, sizeof sizeLimit);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &sizeLimit, sizeof sizeLimit);
  if (size > 0) FUZZ_CHECK(::send(fds[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
  ::shutdown(fds[1], SHUT_WR);
  const int peer = fds[1];
  std::thread drain([peer] {
    char buffer[65536];
    while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
    }
  });
  {
    dualRobot::dualRobotProtocol protocol(
        served, 5, [](dualRobot::IDualCalibMessageHandler* sink, dualRobot::IPopupHandler* popups) {
          return std::make_unique<dualRobot::dualRobotControl>(
              sink, popups,
              [](const std::string& name, calibUtil::baseState* owner, dualRobot::IDualCalibMessageHandler* s) {
                return std::unique_ptr<dualRobot::IRobotProxy>(
                    new dualRobot::Vkrobot(name, owner, s, [](const std::string& host) {
                      auto link = std::make_unique<dualrobottest::FakeControllerLink>(host);
                      if (!host.empty()) link->runningGeneration3();
                      return std::unique_ptr<client::IControllerLink>(std::move(link));
                    }));
              },
              [](utility::PThread&) { throw utility::ThreadStartError("no thread in the fuzz run", EAGAIN); });
        });
    for (int packets = 0; packets < 256; ++packets) {
      if (comm::peekPeer(served) != comm::PeerState::dataWaiting) break;
      int type = 0;
      if (!comm::receiveInt(type, served, MSG_WAITALL)) break;
      const bool handled = protocol.acceptPacket(type);
      if (protocol.getControl() != nullptr) {
        for (int t = 0; t < 3; ++t) protocol.getControl()->tick();
      }
      (void)protocol.sendPendingIfActive(MSG_DONTWAIT);
      if (!handled) break;
    }
  }
  ::shutdown(served, SHUT_WR);
  drain.join();
  ::close(served);
  ::close(fds[1]);
  return 0;
}
