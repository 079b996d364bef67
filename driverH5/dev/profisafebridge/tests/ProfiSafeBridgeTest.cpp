// The PROFIsafe bridge over loopback: the interface it listens on, client
// frames to the bus (whole, in pieces, while the link is closed), board
// frames to the client, the queue bound, the replacement of a client and a
// stop that needs no cancel. One test talks to a Python client.

#include <gtest/gtest.h>

#include <thread>

#include "driverH5/dev/profisafebridge/ProfiSafeBridge.h"
#include "driverH5/socketbridge/tests/BridgeTestSupport.h"
#include "utility/Log.h"

using bridgetest::Bytes;
using bridgetest::Client;

namespace {

struct Rig {
  bridgetest::SharedRecordingSender bus;
  profisafebridge::ProfiSafeBridge bridge{bus, 0};
  Rig() { bridge.start(); }
  uint16_t port() { return bridgetest::waitForPort([&] { return bridge.getPort(); }); }
  bool waitForClients(uint32_t n) {
    return vktest::waitFor([&] { return bridge.getClients() >= n; });
  }
};

lowlevelinterface::RobotDataData boardMessage(uint8_t sourceAddress, const Bytes& payload) {
  lowlevelinterface::RobotDataData m;
  m.setSourceAddress(sourceAddress);
  m.setDestinationAddress(0x80);
  m.setType(profisafebridge::PROFISAFE_TYPE);
  m.writeBytes(payload.data(), payload.size());
  m.rewind();  // as received: the frame starts at position 0
  return m;
}

}  // namespace

TEST(ProfiSafeBridgeTest, TheInterfaceAddressOrNoneWithItsLine) {
  utility::LogCapture log;
  EXPECT_EQ(profisafebridge::getNetworkInterfaceIP("lo"), std::optional<uint32_t>(0x7f000001u));
  EXPECT_EQ(profisafebridge::getNetworkInterfaceIP("no-such-if0"), std::nullopt);
  EXPECT_TRUE(log.contains("ProfiSafeBridge::getNetworkInterfaceIP No network interface found: no-such-if0"));
  // A name that only starts like an interface is not that interface.
  EXPECT_EQ(profisafebridge::getNetworkInterfaceIP("l"), std::nullopt);
}

// Without "vk-cobot-net" the bridge listens on 127.0.0.1 only.
TEST(ProfiSafeBridgeTest, WithoutItsInterfaceItListensOnLoopbackOnly) {
  Rig rig;
  rig.port();
  EXPECT_EQ(rig.bridge.getBoundAddress(), profisafebridge::LOOPBACK_ADDRESS);
}

// Frames from the client: thrown away while the link is closed, then an
// L = 0 frame and a frame whose bytes come in three pieces, each as one bus
// message of type 199 from 0x80 to 0x20 whose payload is the whole frame.
TEST(ProfiSafeBridgeTest, ClientFramesReachTheBusWholeAndOnlyWhileTheLinkIsOpen) {
  Rig rig;
  Client client(rig.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(rig.waitForClients(1));
  ASSERT_TRUE(client.send(Bytes{9, 9, 1, 7}));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getFramesRead() == 1; }));
  EXPECT_EQ(rig.bus.count(), 0u);  // suspended: read and dropped

  rig.bridge.setLinkClosed(false);
  ASSERT_TRUE(client.send(Bytes{0x11, 0x22, 0}));
  ASSERT_TRUE(client.send(Bytes{0x33}));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getFramesRead() == 2; }));
  ASSERT_TRUE(client.send(Bytes{0x44, 4, 0xA1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let the piece be read alone
  ASSERT_TRUE(client.send(Bytes{0xA2, 0xA3, 0xA4}));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 2; }));
  const auto records = rig.bus.records();
  for (const auto& r : records) {
    EXPECT_EQ(r.getType(), 199u);
    EXPECT_EQ(r.getSourceAddress(), 0x80);
    EXPECT_EQ(r.getDestinationAddress(), 0x20);
  }
  EXPECT_EQ(bridgetest::payloadOf(records[0]), (Bytes{0x11, 0x22, 0}));
  EXPECT_EQ(bridgetest::payloadOf(records[1]), (Bytes{0x33, 0x44, 4, 0xA1, 0xA2, 0xA3, 0xA4}));
}

// Board to client: a type-199 message of 0x20 with [a, b, 2, x, y, padding]
// reaches the client as a, b, 2, x, y; messages of other devices, and one
// shorter than its frame, do not.
TEST(ProfiSafeBridgeTest, BoardFramesReachTheClient) {
  Rig rig;
  Client client(rig.port());
  ASSERT_TRUE(rig.waitForClients(1));
  EXPECT_FALSE(rig.bridge.getSender().push(boardMessage(0x21, {1, 2, 0})));
  EXPECT_TRUE(rig.bridge.getSender().push(boardMessage(0x20, {0xA, 0xB, 9, 1})));  // frame of 12 in 4 bytes
  EXPECT_TRUE(rig.bridge.getSender().push(boardMessage(0x20, {0xA, 0xB, 2, 0xC, 0xD, 0xAA, 0xAA, 0xAA})));
  EXPECT_EQ(client.read(5), (Bytes{0xA, 0xB, 2, 0xC, 0xD}));
  EXPECT_TRUE(client.read(1, std::chrono::milliseconds(200)).empty());
}

// With the sender held, 50 messages wait; the 51st is dropped with the
// warning.
TEST(ProfiSafeBridgeTest, TheFiftyFirstQueuedMessageIsDropped) {
  Rig rig;
  rig.bridge.getClientSender().setHeld(true);
  utility::LogCapture log;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(rig.bridge.getSender().push(boardMessage(0x20, {1, 2, 0}))) << i;
  EXPECT_FALSE(rig.bridge.getSender().push(boardMessage(0x20, {1, 2, 0})));
  EXPECT_EQ(log.count("Sender::push queue full, dropping message"), 1u);
  rig.bridge.getClientSender().setHeld(false);
}

// A second client replaces the first, whose connection is closed; the stop
// ends every thread without a cancel.
TEST(ProfiSafeBridgeTest, ASecondClientReplacesTheFirstAndTheStopNeedsNoCancel) {
  utility::LogCapture log;
  {
    Rig rig;
    rig.bridge.setLinkClosed(false);
    Client first(rig.port());
    ASSERT_TRUE(rig.waitForClients(1));
    Client second(rig.port());
    ASSERT_TRUE(rig.waitForClients(2));
    EXPECT_TRUE(first.closedByPeer());
    ASSERT_TRUE(second.send(Bytes{5, 6, 0}));
    ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    rig.bridge.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  }
  EXPECT_FALSE(log.contains("Killing profisafebridge"));
  EXPECT_TRUE(log.contains("ProfiSafeBridge:: client connected"));
}

// A Python client writes a frame in two pieces and reads the board's frame.
TEST(ProfiSafeBridgeTest, APythonClientExchangesFrames) {
  Rig rig;
  rig.bridge.setLinkClosed(false);
  const uint16_t port = rig.port();
  std::string out;
  int status = -1;
  std::thread peer([&] {
    out = bridgetest::runPython(R"(
import socket, struct, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
frame = struct.pack("BBB", 0x10, 0x20, 3) + b"xyz"
s.sendall(frame[:4]); time.sleep(0.05); s.sendall(frame[4:])
data = b""
while len(data) < 4:
    chunk = s.recv(4 - len(data))
    if not chunk: break
    data += chunk
a, b, n = struct.unpack("BBB", data[:3])
print(a, b, n, data[3])
)",
                                std::to_string(port), status);
  });
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 1; }));
  EXPECT_EQ(bridgetest::payloadOf(rig.bus.records()[0]), (Bytes{0x10, 0x20, 3, 'x', 'y', 'z'}));
  ASSERT_TRUE(rig.bridge.getSender().push(boardMessage(0x20, {7, 8, 1, 42})));
  peer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "7 8 1 42\n");
}
