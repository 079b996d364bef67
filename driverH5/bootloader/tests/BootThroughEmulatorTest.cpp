// The whole boot exchange over the real bus path: the boot loader sends its
// commands and boot data through the controller's data sender to the bus
// emulator, whose boards start in their boot loaders; what the boards send
// comes back through the controller's receiver and is handed to the boot
// loader with the node of the package it came in. One joint gets new
// firmware from the firmware folder, every board ends in its application.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "driverH5/bootloader/AppInfoHistory.h"
#include "driverH5/bootloader/BootLoader.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "platform/vkbus_emulator/tests/ControllerRig.h"
#include "testsupport/TestEnvironment.h"

namespace {

using platform::vkbus::ArmBoards;
using platform::vkbus::BootResponder;

constexpr uint32_t IMAGE_START = 0x2000;
constexpr size_t IMAGE_SIZE = 1000;
constexpr uint8_t JOINT_NODE = 1;     // the emulator's node of the first joint
constexpr uint8_t JOINT_NETWORK = 2;  // its network id: the boot system's node

// A received message as the data reader hands it to the boot loader.
lowlevelinterface::RobotDataData recordOf(const vkbustest::Received& r) {
  lowlevelinterface::RobotDataData m(0, 8, r.type);
  m.setSourceNode(static_cast<uint8_t>(r.packageSource & 0x0F));
  m.setSourceDevice(static_cast<uint8_t>(r.source >> 4));
  m.writeBytes(r.payload.data(), static_cast<uint32_t>(r.payload.size()));
  return m;
}

}  // namespace

TEST(BootThroughEmulatorTest, BoardsInTheirBootLoadersAreUpdatedAndStarted) {
  // New main applications for both processors of the joint at network id 2
  // (the "n2" variant: no other joint takes them).
  const std::string firmware = vktest::binDir() + "/firmware";
  std::filesystem::create_directories(firmware);
  const std::vector<uint8_t> image = boottest::pattern(IMAGE_SIZE, 3);
  // The version information carries the CRC of the image, which the board
  // computes over what it received and reports once the image is complete.
  const uint32_t NEW_CRC = BootResponder::imageCrc(image);
  for (const char* name : {"joint_a_n2_vk.vkb", "joint_b_n2_vk.vkb"}) {
    boottest::VkbSection section;
    section.version.appType = 1;
    section.version.patch = 1;
    section.version.crc = NEW_CRC;
    section.start = IMAGE_START;
    section.data = image;
    boottest::writeBytes(firmware + "/" + name, boottest::vkbV3({section}));
  }

  vkbustest::ControllerRig::Options options;
  options.boards.waitInBootloader = true;
  vkbustest::ControllerRig rig("boot", options);
  rig.boards->with([](ArmBoards& boards) {
    for (uint8_t device : {uint8_t{2}, uint8_t{4}}) {
      BootResponder::Device* d = boards.boot().find(JOINT_NODE, device);
      d->imageStart = IMAGE_START;
      d->imageVersion = BootResponder::Version{true, 1, 1, 0, 1, 0};
    }
  });

  boottest::RecordingStopModifier stops;
  bootloader::BootPauseTable pauses;
  bootloader::BootLoader loader(*rig.control->getDataDataSender(), pauses, stops);
  ASSERT_EQ(loader.getFiles().size(), 2u);
  bootloader::BootAll all;

  size_t handed = 0;
  const auto allRunning = [&] {
    bool running = true;
    rig.boards->with([&](ArmBoards& boards) {
      for (const BootResponder::Device& d : boards.boot().devices()) running = running && d.state == 6;
    });
    return running;
  };
  bool done = false;
  for (int cycle = 0; cycle < 3000 && !done; ++cycle) {
    ASSERT_NE(rig.cycle(), 0u);
    rig.settle();
    const std::vector<vkbustest::Received> received = rig.all();
    for (; handed < received.size(); ++handed) {
      const vkbustest::Received& r = received[handed];
      if (r.channel == platform::vkbus::Channel::Data && (r.type == 209 || r.type == 245)) loader.parse(recordOf(r));
    }
    for (int tick = 0; tick < 10; ++tick) loader.update(all);
    done = loader.getBootState() == bootloader::STATE_BOOTED && !loader.getBootNodes().empty() && allRunning();
  }
  if (!done) {
    for (const auto& n : loader.getBootNodes()) {
      std::string d;
      for (const auto& dev : n->getDevices())
        if (dev) d += " " + std::to_string(dev->getDeviceId()) + ":" + std::to_string(dev->getState());
      ADD_FAILURE() << "node " << int(n->getNodeId()) << " pcb " << n->getPcbType() << " state " << n->getState() << d;
    }
    rig.boards->with([&](ArmBoards& boards) {
      for (const BootResponder::Device& d : boards.boot().devices())
        ADD_FAILURE() << "emu " << int(d.node) << "/" << int(d.device) << " state " << int(d.state);
    });
  }
  ASSERT_TRUE(done) << "boot state " << loader.getBootState();

  // Every modelled board is a booted node; the joint got its image whole,
  // in 200-byte chunks at the addresses it asked for, and runs it.
  std::set<int> nodes;
  for (const auto& n : loader.getBootNodes()) {
    nodes.insert(n->getNodeId());
    EXPECT_EQ(n->getState(), bootloader::STATE_BOOTED) << int(n->getNodeId());
  }
  EXPECT_EQ(nodes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 13}));
  rig.boards->with([&](ArmBoards& boards) {
    for (const BootResponder::Device& d : boards.boot().devices()) {
      const bool updated = d.node == JOINT_NODE && (d.device == 2 || d.device == 4);
      EXPECT_EQ(d.dataBytes, updated ? IMAGE_SIZE : 0u) << int(d.node) << "/" << int(d.device);
      if (!updated) continue;
      EXPECT_EQ(d.chunks, 5u);
      EXPECT_EQ(d.image, image);
      EXPECT_EQ(d.main.crc, NEW_CRC);
    }
  });
  for (int32_t device : {2, 4}) {
    const auto version = loader.findMainAppVersion(JOINT_NETWORK, device);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->crc, NEW_CRC);
  }
  EXPECT_EQ(loader.countJointNodes(), 6u);
  EXPECT_TRUE(loader.allNodesValidated());
  EXPECT_TRUE(stops.raised.empty());

  // The history file shows what the joint reported last.
  auto& writer = loader.getReader().getApplicationInfoWriter();
  ASSERT_TRUE(vktest::waitFor([&] { return writer.getWrites() >= 1; }));
  const auto history = bootloader::appinfowriter::readAppInfoHistoryFile(writer.getPath());
  const auto& mainapp = history.nodes[JOINT_NETWORK].devices[1].mainapp;
  ASSERT_FALSE(mainapp.empty());
  EXPECT_EQ(mainapp.front().crc, NEW_CRC);
}
