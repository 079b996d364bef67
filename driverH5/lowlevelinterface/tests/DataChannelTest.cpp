/*
 * Drives the byte-level senders, receivers and register channels against pipes and files in a test
 * directory, with no hardware behind them. Downstream tests send through the code under test,
 * drain the pipe and compare raw bytes; upstream tests feed hand-built frames and check what the
 * receiver returns. The bus fixture holds the far ends of the pipes, so bytes wait in the pipe
 * until they are read and one thread is enough. Helpers from llitest compute the expected CRCs
 * separately from the sender.
 */
#include <gtest/gtest.h>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/tests/BusDirectory.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "utility/Log.h"

using namespace lowlevelinterface;
using llitest::Bytes;
using Device = shared::device::DeviceAddress_t;

namespace {

class DataChannelTest : public ::testing::Test {
 protected:
  llitest::BusDirectory bus;
  llitest::TableMap map;
};

// The package the sender wrote, taken out of its data frame.
Bytes framedPackage(const Bytes& frame) {
  // A frame is a sync word, a big-endian package length, the package and a big-endian CRC, so it
  // adds 12 bytes. A 16-byte package gives a 28-byte frame with its CRC at offset 24.
  EXPECT_GE(frame.size(), 12u);
  EXPECT_EQ(llitest::getBe32(frame, 0), 0x00001FFFu);
  const uint32_t len = llitest::getBe32(frame, 4);
  EXPECT_EQ(frame.size(), len + 12u);
  // The CRC covers the sync word and the length as well as the package.
  EXPECT_EQ(llitest::getBe32(frame, 8 + len), llitest::bitwiseCrc(Bytes(frame.begin(), frame.begin() + 8 + len)));
  return Bytes(frame.begin() + 8, frame.begin() + 8 + len);
}

}  // namespace

TEST_F(DataChannelTest, SpecialCommandsGoOutAddressedThroughTheMap) {
  DataSender sender(bus.path(), "data_ds", map, charinterface::DATA_CAPACITY);
  // Construction leaves the pipe unopened; the first send connects.
  EXPECT_FALSE(sender.isConnected());
  ASSERT_TRUE(sender.sendSpecialCommand(3, Device::DEVICE_6, 0x21));
  EXPECT_TRUE(sender.isConnected());
  Bytes pkg = framedPackage(bus.drain("data_ds"));
  // Package header: 3 words, device 6 at network id 4, from 0x80.
  EXPECT_EQ(llitest::hex(pkg), "03 64 80 00 01 63 80 F0 21 AA AA AA 14 06 91 6A");

  // The sends run while the array is initialised, and braced initialisers are evaluated in order,
  // so the frames lie in the pipe in table order. Multi-byte arguments go out little-endian:
  // 0x11223344 becomes 44 33 22 11.
  struct Case {
    bool sent;
    Bytes payload;
  } cases[] = {
      {sender.sendSpecialCommand(3, uint8_t{0x21}), {0x21}},
      {sender.sendSpecialCommand(3, Device::DEVICE_2, 0x30, uint8_t{7}), {0x30, 7}},
      {sender.sendSpecialCommand(3, uint8_t{0x30}, uint8_t{1}, uint8_t{2}), {0x30, 1, 2}},
      {sender.sendSpecialCommandValue(3, Device::DEVICE_4, 0x31, 0x11223344u), {0x31, 0x44, 0x33, 0x22, 0x11}},
      {sender.sendSpecialCommandWord(3, Device::DEVICE_4, 0x32, 9, 0x01020304u), {0x32, 9, 4, 3, 2, 1}},
      {sender.sendSpecialCommand(3, uint8_t{0x33}, 5u, 1.0f), {0x33, 5, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}},
      {sender.sendSpecialCommandData(3, Device::DEVICE_1, {0x40, 0x41}), {0x40, 0x41}},
  };
  const Bytes all = bus.drain("data_ds");
  size_t at = 0;
  for (const Case& c : cases) {
    EXPECT_TRUE(c.sent);
    // Frames follow each other without gaps, so the length field finds the next one: a 16-byte
    // package at offset 0 puts the next frame at 28.
    const uint32_t len = llitest::getBe32(all, at + 4);
    const Bytes frame(all.begin() + at, all.begin() + at + len + 12);
    at += len + 12;
    pkg = framedPackage(frame);
    // Byte 7 is the message type and the payload starts at byte 8. Padding after the payload is
    // not compared here.
    EXPECT_EQ(pkg[7], 240);
    EXPECT_EQ(Bytes(pkg.begin() + 8, pkg.begin() + 8 + c.payload.size()), c.payload);
  }
  EXPECT_EQ(at, all.size());
}

TEST_F(DataChannelTest, NetworkIdPackageAndUnmappedNode) {
  DataSender sender(bus.path(), "pdata_ds", map, charinterface::PRIORITY_DATA_CAPACITY);
  // The first argument goes into the package destination as it is, with no lookup in the map:
  // device 6 and id 15 give 0x6F.
  ASSERT_TRUE(sender.sendSpecialCommandPackage(15, 6, 23));
  Bytes pkg = framedPackage(bus.drain("pdata_ds"));
  EXPECT_EQ(pkg[1], 0x6F);
  EXPECT_EQ(pkg[2], 0x80);
  EXPECT_EQ(pkg[5], 0x6F);
  EXPECT_EQ(pkg[6], 0x80);
  EXPECT_EQ(pkg[8], 23);
  // Node 9 has no network id: reported as sent, nothing written.
  EXPECT_TRUE(sender.sendSpecialCommand(9, uint8_t{1}));
  EXPECT_TRUE(bus.drain("pdata_ds").empty());
}

TEST_F(DataChannelTest, ClosedDeviceWarnsOnceAndMissingDeviceFails) {
  utility::LogCapture capture;
  DataSender sender(bus.path(), "data_ds", map, charinterface::DATA_CAPACITY);
  ASSERT_TRUE(sender.connectIfNot());
  // An explicit disconnect differs from never having connected: later sends do not reopen the
  // pipe. They still return true, and the two of them log one warning.
  sender.disconnect();
  EXPECT_TRUE(sender.sendSpecialCommand(1, uint8_t{2}));
  EXPECT_TRUE(sender.sendSpecialCommand(1, uint8_t{2}));
  EXPECT_EQ(capture.count("transmit attempted while character device was closed."), 1u);
  EXPECT_TRUE(capture.contains("DataSender data_ds package type F0"));

  // With the name unlinked the open fails, and here the send does return false.
  bus.remove("data_us");
  DataSender missing(bus.path(), "data_us", map, charinterface::DATA_CAPACITY);
  EXPECT_FALSE(missing.sendSpecialCommand(1, uint8_t{2}));
  EXPECT_TRUE(capture.contains("DeviceException connectIfNot: Failed opening device '"));
}

TEST_F(DataChannelTest, ReceiverDeliversGoodMessagesAndRejectsBadCrc) {
  DataReceiver receiver(bus.path(), "data_us", charinterface::DATA_CAPACITY);
  receiver.open();
  utility::LogCapture capture;
  Bytes good = llitest::package(0x80, 0x23, llitest::message(0x80, 0x21, 224, {1, 2, 3, 4, 5}));
  Bytes bad = good;
  // Byte 9 is the second payload byte. It is flipped after the message CRC was computed but before
  // framing, so the error shows up at message level.
  bad[9] ^= 0xFF;
  bus.feed("data_us", llitest::dataFrame(bad));
  bus.feed("data_us", llitest::dataFrame(good));

  RobotDataData record;
  // The rejected message is consumed, so the next receive returns the good one.
  EXPECT_EQ(receiver.receive(record), -2);
  EXPECT_TRUE(capture.contains("Data CRC ERROR (PkgSrc:0x23, MsgSrc:0x21)"));
  ASSERT_EQ(receiver.receive(record), 1);
  EXPECT_EQ(record.getType(), 224u);
  EXPECT_EQ(record.getSourceAddress(), 0x21);
  EXPECT_EQ(record.getDestinationAddress(), 0x80);
  // Five payload bytes are padded to whole words, hence 8.
  EXPECT_EQ(record.getLength(), 8u);
  EXPECT_EQ(Bytes(record.getData(), record.getData() + 5), (Bytes{1, 2, 3, 4, 5}));

  // A message whose header claims more words than the frame carried.
  Bytes truncated = good;
  // Byte 4 is the payload word count of the message: 2 for these eight bytes, while 50 would need
  // 200.
  truncated[4] = 50;
  bus.feed("data_us", llitest::dataFrame(truncated));
  EXPECT_EQ(receiver.receive(record), -2);
  receiver.close();
  EXPECT_THROW(receiver.receive(record), DeviceException);
}

TEST_F(DataChannelTest, ReaderEndOfFileThrows) {
  // An empty regular file reports end of file at once; a fixture pipe would not, because its far
  // end stays open.
  const std::string path = vktest::writeFile("empty_us", "");
  charinterface::XillybusSyncReader reader(path);
  reader.open();
  uint8_t b[4];
  try {
    reader.read(b, 4);
    FAIL();
  } catch (const ReadErrorException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed reading from device: " + path + ". EOF is reached.");
  }
  // A zero-length read returns 0 even at end of file.
  EXPECT_EQ(reader.read(b, 0), 0u);
}

TEST_F(DataChannelTest, RegisterChannels) {
  CommunicationControl control(bus.path(), map);
  utility::LogCapture capture;
  EXPECT_TRUE(control.isAllDevicesClosed());
  control.openRegisterReader();
  control.openRegisterWriter();
  // This call also writes the log lines checked next.
  EXPECT_FALSE(control.isAllDevicesClosed());
  EXPECT_TRUE(capture.contains("CommunicationControl::isAllDevicesClosed: regReader failed to close"));
  EXPECT_TRUE(capture.contains("CommunicationControl::isAllDevicesClosed: regWriter failed to close"));

  charinterface::RegisterWriter* writer = control.getRegisterWriter();
  const uint32_t word = 0xA1B2C3D4;
  // Offset 60 plus 4 bytes just fills the 64-byte space; offset 61 would end at 65 and is refused.
  EXPECT_TRUE(writer->writeData(60, &word, 4));
  EXPECT_FALSE(writer->writeData(61, &word, 4));
  EXPECT_TRUE(capture.contains("excides max device ('" + bus.path() + "config') capacity (64 bytes). Specified buffer "
                               "size = 4"));
  const std::string config = vktest::readFile(bus.path() + "config");
  ASSERT_EQ(config.size(), 64u);
  // The word is stored in host byte order, so its low byte comes first.
  EXPECT_EQ(static_cast<uint8_t>(config[60]), 0xD4);

  vktest::writeFile(bus.path() + "status", std::string(16, '\0') + "ABCD" + std::string(44, '\0'));
  char buf[4];
  EXPECT_TRUE(control.getRegisterReader()->readData(16, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "ABCD");
  control.closeRegisterReader();
  control.closeRegisterWriter();
  // Closed register channels return false, whereas a closed DataReceiver throws.
  EXPECT_FALSE(control.getRegisterReader()->readData(16, buf, 4));
  EXPECT_FALSE(writer->writeData(0, &word, 4));
  EXPECT_TRUE(control.isAllDevicesClosed());
}

TEST_F(DataChannelTest, BusDirectoryWithOrWithoutTrailingSlash) {
  std::string bare = bus.path();
  bare.pop_back();
  // Both passes share the same pipes, so the first must drain and close what it used; a leftover
  // frame would break the size check in framedPackage.
  for (const std::string& dir : {bus.path(), bare}) {
    CommunicationControl control(dir, map);
    EXPECT_EQ(control.getDirectory(), bus.path());
    EXPECT_EQ(control.getRegisterReader()->getPath(), bus.path() + "status");
    control.openRegisterReader();
    control.openRegisterWriter();
    EXPECT_GE(control.getRegisterReader()->getFileDescriptor(), 0) << dir;
    EXPECT_GE(control.getRegisterWriter()->getFileDescriptor(), 0) << dir;
    EXPECT_GE(control.openRobotControl(), 0) << dir;
    control.getDataDataReceiver()->open();
    EXPECT_TRUE(control.getDataDataSender()->sendSpecialCommand(3, Device::DEVICE_6, 0x21)) << dir;
    EXPECT_EQ(llitest::hex(framedPackage(bus.drain("data_ds"))), "03 64 80 00 01 63 80 F0 21 AA AA AA 14 06 91 6A");
    control.getDataDataReceiver()->close();
    control.getDataDataSender()->disconnect();
    control.closeRobotControl();
    control.closeRegisterReader();
    control.closeRegisterWriter();
    EXPECT_TRUE(control.isAllDevicesClosed());
  }
}
