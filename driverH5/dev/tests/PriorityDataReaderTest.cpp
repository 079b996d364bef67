#include <gtest/gtest.h>

#include <chrono>

#include "driverH5/dev/PriorityDataReader.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/socketbridge/NullBridges.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

lowlevelinterface::RobotDataData priorityMessage(uint8_t device, uint8_t node, uint32_t type, uint32_t length) {
  lowlevelinterface::RobotDataData m;
  m.setSourceDevice(device);
  m.setSourceNode(node);
  m.setDestinationAddress(0x80);
  m.setType(type);
  m.setLength(length);
  return m;
}

}  // namespace

// PROFIsafe messages from the safety board go to the bridge's sender; a
// (source, type) that no board owns is logged with its length, destination,
// source device and node, and type, and dropped.
TEST(PriorityDataReaderTest, RoutesProfiSafeAndLogsUnhandledMessages) {
  socketbridge::NullProfiSafeSender sender;
  dev::PriorityDataReader reader(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sender);
  utility::LogCapture capture;
  reader.parse(priorityMessage(6, 0, 199, 16));
  EXPECT_EQ(sender.getPushed(), 1u);
  reader.parse(priorityMessage(4, 0, 4, 4));
  EXPECT_TRUE(capture.contains("PriorityDataReader::parse: Unhandled package(len: 04, dst: 80, src: 40, type: 04)"));
  // The tool's status type from another node is not the tool's.
  reader.parse(priorityMessage(2, 9, 7, 12));
  EXPECT_TRUE(capture.contains("Unhandled package(len: 0C, dst: 80, src: 29, type: 07)"));
  EXPECT_EQ(sender.getPushed(), 1u);
}

// The thread delivers from the priority channel; a lost channel is logged
// once however often the reopen fails the same way, the thread reopens once
// the channel is back, and stop ends it within its bound even while it
// waits for the device.
TEST(PriorityDataReaderTest, ReopensALostChannelLoggingOnceAndStops) {
  platform::vkbus::BusEmulator bus(vktest::busDir());
  socketbridge::NullProfiSafeSender sender;
  lowlevelinterface::DataReceiver receiver(bus.directory(), "pdata_us",
                                           lowlevelinterface::charinterface::PRIORITY_DATA_CAPACITY);
  utility::LogCapture capture;
  dev::PriorityDataReader reader(&receiver, nullptr, nullptr, nullptr, nullptr, nullptr, &sender);
  reader.start();
  ASSERT_TRUE(vktest::waitFor([&] { return reader.isRunning(); }));

  platform::vkbus::BusMessage message;
  message.destination = 0x80;
  message.source = 0x60;  // the safety board
  message.type = 199;
  message.payload = {1, 2, 3, 4};
  ASSERT_TRUE(bus.sendMessage(platform::vkbus::Channel::PriorityData, message));
  ASSERT_TRUE(vktest::waitFor([&] { return sender.getPushed() == 1; }));

  bus.breakChannel(platform::vkbus::Channel::PriorityData);
  ASSERT_TRUE(vktest::waitFor(
      [&] { return capture.contains("PriorityDataReader::run: PriorityDataReader lost connection: "); }));
  bus.restoreChannel(platform::vkbus::Channel::PriorityData);
  ASSERT_TRUE(vktest::waitFor([&] {
    bus.sendMessage(platform::vkbus::Channel::PriorityData, message);
    return sender.getPushed() >= 2;
  }));
  EXPECT_EQ(capture.count("lost connection"), 1u);

  // Blocked reopening a channel without its far end: stop still ends it.
  bus.breakChannel(platform::vkbus::Channel::PriorityData);
  vktest::waitFor([&] { return receiver.isClosed(); }, std::chrono::milliseconds(500));
  const auto t0 = std::chrono::steady_clock::now();
  reader.stop();
  reader.join();
  EXPECT_FALSE(reader.isRunning());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}
