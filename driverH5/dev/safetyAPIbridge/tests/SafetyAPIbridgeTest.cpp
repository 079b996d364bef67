// The safety API bridge on the embedded socket bridge, over loopback: the
// client limit (the setup's flag) with the replacement of a client, safety
// API messages cut out of the stream and forwarded whole, streams that must
// not make the receiver spin, and board replies with the backlog bound. One
// test talks to a Python client.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "driverH5/dev/safetyAPIbridge/SafetyAPIbridge.h"
#include "driverH5/socketbridge/tests/BridgeTestSupport.h"
#include "utility/Log.h"

using bridgetest::Bytes;
using bridgetest::Client;

namespace {

struct Rig {
  bridgetest::SharedRecordingSender bus;
  dev::datadatareader::DataDataProvider provider;
  safety::Setup setup{nullptr};
  safetyAPIbridge::SafetyAPIbridge bridge{bus, &provider, setup, 0};
  explicit Rig(uint8_t flag = 1) {
    setup.setSafetyApiFlag(flag);
    bridge.start();
  }
  uint16_t port() { return bridgetest::waitForPort([&] { return bridge.getPort(); }); }
  bool waitForConnections(const std::vector<std::string>& names) {
    return vktest::waitFor([&] { return bridge.getConnectionNames() == names; });
  }
  socketbridge::EmbeddedTransmitter* transmitter() {
    const auto all = bridge.getTransmitters();
    return all.empty() ? nullptr : all.front();
  }
};

// A message of the size its header gives, filled with a pattern.
Bytes message(uint8_t type, uint8_t major, uint8_t minor, size_t size, uint8_t fill = 0x40) {
  Bytes m(size, fill);
  m[0] = type;
  m[1] = major;
  m[2] = minor;
  return m;
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// A second client replaces the first (names #0, then #1); flag 0 closes the
// client and the port, flag 1 opens the port again within an idle sleep.
TEST(SafetyAPIbridgeTest, TheFlagLimitsTheClientsAndANewClientReplacesTheOld) {
  Rig rig;
  const uint16_t port = rig.port();
  Client first(port);
  ASSERT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #0"}));
  Client second(port);
  ASSERT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #1"}));
  EXPECT_TRUE(first.closedByPeer());

  rig.setup.setSafetyApiFlag(0);
  EXPECT_TRUE(second.closedByPeer());
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getPort() == 0; }));
  Client refused(port);
  EXPECT_FALSE(refused.connected());

  const auto reopened = std::chrono::steady_clock::now();
  rig.setup.setSafetyApiFlag(1);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getPort() != 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - reopened, std::chrono::milliseconds(500));
  Client third(rig.bridge.getPort());
  EXPECT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #2"}));
}

// A CONFIGURATION 0.2 message (126 bytes) in one piece, then a UUID_SEED
// 1.0 message (104 bytes) back to back with another CONFIGURATION 0.0, then
// a message in two pieces: each is one type-202 message from 0x80 to 0x20
// with its own size, sent only when whole, and reaches the limits.
TEST(SafetyAPIbridgeTest, MessagesAreCutFromTheStreamAndForwardedWhole) {
  Rig rig;
  Client client(rig.port());
  ASSERT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #0"}));
  const Bytes configuration = message(1, 0, 2, 126);
  ASSERT_TRUE(client.send(configuration));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 1; }));
  const auto limits = rig.setup.getSafetyAPILimitHolder().getPublishedCopy();
  EXPECT_EQ(limits.getConfigurationVersion(), safety::Version(0, 2));

  Bytes seed = message(5, 1, 0, 104, 0x41);
  seed[3] = 4;  // a UUID of four bytes
  Bytes both = seed;
  const Bytes small = message(1, 0, 0, 7);
  both.insert(both.end(), small.begin(), small.end());
  ASSERT_TRUE(client.send(both));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 3; }));
  EXPECT_EQ(rig.setup.getSafetyAPILimitHolder().getPublishedCopy().getLengthOfUUID(), 4);

  const Bytes split = message(1, 0, 1, 10, 0x55);
  ASSERT_TRUE(client.send(Bytes(split.begin(), split.begin() + 6)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the receiver sees the part
  EXPECT_EQ(rig.bus.count(), 3u);
  ASSERT_TRUE(client.send(Bytes(split.begin() + 6, split.end())));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 4; }));

  const auto records = rig.bus.records();
  const std::vector<Bytes> expected = {configuration, seed, small, split};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].getType(), 202u);
    EXPECT_EQ(records[i].getSourceAddress(), 0x80);
    EXPECT_EQ(records[i].getDestinationAddress(), 0x20);
    EXPECT_EQ(bridgetest::payloadOf(records[i]), expected[i]) << i;
  }
}

// An unknown header is thrown away with its error and does not make the
// receiver spin; nor does a client that closed its side, whose connection
// ends. A size beyond the buffer throws away what waits; the stream goes on.
TEST(SafetyAPIbridgeTest, StreamsThatCannotBeCutDoNotSpin) {
  Rig rig;
  utility::LogCapture log;
  const uint16_t port = rig.port();
  Client client(port);
  ASSERT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #0"}));
  ASSERT_TRUE(client.send(Bytes{3, 0, 0, 1, 2, 3, 4, 5}));
  ASSERT_TRUE(vktest::waitFor(
      [&] { return log.contains("receivePackageFromClient safetyApi unable to determine message size. Total bytes: 8"); }));
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(processCpuSeconds() - before, 0.2);
  EXPECT_EQ(log.count("unable to determine message size"), 1u);
  ASSERT_TRUE(client.send(message(1, 0, 0, 7)));  // the stream goes on
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 1; }));

  client.shutdownWrite();
  ASSERT_TRUE(rig.waitForConnections({}));
  EXPECT_TRUE(log.contains("driverH5/socketbridge/EmbeddedReceiver::run -  Client closed:"));
  const double after = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(processCpuSeconds() - after, 0.2);
}

// A partial message that never completes is thrown away after about 1 s.
TEST(SafetyAPIbridgeTest, AnIncompleteMessageIsThrownAwayAfterASecond) {
  Rig rig;
  utility::LogCapture log;
  Client client(rig.port());
  ASSERT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #0"}));
  const Bytes configuration = message(1, 0, 2, 126);
  ASSERT_TRUE(client.send(Bytes(configuration.begin(), configuration.begin() + 50)));
  ASSERT_TRUE(vktest::waitFor([&] { return log.contains("safetyApi incomplete message: 50 bytes"); }));
  ASSERT_TRUE(client.send(message(1, 0, 0, 7)));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 1; }));
  EXPECT_EQ(rig.bus.records()[0].getLength(), 7u);
}

// Board replies (type 201, from any source) reach the client as their
// payload. With the transmitter held, messages 1-10 are buffered and the
// 11th and later dropped; the fell-behind error comes once, with 11, at the
// 12th drop; the first message buffered again logs the resync.
TEST(SafetyAPIbridgeTest, RepliesAreBufferedUpToTheBacklogAndThenDropped) {
  Rig rig;
  Client client(rig.port());
  ASSERT_TRUE(rig.waitForConnections({"SafetyAPIBridge Connection #0"}));
  bridgetest::dispatch(rig.provider, 0x21, 201, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(client.read(8), (Bytes{1, 2, 3, 4, 5, 6, 0xAA, 0xAA}));  // whole words

  socketbridge::EmbeddedTransmitter* transmitter = rig.transmitter();
  ASSERT_NE(transmitter, nullptr);
  transmitter->setHeld(true);
  ASSERT_TRUE(vktest::waitFor([&] { return transmitter->isParked(); }));
  utility::LogCapture log;
  for (uint8_t i = 1; i <= 22; ++i) bridgetest::dispatch(rig.provider, 0x20, 201, {i, i, i, i});
  EXPECT_EQ(transmitter->getDroppedCount(), 12);
  EXPECT_EQ(log.count("Client fell 11 cycles behind"), 1u);
  EXPECT_EQ(log.count("Client fell"), 1u);
  transmitter->setHeld(false);
  const Bytes buffered = client.read(40);
  ASSERT_EQ(buffered.size(), 40u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(buffered[4 * i], i + 1);
  bridgetest::dispatch(rig.provider, 0x20, 201, {99, 0, 0, 0});
  EXPECT_TRUE(log.contains("Client resynced after being 12 cycles behind"));
  EXPECT_EQ(client.read(4), (Bytes{99, 0, 0, 0}));
  EXPECT_EQ(transmitter->getDroppedCount(), 0);
}

// A Python client writes a DYNAMIC_LIMITS-sized stream of two messages and
// reads a board reply.
TEST(SafetyAPIbridgeTest, APythonClientTalksToTheBoard) {
  Rig rig;
  const uint16_t port = rig.port();
  std::string out;
  int status = -1;
  std::thread peer([&] {
    out = bridgetest::runPython(R"(
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
seed = struct.pack("BBBB", 5, 1, 0, 3) + b"abc" + bytes(97)
conf = struct.pack("BBB", 1, 0, 0) + bytes(4)
s.sendall(seed + conf)
reply = b""
while len(reply) < 4:
    chunk = s.recv(4 - len(reply))
    if not chunk: break
    reply += chunk
print(reply.hex())
)",
                                std::to_string(port), status);
  });
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.count() == 2; }));
  EXPECT_EQ(rig.bus.records()[0].getLength(), 104u);
  EXPECT_EQ(rig.bus.records()[1].getLength(), 7u);
  bridgetest::dispatch(rig.provider, 0x20, 201, {0xC0, 0xFF, 0xEE, 0x01});
  peer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "c0ffee01\n");
}
