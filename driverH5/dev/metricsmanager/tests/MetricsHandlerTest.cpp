// Board metrics: blocks collected per node and device and written as one
// file per node, lost packages, the node names, the block bound, the reset,
// and a folder where a planted link is never followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "driverH5/dev/metricsmanager/MetricsHandler.h"
#include "driverH5/socketbridge/tests/BridgeTestSupport.h"
#include "utility/Log.h"

namespace fs = std::filesystem;
using bridgetest::Bytes;

namespace {

struct Rig {
  std::string folder = vktest::varDir() + "/metrics";
  dev::datadatareader::DataDataProvider provider;
  metricsmanager::MetricsHandler handler{folder};
  uint64_t sent = 0;
  Rig() {
    handler.start();
    provider.subscribe(&handler);
  }
  // One package: index, count, n, data.
  void package(uint8_t node, uint8_t device, uint16_t index, uint16_t count, const Bytes& data) {
    Bytes payload = {uint8_t(index), uint8_t(index >> 8), uint8_t(count), uint8_t(count >> 8),
                     static_cast<uint8_t>(data.size())};
    payload.insert(payload.end(), data.begin(), data.end());
    bridgetest::dispatch(provider, static_cast<uint8_t>(device << 4 | node), 251, payload);
    ++sent;
    ASSERT_TRUE(vktest::waitFor([&] { return handler.getHandled() == sent; }));
  }
  std::string file(const std::string& name) { return folder + "/" + name; }
  Bytes read(const std::string& name) {
    const std::string text = vktest::readFile(file(name));
    return Bytes(text.begin(), text.end());
  }
};

}  // namespace

TEST(MetricsHandlerTest, TheFolderAndTheFileNames) {
  EXPECT_EQ(metricsmanager::metricsFolderFrom(nullptr), "/tmp/metrics");
  EXPECT_EQ(metricsmanager::metricsFolderFrom("/var/vk"), "/var/vk/metrics");
  EXPECT_EQ(metricsmanager::getVarDir(), vktest::varDir());
  EXPECT_EQ(metricsmanager::getMetricsFolder(), vktest::varDir() + "/metrics");
  EXPECT_EQ(metricsmanager::metricsFileName(3), "joint3.bin");
  EXPECT_EQ(metricsmanager::metricsFileName(7), "tool.bin");
  EXPECT_EQ(metricsmanager::metricsFileName(0), "device_0.bin");
  EXPECT_EQ(metricsmanager::metricsFileName(12), "device_12.bin");
  Rig rig;
  struct stat st {};
  ASSERT_EQ(::stat(rig.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0755u, 0u);  // never writable by others
  EXPECT_TRUE(rig.handler.isFolderUsable());
}

// joint3.bin is written when package 2 of 3 arrives; tool.bin only when
// devices 1 and 4 are both complete, device 1's data first.
TEST(MetricsHandlerTest, ANodesFileIsWrittenWhenAllItsBlocksAreComplete) {
  Rig rig;
  rig.package(3, 2, 0, 3, {1, 2});
  rig.package(3, 2, 1, 3, {3});
  EXPECT_FALSE(fs::exists(rig.file("joint3.bin")));
  rig.package(3, 2, 2, 3, {4, 5});
  EXPECT_EQ(rig.read("joint3.bin"), (Bytes{1, 2, 3, 4, 5}));

  rig.package(7, 1, 0, 2, {10});
  rig.package(7, 4, 0, 2, {40});
  rig.package(7, 4, 1, 2, {41});
  EXPECT_FALSE(fs::exists(rig.file("tool.bin")));  // device 1 is not complete
  rig.package(7, 1, 1, 2, {11});
  EXPECT_EQ(rig.read("tool.bin"), (Bytes{10, 11, 40, 41}));
  rig.package(0, 2, 0, 1, {9});
  rig.package(12, 2, 0, 1, {8});
  EXPECT_EQ(rig.read("device_0.bin"), (Bytes{9}));
  EXPECT_EQ(rig.read("device_12.bin"), (Bytes{8}));
}

// A lost package is warned about and dropped, and the block stays open; a
// package count of 0 never completes; node 15 is an unsupported source; a
// block beyond 2050 bytes is refused; after a reset the next package starts
// afresh.
TEST(MetricsHandlerTest, LostPackagesBoundsUnsupportedNodesAndTheReset) {
  Rig rig;
  utility::LogCapture log;
  rig.package(3, 2, 0, 3, {1});
  rig.package(3, 2, 2, 3, {3});
  EXPECT_TRUE(log.contains("MetricsData::update: Lost package 1 from from 3"));
  EXPECT_FALSE(fs::exists(rig.file("joint3.bin")));
  rig.package(4, 2, 1, 0, {1});  // no package 0: appended, never complete
  EXPECT_FALSE(fs::exists(rig.file("joint4.bin")));
  rig.package(15, 2, 0, 1, {1});
  EXPECT_TRUE(log.contains("MetricsHandler::run - Unsupported source ID"));

  const Bytes chunk(255, 0x5A);
  rig.package(5, 2, 0, 10, chunk);
  for (uint16_t i = 1; i < 8; ++i) rig.package(5, 2, i, 10, chunk);  // 2040 bytes
  rig.package(5, 2, 8, 10, chunk);                                    // 2295: refused
  EXPECT_TRUE(log.contains("would take the block past 2050 bytes"));
  rig.package(5, 2, 9, 10, {1});
  EXPECT_FALSE(fs::exists(rig.file("joint5.bin")));  // incomplete until its next package 0

  rig.package(6, 2, 0, 2, {1});
  rig.handler.requestReset();
  rig.package(6, 2, 1, 2, {2});  // appended to a fresh block without a count
  EXPECT_FALSE(fs::exists(rig.file("joint6.bin")));
  rig.package(6, 2, 0, 1, {7});
  EXPECT_EQ(rig.read("joint6.bin"), (Bytes{7}));
}

// A link planted in the folder is never followed: the target keeps its
// content and the write fails with its error. A folder that others may
// write is refused.
TEST(MetricsHandlerTest, APlantedLinkIsNeverFollowed) {
  const std::string folder = vktest::varDir() + "/metrics";
  fs::create_directories(folder);
  const std::string victim = vktest::writeFile("victim", "keep me");
  fs::create_symlink(victim, folder + "/joint3.bin");
  utility::LogCapture log;
  {
    Rig rig;
    rig.package(3, 2, 0, 1, {1, 2, 3});
  }
  EXPECT_EQ(vktest::readFile(victim), "keep me");
  EXPECT_TRUE(log.contains("MetricsData::storeData: Cannot open metrics file (" + folder + "/joint3.bin)."));

  const std::string open = vktest::testDir() + "/open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  metricsmanager::MetricsHandler shared(open);
  EXPECT_FALSE(shared.isFolderUsable());
  EXPECT_TRUE(log.contains("is not a folder of this user that only it may write"));
}
