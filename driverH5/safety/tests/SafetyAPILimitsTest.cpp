#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "driverH5/safety/SafetyAPILimits.h"
#include "utility/Log.h"

using namespace safety;

namespace {

void putU32(std::vector<uint8_t>& m, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putFloat(std::vector<uint8_t>& m, std::size_t at, float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  putU32(m, at, w);
}

std::vector<uint8_t> dynamicLimits(float stoppingDistance, float toolSpeed, uint16_t flags) {
  std::vector<uint8_t> m(kDynamicLimitsMsgSize, 0);
  m[0] = DYNAMIC_LIMITS;
  m[1] = 2;
  m[2] = 2;
  putU32(m, 4, 0x11223344);
  m[20] = static_cast<uint8_t>(flags);
  m[21] = static_cast<uint8_t>(flags >> 8);
  putFloat(m, 22, stoppingDistance);
  putFloat(m, 26, toolSpeed);
  putU32(m, 30, 77);
  m[42] = 9;             // monitor 0 id
  putU32(m, 43, 1234);   // latestSeedValue
  putU32(m, 110, 0xCAFE);
  return m;
}

struct HolderFixture : ::testing::Test {
  SafetyTolerancesH5 tolerances;
  SafetyAPILimitHolder holder;
  void SetUp() override {
    tolerances.initialise(150.0);
    holder.setTolerances(&tolerances);
  }
  bool parse(const std::vector<uint8_t>& m) {
    const bool r = holder.parseMessage(static_cast<uint8_t>(m.size()), m.data());
    holder.latchForCycle();
    return r;
  }
};

}  // namespace

TEST(SafetyAPILimits, SizeOfMessage) {
  utility::LogCapture capture;
  struct Case {
    uint8_t type, major, minor;
    std::optional<uint32_t> size;
  } cases[] = {
      {1, 0, 0, 7},   {1, 0, 1, 10},  {1, 0, 2, 126},         {1, 0, 3, 130},
      {1, 0, 4, 134}, {1, 0, 5, {}},  {1, 1, 0, {}},          {2, 2, 2, 122},
      {2, 2, 1, {}},  {5, 1, 0, 104}, {5, 1, 1, {}},          {3, 0, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafetyAPILimitHolder::getSizeOfMessage(c.type, c.major, c.minor), c.size)
        << int(c.type) << " " << int(c.major) << "." << int(c.minor);
  }
  EXPECT_EQ(capture.count("SafetyAPILimits::getSizeOfMessage unexpected messageType got: 3 "), 1u);
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(HolderFixture, ShortAndUnknownMessagesAreRefused) {
  utility::LogCapture capture;
  const uint8_t two[2] = {2, 2};
  EXPECT_FALSE(holder.parseMessage(2, two));
  EXPECT_TRUE(capture.lines().empty());
  const uint8_t status[3] = {3, 0, 0};
  EXPECT_FALSE(holder.parseMessage(3, status));
  EXPECT_TRUE(capture.contains("packetSniffer unexpected messageType got: 3 "));
}

TEST_F(HolderFixture, ConfigurationVersions) {
  // 0.1: safeguardResetTime is a float in seconds.
  std::vector<uint8_t> v01(10, 0);
  v01[0] = CONFIGURATION;
  v01[2] = 1;
  v01[3] = 4; v01[4] = 5; v01[5] = 6;
  putFloat(v01, 6, 0.5f);
  EXPECT_TRUE(parse(v01));
  EXPECT_EQ(holder.getCycleLimits().getSafeguardResetTime(), 500u);
  EXPECT_EQ(holder.getCycleLimits().getLibraryVersion().patch, 6u);

  // 0.3: milliseconds, monitors (wire order Seed1, Hash1, Seed2, Hash2), response time.
  std::vector<uint8_t> v03(130, 0);
  v03[0] = CONFIGURATION;
  v03[2] = 3;
  putU32(v03, 6, 250);
  v03[10] = 7;
  putU32(v03, 11, 100);  // Seed1
  putU32(v03, 15, 200);  // Hash1
  putU32(v03, 19, 300);  // Seed2
  putU32(v03, 126, 80);  // staticResponseTime
  EXPECT_TRUE(parse(v03));
  const SafetyAPILimits& l = holder.getCycleLimits();
  EXPECT_EQ(l.getSafeguardResetTime(), 250u);
  EXPECT_EQ(l.getCycleMonitors()[0].id, 7);
  EXPECT_EQ(l.getCycleMonitors()[0].SeedValue1, 100u);
  EXPECT_EQ(l.getCycleMonitors()[0].HashValue1, 200u);
  EXPECT_EQ(l.getCycleMonitors()[0].SeedValue2, 300u);
  EXPECT_FLOAT_EQ(holder.getStaticResponseTime(), 0.08f);

  // 0.2 with the length of 0.3 stores only its version.
  v03[2] = 2;
  putU32(v03, 6, 999);
  utility::LogCapture capture;
  EXPECT_FALSE(parse(v03));
  EXPECT_TRUE(capture.contains(
      "testConfigurationMsgLength unexpected lengthOfMsgInBytes got: 130 expected: 126"));
  EXPECT_EQ(holder.getCycleLimits().getConfigurationVersion(), Version(0, 2));
  EXPECT_EQ(holder.getCycleLimits().getSafeguardResetTime(), 250u);
}

// An unknown version is logged as a wrong major or minor version, then the
// length is refused against expected 0.
TEST(SafetyAPILimits, UnknownVersionsAreLogged) {
  struct Case {
    uint8_t type, major, minor;
    const char* version;
    const char* length;
  } cases[] = {
      {CONFIGURATION, 1, 0, "testConfigurationMsgLength unexpected massage major version got: 1,0 ",
       "testConfigurationMsgLength unexpected lengthOfMsgInBytes got: 7 expected: 0"},
      {CONFIGURATION, 0, 5, "testConfigurationMsgLength unexpected massage minor version got: 0,5 ",
       "testConfigurationMsgLength unexpected lengthOfMsgInBytes got: 7 expected: 0"},
      {DYNAMIC_LIMITS, 3, 2, "testDynamicLimitsMsgLength unexpected massage major version got: 3,2 ",
       "testDynamicLimitsMsgLength unexpected lengthOfMsgInBytes got: 7 expected: 0"},
      {DYNAMIC_LIMITS, 2, 1, "testDynamicLimitsMsgLength unexpected massage minor version got: 2,1 ",
       "testDynamicLimitsMsgLength unexpected lengthOfMsgInBytes got: 7 expected: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> m(7, 0);
    m[0] = c.type;
    m[1] = c.major;
    m[2] = c.minor;
    utility::LogCapture capture;
    SafetyAPILimits limits;
    EXPECT_FALSE(limits.parse(static_cast<uint8_t>(m.size()), m.data()));
    EXPECT_TRUE(capture.contains(c.version));
    EXPECT_TRUE(capture.contains(c.length));
  }
  std::vector<uint8_t> uuid(10, 0);
  uuid[0] = UUID_SEED;
  utility::LogCapture capture;
  SafetyAPILimits limits;
  EXPECT_FALSE(limits.parse(static_cast<uint8_t>(uuid.size()), uuid.data()));
  EXPECT_TRUE(capture.contains("testUUIDMsgLength unexpected lengthOfMsgInBytes got: 10 expected: 104"));
}

TEST(SafetyAPILimits, SecondsToMillisecondsIsDefinedForEveryFloat) {
  EXPECT_EQ(secondsToMilliseconds(0.5f), 500u);
  EXPECT_EQ(secondsToMilliseconds(-1.0f), 0u);
  EXPECT_EQ(secondsToMilliseconds(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(secondsToMilliseconds(1e30f), 0xFFFFFFFFu);
  EXPECT_EQ(secondsToMilliseconds(std::numeric_limits<float>::infinity()), 0xFFFFFFFFu);
}

TEST_F(HolderFixture, DynamicLimitsFlagsAndRequests) {
  EXPECT_DOUBLE_EQ(holder.getRequestedTcpSpeed(), -1.15);  // nothing received yet
  holder.setGeneralSpeedLimit(-1.0);
  EXPECT_DOUBLE_EQ(holder.getTcpSpeedLimit(), -1.0);

  EXPECT_TRUE(parse(dynamicLimits(0.2f, 0.1f, 0x0003)));
  const SafetyAPILimits& l = holder.getCycleLimits();
  EXPECT_TRUE(l.getFaultSignal());
  EXPECT_TRUE(l.getSafeguardStop());
  EXPECT_EQ(l.getUUIDWords()[0], 0x11223344u);
  EXPECT_EQ(l.getCycleMonitors()[0].latestSeedValue, 1234u);
  EXPECT_EQ(l.getHash(), 0xCAFEu);
  EXPECT_DOUBLE_EQ(holder.getRequestedTcpSpeed(), 0.0);  // 0.1 - 0.15 after a receipt
  EXPECT_FLOAT_EQ(holder.getRequestedStoppingDistance(), 0.2f - 0.01f);

  EXPECT_TRUE(parse(dynamicLimits(0.2f, 0.45f, 0x0002)));
  EXPECT_FALSE(holder.getCycleLimits().getFaultSignal());
  EXPECT_TRUE(holder.getCycleLimits().getSafeguardStop());
  holder.setGeneralSpeedLimit(0.5);
  EXPECT_NEAR(holder.getTcpSpeedLimit(), 0.3, 1e-7);
}

TEST_F(HolderFixture, NonFiniteRequestsAreRefusedWithNothingStored) {
  ASSERT_TRUE(parse(dynamicLimits(0.2f, 0.4f, 0)));
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float b : bad) {
    for (int field = 0; field < 2; ++field) {
      utility::LogCapture capture;
      const auto m = field == 0 ? dynamicLimits(b, 0.3f, 1) : dynamicLimits(0.1f, b, 1);
      EXPECT_FALSE(parse(m));
      EXPECT_EQ(capture.count("non-finite"), 1u);
      EXPECT_FLOAT_EQ(holder.getCycleLimits().getToolSpeed(), 0.4f);
      EXPECT_FLOAT_EQ(holder.getCycleLimits().getStoppingDistance(), 0.2f);
      EXPECT_FALSE(holder.getCycleLimits().getFaultSignal());
    }
  }
}

TEST_F(HolderFixture, UuidSeedKeepsAtMostTheHundredBytesSent) {
  std::vector<uint8_t> m(kUuidSeedMsgSize, 0);
  m[0] = UUID_SEED;
  m[1] = 1;
  for (std::size_t i = 0; i < 100; ++i) m[4 + i] = static_cast<uint8_t>(i + 1);
  m[3] = 16;
  ASSERT_TRUE(parse(m));
  EXPECT_EQ(holder.getCycleLimits().getUUID().size(), 16u);
  EXPECT_EQ(holder.getCycleLimits().getUUID()[15], 16);
  m[3] = 255;
  ASSERT_TRUE(parse(m));
  EXPECT_EQ(holder.getCycleLimits().getLengthOfUUID(), 100);
  EXPECT_EQ(holder.getCycleLimits().getUUID().size(), 100u);
  m.pop_back();
  EXPECT_FALSE(parse(m));
}

TEST_F(HolderFixture, ResetKeepsWordsMonitorsAndTolerances) {
  ASSERT_TRUE(parse(dynamicLimits(0.2f, 0.4f, 3)));
  holder.reset();
  holder.latchForCycle();
  const SafetyAPILimits& l = holder.getCycleLimits();
  EXPECT_FALSE(l.isDynamicLimitsReceived());
  EXPECT_FLOAT_EQ(l.getToolSpeed(), -1.0f);
  EXPECT_EQ(l.getUUIDWords()[0], 0x11223344u);
  EXPECT_EQ(l.getCycleMonitors()[0].latestSeedValue, 1234u);
  EXPECT_EQ(l.getTolerances(), &tolerances);
}

// The bridge parses while the cycle latches and reads: the cycle sees either
// the old or the new message, never a mix.
TEST_F(HolderFixture, CycleNeverSeesAHalfParsedMessage) {
  std::atomic<bool> stop{false};
  std::thread bridge([&] {
    for (int i = 0; i < 2000; ++i) {
      const bool odd = i % 2 != 0;
      const auto m = dynamicLimits(odd ? 0.3f : 0.6f, odd ? 0.3f : 0.6f, odd ? 1 : 2);
      holder.parseMessage(static_cast<uint8_t>(m.size()), m.data());
    }
    stop = true;
  });
  while (!stop) {
    holder.latchForCycle();
    const SafetyAPILimits& l = holder.getCycleLimits();
    if (!l.isDynamicLimitsReceived()) continue;
    const float speed = l.getToolSpeed();
    EXPECT_EQ(speed, l.getStoppingDistance());
    EXPECT_EQ(l.getFaultSignal(), speed == 0.3f);
  }
  bridge.join();
}
