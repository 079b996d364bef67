// The boot loader: the firmware folder and the boot data files it loads,
// the folder change, the progress of bootloading devices, the answers with
// no nodes, and the faces the link and the rebooters use.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "driverH5/bootloader/BootLoader.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace fs = std::filesystem;

namespace {

using namespace boottest;

struct LoaderRig {
  PackageRecordingSender sender;
  bootloader::BootPauseTable pauses;
  RecordingStopModifier stops;
  bootloader::BootLoader loader{sender, pauses, stops};
};

std::set<std::string> loadedNames(const bootloader::BootLoader& loader) {
  std::set<std::string> names;
  for (const auto& f : loader.getFiles()) names.insert(f->getFileName());
  return names;
}

std::string firmwareDir() { return vktest::binDir() + "/firmware"; }

// Ticks until the loader thread's reload has been taken over (bounded).
bool updateUntilReloaded(bootloader::BootLoader& loader, bootloader::IRebootStrategy& strategy) {
  return vktest::waitFor([&] {
    loader.update(strategy);
    return !loader.isReloadPending();
  });
}

void writeVkb(const std::string& path, uint32_t start, size_t size, uint32_t crc = 0x1234) {
  VkbSection s;
  s.version.crc = crc;
  s.start = start;
  s.data = pattern(size);
  writeBytes(path, vkbV3({s}));
}

// A status of (node, device) as the reader hands it over: the 12-byte form.
lowlevelinterface::RobotDataData status(uint8_t node, uint8_t device, uint8_t pcb, uint8_t state, uint32_t address) {
  lowlevelinterface::RobotDataData m(0, 8, bootloader::BOOT_STATUS_TYPE);
  m.setSourceNode(node);
  m.setSourceDevice(device);
  const uint8_t p[12] = {0,
                         0,
                         0,
                         0,
                         0,
                         pcb,
                         state,
                         static_cast<uint8_t>(address),
                         static_cast<uint8_t>(address >> 8),
                         static_cast<uint8_t>(address >> 16),
                         static_cast<uint8_t>(address >> 24),
                         0};
  m.writeBytes(p, sizeof p);
  return m;
}

}  // namespace

TEST(BootLoaderTest, TheFirmwareFolderFollowsVkBindir) {
  ::unsetenv("VK_BINDIR");
  EXPECT_EQ(bootloader::defaultFirmwareFolder(), "/root/firmware");
  ::setenv("VK_BINDIR", "/opt/x", 1);
  EXPECT_EQ(bootloader::defaultFirmwareFolder(), "/opt/x/firmware");
  ::setenv("VK_BINDIR", "", 1);
  EXPECT_EQ(bootloader::defaultFirmwareFolder(), "/firmware");
}

// Regular files and symbolic links with the exact extension ".vkb" are
// loaded; a link to a FIFO is loaded without sections and does not block;
// a FIFO itself, folders and other names are not.
TEST(BootLoaderTest, LoadsRegularFilesAndLinksWithTheExactExtension) {
  const std::string dir = firmwareDir();
  fs::create_directories(dir + "/d.vkb");
  writeVkb(dir + "/a.vkb", 0x1000, 16);
  writeVkb(dir + "/b.VKB", 0x1000, 16);
  writeVkb(dir + "/c.txt", 0x1000, 16);
  writeVkb(vktest::testDir() + "/elsewhere.bin", 0x1000, 16);
  fs::create_symlink(vktest::testDir() + "/elsewhere.bin", dir + "/e.vkb");
  ASSERT_EQ(::mkfifo((vktest::testDir() + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(vktest::testDir() + "/pipe", dir + "/g.vkb");
  ASSERT_EQ(::mkfifo((dir + "/f.vkb").c_str(), 0600), 0);

  LoaderRig rig;
  EXPECT_EQ(loadedNames(rig.loader), (std::set<std::string>{"a.vkb", "e.vkb", "g.vkb"}));
  for (const auto& f : rig.loader.getFiles()) {
    EXPECT_EQ(f->hasMcuType(0), f->getFileName() != "g.vkb") << f->getFileName();
  }
  // A reload goes through the same files without blocking on the FIFO.
  rig.loader.setFolder(dir);
  bootloader::BootAll all;
  ASSERT_TRUE(updateUntilReloaded(rig.loader, all));
  EXPECT_EQ(loadedNames(rig.loader).size(), 3u);
}

TEST(BootLoaderTest, AFolderChangeTakesEffectAtTheNextUpdateEvenWhenUnchanged) {
  const std::string dir = firmwareDir();
  fs::create_directories(dir);
  writeVkb(dir + "/a.vkb", 0x1000, 16);
  LoaderRig rig;
  EXPECT_EQ(loadedNames(rig.loader), (std::set<std::string>{"a.vkb"}));
  writeVkb(dir + "/b.vkb", 0x1000, 16);
  bootloader::BootAll all;
  rig.loader.update(all);
  EXPECT_EQ(loadedNames(rig.loader).size(), 1u);  // no reload without a request
  utility::LogCapture log;
  rig.loader.setFolder(dir);
  EXPECT_TRUE(log.contains("BootLoader::setFolder: Setting firmwarepath: " + dir));
  // The loader thread reads the files; the list changes only in a tick.
  ASSERT_TRUE(vktest::waitFor([&] { return rig.loader.isReloadReady(); }));
  EXPECT_EQ(loadedNames(rig.loader).size(), 1u);
  rig.loader.update(all);
  EXPECT_FALSE(rig.loader.isReloadPending());
  EXPECT_EQ(loadedNames(rig.loader), (std::set<std::string>{"a.vkb", "b.vkb"}));
}

// The tick does no file I/O: it takes over the list the loader thread has
// read, even when the folder is gone by then. A change made while a list
// waits for a tick replaces the waiting list.
TEST(BootLoaderTest, TheTickTakesTheLoadersListWithoutReadingFiles) {
  const std::string dir = firmwareDir();
  const std::string other = vktest::testDir() + "/other";
  fs::create_directories(dir);
  fs::create_directories(other);
  writeVkb(dir + "/a.vkb", 0x1000, 16);
  writeVkb(other + "/x.vkb", 0x1000, 16);
  writeVkb(other + "/y.vkb", 0x1000, 16);
  LoaderRig rig;
  bootloader::BootAll all;
  rig.loader.setFolder(dir);
  rig.loader.setFolder(other);
  ASSERT_TRUE(vktest::waitFor([&] { return rig.loader.isReloadReady(); }));
  EXPECT_EQ(loadedNames(rig.loader), (std::set<std::string>{"a.vkb"}));  // until a tick
  fs::remove_all(other);
  rig.loader.update(all);
  EXPECT_FALSE(rig.loader.isReloadPending());
  EXPECT_EQ(loadedNames(rig.loader), (std::set<std::string>{"x.vkb", "y.vkb"}));
}

TEST(BootLoaderTest, AMissingOrUnlistableFolderGivesNoFilesAndItsMessage) {
  utility::LogCapture log;
  LoaderRig rig;  // VK_BINDIR/firmware does not exist
  EXPECT_TRUE(rig.loader.getFiles().empty());
  EXPECT_TRUE(log.contains("BootLoader::reloadFiles - Unable to open the firmware directory [" + firmwareDir() +
                           "]. Directory does not exist."));
  const std::string plain = vktest::writeFile("plain", "not a folder");
  rig.loader.setFolder(plain);
  bootloader::BootAll all;
  EXPECT_TRUE(updateUntilReloaded(rig.loader, all));
  EXPECT_TRUE(rig.loader.getFiles().empty());
  EXPECT_TRUE(log.contains("BootLoader::reloadFiles - Unable to access the firmware directory [" + plain + "]: "));
  // The boot state keeps following the boot system (no nodes: Booted).
  EXPECT_EQ(rig.loader.getBootState(), bootloader::STATE_BOOTED);
}

TEST(BootLoaderTest, WithoutNodesEverythingIsEmptyAndBootedAfterTheFirstUpdate) {
  LoaderRig rig;
  EXPECT_EQ(rig.loader.getBootState(), bootloader::STATE_IDLE);  // before the first update
  EXPECT_TRUE(rig.loader.getBootNodes().empty());
  EXPECT_EQ(rig.loader.getProgress(), 0.0f);
  EXPECT_TRUE(rig.loader.allNodesValidated());
  EXPECT_EQ(rig.loader.countArmNodes(), 0u);
  EXPECT_EQ(rig.loader.countJointNodes(), 0u);
  EXPECT_EQ(rig.loader.countCableExtenderNodes(), 0u);
  bootloader::BootAll all;
  EXPECT_EQ(rig.loader.step(all), bootloader::STATE_BOOTED);
  for (uint8_t address : {uint8_t{0}, uint8_t{14}, uint8_t{15}, uint8_t{200}}) {
    EXPECT_EQ(rig.loader.getBootNode(address), nullptr);
    EXPECT_EQ(rig.loader.getBootDevice(address, 2), nullptr);
    EXPECT_EQ(rig.loader.getDeviceState(address, 2), bootloader::STATE_ERROR);
    EXPECT_EQ(rig.loader.findMainAppVersion(address, 2), nullptr);
  }
}

// Two devices bootloading (1000 and 3000 bytes, 500 and 1000 sent) give
// 37.5 %; a device in another state does not count, whatever it has sent.
// The nodes, the counts and the device states follow the records, and
// forgetting the nodes empties them at once for the same thread.
TEST(BootLoaderTest, ProgressCountsOnlyBootloadingDevices) {
  const std::string dir = firmwareDir();
  fs::create_directories(dir);
  writeVkb(dir + "/joint_a_vk.vkb", 0x1000, 1000);
  writeVkb(dir + "/joint_b_vk.vkb", 0x4000, 3000);
  writeVkb(dir + "/joint_fpga_vk.vkb", 0x8000, 2000);
  FakeBootClock clock;
  LoaderRig rig;
  ASSERT_EQ(rig.loader.getFiles().size(), 3u);
  bootloader::BootAll all;
  // The FPGA has sent 700 bytes and is back in its boot loader.
  rig.loader.parse(status(3, 1, 2, 4, 0x8000 + 700));
  rig.loader.update(all);
  EXPECT_FLOAT_EQ(rig.loader.getProgress(), 35.0f);
  rig.loader.parse(status(3, 1, 2, 2, 0x8000 + 700));
  rig.loader.parse(status(3, 2, 2, 4, 0x1000 + 500));
  rig.loader.parse(status(3, 4, 2, 4, 0x4000 + 1000));
  rig.loader.update(all);
  ASSERT_EQ(rig.loader.getBootDevice(3, 1)->getBytesSent(), 700u);
  EXPECT_FLOAT_EQ(rig.loader.getProgress(), 37.5f);
  EXPECT_DOUBLE_EQ(rig.loader.getUpdateProgress(), 37.5);
  EXPECT_EQ(rig.loader.getBootState(), bootloader::STATE_BOOTLOADING);
  ASSERT_EQ(rig.loader.getBootNodes().size(), 1u);
  EXPECT_EQ(rig.loader.getBootNode(3)->getPcbType(), 2);
  EXPECT_EQ(rig.loader.countJointNodes(), 1u);
  EXPECT_EQ(rig.loader.countArmNodes(), 1u);
  EXPECT_EQ(rig.loader.getDeviceState(3, 2), bootloader::STATE_BOOTLOADING);
  EXPECT_EQ(rig.loader.getDeviceState(3, 1), bootloader::STATE_ERROR);  // only devices 2 and 4
  EXPECT_EQ(rig.loader.getBootError(3, 8), bootloader::IBootLoader::BOOT_ERROR);
  EXPECT_NE(rig.loader.getBootDevice(3, 1), nullptr);

  rig.loader.clearNodes();
  EXPECT_TRUE(rig.loader.getBootNodes().empty());
  EXPECT_EQ(rig.loader.getBootNode(3), nullptr);
  EXPECT_EQ(rig.loader.countJointNodes(), 0u);
  EXPECT_EQ(rig.loader.getProgress(), 0.0f);
}

// The link's request keeps only the safety control board, the teach
// pendant and the IMMI board, from the next tick on.
TEST(BootLoaderTest, ARequestToForgetKeepsTheSafetyBoardsFromTheNextTick) {
  FakeBootClock clock;
  LoaderRig rig;
  bootloader::BootAll all;
  rig.loader.parse(status(0, 2, 8, 2, 0));
  rig.loader.parse(status(5, 2, 5, 2, 0));
  rig.loader.parse(status(13, 2, 9, 2, 0));
  rig.loader.update(all);
  EXPECT_EQ(rig.loader.getBootNodes().size(), 3u);
  EXPECT_EQ(rig.loader.countArmNodes(), 1u);
  rig.loader.requestClearNodesExceptFpgaTpImmi();
  EXPECT_EQ(rig.loader.getBootNodes().size(), 3u);
  rig.loader.parse(status(6, 2, 5, 2, 0));  // dropped with the request
  rig.loader.step(all);
  std::set<int> kept;
  for (const auto& n : rig.loader.getBootNodes()) kept.insert(n->getPcbType());
  EXPECT_EQ(kept, (std::set<int>{8, 9}));
  EXPECT_EQ(rig.loader.countArmNodes(), 0u);
}
