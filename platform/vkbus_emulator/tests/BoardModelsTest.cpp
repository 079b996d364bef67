// The board models against the controller's own bus classes: the boot and
// power sequences driven by the commands the controller sends, the file
// store and the faults, each observed on the controller's side.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/safety/SafetyChecksums.h"
#include "platform/vkbus_emulator/BoardModels.h"
#include "platform/vkbus_emulator/tests/ControllerRig.h"

using namespace vkbustest;
using namespace platform::vkbus;

namespace {

constexpr uint8_t RUN = boardmode::RUNNING;

// The boot script, plus what a boot loader does with boards that wait in
// theirs: command 40 to every device that reports boot state 2.
void bootAndStartApplications(ControllerRig& rig, std::set<std::pair<int, int>>& started) {
  rig.bootStep();
  for (const Received& r : rig.all()) {
    // The reported state is byte 6 of the 12-byte boot status.
    if (r.type != boardmsg::BOOT_STATUS || r.payload.size() < 7 || r.payload[6] != 2) continue;
    const int node = r.source & 0x0F, device = r.source >> 4;
    if (!started.insert({node, device}).second) continue;
    rig.control->getDataDataSender()->sendSpecialCommandPackage(static_cast<uint8_t>(rig.map.getNetworkId(node)),
                                                                static_cast<uint8_t>(device), 40);
  }
}

}  // namespace

TEST(BoardModelsTest, ScriptedBootBringsEveryModelledBoardToRunning) {
  struct Case {
    const char* name;
    bool immi, extenders, waitInBootloader, jointsBootOnPowerUp;
  } cases[] = {
      {"arm", false, false, false, false},
      {"arm with IMMI and cable extenders", true, true, false, false},
      {"boards waiting in their boot loader", true, false, true, false},
      {"joints in their boot loader at power-up", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig::Options options;
    options.boards.immi = c.immi;
    options.boards.cableExtenders = c.extenders;
    options.boards.waitInBootloader = c.waitInBootloader;
    options.boards.jointsBootOnPowerUp = c.jointsBootOnPowerUp;
    ControllerRig rig(std::string("bus-") + std::to_string(&c - cases), options);
    std::set<std::pair<int, int>> started;

    // Before any command: the safety processors initialise, the arm has no power.
    ASSERT_NE(rig.cycle(), 0u);
    rig.emulator.step();
    rig.readAndAnswer();
    ASSERT_TRUE(vktest::waitFor([&] { return rig.safetyMainState(4) != 0; }));
    EXPECT_EQ(rig.safetyMainState(2), safetystate::INITIALIZING);
    EXPECT_EQ(rig.safetyByte(4, 3), 1);  // robot state OFF
    EXPECT_EQ(rig.jointMode(1), boardmode::POWER_OFF);
    if (c.jointsBootOnPowerUp) {
      // Without the arm's power the joints' and the tool's boot loaders
      // answer nothing; the safety board's does.
      rig.control->getDataDataSender()->sendSpecialCommandPackage(boardmsg::BROADCAST, 15, 43);
      ASSERT_TRUE(rig.runUntil([&] { return rig.latest(boardmsg::APP_INFO, boardmsg::SAFETY_NODE).has_value(); },
                               100, false));
      EXPECT_FALSE(rig.latest(boardmsg::APP_INFO, 1));
      EXPECT_FALSE(rig.latest(boardmsg::APP_INFO, TOOL_NODE));
    }

    bool running = false;
    for (int i = 0; i < 3000 && !running; ++i) {
      ASSERT_NE(rig.cycle(), 0u);
      bootAndStartApplications(rig, started);
      rig.settle();
      running = rig.armRunning() && (!c.immi || rig.modeFrom(boardmsg::IMMI_STATUS, 14, 2) == RUN) &&
                (!c.extenders || (rig.modeFrom(boardmsg::CABLE_EXTENDER_STATUS, 9) == RUN &&
                                  rig.modeFrom(boardmsg::CABLE_EXTENDER_STATUS, 10) == RUN));
    }
    ASSERT_TRUE(running) << "joint 1 " << int(rig.jointMode(1)) << ", tool " << int(rig.toolMode()) << ", scb "
                         << int(rig.safetyMainState(2)) << "/" << int(rig.safetyMainState(4));

    // What the controller learnt on the way: the arm voltage, both processors'
    // acknowledgement of 23 from every joint, the serial numbers.
    EXPECT_GE(rig.robotVoltage(), 40.0f);
    for (int node = 1; node <= 6; ++node) {
      SCOPED_TRACE(node);
      EXPECT_TRUE(rig.acknowledged(node, 2, 23));
      EXPECT_TRUE(rig.acknowledged(node, 4, 23));
      auto serial = rig.latest(boardmsg::SERIAL_NUMBER, static_cast<uint8_t>(node), 2);
      ASSERT_TRUE(serial);
      EXPECT_EQ(std::string(serial->payload.begin() + 2, serial->payload.begin() + 2 + serial->payload[1]),
                "JOINT00" + std::to_string(node));
      // The joint's offset report, which the controller waits for before it
      // reads the calibration copies the joints hold (and lets them run).
      auto offset = rig.latest(boardmsg::JOINT_OFFSET, static_cast<uint8_t>(node), 2);
      ASSERT_TRUE(offset);
      ASSERT_EQ(offset->payload.size(), 16u);
      float rawOffset = -1.0f;
      std::memcpy(&rawOffset, offset->payload.data(), sizeof rawOffset);
      EXPECT_EQ(rawOffset, 0.0f);
    }
    auto tpSerial = rig.latest(boardmsg::SERIAL_NUMBER, 13, 2);
    ASSERT_TRUE(tpSerial);
    EXPECT_EQ(tpSerial->payload[1], 8);
    uint8_t bootArgument = 0;
    rig.boards->with([&](ArmBoards& b) { bootArgument = b.tool().bootArgument(); });
    EXPECT_EQ(bootArgument, 0x5C);
    if (c.waitInBootloader) {
      EXPECT_FALSE(started.empty());
      EXPECT_TRUE(rig.boards->bootApplicationRunning(14));
    }
    if (c.jointsBootOnPowerUp) {
      // Only the joints and the tool waited, each of their devices (three
      // on a joint, one on the tool) started once.
      EXPECT_EQ(started.size(), 19u);
      for (uint8_t node = 1; node <= 6; ++node) EXPECT_TRUE(rig.boards->bootApplicationRunning(node));
      EXPECT_TRUE(rig.boards->bootApplicationRunning(TOOL_NODE));
    }
    if (c.extenders) {
      rig.control->getDataDataSender()->sendSpecialCommand(9, 91);
      ASSERT_TRUE(vktest::waitFor([&] {
        auto reply = rig.latest(240, 9, 2);
        return reply && reply->payload.size() >= 6 && reply->payload[1] == 91;
      }));
      EXPECT_EQ(getLe32(rig.latest(240, 9, 2)->payload.data() + 2), 1u);  // the cable type
    }

    // The power-off handshake: powered, both processors report the robot
    // state RUNNING (5) until every joint has answered command 27 and is
    // ready for power off; then READY_TO_POWER_OFF (8), which the
    // controller's power-off waits for.
    EXPECT_EQ(rig.safetyByte(2, 3), 5);
    EXPECT_EQ(rig.safetyByte(4, 3), 5);
    for (int node = 1; node <= 5; ++node) rig.control->getDataDataSender()->sendSpecialCommand(node, 27);
    rig.runUntil([&] { return rig.jointMode(5) == boardmode::READY_FOR_POWER_OFF; }, 100, false);
    for (int i = 0; i < 10; ++i) {
      ASSERT_NE(rig.cycle(), 0u);
      rig.settle();
    }
    EXPECT_EQ(rig.safetyByte(4, 3), 5) << "one joint has not answered yet";
    rig.control->getDataDataSender()->sendSpecialCommand(6, 27);
    EXPECT_TRUE(rig.runUntil([&] { return rig.safetyByte(2, 3) == 8 && rig.safetyByte(4, 3) == 8; }, 100, false));
    EXPECT_EQ(rig.jointMode(6), boardmode::READY_FOR_POWER_OFF);

    // Power off: the voltage ramps down and every arm board reports POWER_OFF.
    rig.control->getDataDataSender()->sendSpecialCommand(0, 48);
    ASSERT_TRUE(rig.runUntil(
        [&] {
          return rig.robotVoltage() < 2.0f && rig.jointMode(1) == boardmode::POWER_OFF &&
                 rig.toolMode() == boardmode::POWER_OFF && rig.safetyByte(4, 3) == 1;
        },
        400, false));
  }
}

TEST(BoardModelsTest, RunningJointsTrackTheCommandedAngleIdeallyOrFirstOrder) {
  for (bool firstOrder : {false, true}) {
    SCOPED_TRACE(firstOrder ? "first order" : "ideal");
    ControllerRig::Options options;
    options.boards.joint.firstOrder = firstOrder;
    options.boards.joint.timeConstant = 0.01;
    options.boards.initialPositions = {0.0, 2 * M_PI + 0.5, 0.0, 0.0, 0.0, -0.25};
    // Each step waits until the emulator's reader took the last answer, so
    // the joints move on the new command after one cycle however slowly
    // that thread is scheduled.
    options.bus.drainTime = std::chrono::seconds(1);
    ControllerRig rig(firstOrder ? "first" : "ideal", options);
    // The controller commands where the joints stand (word 2: the angle in [0, 2 pi)).
    rig.tx.joints[1].setFloat(2, 0.5f);
    rig.tx.joints[5].setFloat(2, static_cast<float>(2 * M_PI - 0.25));
    ASSERT_TRUE(rig.runUntil([&] { return rig.armRunning(); }, 3000));
    // Entering RUNNING the target is where the joint stands: joint 2 reports
    // one whole turn and 0.5 rad within it.
    EXPECT_EQ(rig.rx.joints[1].getInt32(2), 1);
    EXPECT_NEAR(rig.rx.joints[1].getFloat(3), 0.5f, 1e-6);

    // Word 2 carries the angle within the turn; the joint keeps its turn.
    rig.tx.joints[1].setFloat(2, 0.7f);
    rig.tx.joints[5].setFloat(2, static_cast<float>(2 * M_PI - 0.5));  // -0.5 rad, seen from [0, 2 pi)
    rig.cycle();
    rig.cycle();
    const double afterOne = rig.boards->jointPosition(2);
    for (int i = 0; i < 200; ++i) rig.cycle();
    EXPECT_NEAR(rig.boards->jointPosition(2), 2 * M_PI + 0.7, 1e-5);
    EXPECT_NEAR(rig.boards->jointPosition(6), -0.5, 1e-5);
    EXPECT_EQ(rig.rx.joints[1].getInt32(2), 1);
    EXPECT_NEAR(rig.rx.joints[1].getFloat(3), 0.7f, 1e-5);
    EXPECT_EQ(rig.rx.joints[5].getInt32(2), -1);
    if (firstOrder) {
      EXPECT_LT(afterOne, 2 * M_PI + 0.69);  // still on its way after one cycle
    } else {
      EXPECT_NEAR(afterOne, 2 * M_PI + 0.7, 1e-6);
    }
  }
}

TEST(BoardModelsTest, FileStoreAnswersDownloadsAndAcknowledgesUploads) {
  ControllerRig rig("files");
  lowlevelinterface::DataSender& data = *rig.control->getDataDataSender();
  auto upload = [&](uint8_t node, uint8_t fileType, uint32_t part, const Bytes& content) {
    lowlevelinterface::RobotDataData record(node, 2, boardmsg::FILE_DATA);
    for (uint8_t b : Bytes{0, fileType, 0, 2}) record.write(b);
    record.write(part);
    record.writeBytes(content.data(), content.size());
    return data.transmitPacket(record);
  };
  auto lastFrom = [&](uint8_t type, uint8_t node) { return rig.latest(type, node, 2); };

  // No file yet: status 3 from the joint asked.
  ASSERT_TRUE(data.sendSpecialCommandData(3, Device::DEVICE_2, {76, 2, 0, 0}));
  ASSERT_TRUE(vktest::waitFor([&] { return lastFrom(boardmsg::FILE_DATA, 3).has_value(); }));
  EXPECT_EQ(lastFrom(boardmsg::FILE_DATA, 3)->payload[3], 3);

  // Two parts of the kinematic calibration: 0 acknowledged with 0, the last with 2.
  const Bytes part0(40, 0x11), part1(12, 0x22);
  ASSERT_TRUE(upload(3, 0, 0, part0));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.count(boardmsg::FILE_ACK, 3) == 1; }));
  ASSERT_TRUE(upload(3, 0, 1, part1));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.count(boardmsg::FILE_ACK, 3) == 2; }));
  auto acks = rig.all();
  std::vector<std::pair<uint8_t, uint32_t>> statusAndPart;
  for (const Received& r : acks)
    if (r.type == boardmsg::FILE_ACK) statusAndPart.push_back({r.payload[3], getLe32(r.payload.data() + 4)});
  EXPECT_EQ(statusAndPart, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 0}, {2, 1}}));

  // Read back: each part as written, from the same joint, file type 0.
  ASSERT_TRUE(data.sendSpecialCommandData(3, Device::DEVICE_2, {76, 0, 0, 1}));
  ASSERT_TRUE(vktest::waitFor([&] {
    auto r = lastFrom(boardmsg::FILE_DATA, 3);
    return r && r->payload[1] == 0;
  }));
  const Received back = *lastFrom(boardmsg::FILE_DATA, 3);
  EXPECT_EQ(back.payload[3], 2);
  EXPECT_EQ(getLe32(back.payload.data() + 4), 1u);
  EXPECT_EQ(Bytes(back.payload.begin() + 8, back.payload.begin() + 20), part1);
  EXPECT_EQ(back.packageSource, 0x24);  // joint 3 at network id 4
  ASSERT_TRUE(rig.boards->file({0, 3, 2}));
  EXPECT_EQ(rig.boards->file({0, 3, 2})->parts.size(), 2u);

  // A certificate is kept by network address and answered from the network id.
  rig.boards->putFile({3, 5, 4}, BoardFileStore::File{0, {{0, Bytes(8, 0x33)}}, false});
  {
    // Addressed as the certificate upload does: package to the network
    // address, message to (device, node 15).
    lowlevelinterface::serdes::Package request;
    lowlevelinterface::serdes::Message& m = request.getMessage();
    m.setDestination(4, 15);
    m.setSource(8, 0);
    m.setType(240);
    const Bytes payload{76, 3, 0, 0};
    m.append(payload.data(), static_cast<uint32_t>(payload.size()));
    m.finalize();
    request.setDestinationAddress(0x45);
    request.setSourceAddress(0x80);
    request.updateLength();
    ASSERT_TRUE(data.transmitPacket(request));
  }
  ASSERT_TRUE(vktest::waitFor([&] {
    for (const Received& r : rig.all())
      if (r.type == boardmsg::FILE_DATA && r.payload[1] == 3) return true;
    return false;
  }));
  for (const Received& r : rig.all()) {
    if (r.type != boardmsg::FILE_DATA || r.payload[1] != 3) continue;
    EXPECT_EQ(r.source, 0x45);
    EXPECT_EQ(r.packageSource, 0x45);
    EXPECT_EQ(r.payload[3], 2);
  }
}

// Every fault the emulator can inject, as the controller sees it.
TEST(BoardModelsTest, EachInjectableFaultIsObservableOnTheControllerSide) {
  struct Case {
    const char* name;
    bool needsRunningArm;
    std::function<void(ControllerRig&)> inject;
    std::function<void(ControllerRig&)> expect;
  };
  const Case cases[] = {
      {"start-of-cycle jump", false, [](ControllerRig& r) { r.emulator.skipCycles(9); },
       [](ControllerRig& r) {
         const uint32_t before = r.rx.socCount;
         EXPECT_EQ(r.cycle(), before + 10);
       }},
      {"flipped frame CRC byte", false, [](ControllerRig& r) { r.emulator.corruptNextFrame(); },
       [](ControllerRig& r) {
         const uint32_t before = r.rx.socCount;
         r.emulator.step();  // the corrupt frame: the controller's reader skips it
         EXPECT_EQ(r.cycle(), before + 2);
       }},
      {"garbage before sync", false,
       [](ControllerRig& r) { r.emulator.injectGarbageBeforeNextFrame({0x00, 0x00, 0x2F, 0xFF, 0x12, 0x34}); },
       [](ControllerRig& r) {
         const uint32_t before = r.rx.socCount;
         EXPECT_EQ(r.cycle(), before + 1);
         EXPECT_TRUE(r.rx.joints[0].isReceived());
       }},
      {"joint status missing for 3 cycles", false, [](ControllerRig& r) { r.emulator.dropStatus(3, 3); },
       [](ControllerRig& r) {
         for (int i = 0; i < 3; ++i) {
           r.cycle();
           EXPECT_FALSE(r.rx.joints[2].isReceived()) << i;
           EXPECT_TRUE(r.rx.joints[1].isReceived()) << i;
         }
         r.cycle();
         EXPECT_TRUE(r.rx.joints[2].isReceived());
       }},
      {"tool silent for 4 cycles", false, [](ControllerRig& r) { r.boards->silenceBoard(7, 4); },
       [](ControllerRig& r) {
         r.clear();
         for (int i = 0; i < 4; ++i) {
           r.cycle();
           EXPECT_FALSE(r.rx.tool.isReceived()) << i;
         }
         r.settle();
         EXPECT_EQ(r.count(boardmsg::TOOL_PRIORITY_STATUS, 7), 0u);
         r.cycle();
         EXPECT_TRUE(r.rx.tool.isReceived());
       }},
      {"base filter board silent for 50 cycles", false, [](ControllerRig& r) { r.boards->silenceBoard(11, 50); },
       [](ControllerRig& r) {
         r.clear();
         for (int i = 0; i < 50; ++i) r.cycle();
         r.settle();
         EXPECT_EQ(r.count(boardmsg::BFB_STATUS, 11), 0u);
         EXPECT_GT(r.count(boardmsg::SCB_STATUS, 0), 0u);
         for (int i = 0; i < 4; ++i) r.cycle();
         EXPECT_TRUE(vktest::waitFor([&] { return r.count(boardmsg::BFB_STATUS, 11) > 0; }));
       }},
      {"flipped message CRC", false, [](ControllerRig& r) { r.emulator.corruptNextMessage(Channel::PriorityData); },
       [](ControllerRig& r) {
         for (int i = 0; i < 4; ++i) r.cycle();
         EXPECT_TRUE(vktest::waitFor([&] { return r.crcErrors(Channel::PriorityData) == 1; }));
       }},
      {"channel closed", false, [](ControllerRig& r) { r.emulator.breakChannel(Channel::Data); },
       [](ControllerRig& r) {
         EXPECT_TRUE(vktest::waitFor([&] { return r.readerFailed(Channel::Data); }));
         EXPECT_FALSE(r.readerFailed(Channel::PriorityData));
         r.emulator.restoreChannel(Channel::Data);
       }},
      {"emergency, safeguard and enabling stop bits", false,
       [](ControllerRig& r) { r.boards->setSafetyStopBits(0x01, 0x42, 0x01); },
       [](ControllerRig& r) {
         for (int i = 0; i < 4; ++i) r.cycle();
         r.settle();
         for (int device : {2, 4}) {
           EXPECT_EQ(r.safetyByte(device, 35), 0x01);
           EXPECT_EQ(r.safetyByte(device, 36), 0x42);
           EXPECT_EQ(r.safetyByte(device, 37), 0x01);
           EXPECT_EQ(r.safetyByte(device, 4), 4);  // EMERGENCY_STOP_ROBOT
         }
       }},
      {"safety processor fault", false, [](ControllerRig& r) { r.boards->setSafetyMainState(1, safetystate::FAULT); },
       [](ControllerRig& r) {
         for (int i = 0; i < 4; ++i) r.cycle();
         r.settle();
         EXPECT_EQ(r.safetyMainState(4), safetystate::FAULT);
         EXPECT_NE(r.safetyMainState(2), safetystate::FAULT);
       }},
      {"voltage that does not fall", true, [](ControllerRig& r) { r.boards->setVoltageStuck(true); },
       [](ControllerRig& r) {
         r.control->getDataDataSender()->sendSpecialCommand(0, 48);
         for (int i = 0; i < 300; ++i) r.cycle();
         r.settle();
         EXPECT_EQ(r.safetyByte(4, 3), 6);  // shutting down, and staying there
         EXPECT_GE(r.robotVoltage(), 40.0f);
       }},
      {"joint that never acknowledges", false, [](ControllerRig& r) { r.boards->setNeverAcknowledge(2, 23); },
       [](ControllerRig& r) {
         lowlevelinterface::DataSender& p = *r.control->getPriorityDataSender();
         for (int node : {1, 2}) p.sendSpecialCommandPackage(static_cast<uint8_t>(r.map.getNetworkId(node)), 6, 23);
         EXPECT_TRUE(vktest::waitFor([&] { return r.acknowledged(1, 2, 23) && r.acknowledged(1, 4, 23); }));
         r.settle();
         EXPECT_FALSE(r.acknowledged(2, 2, 23));
         EXPECT_FALSE(r.acknowledged(2, 4, 23));
       }},
      {"joint held in fault", true, [](ControllerRig& r) { r.boards->setJointMode(4, boardmode::FAULT, true); },
       [](ControllerRig& r) {
         r.control->getDataDataSender()->sendSpecialCommand(4, 26);
         for (int i = 0; i < 3; ++i) r.cycle();
         EXPECT_EQ(r.jointMode(4), boardmode::FAULT);
         EXPECT_EQ(r.jointMode(3), RUN);
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig("fault-" + std::to_string(index++));
    if (c.needsRunningArm) {
      ASSERT_TRUE(rig.runUntil([&] { return rig.armRunning(); }, 3000));
    } else {
      for (int i = 0; i < 4; ++i) ASSERT_NE(rig.cycle(), 0u);
    }
    rig.settle();
    c.inject(rig);
    c.expect(rig);
  }
}

// Free-running mode: dropped frames (nothing goes up for the lost cycles,
// the count of the next frame jumps by them) and a gap longer than the
// controller's 300 ms limit.
TEST(BoardModelsTest, DroppedFramesAndLongGapInFreeRunningMode) {
  ControllerRig::Options options;
  options.bus.mode = BusEmulator::Mode::FreeRunning;
  ControllerRig rig("gap", options);
  uint32_t previous = rig.readAndAnswer();
  ASSERT_NE(previous, 0u);

  rig.emulator.skipCycles(40);
  bool sawDrop = false;
  for (int i = 0; i < 2000 && !sawDrop; ++i) {
    const uint32_t soc = rig.readAndAnswer();
    sawDrop = soc - previous == 41;
    previous = soc;
  }
  EXPECT_TRUE(sawDrop);

  auto lastArrival = std::chrono::steady_clock::now();
  rig.emulator.stallFor(std::chrono::milliseconds(350));
  bool sawGap = false;
  for (int i = 0; i < 2000 && !sawGap; ++i) {
    const uint32_t soc = rig.readAndAnswer();
    const auto now = std::chrono::steady_clock::now();
    if (now - lastArrival > std::chrono::milliseconds(300)) {
      sawGap = true;
      EXPECT_GE(soc - previous, 300u);
    }
    previous = soc;
    lastArrival = now;
  }
  EXPECT_TRUE(sawGap);
}

// The register spaces: what the controller writes into the config space
// reaches the safety board (encoder configuration, fan speed); the status
// space carries the energy-eater tick counters and the encoder counts.
TEST(BoardModelsTest, RegisterSpacesBetweenControllerAndSafetyBoard) {
  ControllerRig rig("registers");
  lowlevelinterface::charinterface::RegisterWriter& writer = *rig.control->getRegisterWriter();
  lowlevelinterface::charinterface::RegisterReader& reader = *rig.control->getRegisterReader();
  writer.open();
  reader.open();
  const uint8_t encoder0[4] = {0xFF, 0x03, 0x09, 0x02}, encoder1[4] = {0xFF, 0, 0, 0}, fan[4] = {0x80, 0, 0, 0};
  ASSERT_TRUE(writer.writeData(16, encoder0, 4));
  ASSERT_TRUE(writer.writeData(36, encoder1, 4));
  ASSERT_TRUE(writer.writeData(48, fan, 4));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.boards->fanSpeed() == 0x80; }));
  EXPECT_EQ(rig.boards->encoderConfig(0), (std::array<uint8_t, 4>{0xFF, 0x03, 0x09, 0x02}));
  EXPECT_EQ(rig.boards->encoderConfig(1), (std::array<uint8_t, 4>{0xFF, 0, 0, 0}));

  auto word = [&](uint32_t offset) {
    uint8_t b[4] = {};
    EXPECT_TRUE(reader.readData(offset, b, 4));
    return getLe32(b);
  };
  rig.boards->setEncoderCount(1, 0xCAFE);
  for (int i = 0; i < 10; ++i) rig.cycle();
  const uint32_t total = word(40), on = word(44);
  EXPECT_EQ(total, rig.boards->energyEaterTotalTicks());
  EXPECT_EQ(on, rig.boards->energyEaterOnTicks());
  EXPECT_EQ(word(32), 0xCAFEu);
  ASSERT_TRUE(rig.runUntil([&] { return rig.armRunning(); }, 3000));
  for (int i = 0; i < 100; ++i) rig.cycle();
  const uint32_t total2 = word(40), on2 = word(44);
  EXPECT_GT(total2, total);
  EXPECT_GT(on2, 0u);
  // Counters are unsigned 32-bit tick counts: the share follows from their differences.
  EXPECT_LE(on2 - on, total2 - total);
}

// The energy eater's type shows in the share of on ticks the controller
// reads from the status registers, before and after the arm has power: one
// half or more for type 1, below for type 0. The default set fits the type
// that the sample configuration names, so the controller's type check
// passes on the sample; a type other than 0 and 1 is refused.
TEST(BoardModelsTest, EnergyEaterShowsItsTypeInTheOnShare) {
  const std::string sample = vktest::readFile(std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/platform/")) +
                                              "/config/vkcontrol.conf");
  std::smatch configured;
  ASSERT_TRUE(std::regex_search(sample, configured, std::regex(R"(\nenergy_eater_type = \[(\d)\])")));
  struct Case {
    const char* name;
    std::optional<uint8_t> type;  // none: the default
    int expectedType;
  };
  for (const Case& c : {Case{"default", std::nullopt, std::stoi(configured[1].str())}, Case{"type0", 0, 0},
                        Case{"type1", 1, 1}}) {
    SCOPED_TRACE(c.name);
    ControllerRig::Options options;
    if (c.type) options.boards.safety.energyEaterType = *c.type;
    ControllerRig rig(std::string("eater-") + c.name, options);
    lowlevelinterface::charinterface::RegisterReader& reader = *rig.control->getRegisterReader();
    reader.open();
    auto word = [&](uint32_t offset) {
      uint8_t b[4] = {};
      EXPECT_TRUE(reader.readData(offset, b, 4));
      return getLe32(b);
    };
    // The on share over `cycles` cycles, as the controller computes it from
    // the two counters.
    auto share = [&](int cycles) {
      const uint32_t total = word(40), on = word(44);
      for (int i = 0; i < cycles; ++i) rig.cycle();
      return static_cast<double>(word(44) - on) / static_cast<double>(word(40) - total);
    };
    const double beforePower = share(60);
    EXPECT_EQ(beforePower >= 0.5 ? 1 : 0, c.expectedType) << beforePower;
    EXPECT_NEAR(beforePower, SafetyBoard::energyEaterOnShare(static_cast<uint8_t>(c.expectedType)), 1e-3);
    ASSERT_TRUE(rig.runUntil([&] { return rig.armRunning(); }, 3000));
    const double powered = share(60);
    EXPECT_EQ(powered >= 0.5 ? 1 : 0, c.expectedType) << powered;
  }
  ArmBoards::Options unknown;
  unknown.safety.energyEaterType = 2;
  EXPECT_THROW(ArmBoards{unknown}, std::invalid_argument);
}

// Messages the controller sends to boards that only record them, and what
// the boards send on their own.
TEST(BoardModelsTest, BoardMessagesBothWays) {
  ControllerRig::Options options;
  options.boards.immi = true;
  ControllerRig rig("messages", options);
  lowlevelinterface::DataSender& data = *rig.control->getDataDataSender();
  lowlevelinterface::DataSender& priority = *rig.control->getPriorityDataSender();
  auto sendTo = [](lowlevelinterface::DataSender& sender, uint8_t node, uint8_t device, uint8_t type, const Bytes& bytes) {
    lowlevelinterface::RobotDataData record(node, device, type);
    record.writeBytes(bytes.data(), bytes.size());
    return sender.transmitPacket(record);
  };

  // Safety board command (type 2), base light (14), IMMI outputs in both
  // forms the controller may use (11 and 236).
  ASSERT_TRUE(sendTo(priority, 0, 6, boardmsg::SCB_COMMAND, Bytes(70, 0x07)));
  ASSERT_TRUE(sendTo(data, 11, 2, boardmsg::BFB_LIGHT, {0, 5, 1, 0, 0, 0}));
  ASSERT_TRUE(sendTo(data, 14, 6, boardmsg::IMMI_OUTPUTS, {1, 0x0F, 0, 0, 0}));
  ASSERT_TRUE(vktest::waitFor([&] { return !rig.boards->lastImmiOutputs().empty(); }));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.boards->safetyCommandMessages() == 1; }));
  const Bytes command = rig.boards->lastSafetyCommand();
  ASSERT_GE(command.size(), 70u);
  EXPECT_EQ(Bytes(command.begin(), command.begin() + 70), Bytes(70, 0x07));
  ASSERT_TRUE(vktest::waitFor([&] { return !rig.boards->lastLightCommand().empty(); }));
  const Bytes light = rig.boards->lastLightCommand();
  ASSERT_GE(light.size(), 6u);
  EXPECT_EQ(Bytes(light.begin(), light.begin() + 6), (Bytes{0, 5, 1, 0, 0, 0}));
  uint8_t type = 0;
  rig.boards->lastImmiOutputs(&type);
  EXPECT_EQ(type, boardmsg::IMMI_OUTPUTS);
  ASSERT_TRUE(sendTo(data, 14, 6, boardmsg::REPORT, {2, 0x0F, 0, 0, 0}));
  ASSERT_TRUE(vktest::waitFor([&] {
    uint8_t t = 0;
    rig.boards->lastImmiOutputs(&t);
    return t == boardmsg::REPORT;
  }));

  // A report message injected for a joint's processor B reaches the
  // controller with its count and records.
  const ArmBoards::Report first{1, 2, 265, 0, 3, 1, 0xDEADBEEF}, second{0, 0, 304, 4, 4, 0, 7};
  ASSERT_TRUE(rig.emulator.sendMessage(Channel::Data, ArmBoards::reportMessage(4, 3, {first, second})));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.count(boardmsg::REPORT, 3, 4) == 1; }));
  const Received report = *rig.latest(boardmsg::REPORT, 3, 4);
  EXPECT_EQ(report.packageSource, 0x44);
  ASSERT_GE(report.payload.size(), 26u);
  EXPECT_EQ(report.payload[1], 2);
  EXPECT_EQ(getLe16(report.payload.data() + 4), 265);
  EXPECT_EQ(getLe32(report.payload.data() + 10), 0xDEADBEEFu);
  EXPECT_EQ(getLe16(report.payload.data() + 16), 304);
  EXPECT_EQ(report.payload[20], 4);

  // Boot exchange: application information on the broadcast request.
  rig.clear();
  ASSERT_TRUE(data.sendSpecialCommand(15, Device::DEVICE_15, 43));
  ASSERT_TRUE(vktest::waitFor([&] { return rig.count(boardmsg::APP_INFO, 14) == 3; }));
  EXPECT_EQ(rig.count(boardmsg::APP_INFO, 13), 2u);  // the pendant's two processors
  const Received info = *rig.latest(boardmsg::APP_INFO, 0, 1);
  // The long form, message version 1: MCU type (4), PCB type, revision,
  // record presence, two 32-byte version records, the state, the marker.
  ASSERT_EQ(info.payload.size(), 80u);
  EXPECT_EQ(info.payload[0], 1);
  EXPECT_EQ(info.payload[5], 8);     // the safety board's PCB type
  EXPECT_EQ(info.payload[7], 3);     // both version records follow
  EXPECT_EQ(info.payload[72], 6);    // main application running
  EXPECT_EQ(getLe32(info.payload.data() + 73), bootloader::APP_INFO_VALIDATION_MARKER);
}

// The safety configuration exchange: every package echoed, package 11
// answered with the CRC of the user packages as the controller computes it.
TEST(BoardModelsTest, SafetyBoardEchoesTheConfigurationAndAnswersItsChecksum) {
  ControllerRig rig("safety-configuration");
  lowlevelinterface::DataSender& data = *rig.control->getDataDataSender();
  std::vector<Bytes> userPayloads;
  for (uint8_t type : {176, 177, 182, 185, 191}) {
    lowlevelinterface::RobotDataData record(0, 6, type);
    Bytes payload{1, 0};
    for (int k = 0; k < 10 + type % 7; ++k) payload.push_back(static_cast<uint8_t>(type + k));
    while (payload.size() % 4 != 0) payload.push_back(0);  // whole words: no doubt about the padding
    if (type != 191 && type != 182) userPayloads.push_back(payload);
    record.writeBytes(payload.data(), payload.size());
    ASSERT_TRUE(data.transmitPacket(record));
    ASSERT_TRUE(vktest::waitFor([&] { return rig.count(type, 0, 6) == 1; })) << int(type);
    const Received reply = *rig.latest(type, 0, 6);
    if (type == 191) {
      ASSERT_EQ(reply.payload.size(), 12u);
      Bytes crcInput;
      for (const Bytes& p : userPayloads) crcInput.insert(crcInput.end(), p.begin() + 2, p.end());
      EXPECT_EQ(getLe32(reply.payload.data() + 2),
                safety::safetypackages::crcOfWordReversedBytes(crcInput.data(), crcInput.size()));
    } else {
      EXPECT_EQ(reply.payload, payload) << int(type);
    }
  }
  EXPECT_EQ(rig.boards->echoedSafetyPackages(), (std::vector<uint8_t>{176, 177, 182, 185, 191}));
}

// A device's CRC of the image it received is the common CRC-32 (its check
// value for "123456789" is 0xCBF43926), which a boot data file's version
// information carries for the image.
TEST(BoardModelsTest, ImageCrcIsTheCommonCrc32) {
  const std::string check = "123456789";
  EXPECT_EQ(BootResponder::imageCrc(Bytes(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(BootResponder::imageCrc(Bytes{}), 0u);
}

// A board updated with an image reports the version the image carries: the
// version record of the boot data file section whose bytes it received.
TEST(BoardModelsTest, AnUpdatedImageCarriesTheVersionOfItsSection) {
  const std::string folder = vktest::testDir() + "/firmware";
  std::filesystem::create_directories(folder);
  const Bytes mine{1, 2, 3, 4, 5, 6, 7, 8}, other{9, 9, 9};
  boottest::VkbSection section;
  section.version.major = 2, section.version.minor = 5, section.version.patch = 9;
  section.data = mine;
  boottest::VkbSection elsewhere = section;
  elsewhere.version.major = 7;
  elsewhere.data = other;
  boottest::writeBytes(folder + "/joint_a_vk.vkb", boottest::vkbV3({elsewhere, section}));
  boottest::writeBytes(folder + "/notes.txt", boottest::vkbV3({elsewhere}));

  const auto version = BootResponder::versionOfImage(folder, mine);
  ASSERT_TRUE(version);
  EXPECT_EQ(std::make_tuple(version->type, version->major, version->minor, version->patch),
            std::make_tuple(uint8_t{1}, uint16_t{2}, uint16_t{5}, uint16_t{9}));
  EXPECT_FALSE(BootResponder::versionOfImage(folder, Bytes{1, 2, 3})) << "a prefix of a section is no image of it";
  EXPECT_FALSE(BootResponder::versionOfImage(folder + "/missing", mine));
  EXPECT_FALSE(BootResponder::versionOfImage("", mine));
}
