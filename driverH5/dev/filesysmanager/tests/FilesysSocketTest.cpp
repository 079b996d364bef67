// The file-system bridge over loopback: the three request forms as special
// commands 75, requests in pieces, the length bound of a write request, the
// two reply frames and the bound by the message's own bytes, and nc as a
// client.

#include <gtest/gtest.h>

#include <thread>

#include "driverH5/dev/filesysmanager/FilesysSocket.h"
#include "driverH5/socketbridge/tests/BridgeTestSupport.h"
#include "utility/Log.h"

using bridgetest::Bytes;
using bridgetest::Client;

namespace {

struct Rig {
  bridgetest::SharedRecordingSender bus;
  dev::datadatareader::DataDataProvider provider;
  filesysmanager::FilesysSocket bridge{bus, 0};
  Rig() {
    provider.subscribe(&bridge);
    bridge.start();
  }
  uint16_t port() { return bridgetest::waitForPort([&] { return bridge.getPort(); }); }
  bool waitForCommands(size_t n) {
    return vktest::waitFor([&] { return bus.specialCommands().size() >= n; });
  }
};

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// [0x23, 2, 7] sends 75, 2, 7 to device 2, node 3; command 0 takes its
// second word and ignores it; an unknown command is its two bytes alone; a
// write request of 255 data bytes goes out whole, also when its bytes come
// in pieces.
TEST(FilesysSocketTest, RequestsBecomeSpecialCommandsWhenWhole) {
  Rig rig;
  Client client(rig.port());
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getClients() == 1; }));
  Bytes data(255);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const Bytes write = cat({{0x41, 1}, le32(0x01020304), le32(255), data});
  ASSERT_TRUE(client.send(cat({{0x23, 2, 7}, {0x23, 0}, le32(0xA0B0C0D0), le32(0xDEADBEEF), {0x23, 9}})));
  ASSERT_TRUE(client.send(Bytes(write.begin(), write.begin() + 7)));
  ASSERT_TRUE(rig.waitForCommands(2));
  ASSERT_TRUE(client.send(Bytes(write.begin() + 7, write.end())));
  ASSERT_TRUE(rig.waitForCommands(3));
  const auto commands = rig.bus.specialCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (llitest::RecordingDataSender::Command{3, 2, {75, 2, 7}}));
  EXPECT_EQ(commands[1], (llitest::RecordingDataSender::Command{3, 2, cat({{75, 0}, le32(0xA0B0C0D0)})}));
  EXPECT_EQ(commands[2], (llitest::RecordingDataSender::Command{1, 4, cat({{75, 1}, le32(0x01020304), le32(255), data})}));
  EXPECT_EQ(rig.bus.records()[0].getSourceAddress(), 0x80);
}

// A write request announcing 256 data bytes sends nothing and closes the
// client: its data never become requests.
TEST(FilesysSocketTest, AWriteOfMoreThan255BytesClosesTheClient) {
  Rig rig;
  utility::LogCapture log;
  Client client(rig.port());
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getClients() == 1; }));
  Bytes request = cat({{0x41, 1}, le32(1), le32(256)});
  for (int i = 0; i < 64; ++i) request.insert(request.end(), {0x23, 2, 7, 0x23});  // would be requests
  ASSERT_TRUE(client.send(request));
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_TRUE(rig.bus.specialCommands().empty());
  EXPECT_TRUE(log.contains("FilesysSocket::Receiver::run - Client closed: FilesysSocket: a write request of more than 255"));
}

// Type 211 from 0x41: 5, 0x41, nine payload bytes; type 210 with N = 2:
// eight bytes; a message shorter than its frame is dropped with a warning.
TEST(FilesysSocketTest, RepliesReachTheClientAsFrames) {
  Rig rig;
  Client client(rig.port());
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getClients() == 1; }));
  utility::LogCapture log;
  bridgetest::dispatch(rig.provider, 0x41, 211, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(client.read(11), (Bytes{5, 0x41, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  bridgetest::dispatch(rig.provider, 0x12, 210, {2, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30});
  EXPECT_EQ(client.read(8), (Bytes{2, 20, 21, 22, 23, 24, 25, 26}));
  bridgetest::dispatch(rig.provider, 0x12, 210, {200, 1, 2, 3});  // frame of 206 in 4 bytes
  bridgetest::dispatch(rig.provider, 0x41, 211, {1, 2, 3, 4});
  EXPECT_EQ(log.count("shorter than its frame"), 2u);
  EXPECT_TRUE(client.read(1, std::chrono::milliseconds(200)).empty());
}

// A second client replaces the first; nc as the client sends a request.
TEST(FilesysSocketTest, NcIsAClientAndASecondClientReplacesTheFirst) {
  Rig rig;
  const uint16_t port = rig.port();
  Client first(port);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bridge.getClients() == 1; }));
  int status = -1;
  bridgetest::runPeer("sh -c \"printf '\\043\\002\\007' | nc -N -w 1 127.0.0.1 " + std::to_string(port) + "\"",
                      status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(first.closedByPeer());
  ASSERT_TRUE(rig.waitForCommands(1));
  EXPECT_EQ(rig.bus.specialCommands()[0], (llitest::RecordingDataSender::Command{3, 2, {75, 2, 7}}));
}
