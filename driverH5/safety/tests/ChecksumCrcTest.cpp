// The board's CRC: CRC-32/MPEG-2 over the packages' CRC form, padded to whole
// words and fed word by word, most significant byte first.

#include <gtest/gtest.h>

#include <vector>

#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/tests/PackagesTestFakes.h"

namespace sp = safety::safetypackages;

namespace {

// Bit-by-bit CRC-32/MPEG-2 as a reference for the table-driven one.
uint32_t referenceCrc(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= static_cast<uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST(ChecksumCrcTest, Crc32Mpeg2CheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(sp::crc32Mpeg2(reinterpret_cast<const uint8_t*>(text), 9), 0x0376E6E7u);
  EXPECT_EQ(sp::crc32Mpeg2(nullptr, 0), 0xFFFFFFFFu);
}

TEST(ChecksumCrcTest, PaddingAndWordOrder) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> fed;
  };
  const Case cases[] = {
      {{}, {}},
      {{0x11}, {0, 0, 0, 0x11}},
      {{0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
      {{0xB0, 0xB1, 0xB2, 0xB3, 0xB4}, {0xB3, 0xB2, 0xB1, 0xB0, 0, 0, 0, 0xB4}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(sp::crcOfWordReversedBytes(c.in.data(), c.in.size()), referenceCrc(c.fed));
  }
  EXPECT_EQ(sp::crcOfWordReversedBytes(nullptr, 0), 0xFFFFFFFFu);
}

class ChecksumConfigurationTest : public ::testing::Test {
 protected:
  sp::ConfigurationChecksums checksumsOf(const std::string& text) {
    EXPECT_TRUE(packagestest::loadText(setup, text));
    return sp::calculateConfigurationChecksums(packagestest::sourcesOf(setup, conf, 1));
  }
  // The group's CRC form, concatenated, padded and word-reversed by hand.
  uint32_t byHand(int first, int last) {
    std::vector<uint8_t> seq;
    for (int id = first; id <= last; ++id) {
      sp::ByteBufferWriter w;
      sp::createSafetyPackage(id, packagestest::sourcesOf(setup, conf, 1))->serializeForCrc(w);
      seq.insert(seq.end(), w.bytes().begin(), w.bytes().end());
    }
    while (seq.size() % 4 != 0) seq.push_back(0);
    std::vector<uint8_t> fed;
    for (size_t i = 0; i < seq.size(); i += 4)
      for (int k = 3; k >= 0; --k) fed.push_back(seq[i + k]);
    return referenceCrc(fed);
  }

  packagestest::TestSetup setup;
  packagestest::FakeRobotConf conf;
};

TEST_F(ChecksumConfigurationTest, ReferenceConfiguration) {
  const sp::ConfigurationChecksums c = checksumsOf(safetytest::sampleText());
  EXPECT_EQ(c.user, byHand(0, 7));
  EXPECT_EQ(c.robot, byHand(8, 10));
  // The user CRC depends only on "safety.conf": the sample file carries it.
  EXPECT_EQ(c.user, 0x03A3DFFBu);
}

TEST_F(ChecksumConfigurationTest, IndependentOfHeaderAndStoredChecksums) {
  const std::string v9 = safetytest::withVersion(5, 9);
  const sp::ConfigurationChecksums base = checksumsOf(v9);
  // Another header over the same content and gates: same CRC.
  struct OtherHeader : packagestest::TestSetup {
    const safety::Version& getVersion() const override { return version; }
    safety::Version version{5, 10};
  } other9;
  ASSERT_TRUE(packagestest::loadText(other9, v9));
  sp::ByteBufferWriter header;
  sp::createSafetyPackage(0, packagestest::sourcesOf(other9, conf, 1))->serialize(header);
  EXPECT_EQ(header.bytes()[1], 10);
  EXPECT_EQ(sp::calculateConfigurationChecksums(packagestest::sourcesOf(other9, conf, 1)).user,
            base.user);
  // The checksums stored in package 11 do not enter either CRC.
  conf.robotChecksum = 0x01020304;
  const sp::ConfigurationChecksums stored =
      checksumsOf(safetytest::setKey(v9, "Checksum", "safetyParameters", "0x12345678"));
  EXPECT_EQ(stored.user, base.user);
  EXPECT_EQ(stored.robot, base.robot);
  // A different file version that opens a field changes the user CRC.
  EXPECT_NE(checksumsOf(safetytest::withVersion(5, 6)).user, base.user);
  // The robot-type byte is part of the robot CRC.
  const auto otherByte = sp::calculateConfigurationChecksums(packagestest::sourcesOf(setup, conf, 2));
  EXPECT_NE(otherByte.robot, stored.robot);
}

}  // namespace
