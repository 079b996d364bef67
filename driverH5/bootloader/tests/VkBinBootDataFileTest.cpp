#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

using bootloader::VersionInfo;
using bootloader::VkBinBootDataFile;
using namespace boottest;

namespace {

std::string writeVkb(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = vktest::testDir() + "/" + name;
  writeBytes(path, bytes);
  return path;
}

std::shared_ptr<VersionInfo> version(int32_t type, uint16_t major, uint16_t minor, uint16_t patch, uint32_t crc) {
  auto v = std::make_shared<VersionInfo>();
  v->applicationType = type;
  v->major = major;
  v->minor = minor;
  v->patch = patch;
  v->crc = crc;
  return v;
}

VkbSection section(uint32_t start, size_t n, uint8_t mcu = 0, uint8_t board = 0, uint8_t flags = 0,
                   VkbVersion v = {}) {
  VkbSection s;
  s.version = v;
  s.mcu = mcu;
  s.board = board;
  s.flags = flags;
  s.start = start;
  s.data = pattern(n, static_cast<uint8_t>(start));
  return s;
}

}  // namespace

TEST(VkBinBootDataFile, VersionTwoServesOnlyMcuZeroWithEncryptionSupportOnAnyPlatform) {
  VkbVersion v;
  v.major = 3;
  const VkBinBootDataFile f(writeVkb("joint_a_vk.vkb", vkbV2(v, {section(0x1000, 300)})));
  EXPECT_EQ(f.getFileName(), "joint_a_vk.vkb");
  EXPECT_EQ(f.getFileVersion(), 2);
  EXPECT_EQ(f.getHeaderWord(), 0x11223344u);
  EXPECT_TRUE(f.hasMcuType(0));
  EXPECT_FALSE(f.hasMcuType(1));
  for (uint32_t platform : {0x00u, 0x10u, 0xF0u}) {
    EXPECT_EQ(f.getSectionSize(0x1000, 0, true, platform), 300u);
    EXPECT_EQ(f.getSectionSize(0x1000, 0, false, platform), 0u);
  }
  EXPECT_EQ(f.getSectionSize(0x1000, 1, true, 0), 0u);
}

TEST(VkBinBootDataFile, CutShortAndEmptyFilesKeepWhatWasComplete) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t sections;
    const char* logged;  // text expected in the log, or null
  };
  VkbSection big = section(0x4000, 100);
  big.sizeOverride = 0xFFFFFFF0;  // far more than the file holds
  std::vector<uint8_t> secondCut = vkbV3({section(0, 50, 1), section(0x100, 50, 1), section(0x200, 50, 1)});
  secondCut.resize(8 + 44 + 50 + 44 + 20);
  std::vector<uint8_t> headerCut = vkbV3({section(0, 50, 1), section(0x100, 50, 1)});
  headerCut.resize(8 + 44 + 50 + 10);
  const Case cases[] = {
      {"three announced, second cut short", secondCut, 1, "Bad file read ret val: 6"},
      {"second section header cut short", headerCut, 1, "Section pointer was NULL"},
      {"count 0 with data behind it", vkbV3({section(0, 50, 1)}, 0), 0, nullptr},
      {"size beyond the file's end", vkbV3({section(0, 50, 1), big}), 1, "Bad file read ret val: 6"},
      {"header cut short", std::vector<uint8_t>{3, 1, 0}, 0, nullptr},
      {"unknown version", std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}, 0, "Unsupported file version"},
      {"empty", {}, 0, "Unsupported file version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utility::LogCapture log;
    const VkBinBootDataFile f(writeVkb("case.vkb", c.bytes));
    EXPECT_EQ(f.countSections(), c.sections);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

TEST(VkBinBootDataFile, MissingFifoAndFolderReadAsUnreadableWithoutBlocking) {
  const std::string fifo = vktest::testDir() + "/pipe.vkb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = vktest::testDir() + "/folder.vkb";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {vktest::testDir() + "/none.vkb", fifo, folder}) {
    utility::LogCapture log;
    const VkBinBootDataFile f(path);
    EXPECT_TRUE(log.contains("VkBinBootDataFile::parseHeader: Unsupported file version")) << path;
    for (int32_t mcu : {-1, 0, 1, 5}) EXPECT_FALSE(f.hasMcuType(mcu));
  }
}

TEST(VkBinBootDataFile, ReadDataCopiesUpToTheSectionEndAndWarnsOnlyPastTheNextAddress) {
  const VkbSection s = section(0x1000, 300, 7, 0x10, 0x00);
  const VkBinBootDataFile f(writeVkb("a.vkb", vkbV3({s})));
  uint8_t buffer[200];
  EXPECT_EQ(f.readData(buffer, 200, 0x1000 + 290, 7, true, 0x10), 10u);
  EXPECT_EQ(buffer[0], s.data[290]);
  EXPECT_EQ(buffer[9], s.data[299]);
  EXPECT_EQ(f.readData(buffer, 200, 0x1000, 7, true, 0x10), 200u);
  {
    utility::LogCapture log;
    EXPECT_EQ(f.readData(buffer, 200, 0x1000 + 300, 7, true, 0x10), 0u);
    EXPECT_FALSE(log.contains("Requested section"));
  }
  {
    utility::LogCapture log;
    EXPECT_EQ(f.readData(buffer, 200, 0x1000 + 301, 7, true, 0x10), 0u);
    EXPECT_TRUE(log.contains("VkBinBootDataFile::findSection: Requested section with encryption support for platform "
                             "LINNET(10) at address 0x0000112D not found for MCU 7 in file a.vkb"));
  }
}

TEST(VkBinBootDataFile, SectionChoiceFollowsFlagsPlatformAndFileOrder) {
  // Two sections at one address: the first needs platform 0x10, the second
  // is for devices without encryption support.
  const VkBinBootDataFile f(writeVkb("b.vkb", vkbV3({section(0x100, 64, 2, 0x10, 0x40), section(0x100, 32, 2, 0x20, 0x80),
                                                     section(0x100, 16, 2, 0x30, 0x00)})));
  EXPECT_EQ(f.getSectionSize(0x100, 2, true, 0x10), 64u);
  EXPECT_EQ(f.getSectionSize(0x100, 2, true, 0x20), 16u);  // first excluded by its platform
  EXPECT_EQ(f.getSectionSize(0x100, 2, false, 0x20), 32u);
  EXPECT_EQ(f.getOffsetInSection(0x120, 2, true, 0x10), 0x20u);
}

TEST(VkBinBootDataFile, NearTheTopOfTheAddressSpaceCountsStayWithinTheSection) {
  const VkBinBootDataFile f(writeVkb("top.vkb", vkbV3({section(0xFFFFFF00u, 0x100, 0)})));
  uint8_t buffer[200];
  EXPECT_EQ(f.readData(buffer, 200, 0xFFFFFFF0u, 0, true, 0), 16u);
  EXPECT_EQ(f.readData(buffer, 200, 0xFFFFFF00u, 0, true, 0), 200u);
  EXPECT_EQ(f.readData(buffer, 0xFFFFFFFFu, 0xFFFFFF80u, 0, true, 0), 128u);
}

TEST(VkBinBootDataFile, TypeBytesAndApplicationMatching) {
  VkbVersion loader;
  loader.appType = 0;
  loader.major = 1;
  loader.minor = 2;
  loader.patch = 3;
  loader.crc = 0xB00710AD;
  VkbVersion selftest;
  selftest.appType = 14;
  VkbVersion main;
  main.crc = 0x12345678;
  const VkBinBootDataFile v3(writeVkb("c.vkb", vkbV3({section(0, 10, 0xFF, 0, 0, loader), section(0x100, 10, 3, 0, 0, selftest),
                                                      section(0x200, 10, 3, 0, 0, main)})));
  EXPECT_TRUE(v3.hasMcuType(-1));
  EXPECT_FALSE(v3.hasMcuType(0xFF));
  EXPECT_TRUE(v3.hasApplicationType(-1));
  EXPECT_FALSE(v3.hasApplicationType(14));
  EXPECT_FALSE(v3.hasInvalidApplicationType());
  // Version 3: a boot loader matches by CRC and only a boot-loader section.
  EXPECT_TRUE(v3.containsApplication(version(0, 9, 9, 9, 0xB00710AD), -1));
  EXPECT_FALSE(v3.containsApplication(version(0, 1, 2, 3, 0x1), -1));
  EXPECT_FALSE(v3.containsApplication(version(0, 0, 0, 0, 0x12345678), 3));
  EXPECT_TRUE(v3.containsApplication(version(1, 0, 0, 0, 0x12345678), 3));
  EXPECT_FALSE(v3.containsApplication(nullptr, 3));
  // Version 2: a boot loader matches by its version numbers.
  const VkBinBootDataFile v2(writeVkb("d.vkb", vkbV2(loader, {section(0, 10)})));
  EXPECT_TRUE(v2.containsApplication(version(0, 1, 2, 3, 0x0), 0));
  EXPECT_FALSE(v2.containsApplication(version(0, 1, 2, 4, 0xB00710AD), 0));
  EXPECT_TRUE(v2.containsApplication(version(1, 0, 0, 0, 0xB00710AD), 0));
  VkbVersion st;
  st.appType = 9;
  const VkBinBootDataFile invalid(writeVkb("e.vkb", vkbV2(st, {section(0, 10)})));
  EXPECT_TRUE(invalid.hasInvalidApplicationType());
}

TEST(VkBinBootDataFile, BaseNameIsTheTextAfterTheLastSlash) {
  EXPECT_EQ(VkBinBootDataFile("no_slash.vkb").getFileName(), "no_slash.vkb");
  EXPECT_EQ(VkBinBootDataFile("/x/y/joint_b_vk.vkb").getFileName(), "joint_b_vk.vkb");
}

TEST(VkBinBootDataFile, AnIndependentPythonEncoderReadsTheSame) {
  const std::string py2 = vktest::testDir() + "/py_v2.vkb", py3 = vktest::testDir() + "/py_v3.vkb";
  const std::string command = std::string("python3 ") + VKB_PY_ENCODER + " " + py2 + " " + py3;
  ASSERT_EQ(std::system(command.c_str()), 0);

  VkbVersion v;
  v.major = 3;
  v.minor = 4;
  v.patch = 5;
  v.word = 0xCAFE;
  v.crc = 0x1234ABCD;
  VkbSection a;
  a.start = 0x1000;
  a.data = pattern(300, 1);
  VkbSection b;
  b.start = 0x8000;
  b.data = pattern(64, 9);
  const std::vector<uint8_t> ours2 = vkbV2(v, {a, b});

  auto sec = [](uint32_t crc, uint8_t type, uint16_t major, uint16_t minor, uint16_t patch, uint32_t word, uint8_t mcu,
                uint8_t board, uint8_t flags, uint32_t start, size_t n, uint8_t seed) {
    VkbSection s;
    s.version.appType = type;
    s.version.major = major;
    s.version.minor = minor;
    s.version.patch = patch;
    s.version.word = word;
    s.version.crc = crc;
    s.mcu = mcu;
    s.board = board;
    s.flags = flags;
    s.start = start;
    s.data = pattern(n, seed);
    return s;
  };
  const std::vector<uint8_t> ours3 = vkbV3({sec(0xAAAA0001, 1, 2, 0, 7, 1, 0x05, 0x10, 0x40, 0x2000, 256, 3),
                                            sec(0xAAAA0002, 1, 2, 0, 7, 1, 0x05, 0x20, 0xC0, 0x2000, 128, 4),
                                            sec(0xBBBB0001, 0, 1, 1, 1, 2, 0xFF, 0x00, 0x00, 0x0, 40, 5)});
  EXPECT_EQ(vktest::readFile(py2), std::string(ours2.begin(), ours2.end()));
  EXPECT_EQ(vktest::readFile(py3), std::string(ours3.begin(), ours3.end()));

  const VkBinBootDataFile p2(py2), p3(py3);
  EXPECT_EQ(p2.countSections(), 2u);
  EXPECT_EQ(p3.countSections(), 3u);
  uint8_t buffer[200];
  ASSERT_EQ(p2.readData(buffer, 200, 0x8000 + 60, 0, true, 0x40), 4u);
  EXPECT_EQ(buffer[3], pattern(64, 9)[63]);
  EXPECT_TRUE(p2.containsApplication(version(1, 0, 0, 0, 0x1234ABCD), 0));
  EXPECT_EQ(p3.getSectionSize(0x2000, 5, true, 0x10), 256u);
  EXPECT_EQ(p3.getSectionSize(0x2000, 5, false, 0x20), 128u);
  EXPECT_EQ(p3.getSectionSize(0x2000, 5, false, 0x77), 0u);
  EXPECT_EQ(p3.getSectionSize(0x2000, 5, true, 0x20), 0u);
  EXPECT_TRUE(p3.containsApplication(version(0, 0, 0, 0, 0xBBBB0001), -1));
}
