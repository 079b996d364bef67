// The controller's wire layer against the bus emulator: both ends of every
// pipe are real, and each side decodes the other with its own frame and CRC
// code, so a byte the two disagree on shows up here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "platform/kernelops/KernelOps.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "utility/StopState.h"

using namespace lowlevelinterface;
using namespace std::chrono_literals;
namespace vkbus = platform::vkbus;
using vkbus::BusEmulator;
using vkbus::Channel;
using Device = shared::device::DeviceAddress_t;

namespace {

constexpr auto WAIT = 5s;

float f(int k) { return 0.25f * static_cast<float>(k); }

// Runs a blocking receive on its own thread. A receive that does not come
// back in time fails the test; the channel is then broken so that the
// blocked read sees end of file and the thread ends.
template <class Fn>
auto receiveWithin(BusEmulator& bus, Channel channel, Fn fn) -> decltype(fn()) {
  auto result = std::async(std::launch::async, std::move(fn));
  if (result.wait_for(WAIT) != std::future_status::ready) {
    ADD_FAILURE() << "nothing received on " << vkbus::channelName(channel);
    bus.breakChannel(channel);
  }
  return result.get();
}

// Points the controller at the test's bus directory for as long as it lives.
class BusDirectorySetting {
 public:
  explicit BusDirectorySetting(const std::string& directory) {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv(XillybusDev::DEVICE_DIRECTORY_VARIABLE, directory.c_str(), 1);
  }
  ~BusDirectorySetting() { ::unsetenv(XillybusDev::DEVICE_DIRECTORY_VARIABLE); }
  BusDirectorySetting(const BusDirectorySetting&) = delete;
  BusDirectorySetting& operator=(const BusDirectorySetting&) = delete;
};

class EmulatorLinkTest : public ::testing::Test {
 protected:
  EmulatorLinkTest() {
    utility::resetStopStateForTest();
    platform::kernelops::setOverride(&ops);  // nothing of the host, whatever is asked for
  }
  ~EmulatorLinkTest() override {
    platform::kernelops::setOverride(nullptr);
    utility::resetStopStateForTest();
  }

  int receive(RobotControlDataRx& rx) {
    return receiveWithin(emulator, Channel::RobotControl, [&] { return control.receiveRobotControl(rx); });
  }
  // One lockstep cycle: the emulator sends a control frame, the controller
  // reads it.
  uint32_t cycle(RobotControlDataRx& rx) {
    emulator.step();
    EXPECT_EQ(receive(rx), 0);
    EXPECT_TRUE(rx.socReceived);
    return rx.socCount;
  }

  const std::string busDir = vktest::testDir() + "/bus";
  BusDirectorySetting setting{busDir};  // before the channels below are built
  platform::kernelops::RecordingKernelOps ops;
  BusEmulator emulator{busDir};
  llitest::TableMap map;  // the same static chain as the emulator's default
  CommunicationControl control{XillybusDev::getDeviceDirectory(), map};
  utility::LogCapture capture;
};

vkbus::JointStatus jointStatus(int node) {
  vkbus::JointStatus s;
  s.byte0 = static_cast<uint8_t>(0x10 + node);
  s.byte1 = static_cast<uint8_t>(0x20 + node);
  s.word1 = static_cast<uint8_t>(0xF0 + node);
  s.word2 = -1000 * node - 7;
  for (size_t k = 0; k < s.words3to17.size(); ++k) s.words3to17[k] = f(100 * node + static_cast<int>(k));
  return s;
}

}  // namespace

TEST_F(EmulatorLinkTest, ControlFrameUpAndCommandFrameDownAgreeOnEveryField) {
  for (int node = 1; node <= 6; ++node) emulator.setJointStatus(node, jointStatus(node));
  vkbus::ToolStatus tool;
  tool.byte0 = 0x5A;
  tool.word1 = 0xC3;
  tool.flags = 0x0369;  // bits 0, 3, 5, 6, 8, 9: every group of the flag word, some set, some not
  tool.flags2 = 0x06;
  for (size_t k = 0; k < tool.floats.size(); ++k) tool.floats[k] = f(-3 - static_cast<int>(k));
  for (uint32_t k = 0; k < 4; ++k) tool.words20to23[k] = 0xA0000000u + k;
  for (uint32_t k = 0; k < 4; ++k) tool.words24to27[k] = 0xB0000000u + k;
  tool.words4_3_2 = {0x44444444u, 0x33333333u, 0x22222222u};
  emulator.setToolStatus(tool);
  ASSERT_GE(control.openRobotControl(), 0);

  RobotControlDataRx rx;
  const uint32_t soc = cycle(rx);
  EXPECT_EQ(soc, emulator.socCount());
  for (int node = 1; node <= 6; ++node) {
    SCOPED_TRACE(node);
    const JointStatusEntry& e = rx.joints[node - 1];
    const vkbus::JointStatus s = jointStatus(node);
    ASSERT_TRUE(e.isReceived());
    EXPECT_EQ(e.getByte(0), s.byte0);
    EXPECT_EQ(e.getByte(1), s.byte1);
    EXPECT_EQ(e.getWord(1), s.word1);  // zero-extended
    EXPECT_EQ(e.getInt32(2), s.word2);
    for (size_t k = 3; k <= 17; ++k) EXPECT_EQ(e.getFloat(k), s.words3to17[k - 3]) << "word " << k;
  }
  const ToolStatusEntry& t = rx.tool;
  ASSERT_TRUE(t.isReceived());
  EXPECT_EQ(t.getByte(0), 0x5A);
  EXPECT_EQ(t.getWord(1), 0xC3u);
  // flags 0x0369: bit 0 -> byte 20, 1 -> 21, 2 -> 22, 3-4 -> word 6, 5 -> 23,
  // 6-7 -> word 7, 8 -> byte 52, 9 -> byte 112.
  EXPECT_EQ(t.getByte(20), 1);
  EXPECT_EQ(t.getByte(21), 0);
  EXPECT_EQ(t.getByte(22), 0);
  EXPECT_EQ(t.getWord(6), 1u);
  EXPECT_EQ(t.getByte(23), 1);
  EXPECT_EQ(t.getWord(7), 1u);
  EXPECT_EQ(t.getByte(52), 1);
  EXPECT_EQ(t.getByte(112), 1);
  EXPECT_EQ(t.getWord(8), 0u);
  EXPECT_EQ(t.getWord(9), 1u);
  EXPECT_EQ(t.getWord(10), 1u);
  const size_t floatWords[8] = {11, 12, 14, 15, 16, 17, 18, 19};
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(t.getFloat(floatWords[k]), tool.floats[k]) << "word " << floatWords[k];
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(t.getWord(20 + k), tool.words20to23[k]);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(t.getWord(24 + k), tool.words24to27[k]);
  EXPECT_EQ(t.getWord(4), 0x44444444u);
  EXPECT_EQ(t.getWord(3), 0x33333333u);
  EXPECT_EQ(t.getWord(2), 0x22222222u);

  // The answer: joints 1 and 3-6 keep the default command (not addressed),
  // joint 2 is addressed with its own values, the tool gets a command of its own.
  RobotControlDataTx tx;
  JointCommandEntry& j2 = tx.joints[1];
  j2.setAddressed(true);
  for (size_t b = 1; b <= 4; ++b) j2.setByte(b, static_cast<uint8_t>(0x80 + b));
  for (size_t k = 2; k <= 10; ++k) j2.setFloat(k, f(-static_cast<int>(k)));
  j2.setFloat(11, 99.0f);  // kept locally, never sent
  ToolCommandEntry& tc = tx.tool;
  tc.setByte(0, 0x11);
  tc.setByte(4, 0x22);
  tc.setByte(8, 1);
  tc.setByte(16, 1);
  tc.setWord(6, 1);
  tc.setWord(7, 2);  // only exactly 1 sets its bit
  tc.setWord(8, 9600);
  tc.setByte(40, 0x33);
  tc.setByte(36, 0x44);
  tc.setFloat(11, -1.5f);
  tc.setFloat(12, 24.0f);
  const uint64_t before = emulator.commandFrameCount();
  ASSERT_TRUE(control.sendRobotControl(tx));
  ASSERT_TRUE(emulator.waitForCommandFrames(before, WAIT));

  const vkbus::CommandFrame frame = emulator.lastCommands();
  EXPECT_TRUE(frame.headerData.empty());
  EXPECT_EQ(frame.crcErrors, 0u);
  EXPECT_EQ(frame.unknownMessages, 0u);
  EXPECT_FALSE(frame.malformed);
  ASSERT_EQ(frame.packages.size(), 7u);
  for (const vkbus::DecodedPackage& p : frame.packages) {
    EXPECT_EQ(p.source, 0x80);  // device 8 at network id 0
    EXPECT_EQ(p.message.message.source, 0x80);
    EXPECT_TRUE(p.message.crcOk);
    EXPECT_EQ(p.wordCount, p.message.message.payload.size() / 4 + 2);
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    const vkbus::JointCommandSlot& slot = frame.joints[i];
    const vkbus::DecodedMessage& m = frame.packages[i].message;
    ASSERT_TRUE(slot.received);
    EXPECT_FALSE(slot.crcError);
    EXPECT_EQ(m.message.destination, 0x20 | (i + 1));
    EXPECT_EQ(m.message.type, 0);
    EXPECT_EQ(m.message.payload.size(), 40u);  // ten words, no padding
    if (i == 1) {
      EXPECT_TRUE(slot.addressed());
      EXPECT_EQ(slot.packageDestination, 0x23);  // device 2 at network id 3
      EXPECT_EQ(slot.command.bytes, (std::array<uint8_t, 4>{0x81, 0x82, 0x83, 0x84}));
      for (size_t k = 0; k < 9; ++k) EXPECT_EQ(slot.command.values[k], f(-static_cast<int>(k + 2)));
    } else {
      EXPECT_FALSE(slot.addressed());
      EXPECT_EQ(slot.packageDestination, vkbus::UNADDRESSED_JOINT_DESTINATION);
      EXPECT_EQ(slot.command.bytes, (std::array<uint8_t, 4>{4, 0, 0, 1}));
      const std::array<float, 9> defaults{0, 0, 0, 0, 0, 0, 0, 0, 1.0f};
      EXPECT_EQ(slot.command.values, defaults);
    }
  }
  const vkbus::ToolCommandSlot& ts = frame.tool;
  ASSERT_TRUE(ts.received);
  EXPECT_EQ(ts.packageDestination, 0x48);  // device 4 at network id 8
  EXPECT_EQ(frame.packages[6].message.message.destination, 0x47);
  EXPECT_EQ(frame.packages[6].message.message.type, 6);
  // 19 bytes and one 0xAA to a whole word.
  ASSERT_EQ(frame.packages[6].message.message.payload.size(), 20u);
  EXPECT_EQ(frame.packages[6].message.message.payload[19], 0xAA);
  EXPECT_EQ(ts.command.byte0, 0x11);
  EXPECT_EQ(ts.command.byte4, 0x22);
  EXPECT_EQ(ts.command.byte8, 1);
  EXPECT_EQ(ts.command.byte12, 0);
  EXPECT_EQ(ts.command.byte9, 0);
  EXPECT_EQ(ts.command.byte16, 1);
  EXPECT_FALSE(ts.command.word5);
  EXPECT_TRUE(ts.command.word6);
  EXPECT_FALSE(ts.command.word7);
  EXPECT_EQ(ts.command.word8, 9600u);
  EXPECT_EQ(ts.command.byte40, 0x33);
  EXPECT_EQ(ts.command.byte36, 0x44);
  EXPECT_EQ(ts.command.word11, -1.5f);
  EXPECT_EQ(ts.command.word12, 24.0f);
  EXPECT_EQ(emulator.skippedDownstreamBytes(Channel::RobotControl), 0u);
}

TEST_F(EmulatorLinkTest, ReaderSkipsEmulatorFaultsAndReturnsTheNextGoodFrame) {
  ASSERT_GE(control.openRobotControl(), 0);
  RobotControlDataRx rx;
  ASSERT_EQ(cycle(rx), 1u);

  // A flipped frame CRC: that frame is lost, the next one is read.
  emulator.corruptNextFrame();
  emulator.step();
  EXPECT_EQ(cycle(rx), 3u);

  // Garbage in front of a frame: headers with lengths far above the capacity
  // and below the inner length word, a sync word cut short, and last a
  // header announcing 64 bytes, whose "frame" swallows the start of the real
  // one (the reader must find the real sync word in bytes it already holds).
  emulator.injectGarbageBeforeNextFrame({0xDE, 0xAD,                                      //
                                         0x00, 0x00, 0x2F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF,  //
                                         0x00, 0x00, 0x2F, 0xFF, 0x00, 0x00, 0x00, 0x02,  //
                                         0x00, 0x00, 0x2F,                                //
                                         0x00, 0x00, 0x2F, 0xFF, 0x00, 0x00, 0x00, 0x40});
  EXPECT_EQ(cycle(rx), 4u);
  for (const auto& joint : rx.joints) EXPECT_TRUE(joint.isReceived());

  // Two frames in one burst come out one per receive, in order.
  emulator.step();
  emulator.step();
  EXPECT_EQ(receive(rx), 0);
  EXPECT_EQ(rx.socCount, 5u);
  EXPECT_EQ(receive(rx), 0);
  EXPECT_EQ(rx.socCount, 6u);
  // Frame resynchronisation is silent at this level.
  EXPECT_EQ(capture.count("XillyProtocolReader"), 0u);

  // A bad message CRC on node 3 only: its entry is not refreshed, the rest is.
  rx.joints[2].setWord(3, 77);
  emulator.corruptNextStatus(3);
  EXPECT_EQ(cycle(rx), 7u);
  EXPECT_FALSE(rx.joints[2].isReceived());
  EXPECT_EQ(rx.joints[2].getWord(3), 77u);
  EXPECT_TRUE(capture.contains("Ctrl CRC error (PkgSrc:0x24, MsgSrc:0x23)"));
  for (int i : {0, 1, 3, 4, 5}) EXPECT_TRUE(rx.joints[i].isReceived()) << i;
  EXPECT_TRUE(rx.tool.isReceived());

  // Lost cycles show as a jump of the count; a missing status as a cleared flag.
  emulator.skipCycles(5);
  emulator.dropStatus(7, 1);
  EXPECT_EQ(cycle(rx), 13u);
  EXPECT_FALSE(rx.tool.isReceived());
  EXPECT_TRUE(rx.joints[5].isReceived());
  EXPECT_EQ(cycle(rx), 14u);
  EXPECT_TRUE(rx.tool.isReceived());
}

TEST_F(EmulatorLinkTest, DataChannelMessagesBothWays) {
  using dev::datadatareader::DataDataProvider;
  using dev::datadatareader::IDataDataSubscriber;
  DataSender& data = *control.getDataDataSender();
  DataSender& priority = *control.getPriorityDataSender();

  // Down: the special command of the byte example, then each argument layout.
  ASSERT_TRUE(data.sendSpecialCommand(3, Device::DEVICE_6, 0x21));
  ASSERT_TRUE(vktest::waitFor([&] { return emulator.receivedMessageCount(Channel::Data) >= 1; }));
  {
    const vkbus::DecodedPackage p = emulator.receivedMessages(Channel::Data).at(0).package;
    EXPECT_EQ(p.wordCount, 3);
    EXPECT_EQ(p.destination, 0x64);  // device 6 at node 3's network id 4
    EXPECT_EQ(p.source, 0x80);
    EXPECT_TRUE(p.message.crcOk);
    EXPECT_EQ(p.message.message.destination, 0x63);
    EXPECT_EQ(p.message.message.source, 0x80);
    EXPECT_EQ(p.message.message.type, 240);
    EXPECT_EQ(p.message.message.payload, (vkbus::Bytes{0x21, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(p.message.receivedCrc, 0x6A910614u);  // bytes 14 06 91 6A
  }
  emulator.clearReceivedMessages();

  struct Case {
    const char* what;
    bool sent;
    Channel channel;
    uint8_t packageDestination;
    uint8_t messageDestination;
    vkbus::Bytes payload;  // padding included
  };
  const vkbus::Bytes big = [] {
    vkbus::Bytes b(1011);  // the largest payload one package holds: 253 words less one byte
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
  }();
  vkbus::Bytes bigPadded = big;
  bigPadded.push_back(0xAA);
  const Case cases[] = {
      {"byte", data.sendSpecialCommand(1, Device::DEVICE_2, 0x30, uint8_t{7}), Channel::Data, 0x22, 0x21,
       {0x30, 7, 0xAA, 0xAA}},
      {"two bytes, default device", data.sendSpecialCommand(6, uint8_t{0x31}, uint8_t{1}, uint8_t{2}), Channel::Data,
       0x67, 0x66, {0x31, 1, 2, 0xAA}},
      {"word", priority.sendSpecialCommand(7, Device::DEVICE_4, 0x32, 0x11223344u), Channel::PriorityData, 0x48, 0x47,
       {0x32, 0x44, 0x33, 0x22, 0x11, 0xAA, 0xAA, 0xAA}},
      {"byte and word", data.sendSpecialCommand(2, Device::DEVICE_2, 0x33, uint8_t{9}, 0x01020304u), Channel::Data,
       0x23, 0x22, {0x33, 9, 4, 3, 2, 1, 0xAA, 0xAA}},
      {"parameter and float", priority.sendSpecialCommand(4, Device::DEVICE_2, 0x34, 5u, -2.0f), Channel::PriorityData,
       0x25, 0x24, {0x34, 5, 0, 0, 0, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0xAA, 0xAA}},
      {"by network id", data.sendSpecialCommandPackage(5, 2 | 4, 23), Channel::Data, 0x65, 0x6F,
       {23, 0xAA, 0xAA, 0xAA}},
      {"largest data payload", data.sendSpecialCommandData(11, Device::DEVICE_1, big), Channel::Data, 0x11, 0x1B,
       bigPadded},
      {"largest priority payload", priority.sendSpecialCommandData(13, Device::DEVICE_5, vkbus::Bytes(100, 0x5C)),
       Channel::PriorityData, 0x5D, 0x5D, vkbus::Bytes(100, 0x5C)},
  };
  ASSERT_TRUE(vktest::waitFor([&] {
    return emulator.receivedMessageCount(Channel::Data) >= 6 &&
           emulator.receivedMessageCount(Channel::PriorityData) >= 3;
  }));
  auto dataMessages = emulator.receivedMessages(Channel::Data);
  auto priorityMessages = emulator.receivedMessages(Channel::PriorityData);
  size_t nextData = 0, nextPriority = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.sent);
    auto& list = c.channel == Channel::Data ? dataMessages : priorityMessages;
    size_t& next = c.channel == Channel::Data ? nextData : nextPriority;
    ASSERT_LT(next, list.size());
    const vkbus::DecodedPackage& p = list[next++].package;
    EXPECT_EQ(p.destination, c.packageDestination);
    EXPECT_EQ(p.source, 0x80);
    EXPECT_TRUE(p.message.crcOk);
    EXPECT_EQ(p.message.message.destination, c.messageDestination);
    EXPECT_EQ(p.message.message.source, 0x80);
    EXPECT_EQ(p.message.message.type, 240);
    EXPECT_EQ(p.message.message.payload, c.payload);
  }
  EXPECT_EQ(nextData, dataMessages.size());
  EXPECT_EQ(nextPriority, priorityMessages.size());

  // One byte more than the priority channel holds is refused by the frame
  // writer (the send still reports true) and leaves nothing behind: the next
  // message arrives intact and nothing is skipped.
  EXPECT_TRUE(priority.sendSpecialCommandData(13, Device::DEVICE_5, vkbus::Bytes(101, 0x5C)));
  EXPECT_TRUE(capture.contains("DataSender pdata_ds push package type F0 returned an exception"));
  ASSERT_TRUE(priority.sendSpecialCommand(3, Device::DEVICE_6, 0x21));
  ASSERT_TRUE(vktest::waitFor([&] { return emulator.receivedMessageCount(Channel::PriorityData) >= 4; }));
  EXPECT_EQ(emulator.receivedMessageCount(Channel::PriorityData), 4u);
  EXPECT_EQ(emulator.receivedMessages(Channel::PriorityData).back().package.message.message.payload,
            (vkbus::Bytes{0x21, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(emulator.skippedDownstreamBytes(Channel::Data), 0u);
  EXPECT_EQ(emulator.skippedDownstreamBytes(Channel::PriorityData), 0u);

  // Up: messages from the boards reach the subscriber of their type.
  struct Subscriber : IDataDataSubscriber {
    explicit Subscriber(int32_t type) : IDataDataSubscriber({type}) {}
    ~Subscriber() override {
      if (DataDataProvider* p = getProvider()) p->unsubscribe(this);
    }
    void parse(serdes::Package& package) override {
      serdes::Message& m = package.getMessage();
      sources.push_back(m.getSource());
      packageSources.push_back(package.getSourceAddress());
      payloads.emplace_back(m.cursor(), m.cursor() + m.getPayloadSize());
    }
    std::vector<uint8_t> sources, packageSources;
    std::vector<vkbus::Bytes> payloads;
  };
  DataDataProvider provider;
  Subscriber serials(224), acks(254);
  provider.subscribe(&serials);
  provider.subscribe(&acks);
  DataReceiver& dataIn = *control.getDataDataReceiver();
  DataReceiver& priorityIn = *control.getPriorityDataReceiver();
  dataIn.open();
  priorityIn.open();
  auto deliver = [&](DataReceiver& receiver, Channel channel) {
    serdes::Package package;
    const int result = receiveWithin(emulator, channel, [&] { return receiver.receive(package); });
    if (result == 1) provider.dispatch(package);
    return result;
  };

  const vkbus::BusMessage serial{0x80, 0x23, 224, {1, 2, 3, 4, 5, 6}};
  const vkbus::BusMessage ack{0x80, 0x47, 254, {23}};
  const vkbus::BusMessage unsubscribed{0x80, 0x21, 100, {9}};
  ASSERT_TRUE(emulator.sendMessage(Channel::Data, serial));
  ASSERT_TRUE(emulator.sendMessage(Channel::Data, unsubscribed));
  emulator.corruptNextMessage(Channel::Data);
  ASSERT_TRUE(emulator.sendMessage(Channel::Data, serial));
  ASSERT_TRUE(emulator.sendMessage(Channel::PriorityData, ack));
  EXPECT_EQ(deliver(dataIn, Channel::Data), 1);
  EXPECT_EQ(deliver(dataIn, Channel::Data), 1);
  EXPECT_EQ(deliver(dataIn, Channel::Data), -2);
  EXPECT_TRUE(capture.contains("Data CRC ERROR (PkgSrc:0x24, MsgSrc:0x23)"));
  EXPECT_EQ(deliver(priorityIn, Channel::PriorityData), 1);

  EXPECT_EQ(serials.sources, std::vector<uint8_t>{0x23});
  EXPECT_EQ(serials.packageSources, std::vector<uint8_t>{0x24});  // device 2 at network id 4
  ASSERT_EQ(serials.payloads.size(), 1u);
  EXPECT_EQ(serials.payloads[0], (vkbus::Bytes{1, 2, 3, 4, 5, 6, 0xAA, 0xAA}));
  EXPECT_EQ(acks.sources, std::vector<uint8_t>{0x47});
  EXPECT_EQ(acks.packageSources, std::vector<uint8_t>{0x48});
  ASSERT_EQ(acks.payloads.size(), 1u);
  EXPECT_EQ(acks.payloads[0], (vkbus::Bytes{23, 0xAA, 0xAA, 0xAA}));
  provider.unsubscribe(&serials);
  provider.unsubscribe(&acks);
}

TEST_F(EmulatorLinkTest, BusComesBackAfterRescansOrGivesUp) {
  ASSERT_TRUE(XillybusDev::xillybusDeviceReady(true));
  ASSERT_GE(control.openRobotControl(), 0);
  RobotControlDataRx rx;
  ASSERT_EQ(cycle(rx), 1u);

  // The FPGA leaves: the open channel sees end of file, the check misses the
  // first device; the directory itself stays.
  emulator.unplugDevices();
  EXPECT_THROW(receive(rx), ReadErrorException);
  EXPECT_FALSE(XillybusDev::xillybusDeviceReady(true));
  EXPECT_TRUE(capture.contains("Device '" + emulator.devicePath("config") + "' not found"));
  struct stat st {};
  EXPECT_EQ(::stat(busDir.c_str(), &st), 0);

  // A reset whose third rescan brings the devices back. A remove takes them
  // away again, as the real one does.
  int rescans = 0;
  bool plugged = false;
  ops.onWriteSysfs = [&](const std::string& path) {
    if (path == Fpgatools::PCI_REMOVE_PATH && plugged) {
      emulator.unplugDevices();
      plugged = false;
    }
    if (path == Fpgatools::PCI_RESCAN_PATH && ++rescans == 3) {
      emulator.plugDevices();
      plugged = true;
    }
  };
  Fpgatools tools(XillybusDev::getDeviceDirectory(), nullptr, std::chrono::microseconds(0));
  capture.clear();
  tools.ensureBusRunning();
  EXPECT_TRUE(capture.contains("VKbus not found, reseting FPGA"));
  EXPECT_TRUE(capture.contains("VKbus is now running"));
  EXPECT_EQ(ops.count("writeSysfs", Fpgatools::PCI_REMOVE_PATH), 3u);
  EXPECT_EQ(ops.count("writeSysfs", Fpgatools::PCI_RESCAN_PATH), 3u);
  EXPECT_EQ(ops.calls().size(), 6u);

  // The bus works again once the channels are reopened: robot control, data
  // and both register spaces (which start zeroed).
  ASSERT_GE(control.openRobotControl(), 0);
  EXPECT_EQ(cycle(rx), 2u);
  const uint64_t before = emulator.commandFrameCount();
  ASSERT_TRUE(control.sendRobotControl(RobotControlDataTx()));
  ASSERT_TRUE(emulator.waitForCommandFrames(before, WAIT));
  EXPECT_TRUE(control.getDataDataSender()->sendSpecialCommand(1, uint8_t{0x10}));
  EXPECT_TRUE(vktest::waitFor([&] { return emulator.receivedMessageCount(Channel::Data) >= 1; }));
  control.openRegisterReader();
  control.openRegisterWriter();
  const uint8_t fan[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_TRUE(control.getRegisterWriter()->writeData(48, fan, sizeof fan));
  EXPECT_EQ(emulator.readConfigRegister(48, 4), (vkbus::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(emulator.readConfigRegister(0, 4), (vkbus::Bytes{0, 0, 0, 0}));
  emulator.writeStatusRegister(16, {0xAB, 0xCD});
  uint8_t status[2] = {};
  EXPECT_TRUE(control.getRegisterReader()->readData(16, status, sizeof status));
  EXPECT_EQ(status[0], 0xAB);
  EXPECT_EQ(status[1], 0xCD);
  control.closeRegisterReader();
  control.closeRegisterWriter();
  control.closeRobotControl();

  // A device that never comes back: forty attempts, then the documented error.
  emulator.unplugDevices();
  ops.onWriteSysfs = nullptr;
  capture.clear();
  platform::kernelops::RecordingKernelOps never;
  platform::kernelops::setOverride(&never);
  Fpgatools hopeless(XillybusDev::getDeviceDirectory(), nullptr, std::chrono::microseconds(0));
  try {
    hopeless.ensureBusRunning();
    ADD_FAILURE() << "the bus did not come back, yet no exception";
  } catch (const DeviceException& e) {
    EXPECT_STREQ(e.what(), "Failed to locate and start VKbus");
  }
  EXPECT_EQ(never.count("writeSysfs", Fpgatools::PCI_REMOVE_PATH), 40u);
  EXPECT_EQ(never.count("writeSysfs", Fpgatools::PCI_RESCAN_PATH), 40u);
  EXPECT_EQ(never.calls().size(), 80u);  // no module unload, no priority change
  // Logged in the eleventh attempt and at the end.
  EXPECT_EQ(capture.count("Device '" + emulator.devicePath("config") + "' not found"), 2u);
  EXPECT_TRUE(capture.contains("Failed to start VKbus"));
  // Every request went to the fakes: none reached the bus directory's control files.
  EXPECT_NE(::stat((busDir + "/.kernelops").c_str(), &st), 0);
  platform::kernelops::setOverride(&ops);
}
