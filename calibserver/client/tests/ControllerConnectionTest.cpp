// The controller connection against a fake controller on its own loopback
// address: connecting, refused and unresolvable hosts, queued text, the
// package stream over a real socket, silence and stalled packages.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/client/tests/FakeController.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "testsupport/TestEnvironment.h"

namespace {

using namespace fakecontroller;
using namespace std::chrono_literals;

size_t logged(const std::string& text) {
  const std::string all = calibtest::logText();
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

class ControllerConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    calibtest::restartLog();
  }
  calibtest::CoutCapture out;
};

TEST_F(ControllerConnection, EmptyHostStartsNoThreadAndSendsNothing) {
  {
    client::controllerConnection connection("");
    connection.queueMessage("never\n");
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(connection.getHost(), "");
    EXPECT_EQ(connection.state.port.get(), 30002);
    EXPECT_EQ(connection.state.outgoingBuffer.get(), "never\n");
  }
  EXPECT_EQ(calibtest::logLines().size(), 0u);
}

TEST_F(ControllerConnection, RefusedConnectsRetryWithoutLeakingDescriptors) {
  FakeController controller(false);  // bound, not listening: connections are refused
  ASSERT_TRUE(controller.bound());
  const std::string refused = "connectTCP: socket connect failed. Error_message = Connection refused";
  const auto start = std::chrono::steady_clock::now();
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return connection.getConnectFailures() >= 3; }));
  const int descriptors = openDescriptors();
  const uint64_t before = connection.getConnectFailures();
  // Retried every 100 ms: 25 more attempts take at least 2.5 s.
  ASSERT_TRUE(vktest::waitFor([&] { return connection.getConnectFailures() >= before + 25; }, 20s));
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_FALSE(connection.isConnected());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The first failure as it reads, then at most one line a second, which
  // tells how many were left out since the one before.
  EXPECT_EQ(logged(refused + "\n"), 1u);
  const size_t lines = logged(refused);
  EXPECT_GE(lines, 2u);
  EXPECT_LE(static_cast<double>(lines), 1.0 + seconds);
  EXPECT_LT(lines, connection.getConnectFailures());
  EXPECT_GE(logged(" more since the last report)\n"), 1u);
  // Every line names the controller.
  EXPECT_EQ(logged("Controller " + controller.address() + ": " + refused), lines);
}

// Each connection bounds its own lines: a second controller that goes away
// beside the first still gets its first failure written at once.
TEST_F(ControllerConnection, EachConnectionBoundsItsOwnFailureLines) {
  FakeController first(false), second(false);
  ASSERT_TRUE(first.bound() && second.bound());
  const std::string refused = "connectTCP: socket connect failed. Error_message = Connection refused\n";
  client::controllerConnection a(first.address());
  ASSERT_TRUE(vktest::waitFor([&] { return a.getConnectFailures() >= 3; }));
  client::controllerConnection b(second.address());
  ASSERT_TRUE(vktest::waitFor([&] { return b.getConnectFailures() >= 1; }));
  ASSERT_TRUE(vktest::waitFor([&] { return logged("Controller " + second.address() + ": " + refused) == 1; }, 5s));
  EXPECT_EQ(logged("Controller " + first.address() + ": " + refused), 1u);
}

TEST_F(ControllerConnection, TextQueuedWhileDownGoesOutAfterTheConnect) {
  FakeController controller(false);
  client::controllerConnection connection(controller.address());
  connection.queueMessage("stop program\n");
  connection.queueMessage("def p():\n  sleep(1)\nend\n");
  ASSERT_TRUE(vktest::waitFor([&] { return logged("Connection refused") >= 1; }));
  EXPECT_EQ(controller.received(), "");
  controller.listen();
  ASSERT_TRUE(vktest::waitFor([&] { return connection.isConnected(); }));
  EXPECT_EQ(logged("Connected to controller " + controller.address() + "\n"), 1u);
  ASSERT_TRUE(vktest::waitFor([&] { return controller.received().size() >= 36; }));
  EXPECT_EQ(controller.received(), "stop program\ndef p():\n  sleep(1)\nend\n");
  EXPECT_EQ(connection.state.outgoingBuffer.get(), "");
}

TEST_F(ControllerConnection, PackageStreamOverTheSocket) {
  FakeController controller;
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return controller.hasClient(); }));

  Bytes stream;
  for (const Bytes& p : {package(20, Bytes(40, 1)), package(22, Bytes(3, 2)), package(7, Bytes(9, 3)),
                         Bytes{0, 0, 0, 4}, robotState({kind6(6, 5, 1, false), kind9(2.0)})}) {
    stream.insert(stream.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(controller.send(stream));
  ASSERT_TRUE(vktest::waitFor([&] { return connection.state.kind9Values.get().data[0] == 2.0; }));
  EXPECT_EQ(connection.getControllerGeneration(), 3);
  EXPECT_EQ(logged("Ignore unknown message with type 7\n"), 1u);
  EXPECT_EQ(logged("Ignore unknown message with type 2"), 0u);  // 20 and 22

  // In two writes, and longer than a 2048-byte look-ahead could hold.
  const Bytes big = robotState({opaque(8, 3000), kind9(3.0)});
  ASSERT_TRUE(controller.send(Bytes(big.begin(), big.begin() + 1000)));
  ASSERT_TRUE(controller.send(Bytes(big.begin() + 1000, big.end())));
  ASSERT_TRUE(vktest::waitFor([&] { return connection.state.kind9Values.get().data[0] == 3.0; }));
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(controller.accepted(), 1);
}

TEST_F(ControllerConnection, SilenceDropsTheLinkAndItReconnects) {
  FakeController controller;
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return connection.isConnected(); }));
  const std::string silence = "readPacket: disconnect TCP connection with " + controller.address() +
                              ". Error_message = Resource temporarily unavailable\n";
  ASSERT_TRUE(vktest::waitFor([&] { return controller.accepted() >= 2; }, 10s));
  EXPECT_EQ(logged(silence), 1u);
  EXPECT_EQ(logged("Disconnected from the controller\n"), 1u);
}

TEST_F(ControllerConnection, PackageThatStopsHalfWayDropsTheLink) {
  FakeController controller;
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return controller.hasClient(); }));
  const Bytes p = robotState({kind9(1.0)});
  ASSERT_TRUE(controller.send(Bytes(p.begin(), p.begin() + 20)));
  ASSERT_TRUE(vktest::waitFor([&] { return controller.accepted() >= 2; }, 10s));
  EXPECT_EQ(logged("readPacket: disconnect TCP connection with "), 1u);
  EXPECT_EQ(logged("Disconnected from the controller\n"), 1u);
  EXPECT_EQ(connection.state.kind9Values.get().data[0], 0.0);
}

TEST_F(ControllerConnection, ClosedByTheControllerReconnects) {
  FakeController controller;
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return controller.hasClient(); }));
  controller.closeClient();
  ASSERT_TRUE(vktest::waitFor([&] { return controller.accepted() >= 2; }));
  EXPECT_EQ(logged("Disconnected from the controller\n"), 1u);
  ASSERT_TRUE(controller.send(robotState({kind9(5.0)})));
  ASSERT_TRUE(vktest::waitFor([&] { return connection.state.kind9Values.get().data[0] == 5.0; }));
}

// An owner that tears its connection down after queueing a last command
// (the program stop of a calibration program it started) gets it sent first.
TEST_F(ControllerConnection, TextQueuedBeforeDestructionGoesOutBeforeTheClose) {
  FakeController controller;
  {
    client::controllerConnection connection(controller.address());
    ASSERT_TRUE(vktest::waitFor([&] { return connection.isConnected() && controller.hasClient(); }));
    connection.queueMessage("stop program\n");
  }
  ASSERT_TRUE(vktest::waitFor([&] { return controller.received() == "stop program\n"; }));
  EXPECT_EQ(logged("Disconnected from the controller\n"), 1u);
}

// A unit (the lines of a DH apply) goes out only while the controller is
// heard on the connection: one that accepts but does not answer (stopped,
// or a connection still in its listen queue) never gets it, so its owner
// can take it back; plain text is not held once no unit waits before it.
TEST_F(ControllerConnection, UnitWaitsForAHeardControllerAndCanBeWithdrawn) {
  FakeController controller;
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return connection.isConnected() && controller.hasClient(); }));
  const std::string lines = "dh set value 0 0.09\ndh set status 3\n";
  client::IControllerLink::queuedUnit unit = connection.queueUnit(lines);
  EXPECT_EQ(connection.unitBytesSent(unit), 0u);
  EXPECT_EQ(connection.withdrawUnit(unit), lines);
  EXPECT_EQ(connection.withdrawUnit(unit), "");
  connection.queueMessage("stop program\n");
  ASSERT_TRUE(vktest::waitFor([&] { return controller.received() == "stop program\n"; }));

  // Heard: the unit goes out whole, and nothing is left to withdraw.
  ASSERT_TRUE(controller.send(robotState({kind9(1.0)})));
  ASSERT_TRUE(vktest::waitFor([&] { return connection.state.kind9Values.get().data[0] == 1.0; }));
  unit = connection.queueUnit(lines);
  ASSERT_TRUE(vktest::waitFor([&] { return controller.received() == "stop program\n" + lines; }));
  EXPECT_EQ(connection.unitBytesSent(unit), lines.size());
  EXPECT_EQ(connection.withdrawUnit(unit), "");

  // Silent for longer than kHeardWithinMs: held again.
  std::this_thread::sleep_for(std::chrono::milliseconds(client::controllerConnection::kHeardWithinMs + 100));
  unit = connection.queueUnit("dh set status 1\n");
  EXPECT_EQ(connection.withdrawUnit(unit), "dh set status 1\n");
  EXPECT_EQ(connection.state.outgoingBuffer.get(), "");
}

// A wait for the next state package ends with a package read after it began,
// and fails when none comes in time.
TEST_F(ControllerConnection, WaitForTheNextStatePackage) {
  FakeController controller;
  client::controllerConnection connection(controller.address());
  ASSERT_TRUE(vktest::waitFor([&] { return controller.hasClient(); }));
  EXPECT_FALSE(connection.waitForNextState(50));
  std::atomic<bool> done{false}, got{false};
  std::thread waiter([&] {
    got = connection.waitForNextState(20000);
    done = true;
  });
  double value = 1.0;
  for (int i = 0; i < 500 && !done && controller.send(robotState({kind9(value)})); ++i, value += 1.0) {
    std::this_thread::sleep_for(10ms);
  }
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(ControllerConnection, UnresolvableHostEndsTheThreadForGood) {
  int lookups = 0;
  {
    client::controllerConnection connection("no-such-controller.invalid",
                                            [&](const std::string& host, const std::string& service, sockaddr_in&) {
                                              ++lookups;
                                              EXPECT_EQ(host, "no-such-controller.invalid");
                                              EXPECT_EQ(service, "30002");
                                              return false;
                                            });
    ASSERT_TRUE(vktest::waitFor([&] { return logged("ERROR, no such host\n") == 1; }));
    EXPECT_FALSE(connection.isConnected());
  }
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(logged("ERROR, no such host\n"), 1u);
}

TEST_F(ControllerConnection, ChangedHostMovesTheLink) {
  FakeController first, second;
  client::controllerConnection connection(first.address());
  ASSERT_TRUE(vktest::waitFor([&] { return first.hasClient(); }));
  connection.state.host.set(second.address());
  ASSERT_TRUE(vktest::waitFor([&] { return second.hasClient(); }));
  // The line follows the connect, which the fake controller may see first.
  const std::string line = "Connected to controller " + second.address() + "\n";
  EXPECT_TRUE(vktest::waitFor([&] { return logged(line) >= 1; }));
  EXPECT_EQ(logged(line), 1u);
}

}  // namespace
