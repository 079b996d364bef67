// Transmission of the safety packages to a fake safety control board.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "driverH5/dev/SafetyConfigurationTransmitter.h"
#include "driverH5/dev/tests/FakeSafetyBoard.h"
#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/tests/PackagesTestFakes.h"
#include "utility/Log.h"

using boardtest::FakeSafetyBoard;
using dev::safetyconfiguration::SafetyConfigurationTransmitter;
using dev::safetyconfiguration::SafetyParameterFactory;
namespace sp = safety::safetypackages;

namespace {

const std::vector<int> kAllTypes = {176, 177, 178, 179, 180, 181, 185, 186, 182, 183, 184, 191};

class TransmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(packagestest::loadText(setup, safetytest::sampleText()));
    inject();
  }
  void TearDown() override { SafetyParameterFactory::destroyInstance(); }

  void inject() {
    SafetyParameterFactory::getInstance()->injectDependencies(&board, conf, conf, conf, conf, conf,
                                                              1, setup);
    transmitter = SafetyParameterFactory::getInstance()->getTransmitter();
    ASSERT_NE(transmitter, nullptr);
  }
  // Waits until the board has handled everything (late replies included).
  void settle() { ASSERT_TRUE(vktest::waitFor([this] { return board.idle(); })); }

  FakeSafetyBoard board;
  packagestest::TestSetup setup;
  packagestest::FakeRobotConf conf;
  SafetyConfigurationTransmitter* transmitter = nullptr;
};

TEST_F(TransmissionTest, EveryPackageEchoedInOrderIsAccepted) {
  // Before any reply the board's CRC is the user checksum that package 11
  // carries, and no package is available.
  EXPECT_EQ(transmitter->getCrcFromScb(), setup.getSafetyParametersChecksum());
  unsigned size = 99;
  EXPECT_EQ(transmitter->getPayloadForPackage(11, size), nullptr);
  EXPECT_EQ(size, 0u);

  ASSERT_TRUE(transmitter->transmit());
  EXPECT_TRUE(transmitter->isTransmitted());
  EXPECT_EQ(board.sentTypes(), kAllTypes);
  for (const auto& m : board.sent()) {
    EXPECT_EQ(m.getSourceDevice(), 8u);
    EXPECT_EQ(m.getSourceNode(), 0u);
    EXPECT_EQ(m.getDestinationDevice(), 6u);
    EXPECT_EQ(m.getDestinationNode(), 0u);
  }

  // The reported CRC is the board's own over the user packages.
  const sp::ConfigurationChecksums crcs =
      sp::calculateConfigurationChecksums(packagestest::sourcesOf(setup, conf, 1));
  EXPECT_EQ(transmitter->getCrcFromScb(), board.reportedCrc());
  EXPECT_EQ(transmitter->getCrcFromScb(), crcs.user);

  // Accepted packages are handed out as sent, header included.
  const lowlevelinterface::RobotDataData first = board.sent()[0];
  const uint8_t* p0 = transmitter->getPayloadForPackage(0, size);
  ASSERT_NE(p0, nullptr);
  ASSERT_EQ(size, first.getLength());
  EXPECT_EQ(std::vector<uint8_t>(p0, p0 + size),
            std::vector<uint8_t>(first.getData(), first.getData() + size));
  EXPECT_EQ(p0[0], 200);
  EXPECT_EQ(p0[1], 0);
  EXPECT_EQ(transmitter->getPayloadForPackage(42, size), nullptr);  // no such package
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(transmitter->transmit());  // the unknown entry is skipped

  // The setup serialises the accepted user configuration through it.
  setup.setConfigurationSerializer(transmitter);
  std::vector<uint8_t> buffer(4096);
  uint32_t expected = 0;
  for (int id = 0; id <= 7; ++id) {
    transmitter->getPayloadForPackage(id, size);
    expected += size;
  }
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer.data(), 4096), expected);
  setup.setConfigurationSerializer(nullptr);
}

TEST_F(TransmissionTest, NoReplyTimesOutAfterTheFirstMessage) {
  for (int type : kAllTypes) board.script(type, {FakeSafetyBoard::Reply::Drop, 0, 0});
  // Each part waits the documented 0.5 s for its reply.
  for (int id = 0; id < sp::kPackageCount; ++id) {
    EXPECT_EQ(transmitter->getPart(id)->getReplyTimeoutUs(), 500000u) << id;
  }
  utility::LogCapture capture;
  EXPECT_FALSE(transmitter->transmit());
  EXPECT_FALSE(transmitter->isTransmitted());
  EXPECT_EQ(board.sentTypes(), std::vector<int>{176});
  EXPECT_TRUE(capture.contains(
      "SafetyConfigurationPart::transmit: Timed out while waiting for reply of message type: 176"));
  EXPECT_EQ(transmitter->getCrcFromScb(), setup.getSafetyParametersChecksum());
}

TEST_F(TransmissionTest, SendFailureStopsAtTheFirstPackage) {
  board.setConnectable(false);
  utility::LogCapture capture;
  EXPECT_FALSE(transmitter->transmit());
  EXPECT_TRUE(board.sent().empty());
  EXPECT_TRUE(capture.contains(
      "SafetyConfigurationPart::transmit: Transmit failed for safety message type: 176"));
}

TEST_F(TransmissionTest, CorruptedEchoIsLoggedWithItsPosition) {
  board.script(176, {FakeSafetyBoard::Reply::Corrupt, 5, 0});
  utility::LogCapture capture;
  EXPECT_FALSE(transmitter->transmit());
  settle();
  EXPECT_EQ(board.sentTypes(), std::vector<int>{176});
  const uint8_t sentByte = board.sent()[0].getData()[5];
  const std::string line = "SafetyConfigurationPart::validatePackage: Value in pos 5 invalid: was " +
                           std::to_string(sentByte ^ 0x5A) + ", expected " + std::to_string(sentByte);
  EXPECT_TRUE(capture.contains(line)) << line;
  EXPECT_EQ(capture.count("Value in pos"), 1u);
  EXPECT_TRUE(capture.contains(
      "SafetyConfigurationPart::parse: Package validation of received message type: 176 failed."));
  unsigned size = 0;
  EXPECT_EQ(transmitter->getPayloadForPackage(0, size), nullptr);
}

TEST_F(TransmissionTest, RepliesOfTheWrongLengthAreRefused) {
  // Package 0 of the sample file: its length rounded up to whole words is
  // the only length accepted.
  ASSERT_TRUE(transmitter->transmit());
  const uint32_t length0 = board.sent()[0].getLength();
  const uint32_t words0 = (length0 + 3) / 4 * 4;
  struct Case {
    int type;
    uint32_t replyLength;
    uint32_t expected;
    size_t sentCount;
  };
  const Case cases[] = {
      {176, words0 - 4, words0, 1},
      {176, words0 + 4, words0, 1},
      {191, 8, 12, 12},
      {191, 16, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.replyLength);
    board.script(176, {});
    board.script(191, {});
    board.script(c.type, {FakeSafetyBoard::Reply::Length, 0, c.replyLength});
    const size_t before = board.sent().size();
    utility::LogCapture capture;
    EXPECT_FALSE(transmitter->transmit());
    settle();
    EXPECT_EQ(board.sent().size() - before, c.sentCount);
    const std::string line = "SafetyConfigurationPart::parse: Invalid pkg length (msg_type = " +
                             std::to_string(c.type) + "). Was " + std::to_string(c.replyLength) +
                             ", expected " + std::to_string(c.expected);
    EXPECT_TRUE(capture.contains(line)) << line;
  }
}

// A reload and a client reading the accepted user configuration, each on
// its own thread, while the packages go out: every package is written from
// one load, and what the client copies is never rewritten under it.
TEST_F(TransmissionTest, PackagesNeverMixTwoLoads) {
  const std::string fast = safetytest::sampleText();
  const std::string slow =
      safetytest::setKey(safetytest::setKey(fast, "NormalModeSafetyLimits", "maxTcpSpeed", "1.0"),
                         "NormalModeSafetyLimits", "maxForce", "100");
  setup.setConfigurationSerializer(transmitter);
  std::atomic<bool> stop{false};
  std::thread reloader([&] {
    for (int i = 0; !stop; ++i) packagestest::loadText(setup, i % 2 == 0 ? slow : fast);
  });
  std::thread client([&] {
    std::vector<uint8_t> buffer(4096);
    while (!stop) setup.serializeUserConfigParameters(buffer.data(), 4096);
  });
  for (int pass = 0; pass < 20; ++pass) transmitter->transmit();
  stop = true;
  reloader.join();
  client.join();
  setup.setConfigurationSerializer(nullptr);
  settle();
  int checked = 0;
  for (const auto& m : board.sent()) {
    if (m.getType() != 178) continue;  // package 2: header, maxTcpSpeed, maxForce, ...
    float tcp = 0.0f;
    float force = 0.0f;
    std::memcpy(&tcp, m.getData() + 2, 4);
    std::memcpy(&force, m.getData() + 6, 4);
    EXPECT_EQ(force, tcp == 1.0f ? 100.0f : 150.0f) << tcp;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A bus write that stalls holds no lock of the safety set-up: the control
// cycle's try-lock still gets it, so its limit update is not skipped.
TEST_F(TransmissionTest, AStalledWriteLeavesTheSetupLockFree) {
  board.stallWrites(true);
  std::thread sender([this] { transmitter->transmit(); });
  ASSERT_TRUE(vktest::waitFor([this] { return board.stalledWrites() == 1; }));
  bool cycleGotTheLock = false;
  {
    safety::Setup::CycleGuard cycle(setup);
    cycleGotTheLock = cycle.ownsLock();
  }
  board.stallWrites(false);
  sender.join();
  EXPECT_TRUE(cycleGotTheLock);
  settle();
  EXPECT_EQ(board.sentTypes(), kAllTypes);
}

TEST_F(TransmissionTest, SecondInjectionReplacesAndReregistersTheTransmitter) {
  setup.setConfigurationSerializer(transmitter);
  SafetyConfigurationTransmitter* old = transmitter;
  utility::LogCapture capture;
  inject();
  EXPECT_TRUE(capture.contains(
      "SafetyParameterFactory::injectDependencies - a transmitter already exists and will be "
      "deleted"));
  EXPECT_FALSE(capture.contains("multiple subscribers"));
  (void)old;
  auto* provider = dev::datadatareader::DataDataProvider::getInstance();
  EXPECT_EQ(provider->getSubscriber(176), transmitter->getPart(0));
  EXPECT_EQ(provider->getSubscriber(191), transmitter->getPart(11));

  // The setup now reads the new transmitter (the old one is gone).
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(setup.serializeUserConfigParameters(buffer.data(), 4096), 0u);
  ASSERT_TRUE(transmitter->transmit());
  EXPECT_GT(setup.serializeUserConfigParameters(buffer.data(), 4096), 0u);
  setup.setConfigurationSerializer(nullptr);
}

}  // namespace
