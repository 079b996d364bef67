// File-data distribution: by file type, then by (node, device).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/tests/BoardFileTestSupport.h"
#include "utility/Log.h"

namespace {

using boardfiletest::fileMessage;
using lowlevelinterface::serdes::Message;

// One call received by a recording subscriber: data tells parseData from parseACK.
struct Seen {
  bool data = false;
  uint8_t firstByte = 0;  // read at the position handed over
  uint8_t node = 0;
};

// Reading a single byte in each handler records where the provider left the read position, which
// shows how much of the message it consumed before handing it over.
class RecordingSubscriber : public dev::FileDataSubscriber {
 public:
  explicit RecordingSubscriber(shared::filetype::FileType_t type) : dev::FileDataSubscriber(type) {}
  void parseData(dev::FileDataProvider&, Message& m) override { seen.push_back({true, m.read<uint8_t>(), m.getSourceNode()}); }
  void parseACK(dev::FileDataProvider&, Message& m) override { seen.push_back({false, m.read<uint8_t>(), m.getSourceNode()}); }
  std::vector<Seen> seen;
};

// The counterpart for the second routing level, registered under a node and a device instead of a
// file type.
class RecordingDeviceSubscriber : public dev::FileDataNetworkDeviceSubscriber {
 public:
  RecordingDeviceSubscriber(uint8_t node, int32_t device) : dev::FileDataNetworkDeviceSubscriber(node, device) {}
  void parseData(dev::FileDataNetworkDeviceProvider&, Message& m) override {
    seen.push_back({true, m.read<uint8_t>(), m.getSourceNode()});
  }
  void parseACK(dev::FileDataNetworkDeviceProvider&, Message& m) override {
    seen.push_back({false, m.read<uint8_t>(), m.getSourceNode()});
  }
  std::vector<Seen> seen;
};

TEST(FileDataProviderTest, RoutesByFileTypeWithTheVersionByteNextAndWarnsForUnservedTypes) {
  dev::FileDataProvider provider;
  RecordingSubscriber serial(shared::filetype::ProductSerialNumber);
  provider.subscribe(serial);
  EXPECT_EQ(serial.getProvider(), &provider);

  // The arguments begin with the message type (195 for data, 196 for an acknowledgement), the
  // source node, the device, the file type and the version byte. Both messages carry file type 2,
  // the one the subscriber registered for.
  auto data = fileMessage(195, 3, 2, 2, 0x17, 2, 0, boardfiletest::Bytes(32, 'x'));
  auto ack = fileMessage(196, 4, 2, 2, 0x18, 0, 0);
  provider.parse(data);
  provider.parse(ack);
  ASSERT_EQ(serial.seen.size(), 2u);
  EXPECT_TRUE(serial.seen[0].data);
  EXPECT_EQ(serial.seen[0].firstByte, 0x17);  // the two leading bytes are consumed
  EXPECT_EQ(serial.seen[0].node, 3);
  EXPECT_FALSE(serial.seen[1].data);
  // Acknowledgements are handed over at the same position as data.
  EXPECT_EQ(serial.seen[1].firstByte, 0x18);

  utility::LogCapture log;
  // File type 5 has no subscriber, so the message ends in a log line and reaches nobody.
  auto unknown = fileMessage(195, 3, 2, 5, 0, 2, 0);
  provider.parse(unknown);
  EXPECT_TRUE(log.contains("FileDataProvider::parse: Unhandled package(len: 08, dst: 80, src: 23, type: 05)"))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(serial.seen.size(), 2u);

  // Another message type reaching the provider is read but not passed on;
  // a message shorter than the file header is dropped unread.
  auto other = fileMessage(197, 3, 2, 2, 0, 2, 0);
  provider.parse(other);
  lowlevelinterface::serdes::Package shortOne;
  shortOne.getMessage().setType(195);
  // Four bytes are all the payload there is, too few for the file header.
  shortOne.getMessage().write<uint32_t>(0x00000200);
  shortOne.getMessage().finalize();
  // Moves the read position behind the message header, to where the payload starts.
  shortOne.getMessage().setPosition(Message::HEADER_SIZE);
  provider.parse(shortOne);
  // The count is still that of the first two messages, so none of the three since then was passed
  // on.
  EXPECT_EQ(serial.seen.size(), 2u);
  provider.unsubscribe(&serial);
}

TEST(FileDataProviderTest, ASecondSubscriberReplacesTheFirstAndUnsubscribeClearsOnlyItsOwnEntries) {
  dev::FileDataProvider provider;
  RecordingSubscriber first(shared::filetype::ProductSerialNumber);
  RecordingSubscriber second(shared::filetype::ProductSerialNumber);
  provider.subscribe(first);
  {
    utility::LogCapture log;
    // Registering for a taken type is not refused: it logs a warning and the newcomer wins.
    provider.subscribe(second);
    EXPECT_TRUE(log.contains(
        "virtual void dev::FileDataProvider::subscribe(dev::FileDataSubscriber&), multiple subscribers try to "
        "subscribe to the same file type: 02"));
  }
  // The displaced subscriber held no other type, so it is detached from the provider entirely.
  EXPECT_EQ(first.getProvider(), nullptr);
  EXPECT_EQ(second.getProvider(), &provider);
  auto data = fileMessage(195, 1, 2, 2, 0, 2, 0);
  provider.parse(data);
  EXPECT_TRUE(first.seen.empty());
  EXPECT_EQ(second.seen.size(), 1u);

  // Neither a null nor the displaced subscriber takes the entry away from
  // its holder.
  provider.unsubscribe(nullptr);
  // The first subscriber is registered for the same type as the second, so unsubscribing has to
  // compare the holder of the entry; clearing by type alone would cut off the second one.
  provider.unsubscribe(&first);
  EXPECT_EQ(provider.getSubscriber(2), &second);

  // A destroyed subscriber leaves its entry.
  {
    // The inner scope ends the subscriber while the provider lives on. Without the cleanup on
    // destruction, the entry would point to a dead object.
    RecordingSubscriber scoped(shared::filetype::RobotKinematicCalibrationV0);
    provider.subscribe(scoped);
    EXPECT_EQ(provider.getSubscriber(0), &scoped);
  }
  EXPECT_EQ(provider.getSubscriber(0), nullptr);
  provider.unsubscribe(&second);
  EXPECT_EQ(provider.getSubscriber(2), nullptr);
  // Unsubscribing clears both directions, the entry in the provider and the provider pointer in
  // the subscriber.
  EXPECT_EQ(second.getProvider(), nullptr);
}

TEST(FileDataProviderTest, ADisplacedSubscriberStaysAttachedForItsOtherTypes) {
  dev::FileDataProvider provider;
  // Serves types 1 and 2 at once. The handlers are empty because this test looks at the
  // registrations only and sends no message.
  struct Both : dev::FileDataSubscriber {
    Both() : dev::FileDataSubscriber({shared::filetype::ForceTorqueCompensation, shared::filetype::ProductSerialNumber}) {}
    void parseData(dev::FileDataProvider&, Message&) override {}
    void parseACK(dev::FileDataProvider&, Message&) override {}
  };
  // Held by a unique_ptr so that the test can destroy it at a chosen moment, while the provider
  // and the newcomer are still in use.
  auto both = std::make_unique<Both>();
  RecordingSubscriber serial(shared::filetype::ProductSerialNumber);
  provider.subscribe(*both);
  provider.subscribe(serial);
  EXPECT_EQ(both->getProvider(), &provider);  // still holds type 1
  both.reset();                               // leaves type 1, keeps type 2 of the newcomer
  EXPECT_EQ(provider.getSubscriber(1), nullptr);
  EXPECT_EQ(provider.getSubscriber(2), &serial);
  provider.unsubscribe(&serial);
}

TEST(FileDataNetworkDeviceProviderTest, RoutesBySourceNodeAndDevice) {
  dev::FileDataProvider provider;
  // This object is a subscriber and a provider in one: it takes file type 3 from the first level
  // and distributes those messages further by source node and device.
  dev::FileDataNetworkDeviceProvider certificates(shared::filetype::BootloaderCertificate);
  provider.subscribe(certificates);
  RecordingDeviceSubscriber node3dev2(3, 2);
  RecordingDeviceSubscriber node5dev1(5, 1);
  certificates.subscribe(&node3dev2);
  certificates.subscribe(&node5dev1);

  auto fromNode3Dev2 = fileMessage(195, 3, 2, 3, 0x21, 2, 0);
  provider.parse(fromNode3Dev2);
  ASSERT_EQ(node3dev2.seen.size(), 1u);
  // The version byte is still the next one to read after two levels of routing, so the second
  // level consumes nothing.
  EXPECT_EQ(node3dev2.seen[0].firstByte, 0x21);

  utility::LogCapture log;
  // The node is registered but its device 1 is not: a match on the node alone must not deliver the
  // message.
  auto fromNode3Dev1 = fileMessage(196, 3, 1, 3, 0, 0, 0);
  provider.parse(fromNode3Dev1);
  EXPECT_TRUE(log.contains(
      "FileDataNetworkDeviceProvider::parseACK: Unhandled package(node: 03, device: 01, filetype: 03)"));
  EXPECT_EQ(node3dev2.seen.size(), 1u);

  // Device 3 is not a board device: it is translated to device 1.
  auto fromNode5Dev3 = fileMessage(196, 5, 3, 3, 0x22, 0, 0);
  provider.parse(fromNode5Dev3);
  EXPECT_TRUE(log.contains("FileDataNetworkDeviceProvider::deviceToIndex Translating unsupported device 03"));
  // The subscriber was registered under node 5 and device 1, so its receiving this message shows
  // that the translated device is the one used for the lookup.
  ASSERT_EQ(node5dev1.seen.size(), 1u);
  EXPECT_FALSE(node5dev1.seen[0].data);

  // Replacing a device's subscriber; the displaced one leaving changes
  // nothing for the newcomer; a destroyed one leaves its entry.
  RecordingDeviceSubscriber again(3, 2);
  certificates.subscribe(&again);
  EXPECT_TRUE(log.contains(
      "subscribe, multiple subscribers try to subscribe to the same device 02 and node 03 for filetype: 03"));
  // A device subscriber has a single entry, so losing it detaches the subscriber at once.
  EXPECT_EQ(node3dev2.getProvider(), nullptr);
  certificates.unsubscribe(&node3dev2);
  certificates.unsubscribe(nullptr);
  EXPECT_EQ(certificates.getSubscriber(3, 2), &again);
  {
    RecordingDeviceSubscriber scoped(7, 4);
    certificates.subscribe(&scoped);
    EXPECT_EQ(certificates.getSubscriber(7, 4), &scoped);
  }
  EXPECT_EQ(certificates.getSubscriber(7, 4), nullptr);
  certificates.unsubscribe(&again);
  certificates.unsubscribe(&node5dev1);
  provider.unsubscribe(&certificates);
}

TEST(FileDataProviderTest, TheProcessProviderTakesBothMessageTypesFromTheBoardMessageDistribution) {
  dev::datadatareader::DataDataProvider distribution;
  {
    // The inner scope lets the distribution outlive the provider, so that the entry can be
    // inspected after the provider is gone.
    dev::FileDataProvider provider;
    distribution.subscribe(&provider);
    // One subscription covers both message types, data and acknowledgement.
    EXPECT_EQ(distribution.getSubscriber(195), &provider);
    EXPECT_EQ(distribution.getSubscriber(196), &provider);
    RecordingSubscriber calibration(shared::filetype::RobotKinematicCalibrationV0);
    provider.subscribe(calibration);
    auto data = fileMessage(195, 2, 2, 0, 0x33, 2, 0);
    // Covers the whole path: the distribution picks the provider by message type 195, and the
    // provider picks the subscriber by file type 0.
    distribution.dispatch(data);
    ASSERT_EQ(calibration.seen.size(), 1u);
    EXPECT_EQ(calibration.seen[0].firstByte, 0x33);
    provider.unsubscribe(&calibration);
  }
  // The destroyed provider left the distribution.
  EXPECT_EQ(distribution.getSubscriber(195), nullptr);
}

TEST(FileTypeTest, LogNames) {
  EXPECT_STREQ(shared::filetype::toString(0), "RobotKinematicCalibrationV0");
  EXPECT_STREQ(shared::filetype::toString(1), "ForceTorqueCompensation");
  EXPECT_STREQ(shared::filetype::toString(2), "ProductSerialNumber");
  EXPECT_STREQ(shared::filetype::toString(3), "BootloaderCertificate");
  // 4 is the first number after the named types. It yields a printable word instead of a null
  // pointer, so the result can be put into a log line directly.
  EXPECT_STREQ(shared::filetype::toString(4), "Unknown");
}

}  // namespace
