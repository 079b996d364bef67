// The simulated safety board: CRC check of the configuration and the
// packages it serves.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driverH5/dev/ConfigurationSerializerSim.h"
#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/tests/PackagesTestFakes.h"
#include "utility/Log.h"

using simulation_dev::BufferWriterSim;
using simulation_dev::ConfigurationSerializerSim;
namespace sp = safety::safetypackages;

namespace {

// Pads to eight upper-case digits, as the log lines are expected to show them: 0x1A2B becomes
// 00001A2B. The cast matches the argument type that the X conversion requires.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
  return text;
}

// Computes the expected checksums from the sample first, so a test can store them right or wrong
// and then build the simulated board on the same setup. Storing a user checksum does not change
// the computed one, otherwise no stored value could match.
class ConfigurationSerializerSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(packagestest::loadText(setup, safetytest::sampleText()));
    crcs = sp::calculateConfigurationChecksums(packagestest::sourcesOf(setup, conf, 7));
  }
  // Loads the sample with the given user checksum; the fake robot gets the
  // given robot checksum.
  void store(uint32_t user, uint32_t robot) {
    // The checksum goes in as configuration text, because the whole sample is loaded again with
    // that key replaced. A failed assertion here leaves only this helper, before the robot
    // checksum is set.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(user));
    ASSERT_TRUE(packagestest::loadText(
        setup, safetytest::setKey(safetytest::sampleText(), "Checksum", "safetyParameters", text)));
    conf.robotChecksum = robot;
  }

  packagestest::TestSetup setup;
  packagestest::FakeRobotConf conf;
  sp::ConfigurationChecksums crcs;
};

// Id 11 is in range, so the refusal comes from the missing check alone and is not logged. The size
// starts at 5 to show that the call itself sets it to zero.
TEST_F(ConfigurationSerializerSimTest, NothingServedBeforeACheck) {
  ConfigurationSerializerSim sim(packagestest::sourcesOf(setup, conf, 7));
  utility::LogCapture capture;
  unsigned size = 5;
  EXPECT_EQ(sim.getPayloadForPackage(11, size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ConfigurationSerializerSimTest, GoodChecksumsServeThePackages) {
  store(crcs.user, crcs.robot);
  ConfigurationSerializerSim sim(packagestest::sourcesOf(setup, conf, 7));
  utility::LogCapture capture;
  ASSERT_TRUE(sim.verifyCrc());
  EXPECT_EQ(capture.count("Crc verification"), 0u);

  unsigned size = 0;
  const uint8_t* p3 = sim.getPayloadForPackage(3, size);
  ASSERT_NE(p3, nullptr);
  // The expected bytes come from a package created and serialized separately, so the served
  // payload is compared in content and length.
  sp::ByteBufferWriter expected;
  sp::createSafetyPackage(3, packagestest::sourcesOf(setup, conf, 7))->serialize(expected);
  EXPECT_EQ(std::vector<uint8_t>(p3, p3 + size), expected.bytes());

  // These are the nearest ids outside the valid range of 0 to 11, one on either side.
  for (int bad : {12, -1}) {
    capture.clear();
    EXPECT_EQ(sim.getPayloadForPackage(bad, size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(capture.contains("ConfigurationSerializerSim::getPayloadForPackage: Specified "
                                 "packageId is out of range (" + std::to_string(bad) + ")."));
  }

  // The setup sees an accepted configuration through it.
  setup.setConfigurationSerializer(&sim);
  std::vector<uint8_t> buffer(4096);
  EXPECT_GT(setup.serializeUserConfigParameters(buffer.data(), 4096), 0u);
  // The simulated board is local and is destroyed before the fixture's setup, so the setup must
  // let go of it first.
  setup.setConfigurationSerializer(nullptr);
}

TEST_F(ConfigurationSerializerSimTest, BadChecksumsAreLoggedAndNothingIsServed) {
  struct Case {
    bool userGood, robotGood;
  };
  for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << c.userGood << c.robotGood);
    // Flipping one bit always gives a different value, so the stored checksum is wrong whatever
    // the computed one is.
    const uint32_t storedUser = c.userGood ? crcs.user : crcs.user ^ 1u;
    store(storedUser, c.robotGood ? crcs.robot : crcs.robot + 1u);
    ConfigurationSerializerSim sim(packagestest::sourcesOf(setup, conf, 7));
    utility::LogCapture capture;
    EXPECT_FALSE(sim.verifyCrc());
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The first line shows the stored and the computed user checksum even when only the robot one
    // is bad; the two numbers are then equal, and the lines below tell which part failed.
    EXPECT_EQ(lines[0], "Crc verification of safety configuration failed: " + hex(storedUser) + " " +
                            hex(crcs.user));
    EXPECT_EQ(lines[1], std::string("  User parameters : ") + (c.userGood ? "GOOD" : "BAD"));
    EXPECT_EQ(lines[2], std::string("  Robot parameters : ") + (c.robotGood ? "GOOD" : "BAD"));
    for (int id = 0; id <= 11; ++id) {
      unsigned size = 1;
      EXPECT_EQ(sim.getPayloadForPackage(id, size), nullptr);
      EXPECT_EQ(size, 0u);
    }
  }
}

// A check counts only until the next one: the packages read the robot data when they are
// serialized, so the second check sees the changed mass and withdraws the earlier approval.
TEST_F(ConfigurationSerializerSimTest, ALaterFailedCheckStopsServing) {
  store(crcs.user, crcs.robot);
  ConfigurationSerializerSim sim(packagestest::sourcesOf(setup, conf, 7));
  ASSERT_TRUE(sim.verifyCrc());
  conf.masses[2] += 0.5;  // the robot data changes, the stored checksum does not
  EXPECT_FALSE(sim.verifyCrc());
  unsigned size = 0;
  EXPECT_EQ(sim.getPayloadForPackage(0, size), nullptr);
}

// The user checksum covers packages 0 to 7 and the robot checksum 8 to 10. An upper bound of 12 is
// logged and gives 0, while an empty range such as 5 to 4 gives 0xFFFFFFFF.
TEST_F(ConfigurationSerializerSimTest, CalculateCrcBounds) {
  ConfigurationSerializerSim sim(packagestest::sourcesOf(setup, conf, 7));
  utility::LogCapture capture;
  EXPECT_EQ(sim.calculateCRC(0, 12), 0u);
  EXPECT_TRUE(capture.contains("ConfigurationSerializerSim::calculateCRC: Specified upper boundary "
                               "for packageId is out of range (12)."));
  EXPECT_EQ(sim.calculateCRC(5, 4), 0xFFFFFFFFu);
  EXPECT_EQ(sim.calculateCRC(0, 7), crcs.user);
  EXPECT_EQ(sim.calculateCRC(8, 10), crcs.robot);
}

// A package larger than the writer: its CRC would cover only what fitted.
class OversizedPackage : public sp::ISafetyPackage {
 public:
  explicit OversizedPackage(int id) : id_(id) {}
  int getPackageId() const override { return id_; }
  void serialize(sp::IBufferWriter& writer) const override {
    // The loop includes its upper bound: with 1024 bytes it writes 257 values of 4 bytes, 1028 in
    // all, one value too many.
    for (uint32_t i = 0; i <= BufferWriterSim::CAPACITY / 4; ++i) writer.write(uint32_t{0x01020304});
  }

 private:
  int id_;
};

TEST_F(ConfigurationSerializerSimTest, AnOverflowedPackageIsNeverChecksummed) {
  // The cases are a package from the user range, one from the robot range, and the checksum
  // package itself.
  for (const int oversized : {3, 9, sp::kChecksumPackage}) {
    std::vector<std::unique_ptr<sp::ISafetyPackage>> packages =
        sp::createSafetyPackages(packagestest::sourcesOf(setup, conf, 7));
    // The position in the list equals the package id, so the replacement must report the id of the
    // slot it takes.
    packages[static_cast<std::size_t>(oversized)] = std::make_unique<OversizedPackage>(oversized);
    ConfigurationSerializerSim sim(setup, std::move(packages));
    utility::LogCapture capture;
    EXPECT_FALSE(sim.verifyCrc()) << oversized;
    EXPECT_FALSE(sim.isValid());
    EXPECT_TRUE(capture.contains("Package " + std::to_string(oversized) + " does not fit into 1024 bytes"))
        << oversized;
    if (oversized != sp::kChecksumPackage) {
      // Starts as true so that the false below must come from the call; the later check of the
      // real packages starts from false for the same reason.
      bool complete = true;
      EXPECT_EQ(sim.calculateCRC(0, 10, &complete), 0u);
      EXPECT_FALSE(complete);
    }
  }
  // The real packages fit.
  ConfigurationSerializerSim sim(packagestest::sourcesOf(setup, conf, 7));
  bool complete = false;
  EXPECT_EQ(sim.calculateCRC(0, 7, &complete), crcs.user);
  EXPECT_TRUE(complete);
}

// Values are written low byte first and without padding: -2 becomes FE FF and 1.0f, 0x3F800000,
// becomes 00 00 80 3F. The sizes 1 + 2 + 1 + 4 + 4 make 12 bytes.
TEST(BufferWriterSimTest, LayoutResetAndRefusedOverflow) {
  BufferWriterSim w;
  w.write(uint8_t{0x01});
  w.write(int16_t{-2});
  w.write(true);
  w.write(1.0f);
  w.write(uint32_t{0xA1B2C3D4});
  const std::vector<uint8_t> expected = {0x01, 0xFE, 0xFF, 0x01, 0x00, 0x00, 0x80, 0x3F,
                                         0xD4, 0xC3, 0xB2, 0xA1};
  ASSERT_EQ(w.getLength(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(w.getBuffer(), w.getBuffer() + w.getLength()), expected);
  // Rewinding moves only the position and keeps the length; a reset drops the content as well.
  w.rewind();
  EXPECT_EQ(w.getPosition(), 0u);
  EXPECT_EQ(w.getLength(), expected.size());
  w.reset();
  EXPECT_EQ(w.getLength(), 0u);
  EXPECT_EQ(w.getBuffer()[0], 0u);

  // Fills 255 x 4 + 2 = 1022 bytes, leaving two. A 4-byte value is then refused without a partial
  // write, but a single byte still fits afterwards, so the length alone does not reveal the loss.
  for (int i = 0; i < 255; ++i) w.write(uint32_t{0x11111111});
  w.write(uint16_t{0x2222});
  EXPECT_EQ(w.getLength(), 1022u);
  EXPECT_FALSE(w.hasOverflowed());
  w.write(uint32_t{0x33333333});  // does not fit: dropped whole
  EXPECT_TRUE(w.hasOverflowed());
  EXPECT_EQ(w.getLength(), 1022u);
  w.write(uint8_t{0x44});
  EXPECT_EQ(w.getLength(), 1023u);
}

}  // namespace
