// The data scope: the number and token readers, the command lines as special
// commands and controller channels, the frames of board and controller
// samples with their time stamps, the lost-sample count, a new client
// clearing the controller's channels, and nc as a client.

#include <gtest/gtest.h>

#include <thread>

#include "driverH5/dev/datascope/DataScope.h"
#include "driverH5/socketbridge/tests/BridgeTestSupport.h"
#include "utility/Log.h"

using bridgetest::Bytes;
using bridgetest::Client;
using Command = llitest::RecordingDataSender::Command;

namespace {

struct Rig {
  bridgetest::SharedRecordingSender bus;
  dev::datadatareader::DataDataProvider provider;
  bridgetest::FakeSoc soc;
  datascope::DataScope scope{bus, &provider, soc, 0};
  uint16_t startAndPort() {
    scope.start();
    return bridgetest::waitForPort([&] { return scope.getPort(); });
  }
  bool waitForClients(uint32_t n) {
    return vktest::waitFor([&] { return scope.getClients() >= n; });
  }
};

class FixedSource : public datascope::IDataScopeSerializer {
 public:
  FixedSource(int32_t id, size_t size, uint8_t fill) : id_(id), bytes_(size, fill) {}
  size_t serialize(uint8_t* buffer, size_t capacity) const override {
    if (capacity < bytes_.size()) return 0;
    std::copy(bytes_.begin(), bytes_.end(), buffer);
    return bytes_.size();
  }
  int32_t getId() const override { return id_; }

 private:
  int32_t id_;
  Bytes bytes_;
};

uint64_t be64(const Bytes& b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[static_cast<size_t>(i)];
  return v;
}

}  // namespace

TEST(DataScopeParsingTest, NumbersAndTokens) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  for (const Case& c : {Case{"12x", 12}, Case{"0x1f", 31}, Case{"0x1F", 31}, Case{"0X3E8", 1000}, Case{"0b101", 5},
                        Case{"0B1", 1}, Case{"0c17", 15}, Case{"", 0}, Case{",5", 0}, Case{"94\r", 94},
                        Case{"4294967297", 1}}) {
    EXPECT_EQ(datascope::parseNumber(c.text), c.value) << c.text;
  }
  for (const char* bad : {"0b102", "0c8", "9a"}) {
    EXPECT_EQ(vktest::thrownText<datascope::ExceptBadSyntax>([&] { datascope::parseNumber(bad); }),
              "Base error in number")
        << bad;
  }
  std::string text = "scope:0x21:rate";
  EXPECT_EQ(datascope::nextToken(":", text), "scope");
  EXPECT_EQ(text, "0x21:rate");
  EXPECT_EQ(datascope::nextToken(":", text), "0x21");
  EXPECT_EQ(datascope::nextToken(":", text), "");  // no delimiter: empty, unchanged
  EXPECT_EQ(text, "rate");
}

// The command table: what each line sends (type 240 from 0x80) and what it
// does to the controller's own channels.
TEST(DataScopeCommandTest, LinesBecomeSpecialCommands) {
  std::string seventy;
  for (int i = 1; i <= 70; ++i) seventy += (i > 1 ? "," : "") + std::to_string(i);
  Bytes first60 = {53, 100, 0, 0, 0, 60};
  for (uint8_t i = 1; i <= 60; ++i) first60.push_back(i);
  struct Case {
    std::string line;
    std::vector<Command> sent;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"scope:0x80:channel:94:enable\n", {{0, 8, {52, 94, 1}}}, "On adr: 0x80 set channel: 94 to Ena"},
      {"scope:0x21:rate:0x3E8\n", {{1, 2, {51, 0xE8, 0x03, 0, 0}}}, "On adr: 0x21 set rate to 1000"},
      {"scope:0x21:channels:100:1,2,3\n", {{1, 2, {53, 100, 0, 0, 0, 3, 1, 2, 3}}}, "enable channels: [1,2,3]"},
      {"scope:0x21:channels:100:\n", {{1, 2, {53, 100, 0, 0, 0, 0}}}, ""},
      {"scope:0x21:channels:100:" + seventy + "\n", {{1, 2, first60}}, ""},
      {"scope:0x21:channels:100:1,2,\n", {{1, 2, {53, 100, 0, 0, 0, 3, 1, 2, 0}}}, ""},
      {"scope:0x21:channels:100:,5\n", {{1, 2, {53, 100, 0, 0, 0, 1, 0}}}, ""},
      {"scope:0x21:channel:300:disable\n", {{1, 2, {52, 44, 0}}}, ""},
      {"scope:0x21:rate:1000\r\n", {{1, 2, {51, 0xE8, 0x03, 0, 0}}}, ""},
      {"scope:0x21:channel:3:enable\r\n", {}, "no match on enabledId: enable\r"},
      {"SCOPE:0x21:rate:5\n", {}, "no match on commandId: SCOPE"},
      {"scope:0x21:rate\n", {}, "no typeId found in rate\n"},
      {"scope:0x21:rate:\n", {}, ""},
      {"scope:0x21:channels:100:1,0b2\n", {}, "error parsing channels"},
      {"scope:0b2:rate:1\n", {}, "error parsing address: Base error in number"},
      {"scope:0x21:speed:1\n", {}, "no match on typeId: speed"},
  };
  for (const Case& c : cases) {
    bridgetest::SharedRecordingSender bus;
    bridgetest::FakeSoc soc;
    datascope::DataScopeHandler handler(soc);
    datascope::DataScopeCommandReceiver receiver(bus, &handler);
    utility::LogCapture log;
    receiver.handleCommand(c.line);
    EXPECT_EQ(bus.specialCommands(), c.sent) << c.line;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.line;
    }
    for (const auto& r : bus.records()) EXPECT_EQ(r.getSourceAddress(), 0x80);
  }
}

TEST(DataScopeCommandTest, OnlyTheControllersChannelCommandsChangeItsChannels) {
  bridgetest::SharedRecordingSender bus;
  bridgetest::FakeSoc soc;
  datascope::DataScopeHandler handler(soc);
  datascope::DataScopeCommandReceiver receiver(bus, &handler);
  receiver.handleCommand("scope:0x80:channel:94:enable\n");
  receiver.handleCommand("scope:0x80:channel:87:enable\n");
  receiver.handleCommand("scope:0x21:channel:5:enable\n");
  receiver.handleCommand("scope:0x80:channels:10:1,2\n");
  receiver.handleCommand("scope:0x80:rate:10\n");
  EXPECT_EQ(handler.getEnabledChannels(), (std::set<int>{87, 94}));
  receiver.handleCommand("scope:0x80:channel:87:disable\n");
  EXPECT_EQ(handler.getEnabledChannels(), (std::set<int>{94}));
  EXPECT_EQ(bus.specialCommands().size(), 6u);
}

// Board samples: the big-endian time, the node the reader recorded, the
// device, n = the payload size and the bytes from payload byte 2 on (its
// last two the first two of the message CRC); a sample with the flag set and
// board counter 250 at controller counter 4 is stamped 10000 µs back, and
// early in a run the stamp stops at 0. Controller samples: node 0, device 8,
// the enabled sources in ascending order, never more than 255 bytes.
TEST(DataScopeTest, FramesCarryTheSamplesAndTheirTimes) {
  Rig rig;
  Client client(rig.startAndPort());
  ASSERT_TRUE(rig.waitForClients(1));
  rig.soc.count = 4;
  rig.soc.timeUs = 1'000'000;
  const Bytes payload = {1, 250, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  lowlevelinterface::serdes::Package p = bridgetest::received(0x23, 252, payload, 0x80, 3);
  rig.provider.dispatch(p);
  const Bytes frame = client.read(11 + 8);
  ASSERT_EQ(frame.size(), 19u);
  EXPECT_EQ(be64(frame), 990'000u);
  EXPECT_EQ(frame[8], 3);
  EXPECT_EQ(frame[9], 2);
  EXPECT_EQ(frame[10], 8);
  const Bytes message = llitest::message(0x80, 0x23, 252, payload);
  EXPECT_EQ(Bytes(frame.begin() + 11, frame.end()), Bytes(message.begin() + 6, message.begin() + 14));

  rig.soc.timeUs = 500;  // 10000 µs back from 500 µs
  bridgetest::dispatch(rig.provider, 0x23, 252, payload);
  EXPECT_EQ(be64(client.read(19)), 0u);

  FixedSource small(94, 24, 0xAB), fan(87, 28, 0xCD), big(100, 240, 0xEE);
  rig.scope.addSerializer(&small);
  rig.scope.addSerializer(&fan);
  rig.scope.addSerializer(&big);
  rig.scope.getHandler().enableChannel(94);
  rig.scope.getHandler().enableChannel(87);
  rig.soc.timeUs = 2'000'000;
  rig.scope.sample();
  const Bytes controller = client.read(11 + 52);
  ASSERT_EQ(controller.size(), 63u);
  EXPECT_EQ(be64(controller), 2'000'000u);
  EXPECT_EQ(controller[8], 0);
  EXPECT_EQ(controller[9], 8);
  EXPECT_EQ(controller[10], 52);
  EXPECT_EQ(controller[11], 0xCD);  // channel 87 first
  EXPECT_EQ(controller[11 + 28], 0xAB);
  rig.scope.getHandler().enableChannel(100);
  const ScopeData_t all = rig.scope.getHandler().collect();
  EXPECT_EQ(all.length, 28 + 24);  // 240 more bytes would pass 255: the source gets no room
}

// With the sender held, 2000 board samples fill the pool; the next ones are
// counted with one warning, and the first that fits again reports them.
TEST(DataScopeTest, LostBoardSamplesAreReportedWhenOneFitsAgain) {
  Rig rig;
  Client client(rig.startAndPort());
  ASSERT_TRUE(rig.waitForClients(1));
  rig.scope.getDataReceiver().setHeld(true);
  utility::LogCapture log;
  for (int i = 0; i < 2000 + 5; ++i) bridgetest::dispatch(rig.provider, 0x23, 252, {0, 0, 1, 2});
  EXPECT_EQ(log.count("DataScopeDataReceiver::parse: Could not push message to dataBuffer."), 1u);
  EXPECT_EQ(rig.scope.getDataReceiver().getLostCount(), 5);
  rig.scope.getDataReceiver().setHeld(false);
  EXPECT_EQ(client.read(15 * 10).size(), 150u);  // the thread sends again: room in the pool
  bridgetest::dispatch(rig.provider, 0x23, 252, {0, 0, 1, 2});
  EXPECT_TRUE(log.contains("DataScopeDataReceiver::parse: Lost 5 message(s)."));
  EXPECT_EQ(rig.scope.getDataReceiver().getLostCount(), 0);
}

// nc enables a controller channel; a second client replaces it and clears
// the controller's channels.
TEST(DataScopeTest, NcCommandsAndANewClientClearsTheControllersChannels) {
  Rig rig;
  const uint16_t port = rig.startAndPort();
  int status = -1;
  bridgetest::runPeer("sh -c \"printf 'scope:0x80:channel:94:enable\\nscope:0x21:rate:0x3E8\\n' | nc -N -w 1 127.0.0.1 " +
                          std::to_string(port) + "\"",
                      status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.bus.specialCommands().size() == 2; }));
  EXPECT_EQ(rig.bus.specialCommands()[1], (Command{1, 2, {51, 0xE8, 0x03, 0, 0}}));
  EXPECT_EQ(rig.scope.getHandler().getEnabledChannels(), (std::set<int>{94}));
  Client next(port);
  ASSERT_TRUE(rig.waitForClients(2));
  EXPECT_TRUE(vktest::waitFor([&] { return rig.scope.getHandler().getEnabledChannels().empty(); }));
}
