#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "driverH5/bootloader/NullBootLoader.h"
#include "driverH5/dev/DataDataReaderDeprecated.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "utility/Mutex.h"

namespace {

using dev::datadatareader::DataDataProvider;
using lowlevelinterface::serdes::Package;

// Records the node id and type of every message it is handed; optionally
// takes its time over each.
class RecordingSubscriber : public dev::datadatareader::IDataDataSubscriber {
 public:
  explicit RecordingSubscriber(std::vector<int32_t> types) : IDataDataSubscriber(std::move(types)) {
    DataDataProvider::getInstance()->subscribe(this);
  }
  ~RecordingSubscriber() override { DataDataProvider::getInstance()->unsubscribe(this); }
  void parse(Package& package) override {
    if (delayUs != 0) usleep(delayUs);
    utility::AutoLock lock(mutex);
    seen.push_back({package.getMessage().getType(), package.getMessage().getNodeId()});
  }
  struct Seen {
    uint8_t type;
    uint8_t nodeId;
  };
  std::vector<Seen> taken() {
    utility::AutoLock lock(mutex);
    return seen;
  }
  uint32_t delayUs = 0;
  utility::Mutex mutex;
  std::vector<Seen> seen;
};

Package makePackage(uint8_t packageSource, uint8_t device, uint8_t node, uint8_t type) {
  Package p;
  p.clear();
  p.setDestinationAddress(0x80);
  p.setSourceAddress(packageSource);
  auto& m = p.getMessage();
  m.setDestination(8, 0);
  m.setSource(device, node);
  m.setType(type);
  m.write<uint32_t>(0x01020304);
  m.finalize();
  p.updateLength();
  return p;
}

}  // namespace

// Boards that name themselves by network id (node 15, or device 1) get the
// node of their package's origin from the map; the others keep their source
// node. The boot loader's two types reach the boot loader only.
TEST(DataDataReaderDeprecatedTest, NodeIdsFromTheMapAndBootTypesToTheBootLoader) {
  llitest::TableMap map;  // network 5 is joint 4
  bootloader::NullBootLoader bootLoader;
  RecordingSubscriber subscriber({150, 209, 245});
  dev::DataDataReaderDeprecated reader(nullptr, DataDataProvider::getInstance(), &bootLoader, &map);

  struct Case {
    uint8_t packageSource, device, node, type;
    uint8_t expectedNode;
  };
  const Case cases[] = {
      {0x35, 3, 15, 150, 4},     // node 15 of device 3: map(5)
      {0x15, 1, 2, 150, 4},      // device 1 (a board's FPGA): map(5)
      {0x25, 2, 2, 150, 2},      // an ordinary board keeps its node
      {0x3C, 3, 15, 150, 0xFF},  // a network id without a node
  };
  for (const Case& c : cases) {
    Package p = makePackage(c.packageSource, c.device, c.node, c.type);
    reader.dispatch(p);
  }
  Package boot = makePackage(0x35, 3, 15, 209);
  reader.dispatch(boot);
  Package info = makePackage(0x25, 2, 2, 245);
  reader.dispatch(info);

  const auto seen = subscriber.taken();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].type, 150) << i;
    EXPECT_EQ(seen[i].nodeId, cases[i].expectedNode) << i;
  }
  EXPECT_EQ(bootLoader.getParsed(), 2u);
}

// The boot loader gets boot messages with the node of the package they came
// in (the board's network id) and the device of the message itself, whatever
// node the message names.
TEST(DataDataReaderDeprecatedTest, BootMessagesCarryTheNodeOfTheirPackage) {
  struct RecordingParser : lowlevelinterface::parsers::IParser {
    void parse(const lowlevelinterface::RobotDataData& m) override { seen.push_back(m); }
    std::vector<lowlevelinterface::RobotDataData> seen;
  } parser;
  llitest::TableMap map;
  dev::DataDataReaderDeprecated reader(nullptr, DataDataProvider::getInstance(), &parser, &map);
  struct Case {
    uint8_t packageSource, device, node, type;
  };
  const Case cases[] = {
      {0x23, 2, 15, 209},  // a board in its boot loader names node 15
      {0x4A, 4, 0, 245},   // the message names another node
      {0x1E, 1, 14, 209},  // both agree
  };
  for (const Case& c : cases) {
    Package p = makePackage(c.packageSource, c.device, c.node, c.type);
    reader.dispatch(p);
  }
  ASSERT_EQ(parser.seen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parser.seen[i].getSourceNode(), cases[i].packageSource & 0x0F) << i;
    EXPECT_EQ(parser.seen[i].getSourceDevice(), cases[i].device) << i;
    EXPECT_EQ(parser.seen[i].getType(), cases[i].type) << i;
    EXPECT_EQ(parser.seen[i].getLength(), 4u) << i;
  }
}

// The reader thread hands what the data channel delivers to the
// distribution, warns about a dispatch slower than 0.8 ms, and ends within
// its stop bound although nothing more arrives.
TEST(DataDataReaderDeprecatedTest, ThreadDispatchesWarnsAboutSlowParsingAndStops) {
  platform::vkbus::BusEmulator bus(vktest::busDir());
  llitest::TableMap map;
  bootloader::NullBootLoader bootLoader;
  RecordingSubscriber subscriber({150});
  subscriber.delayUs = 1500;
  lowlevelinterface::DataReceiver receiver(bus.directory(), "data_us", lowlevelinterface::charinterface::DATA_CAPACITY);
  utility::LogCapture capture;
  dev::DataDataReaderDeprecated reader(&receiver, DataDataProvider::getInstance(), &bootLoader, &map);
  reader.start();
  ASSERT_TRUE(vktest::waitFor([&] { return reader.isRunning(); }));

  platform::vkbus::BusMessage message;
  message.destination = 0x80;
  message.source = 0x23;  // joint 3, processor A
  message.type = 150;
  message.payload = {1, 2, 3, 4};
  ASSERT_TRUE(bus.sendMessage(platform::vkbus::Channel::Data, message));
  ASSERT_TRUE(vktest::waitFor([&] { return subscriber.taken().size() == 1; }));
  EXPECT_EQ(subscriber.taken()[0].nodeId, 3);
  EXPECT_TRUE(vktest::waitFor(
      [&] { return capture.contains("DataDataReader::run: Parsing of package 150 from 0x00000023 took: "); }));

  const auto t0 = std::chrono::steady_clock::now();
  reader.stop();
  EXPECT_FALSE(reader.isRunning());
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_TRUE(receiver.isClosed());
  EXPECT_FALSE(capture.contains("unable to receive"));
}
