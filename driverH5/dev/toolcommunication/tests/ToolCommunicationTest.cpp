// The tool serial line as a pseudo-terminal (links in the test's folder,
// never in /dev): bytes from the terminal as paced chunks to the tool, the
// communication mode, bytes from the tool on the terminal raw (read by a
// Python program), and the links across a replacement.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "driverH5/dev/toolcommunication/ToolCommunicationControl.h"
#include "driverH5/socketbridge/tests/BridgeTestSupport.h"
#include "utility/Log.h"

namespace fs = std::filesystem;
using bridgetest::Bytes;

namespace {

std::string deviceFolder() {
  const std::string folder = vktest::testDir() + "/dev";
  fs::create_directories(folder);
  return folder;
}

struct Rig {
  bridgetest::SharedRecordingSender bus;
  dev::datadatareader::DataDataProvider provider;
  bridgetest::FakeToolState tool;
  toolcommunication::ToolLinkPaths paths = toolcommunication::ToolLinkPaths::under(deviceFolder());
  utility::Mutex sleepMutex;
  std::vector<uint64_t> sleeps;
  toolcommunication::ToolCommunicationControl control{
      bus, &provider, tool, paths, [this](uint64_t us, const std::atomic<bool>&) {
        utility::AutoLock lock(sleepMutex);
        sleeps.push_back(us);
      }};
  std::vector<uint64_t> takeSleeps() {
    utility::AutoLock lock(sleepMutex);
    return sleeps;
  }
};

std::string linkTarget(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

}  // namespace

// The links go into /dev only with the real bus devices; a run on another
// bus folder (emulator, tests) links them in "dev" beside it.
TEST(ToolCommunicationTest, TheLinksFollowTheBusFolder) {
  ::unsetenv("VK_DEVDIR");
  using toolcommunication::deviceFolderForBus;
  EXPECT_EQ(deviceFolderForBus("/dev/vkbus/"), "/dev");
  EXPECT_EQ(deviceFolderForBus("/dev/vkbus"), "/dev");
  EXPECT_EQ(deviceFolderForBus("/tmp/run/bus/"), "/tmp/run/dev");
  EXPECT_EQ(deviceFolderForBus("/bus/"), "/bus-dev");
  EXPECT_EQ(deviceFolderForBus("bus"), "./dev");
  EXPECT_EQ(toolcommunication::toolLinkPathsForBus("/dev/vkbus/").firstLink, "/dev/ttyTool");
  EXPECT_EQ(toolcommunication::toolLinkPathsForBus("/tmp/run/bus/").secondLink, "/tmp/run/dev/vk-ttylink/ttyTool");
  ::setenv("VK_DEVDIR", "/tmp/elsewhere", 1);
  EXPECT_EQ(deviceFolderForBus("/dev/vkbus/"), "/tmp/elsewhere");
  ::unsetenv("VK_DEVDIR");
}

TEST(ToolCommunicationTest, TheTimePerCharacter) {
  using C = toolcommunication::ToolCommunicationControl;
  EXPECT_EQ(C::characterTimeUs({115200, 0, 1, 0, 0}), 86u);
  EXPECT_EQ(C::characterTimeUs({9600, 1, 2, 0, 0}), 1250u);
  EXPECT_EQ(C::characterTimeUs({9600, 0, 2, 0, 0}), 1145u);
  EXPECT_EQ(C::characterTimeUs({0, 0, 1, 0, 0}), 0u);
}

// The links name the terminal (files already there are replaced); 2000
// bytes written to it go to 0x87 as type-8 messages of at most 1006 bytes,
// each followed by its transmission time.
TEST(ToolCommunicationTest, TerminalBytesGoToTheToolInPacedChunks) {
  vktest::writeFile(deviceFolder() + "/ttyTool", "old");
  Rig rig;
  ASSERT_TRUE(rig.control.hasTerminal());
  EXPECT_EQ(linkTarget(rig.paths.firstLink), rig.control.getSlaveName());
  EXPECT_EQ(linkTarget(rig.paths.secondLink), rig.control.getSlaveName());
  rig.control.start();
  const int fd = ::open(rig.paths.firstLink.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  Bytes data(2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(::write(fd, data.data(), data.size()), 2000);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.control.getBytesRead() == 2000; }));
  Bytes received;
  const auto records = rig.bus.records();
  const auto sleeps = rig.takeSleeps();
  ASSERT_EQ(sleeps.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.getType(), 8u);
    EXPECT_EQ(r.getDestinationAddress(), 0x87);
    EXPECT_EQ(r.getSourceAddress(), 0x80);
    const uint16_t n = r.readAt<uint16_t>(0);
    EXPECT_LE(n, 1006u);
    EXPECT_EQ(r.getLength(), 2u + n);
    received.insert(received.end(), r.getData() + 2, r.getData() + 2 + n);
    EXPECT_EQ(sleeps[i], 86u * n);
  }
  EXPECT_EQ(received, data);
  if (records.size() == 2) {
    EXPECT_EQ(sleeps[0], 86516u);  // the 1006-byte chunk
  }
  ::close(fd);
}

// While the mode is not 1 the bytes are read and discarded; a baud rate of
// 0 sends unpaced with one warning.
TEST(ToolCommunicationTest, BytesAreDiscardedWhileTheModeIsNotOne) {
  Rig rig;
  rig.tool.mode = 0;
  rig.control.start();
  const int fd = ::open(rig.paths.secondLink.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.control.getBytesRead() == 3; }));
  EXPECT_EQ(rig.bus.count(), 0u);
  utility::LogCapture log;
  rig.tool.mode = 1;
  rig.tool.set({0, 0, 1, 0, 0});
  ASSERT_EQ(::write(fd, "de", 2), 2);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.control.getBytesRead() == 5; }));
  ASSERT_EQ(::write(fd, "f", 1), 1);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.control.getBytesRead() == 6; }));
  EXPECT_EQ(rig.bus.count(), 2u);
  EXPECT_TRUE(rig.takeSleeps().empty());
  EXPECT_EQ(log.count("Baud rate 0; data is sent unpaced"), 1u);
  ::close(fd);
}

// Three bytes from the tool (a carriage return, a line feed and ^C) reach a
// program on the terminal exactly, with no echo back to the tool; a length
// beyond the bytes carried is cut to them.
TEST(ToolCommunicationTest, BytesFromTheToolReachTheTerminalRaw) {
  Rig rig;
  rig.control.start();
  const std::string ready = vktest::testDir() + "/ready";
  std::string out;
  int status = -1;
  std::thread peer([&] {
    out = bridgetest::runPython(R"(
import os, select, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
open(sys.argv[2], "w").close()
data = b""
while len(data) < 5:
    r, _, _ = select.select([fd], [], [], 5)
    if not r: break
    data += os.read(fd, 5 - len(data))
print(data.hex())
)",
                                rig.paths.firstLink + " " + ready, status);
  });
  // Bytes written before the program opens the terminal would wait there
  // too; the marker makes the order plain.
  ASSERT_TRUE(vktest::waitFor([&] { return fs::exists(ready); }));
  bridgetest::dispatch(rig.provider, 0x87, 8, {3, 0, '\r', '\n', 0x03});
  utility::LogCapture log;
  bridgetest::dispatch(rig.provider, 0x87, 8, {10, 0, 'x', 'y'});  // 10 announced, 2 carried
  peer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "0d0a037879\n");
  EXPECT_TRUE(log.contains("10 data bytes announced, 2 written"));
  EXPECT_EQ(rig.control.getBytesRead(), 0u);  // nothing echoed
}

// A control that replaces an older one keeps its links when the older one
// goes; after the last one no link of ours remains (the folder stays).
TEST(ToolCommunicationTest, AReplacementKeepsTheLinksOfTheNewTerminal) {
  bridgetest::SharedRecordingSender bus;
  bridgetest::FakeToolState tool;
  const auto paths = toolcommunication::ToolLinkPaths::under(deviceFolder());
  auto older = std::make_unique<toolcommunication::ToolCommunicationControl>(bus, nullptr, tool, paths);
  auto newer = std::make_unique<toolcommunication::ToolCommunicationControl>(bus, nullptr, tool, paths);
  older->start();
  newer->start();
  ASSERT_NE(older->getSlaveName(), newer->getSlaveName());
  older.reset();
  EXPECT_EQ(linkTarget(paths.firstLink), newer->getSlaveName());
  EXPECT_EQ(linkTarget(paths.secondLink), newer->getSlaveName());
  newer.reset();
  EXPECT_FALSE(fs::is_symlink(paths.firstLink));
  EXPECT_FALSE(fs::is_symlink(paths.secondLink));
  EXPECT_TRUE(fs::is_directory(paths.linkFolder));
}
