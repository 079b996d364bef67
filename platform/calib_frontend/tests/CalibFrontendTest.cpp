/*
 * Runs calibFrontend::frontEnd against the dual-robot protocol over a socket pair, and compares
 * its packet builders with literal bytes. In the first test a dispatcher thread feeds incoming
 * packets to the protocol and sends what it has pending, while the test body drives the front end.
 * Shutdown is ordered: the dispatcher is joined before the protocol it uses is destroyed and its
 * socket closed, and only then is the front end expected to report the close.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "calibserver/comm/Framing.h"
#include "calibserver/dual_robot_link/protocol/tests/ProtocolFixture.h"
#include "platform/calib_frontend/CalibFrontend.h"
#include "testsupport/TestEnvironment.h"

namespace {

// The front end on one end of a socket pair, the dual-robot protocol on the
// other, driven by a dispatcher loop of the test's own.
TEST(CalibFrontend, RecordsMessagesAndAnswersQuestionsByRule) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int csock = sv[0];
  sequencetest::ProcessValuesGuard values;
  auto protocol = std::make_unique<dualRobot::dualRobotProtocol>(
      csock, 5, [](dualRobot::IDualCalibMessageHandler* sink, dualRobot::IPopupHandler* popups) {
        return std::make_unique<dualRobot::dualRobotControl>(
            sink, popups,
            [](const std::string& name, calibUtil::baseState*, dualRobot::IDualCalibMessageHandler*) {
              return std::unique_ptr<dualRobot::IRobotProxy>(new sequencetest::FakeRobotProxy(name));
            },
            [](utility::PThread&) { throw utility::ThreadStartError("no thread", 11); });
      });
  std::atomic<bool> stop{false};
  std::thread dispatcher([&] {
    while (!stop.load()) {
      (void)protocol->sendPendingIfActive(MSG_DONTWAIT);
      // Peeking first keeps the blocking MSG_WAITALL read below from holding up pending sends and
      // the stop flag while nothing has arrived.
      if (comm::peekPeer(csock) != comm::PeerState::dataWaiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      int type = 0;
      if (!comm::receiveInt(type, csock, MSG_WAITALL) || !protocol->acceptPacket(type)) break;
    }
  });
  std::atomic<int> mounted{0};
  {
    calibFrontend::frontEnd f(sv[1]);
    f.onQuestion("Mount the tool", [&] { mounted.fetch_add(1); }, 1);
    ASSERT_TRUE(f.sendRequest(2));  // the first packet starts the calibration
    // The calibration's status messages reach the front end.
    ASSERT_TRUE(f.waitFor([](const auto& all) { return !all.empty(); }, 5000));
    ASSERT_TRUE(vktest::waitFor([&] { return protocol->getPopups() != nullptr; }));
    dualRobot::popupDialog* d = protocol->getPopups()->showDialog("Mount the tool on the other slave robot", "x");
    // The count is checked without a further wait, so the rule's action must run before its answer
    // arrives.
    ASSERT_TRUE(vktest::waitFor([&] { return d->response.load() == 1; }));
    EXPECT_EQ(mounted.load(), 1);
    bool sawPopup = false;
    for (const auto& m : f.messages()) sawPopup = sawPopup || (m.type == 0x503 && m.id == d->id);
    EXPECT_TRUE(sawPopup);
    EXPECT_FALSE(f.broken());
    stop.store(true);
    dispatcher.join();
    protocol.reset();
    ::close(csock);
    EXPECT_TRUE(f.waitFor([&](const auto&) { return f.closed(); }, 5000));
  }
}

TEST(CalibFrontend, RequestsAreFramedAsTheBackEndReadsThem) {
  EXPECT_EQ(calibFrontend::requestBytes(4, {1}),
            std::string("\x00\x00\x00\x04\x00\x00\x05\x04\x00\x00\x00\x04\x00\x00\x00\x01", 16));
  // Each text is a four-byte length and its bytes: 4 + 4 + 4 + 1 + 4 = 17. The explicit size keeps
  // the zero bytes, and the split literal stops the a from being read as a hex digit.
  EXPECT_EQ(calibFrontend::hostBytes("a", ""),
            std::string("\x00\x00\x00\x04\x00\x00\x05\x01\x00\x00\x00\x01" "a\x00\x00\x00\x00", 17));
}

}  // namespace
