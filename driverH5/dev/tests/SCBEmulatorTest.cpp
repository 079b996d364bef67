// The safety control board against the bus emulator: status messages come
// up the priority channel, registers are the emulator's register files, and
// the command message goes down the priority channel.

#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "driverH5/dev/SCB.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace {

namespace vkbus = platform::vkbus;
using namespace std::chrono_literals;
using scbtest::StatusMessage;

// Node 0 (the safety board) is network id 0.
class SafetyBoardMap : public lowlevelinterface::INetworkMap {
 public:
  int8_t getNodeId(int networkId) const override { return networkId == 0 ? 0 : -1; }
  int8_t getNetworkId(int nodeId) const override { return nodeId == 0 ? 0 : -1; }
};

// Lowest byte first, the order in which the registers hold a word: 4242 is 0x1092 and becomes 92
// 10 00 00 in hex.
vkbus::Bytes u32Bytes(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class SCBEmulatorTest : public ::testing::Test {
 protected:
  // Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole test
  // program. With the signal ignored, the write returns an error instead.
  SCBEmulatorTest() { ::signal(SIGPIPE, SIG_IGN); }

  // One status message of a processor up the priority channel, received
  // and parsed as the priority reader does.
  void boardSends(uint8_t sourceDevice, const StatusMessage& status) {
    vkbus::BusMessage m;
    m.destination = 0x80;
    // The device number sits in the upper four bits of the address, so device 2 is sent as 0x20
    // and device 4 as 0x40.
    m.source = static_cast<uint8_t>(sourceDevice << 4);
    m.type = 3;
    m.payload.assign(status.bytes, status.bytes + 39);
    ASSERT_TRUE(emulator.sendMessage(vkbus::Channel::PriorityData, m));
    // The receive call can block, so it runs in its own thread and the test can give up after 5
    // seconds.
    auto received = std::async(std::launch::async, [&] {
      lowlevelinterface::RobotDataData record;
      const int result = receiver.receive(record);
      return std::make_pair(result, record);
    });
    if (received.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "nothing received";
      // Breaking the channel lets the blocked receive return. Without it, get() below would wait
      // forever.
      emulator.breakChannel(vkbus::Channel::PriorityData);
    }
    const auto [result, record] = received.get();
    ASSERT_EQ(result, 1);
    scb.parse(&record);
  }

  const std::string busDir = vktest::testDir() + "/bus";
  // The register files, receiver and sender below take their paths from the emulator, so it has to
  // be declared before them, and the folder name before it.
  vkbus::BusEmulator emulator{busDir};
  lowlevelinterface::charinterface::RegisterReader status{emulator.devicePath(vkbus::STATUS_DEVICE)};
  lowlevelinterface::charinterface::RegisterWriter config{emulator.devicePath(vkbus::CONFIG_DEVICE)};
  lowlevelinterface::DataReceiver receiver{emulator.directory(), vkbus::PRIORITY_DATA_UP,
                                           lowlevelinterface::charinterface::PRIORITY_DATA_CAPACITY};
  SafetyBoardMap map;
  lowlevelinterface::DataSender sender{emulator.directory(), vkbus::PRIORITY_DATA_DOWN, map,
                                       lowlevelinterface::charinterface::PRIORITY_DATA_CAPACITY};
  scbtest::FakeFanConf fan;
  dev::SCB scb{fan, nullptr};
  safety::SafetyIOConfiguration io;
};

TEST_F(SCBEmulatorTest, StatusRegistersAndCommandOverTheBus) {
  status.open();
  config.open();
  receiver.open();
  emulator.writeStatusRegister(20, u32Bytes(4242));   // encoder 0
  emulator.writeStatusRegister(16, u32Bytes(0x500));  // standard inputs 8 and 10
  boardSends(2, StatusMessage().mainState(253).limitState(4).setFloat(17, 30.0f));
  boardSends(4, StatusMessage().mainState(253).limitState(3).setFloat(13, 48.0f));
  // Two updates are needed, because standard inputs 8 to 11 come from the register read of the
  // update before. The first reads 0x500 and the second passes it on.
  scb.update(status, io);
  scb.update(status, io);
  EXPECT_EQ(scb.getScbMode(), 2);
  EXPECT_EQ(scb.getLimitState(), 3);
  EXPECT_FLOAT_EQ(scb.getRobotVoltage(), 48.0f);
  EXPECT_FLOAT_EQ(scb.getControlBoxTemperature(), 30.0f);
  EXPECT_EQ(scb.getEncoderCount(0), 4242u);
  EXPECT_EQ(scb.getStandardDigitalInputs() & 0xF00u, 0x500u);

  ASSERT_TRUE(scb.setEncoderCounterMode(1, 1, 8, 11, config));
  // The word for encoder 1 starts at 36 and holds 0xFF, input B, input A and the mode, in that
  // order.
  EXPECT_EQ(emulator.readConfigRegister(36, 4), (vkbus::Bytes{0xFF, 11, 8, 1}));
  // The fan register is written on the 101st call, so the loop runs from 0 to 100 inclusive.
  for (int i = 0; i <= 100; ++i) ASSERT_TRUE(scb.writeFanSpeed(config));
  EXPECT_EQ(emulator.readConfigRegister(48, 4), (vkbus::Bytes{0, 0, 0, 0})) << "no energy eater load";

  scbtest::FakeLinkConf link;
  scbtest::FakeToolConf tool;
  dev::ScbSafetyStatus safetyStatus;
  safetyStatus.limitState = 3;
  scb.prepareOutputs();
  ASSERT_TRUE(scb.sendCommandMessage(sender, link, tool, configuration::PayloadData(), safetyStatus));
  // The message travels through the emulator on its own time, so the test waits for it to arrive
  // before reading the list.
  ASSERT_TRUE(vkbus::BusEmulator::waitFor(
      [&] { return emulator.receivedMessageCount(vkbus::Channel::PriorityData) >= 1; }, 5000ms));
  const auto messages = emulator.receivedMessages(vkbus::Channel::PriorityData);
  const vkbus::DecodedMessage& m = messages.back().package.message;
  EXPECT_TRUE(m.crcOk);
  EXPECT_EQ(m.message.type, 2);
  EXPECT_EQ(m.message.destination, 0x60);
  EXPECT_EQ(m.message.source, 0x80);
  ASSERT_GE(m.message.payload.size(), 70u);
  EXPECT_EQ(m.message.payload[3], 0xCF) << "all analog domains voltage";
  EXPECT_EQ(m.message.payload[12], 1);
  const uint32_t word = static_cast<uint32_t>(m.message.payload[66]) | (m.message.payload[67] << 8) |
                        (m.message.payload[68] << 16) | (static_cast<uint32_t>(m.message.payload[69]) << 24);
  // Limit state 3 starts at bit 13 of the status word, giving 0x6000. All other fields are at
  // their defaults and add nothing.
  EXPECT_EQ(word, 3u << 13);
}

}  // namespace
