#include "driverH5/dev/CableExtenders.h"

#include <gtest/gtest.h>

#include <map>

#include "driverH5/dev/tests/ToolTestSupport.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"

namespace {

using boardtest::RecordingDataSender;
using Fault = boardtest::RecordingStopModifier::Fault;

class FakeCableExtenderConf : public configuration::ICableExtenderConf {
 public:
  bool configured = true;
  int32_t type = 0;
  std::map<int32_t, float> ratings{{0, 1e9f}, {1, 1e9f}};
  bool isCableExtenderConfigured() const override { return configured; }
  bool isCableExtenderFilePresent() const override { return configured; }
  bool isCableExtenderFileCorrupted() const override { return false; }
  int32_t getCableExtenderType() const override { return type; }
  bool isCableExtenderSupportedByRobotType() const override { return true; }
  void readCableExtenderConfiguration() override {}
  bool isKnownCableExtenderType(int32_t t) const override { return ratings.count(t) != 0; }
  float getCableTypeLimit(int32_t t) const override { return ratings.at(t); }
};

std::vector<uint8_t> statusPayload(uint8_t mode) {
  std::vector<uint8_t> p(20, 0);
  p[0] = mode;
  for (int i = 0; i < 4; ++i) boardtest::putFloat(p, 1 + 4 * static_cast<size_t>(i), 0.5f * static_cast<float>(i + 1));
  return p;
}

class CableExtendersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utility::resetControllerTimeForTest();
    utility::advanceControllerTime(1000000);
  }
  void receive(uint8_t node, uint8_t mode) {
    auto package = boardtest::boardPackage(node, 0, 15, statusPayload(mode));
    extenders.parse(package);
  }
  void replyCableType(uint32_t type, size_t bytes = 4) {
    std::vector<uint8_t> payload{91};
    boardtest::putU32(payload, 1, type);
    payload.resize(1 + bytes);
    auto package = boardtest::boardPackage(9, 6, 240, payload);
    auto& message = package.getMessage();
    const uint8_t id = message.read<uint8_t>();
    extenders.parseSpecialCommand(message, id);
  }
  std::vector<message::RobotDriverMessage> drain() {
    std::vector<message::RobotDriverMessage> out;
    while (message::RobotDriverMessage* m = queue.popFilled()) {
      out.push_back(*m);
      queue.release(m);
    }
    return out;
  }

  FakeCableExtenderConf conf;
  boardtest::RecordingStopModifier handler;
  dev::CableExtenders extenders{conf, &handler};
  utility::MessageQueue2<message::RobotDriverMessage> queue{8};
  RecordingDataSender sender;
};

TEST(CableExtendersModeTest, PairModeTable) {
  struct Case {
    int32_t near, far, expected;
  };
  const Case cases[] = {
      {253, 0, 253}, {253, 1, 1},     {245, 252, 252}, {232, 1, 232}, {1, 232, 232}, {252, 1, 252},
      {247, 245, 245}, {253, 247, 247}, {0, 0, 0},     {255, 255, 0}, {239, 253, 253}, {0, 245, 245},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dev::CableExtenders::combineModes(c.near, c.far), c.expected) << c.near << " " << c.far;
}

TEST_F(CableExtendersTest, StatusMessagesByNode) {
  receive(9, 253);
  receive(10, 247);
  extenders.update();
  EXPECT_EQ(extenders.getNear().mode.load(), 253);
  EXPECT_EQ(extenders.getFar().mode.load(), 247);
  EXPECT_EQ(extenders.getDeviceMode(), 247);
  const auto nearStatus = extenders.getNearStatus();
  EXPECT_EQ(nearStatus.mode, 253u);
  EXPECT_EQ(nearStatus.energyEaterOnRatio, 0.5f);
  EXPECT_EQ(nearStatus.supplyVoltage, 1.0f);
  EXPECT_EQ(nearStatus.houseTemperature, 1.5f);
  EXPECT_EQ(nearStatus.energyEaterTemperature, 2.0f);
  EXPECT_TRUE(extenders.isPresent());

  // Another node, and a message shorter than its 17 bytes, change nothing.
  utility::LogCapture capture;
  receive(11, 252);
  auto shortPackage = boardtest::boardPackage(9, 0, 15, std::vector<uint8_t>(16, 252));
  extenders.parse(shortPackage);
  extenders.update();
  EXPECT_EQ(extenders.getNear().mode.load(), 253);
  EXPECT_TRUE(capture.contains("CableExtenders::parse: Status message of 16 bytes from 09 is shorter than 17 bytes"));
}

TEST_F(CableExtendersTest, SilentModulesBecomeNotRespondingWithOneLogLineEach) {
  utility::LogCapture capture;
  extenders.update();
  extenders.update();
  EXPECT_EQ(extenders.getNear().mode.load(), 1);
  EXPECT_EQ(extenders.getFar().mode.load(), 1);
  EXPECT_EQ(capture.count("Extender module state changed from UNDEFINED to NOT_RESPONDING"), 2u);
  EXPECT_TRUE(capture.contains("CableExtenders::update: Near Extender module state changed"));
  EXPECT_EQ(capture.lines().size(), 2u) << "later updates log nothing";

  extenders.checkCommunication();
  EXPECT_EQ(handler.faults, (std::vector<Fault>{{-3, 262, 29, 9}, {-3, 262, 29, 10}}));
}

TEST_F(CableExtendersTest, PowerOffModuleKeepsItsModeAndBootingModuleIsToldToRun) {
  receive(9, 239);
  receive(10, 247);
  extenders.update();
  for (int i = 0; i < 5; ++i) {
    utility::advanceControllerTime(2000);
    extenders.update();
    extenders.sendCommand(sender);
  }
  EXPECT_EQ(extenders.getNear().mode.load(), 239);
  EXPECT_EQ(extenders.getFar().mode.load(), 1) << "the far module stopped talking";
  // 4 goes out once; the far module falls silent before the next spacing.
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{10, 6, {4}}}));
}

TEST_F(CableExtendersTest, BootingModuleGetsRunCommandWhenTheSpacingAllows) {
  for (int i = 0; i < 7; ++i) {
    utility::advanceControllerTime(2000);
    receive(9, 247);
    receive(10, 253);
    extenders.update();
    extenders.sendCommand(sender);
  }
  const std::vector<RecordingDataSender::Command> run(3, {9, 6, {4}});
  EXPECT_EQ(sender.commands(), run);

  // An UNDEFINED module gets nothing.
  dev::CableExtenders fresh(conf, &handler);
  fresh.setCommand(27);
  sender.clear();
  EXPECT_FALSE(fresh.sendCommand(sender));
  EXPECT_TRUE(sender.commands().empty());
}

TEST_F(CableExtendersTest, CableTypeRequestAndReply) {
  extenders.requestCableType(sender);
  EXPECT_TRUE(sender.commands().empty()) << "no module present";
  EXPECT_TRUE(extenders.isCableTypeKnown());

  receive(9, 253);
  receive(10, 253);
  extenders.requestCableType(sender);
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{9, 6, {91}}}));
  EXPECT_FALSE(extenders.isCableTypeKnown());

  utility::LogCapture capture;
  replyCableType(1, 3);
  EXPECT_FALSE(extenders.isCableTypeKnown()) << "a reply without the whole word is dropped";
  EXPECT_TRUE(capture.contains("CableExtenders::parseSpecialCommand: Cable type reply of"));
  replyCableType(1);
  EXPECT_TRUE(extenders.isCableTypeKnown());
  EXPECT_EQ(extenders.getNear().cableType.load(), 1);
  EXPECT_EQ(extenders.getFar().cableType.load(), 1);

  extenders.resetCableTypes();
  EXPECT_FALSE(extenders.isCableTypeKnown());
  extenders.clearPresence();
  EXPECT_TRUE(extenders.isCableTypeKnown());
}

TEST_F(CableExtendersTest, DifferentDetectedTypesRaiseMismatchAndNotSupported) {
  receive(9, 253);
  // The near and far module disagree: only a reply can set the types, so
  // the far module's is written directly here.
  replyCableType(0);
  const_cast<dev::CableExtenders::Module&>(extenders.getFar()).cableType.store(1);
  extenders.checkCableType(handler, queue);
  EXPECT_EQ(handler.faults, (std::vector<Fault>{{7, 746, 4, 0}, {7, 351, 7, 0}}));
  const auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].getCode(), 351u);
  EXPECT_EQ(messages[0].getSubCode(), 10u);
  EXPECT_EQ(messages[0].getArgument(), 4294967295u);
  EXPECT_EQ(messages[0].getReportLevel(), 1);
}

TEST_F(CableExtendersTest, MismatchWithTheConfigurationIsWarnedOnce) {
  receive(9, 253);
  conf.type = 1;
  replyCableType(0);
  extenders.checkCableType(handler, queue);
  auto messages = drain();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].getSubCode(), 9u);
  EXPECT_EQ(messages[0].getReportLevel(), 2);
  EXPECT_EQ(messages[1].getSubCode(), 10u);
  EXPECT_EQ(messages[1].getArgument(), 0u);
  EXPECT_EQ(messages[2].getSubCode(), 11u);
  EXPECT_EQ(messages[2].getArgument(), 1u);
  EXPECT_EQ(messages[2].getSource(), 7);
  EXPECT_TRUE(handler.faults.empty());

  extenders.checkCableType(handler, queue);
  EXPECT_TRUE(drain().empty()) << "silent until the types are reset";
  extenders.resetCableTypes();
  replyCableType(0);
  extenders.checkCableType(handler, queue);
  EXPECT_EQ(drain().size(), 3u);

  // Without a required check nothing past the support test is looked at.
  conf.configured = false;
  extenders.resetCableTypes();
  replyCableType(0);
  extenders.checkCableType(handler, queue);
  EXPECT_TRUE(drain().empty());
}

TEST_F(CableExtendersTest, DetectedCableRatedAboveTheConfiguredOneIsIncompatible) {
  receive(9, 253);
  conf.ratings = {{0, 10.0f}, {1, 20.0f}, {2, 5.0f}};
  conf.type = 0;
  replyCableType(1);
  extenders.checkCableType(handler, queue);
  EXPECT_EQ(handler.faults, (std::vector<Fault>{{7, 351, 8, 0}}));
  auto messages = drain();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].getSubCode(), 10u);
  EXPECT_EQ(messages[1].getSubCode(), 11u);

  // A configured type without a rating counts as incompatible instead of
  // throwing on the cycle's thread.
  handler.faults.clear();
  conf.type = 7;
  extenders.checkCableType(handler, queue);
  EXPECT_EQ(handler.faults, (std::vector<Fault>{{7, 351, 8, 0}}));
  EXPECT_EQ(drain().size(), 2u);
}

TEST_F(CableExtendersTest, NoConfiguredTypeResetAndCommunicationCheckDoNothing) {
  conf.type = -1;
  receive(9, 253);
  extenders.update();
  utility::LogCapture capture;
  extenders.resetMode();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(extenders.getNear().mode.load(), 253);
  utility::advanceControllerTime(10000);
  extenders.update();
  extenders.checkCommunication();
  EXPECT_TRUE(handler.faults.empty());

  conf.type = 0;
  extenders.resetMode();
  EXPECT_TRUE(capture.contains("CableExtenders::resetMode: Resetting extender_far mode from NOT_RESPONDING to UNDEFINED"));
  EXPECT_TRUE(capture.contains("CableExtenders::resetMode: Resetting extender_near mode from NOT_RESPONDING to UNDEFINED"));
  EXPECT_EQ(extenders.getDeviceMode(), 0);
  EXPECT_FALSE(extenders.isPresent());
}

// Through the landed distribution: the status by message type 15, the cable
// type by the special-command reply id 91; both registrations end with the
// object.
TEST_F(CableExtendersTest, MessagesReachTheBoardThroughTheProviders) {
  {
    dev::datadatareader::DataDataProvider provider;
    dev::SpecialCommandProvider replies;
    dev::CableExtenders board(conf, &handler);
    provider.subscribe(&board);
    replies.subscribe(board);
    auto status = boardtest::boardPackage(10, 0, 15, statusPayload(253));
    provider.dispatch(status);
    std::vector<uint8_t> reply{91};
    boardtest::putU32(reply, 1, 1);
    auto answer = boardtest::boardPackage(9, 6, 240, reply);
    replies.parse(answer);
    board.update();
    EXPECT_EQ(board.getFar().mode.load(), 253);
    EXPECT_EQ(board.getNear().cableType.load(), 1);
    EXPECT_EQ(board.getFar().cableType.load(), 1);
  }
  SUCCEED() << "no subscriber was left registered";
}

}  // namespace
