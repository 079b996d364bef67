// The boot loader's readers on their own threads: the status report (as
// the status socket's sender builds it) and a second reader of the status
// face and the link's queries, while the update thread feeds boot messages,
// ticks, forgets nodes and reloads the firmware folder that a fourth thread
// keeps setting. Meant to run clean under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "driverH5/bootloader/BootLoader.h"
#include "driverH5/bootloader/BootStatusReport.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "testsupport/TestEnvironment.h"

// One loader is shared by four threads: this one is the update thread and delivers the messages,
// while three helper threads spin on the stop flag and count their passes.
TEST(BootLoaderThreads, ReadersAndFolderChangesRaceWithUpdates) {
  const std::string firmware = vktest::binDir() + "/firmware";
  std::filesystem::create_directories(firmware);
  boottest::VkbSection section;
  section.version.crc = 77;
  section.data = boottest::pattern(2000);
  boottest::writeBytes(firmware + "/joint_a_vk.vkb", boottest::vkbV3({section}));

  boottest::PackageRecordingSender sender;
  bootloader::BootPauseTable pauses;
  boottest::RecordingStopModifier stops;
  bootloader::BootLoader loader(sender, pauses, stops);
  boottest::BoardSimulator boards;  // makes the boards' messages
  // Nodes 0 to 14 each get devices 1, 2 and 4, so 45 boards; address 15 is left out because it is
  // the broadcast node.
  for (uint8_t node = 0; node < 15; ++node)
    for (uint8_t device : {1, 2, 4}) {
      boottest::SimDevice d;
      d.node = node;
      d.device = device;
      d.pcbType = 17;
      boards.add(d);
    }

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reports{0}, reads{0}, folders{0}, sink{0};
  std::thread report([&] {
    while (!stop.load()) {
      if (!bootloader::formatBootStatus(loader).empty()) reports.fetch_add(1);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      uint64_t sum = static_cast<uint64_t>(loader.getBootState()) + loader.countJointNodes() +
                     loader.countArmNodes() + loader.countCableExtenderNodes() + (loader.allNodesValidated() ? 1 : 0);
      sum += static_cast<uint64_t>(loader.getProgress());
      // The range runs one past the last board: address 15 asks for a node and a device that have
      // no board, so pointer results are tested before use.
      for (uint8_t node = 0; node < 16; ++node) {
        if (auto n = loader.getBootNode(node)) sum += static_cast<uint64_t>(n->getState());
        if (auto d = loader.getBootDevice(node, 2)) sum += d->getBytesSent() + (d->getMainAppVersion() ? 1 : 0);
        sum += static_cast<uint64_t>(loader.getDeviceState(node, 4));
        if (auto v = loader.findMainAppVersion(node, 2)) sum += v->crc;
      }
      // Storing the sum keeps the results in use, so the reads above cannot be dropped as dead
      // code.
      sink.store(sum);
      reads.fetch_add(1);
    }
  });
  std::thread folder([&] {
    while (!stop.load()) {
      // The path never changes, so a repeated load has to replace the file list and not add to it;
      // the last expectation relies on this.
      loader.setFolder(firmware);
      folders.fetch_add(1);
      std::this_thread::yield();
    }
  });

  bootloader::BootAll all;
  for (int round = 0; round < 40; ++round) {
    // Even rounds report state 2 and odd rounds state 6, so the devices keep changing state under
    // the readers.
    for (auto& d : boards.devices()) boards.sendStatus(d, round % 2 == 0 ? 2 : 6);
    boards.sendCommand(bootloader::BROADCAST_NODE, bootloader::ALL_DEVICES, bootloader::CMD_SEND_APP_INFO);
    for (int tick = 0; tick < 20; ++tick) {
      boards.deliver(loader);
      if (tick % 2 == 0) {
        loader.update(all);
      } else {
        loader.step(all);
      }
    }
    // The three ways to drop nodes fall in different rounds, first 4, 7 and 9, which leaves rounds
    // between them for messages to bring nodes back.
    if (round % 10 == 9) loader.clearNodes();
    if (round % 10 == 4) loader.requestForgetNodes();
    if (round % 10 == 7) loader.clearNodesExceptFpgaTpImmi();
  }
  // The 40 rounds may end before a helper thread was ever scheduled; waiting for all three
  // counters to move makes sure each one ran at least one pass.
  ASSERT_TRUE(vktest::waitFor([&] { return reports.load() > 0 && reads.load() > 0 && folders.load() > 0; }));
  stop.store(true);
  // The lambdas use the loader and the counters by reference, so the threads must end before these
  // locals go out of scope.
  report.join();
  reader.join();
  folder.join();
  EXPECT_EQ(loader.getFiles().size(), 1u);
}
