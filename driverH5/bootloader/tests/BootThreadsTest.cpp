#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/BootSystem.h"
#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "testsupport/AllocationCount.h"
#include "testsupport/AllocationCounter.h"
#include "testsupport/TestEnvironment.h"

using namespace bootloader;
using namespace boottest;

namespace {

std::shared_ptr<IBootDataFile> fileNamed(const std::string& name, uint32_t crc) {
  VkbSection s;
  s.version.crc = crc;
  s.start = 0;
  s.data = pattern(4000);
  const std::string path = vktest::testDir() + "/" + name;
  writeBytes(path, vkbV3({s}));
  return std::make_shared<VkBinBootDataFile>(path);
}

}  // namespace

// Status readers on their own threads while the update thread creates,
// forgets and restarts nodes, bootloads, and reloads the files.
TEST(BootThreads, StatusReadersRaceWithTicks) {
  BootPauseTable pauses;
  RecordingStopModifier stops;
  BoardSimulator boards;
  PackageRecordingSender sender;
  BootDataReader::StatusQueue statusQueue(250);
  BootDataReader::AppInfoQueue infoQueue(250);
  BootDataReader reader(statusQueue, infoQueue, sender);
  BootDataFileList files{fileNamed("joint_a_vk.vkb", 1), fileNamed("joint_fpga_vk.vkb", 2)};
  BootSystem system(files, statusQueue, infoQueue, boards, pauses, stops);
  for (uint8_t node = 0; node < 6; ++node)
    for (uint8_t device : {1, 2, 4}) {
      SimDevice d;
      d.node = node;
      d.device = device;
      d.pcbType = 17;
      d.imageSize = 4000;
      boards.add(d);
    }

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  auto readerLoop = [&] {
    while (!stop.load()) {
      uint64_t sum = static_cast<uint64_t>(system.getState());
      for (const auto& node : system.getNodes()) {
        sum += node->getState() + node->getBoardType() + node->getNetworkId();
        for (const auto& d : node->getDevices()) {
          if (!d) continue;
          sum += static_cast<uint64_t>(d->getState()) + d->getBytesSent() + d->getTotalSize() + d->getPcbType() +
                 d->getMcuType() + d->getBoardRevision() + d->isValidated() + d->getAddress();
          sum += static_cast<uint64_t>(d->getProgressPercent());
          if (const auto v = d->getMainAppVersion()) sum += v->crc;
          if (const auto v = d->getBootloaderVersion()) sum += v->major;
        }
      }
      if (const auto d = system.getDevice(2, 2)) sum += d->getState();
      reads.fetch_add(sum != 0 ? 1 : 1);
    }
  };
  std::thread r1(readerLoop), r2(readerLoop);

  BootAll all;
  for (int round = 0; round < 2000; ++round) {
    if (round % 50 == 0) {
      for (SimDevice& d : boards.devices()) boards.sendAppInfo(d);
    }
    boards.deliver(reader);
    system.update(all);
    if (round % 37 == 36) system.forgetNodes(round % 2 == 0);
    if (round % 23 == 22) {
      // A reload: the devices drop their files, the list is rebuilt.
      system.clearFiles();
      files = {fileNamed("joint_a_vk.vkb", 3 + round), fileNamed("joint_b_vk.vkb", 4)};
      system.updateDatafiles();
    }
    if (round % 29 == 28) {
      for (SimDevice& d : boards.devices()) {
        d.state = 6;
        boards.sendStatus(d);
        d.state = 2;
        boards.sendStatus(d);  // a restart: Booted nodes drop their devices
      }
    }
  }
  EXPECT_TRUE(vktest::waitFor([&] { return reads.load() > 100; }));
  stop.store(true);
  r1.join();
  r2.join();
}

TEST(BootThreads, ParseAllocatesNothing) {
  BootDataReader::StatusQueue statusQueue(250);
  BootDataReader::AppInfoQueue infoQueue(250);
  PackageRecordingSender sender;
  BootDataReader reader(statusQueue, infoQueue, sender);
  BoardSimulator boards;
  SimDevice d;
  d.node = 4;
  d.device = 2;
  boards.sendStatus(d);
  boards.sendAppInfo(d);
  const auto status = boards.outbox[0];
  const auto info = boards.outbox[1];
  reader.parse(status);  // first use of the log and queues outside the count
  reader.parse(info);
  const long before = vktest::allocationCount();
  for (int i = 0; i < 100; ++i) {
    reader.parse(status);
    reader.parse(info);
  }
  EXPECT_EQ(vktest::allocationCount() - before, 0);
}
