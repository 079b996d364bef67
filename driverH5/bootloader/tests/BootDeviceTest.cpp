/*
 * Exercises the boot device state machine of a single device, from its first application
 * information through image transfer to the started application, together with the choice of its
 * files and the errors it raises. Tests of whole exchanges connect it to the board simulator: a
 * command puts an answer in the simulator's outbox, the reader decodes it into queues, and the
 * pump hands it to the device, whose next data message brings the next answer. Other tests feed
 * hand-built messages straight to the device and inspect the recorded commands. Time moves only
 * when a test advances the fake clock, so throttles and time-outs can be checked at their exact
 * limits.
 */
#include <gtest/gtest.h>

#include <deque>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/BootDeviceStateMachine.h"
#include "driverH5/bootloader/BootPauser.h"
#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

using namespace bootloader;
using namespace boottest;

namespace {

// The low bytes of the two checksums differ (0xDE and 0x00). makeFile seeds the image contents
// with that byte, so the received bytes tell which file was sent.
constexpr uint32_t FILE_CRC = 0xF11EC0DE;
constexpr uint32_t LOADER_CRC = 0x10ADE400;

// Writes a one-section image to the test folder and opens it as a boot data file. The name matters
// as much as the contents, because devices pick their files by name. The default start and size
// must agree with the image that DeviceRig::board() expects.
std::shared_ptr<IBootDataFile> makeFile(const std::string& name, uint32_t crc = FILE_CRC, uint32_t size = 1000,
                                        uint8_t appType = 1, uint8_t mcu = 0) {
  VkbSection s;
  s.version.appType = appType;
  s.version.crc = crc;
  s.mcu = mcu;
  s.start = 0x1000;
  s.data = pattern(size, static_cast<uint8_t>(crc));
  const std::string path = vktest::testDir() + "/" + name;
  writeBytes(path, vkbV3({s}));
  return std::make_shared<VkBinBootDataFile>(path);
}

// One device of node 3 (PCB type 17) against the simulator, with the
// messages going through the boot data reader's decoding.
struct DeviceRig {
  // The clock is not handed to the device, yet advancing it drives the device's throttles and
  // time-outs.
  FakeBootClock clock;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  BoardSimulator boards;
  PackageRecordingSender sender;
  // The queues must be declared before the reader that is constructed from them, since members are
  // initialized in declaration order.
  BootDataReader::StatusQueue statusQueue{250};
  BootDataReader::AppInfoQueue infoQueue{250};
  BootDataReader reader{statusQueue, infoQueue, sender};
  BootDataFileList files;
  // Declared last so that it is destroyed first, before the file list, boards, pause table and
  // stop modifier it was constructed with.
  std::unique_ptr<BootDeviceStateMachine> device;

  // Adds a board that fits makeDevice()'s defaults. It reports itself complete once its next
  // address reaches 0x1000 + 1000 = 0x13E8, and from then on gives FILE_CRC as its main version,
  // which is what makes a second bootload unnecessary.
  SimDevice& board(uint8_t deviceId = 2) {
    SimDevice d;
    d.node = 3;
    d.device = deviceId;
    d.pcbType = 17;
    d.imageStart = 0x1000;
    d.imageSize = 1000;
    d.imageVersion.crc = FILE_CRC;
    return boards.add(d);
  }
  void makeDevice(uint8_t deviceId = 2, uint8_t node = 3, uint32_t pcb = 17) {
    // The platform is the upper nibble of the PCB type: 17 is 0x11, which gives 0x10, the value
    // the hand-built messages for this device carry.
    device = std::make_unique<BootDeviceStateMachine>(node, deviceId, files, boards, pauses, stops, pcb, pcb & 0xF0,
                                                      false);
  }
  // Hands every message the boards sent to the device, until none is left;
  // one round per millisecond, as the bus carries them.
  void pump(int rounds = 100) {
    // An empty outbox ends the loop before the clock moves, so pumping with nothing waiting costs
    // no time. Answers provoked inside a round wait for the next one. The limit on rounds stops an
    // exchange that never ends; a 1000-byte image needs six statuses, one for the start and one
    // for each of five chunks.
    for (int i = 0; i < rounds && boards.deliver(reader) != 0; ++i) {
      clock.advanceMs(1);
      while (ApplicationInfo* a = infoQueue.popFilled()) {
        // Copied before the release, because the slot goes back to the queue and may be filled
        // again while the device is still handling the message.
        const ApplicationInfo info = *a;
        infoQueue.release(a);
        device->handleMessage(info);
      }
      while (BootloadStatusMessage* s = statusQueue.popFilled()) {
        const BootloadStatusMessage status = *s;
        statusQueue.release(s);
        device->handleBootStatus(status);
        // Must follow handleBootStatus, which takes in the address the board wants; the data sent
        // here makes the simulator queue its next status, and that keeps the transfer going.
        device->transmitDataIfNeeded(status.encryptionSupport);
      }
    }
  }
  // A status for tests that bypass the simulator and the reader. Node, device and PCB type match
  // the default device; tests of another device overwrite them.
  BootloadStatusMessage status(uint32_t reported) const {
    BootloadStatusMessage s;
    s.node = 3;
    s.deviceId = 2;
    s.pcbType = 17;
    s.platform = 0x10;
    s.reportedState = reported;
    return s;
  }
};

}  // namespace

TEST(BootDevice, BootloadsTheImageThenStartsAndIsBootedByReportOrTimeOut) {
  for (const bool reports : {true, false}) {
    SCOPED_TRACE(reports ? "device reports 6" : "no report");
    DeviceRig rig;
    rig.files = {makeFile("joint_a_vk.vkb")};
    SimDevice& board = rig.board();
    board.ignoresStart = !reports;
    rig.makeDevice();
    EXPECT_EQ(rig.device->getState(), STATE_INITIALIZING);
    ASSERT_EQ(rig.device->getMainFile()->getFileName(), "joint_a_vk.vkb");

    rig.device->requestAppInfo();
    rig.pump();
    ASSERT_EQ(rig.device->getState(), STATE_IDLE);
    EXPECT_EQ(rig.device->getMainAppVersion()->crc, 0x0A0A0A0Au);
    rig.device->selectFile();
    // The board runs 0x0A0A0A0A while the file holds FILE_CRC, so the versions differ.
    ASSERT_TRUE(rig.device->needsBootload());
    EXPECT_TRUE(rig.device->needsFirmwareUpdate());
    rig.device->beginBootload();
    // The board's answer is still in the outbox here, so these checks see only what beginBootload
    // itself changed.
    EXPECT_EQ(rig.boards.count(CMD_START_BOOTLOAD, 3), 1u);
    EXPECT_EQ(rig.device->getState(), STATE_BOOTLOADING);
    EXPECT_EQ(rig.device->getMainAppVersion(), nullptr);  // the record of the image being replaced
    rig.pump();

    // Chunks of 200 bytes (0xC8): 0x1000 + 200 = 0x10C8, and the fifth starts at offset 800 and
    // completes the 1000 bytes.
    EXPECT_EQ(board.chunkAddresses, (std::vector<uint32_t>{0x1000, 0x10C8, 0x1190, 0x1258, 0x1320}));
    EXPECT_EQ(board.received, pattern(1000, static_cast<uint8_t>(FILE_CRC)));
    // Finished: the device asks for the new application information at the
    // board's next status.
    rig.clock.advanceMs(20);
    // An unprompted status 7. The pump carries it to the device, then the request for application
    // information and its answer, which now names the new image.
    rig.boards.sendStatus(board);
    rig.pump();
    ASSERT_EQ(rig.device->getState(), STATE_UPDATED);
    EXPECT_EQ(rig.device->getMainAppVersion()->crc, FILE_CRC);
    rig.device->selectFile();
    EXPECT_FALSE(rig.device->needsBootload());

    // Each call sends the start command, but only the fourth moves the state on. Nothing is pumped
    // in between, so reports of state 6 stay in the outbox. A board that ignores the start falls
    // silent at the first command, yet the simulator still records the other three.
    for (int call = 1; call <= 4; ++call) {
      EXPECT_TRUE(rig.device->boot());
      EXPECT_EQ(rig.boards.count(CMD_START_APPLICATION, 3), static_cast<size_t>(call));
      EXPECT_EQ(rig.device->getState(), call < 4 ? STATE_UPDATED : STATE_BOOTING);
    }
    if (reports) {
      rig.pump();
      EXPECT_EQ(rig.device->getState(), STATE_BOOTED);
      EXPECT_TRUE(rig.device->handleBootedTimeout());
    } else {
      rig.pump();
      // Exactly ten seconds after the last start command is still within the limit; one
      // millisecond more exceeds it. The pump before this found no messages and so did not shift
      // the time.
      rig.clock.advanceMs(10000);
      EXPECT_FALSE(rig.device->handleBootedTimeout());
      rig.clock.advanceUs(1000);
      utility::LogCapture log;
      EXPECT_TRUE(rig.device->handleBootedTimeout());
      EXPECT_EQ(rig.device->getState(), STATE_BOOTED);
      // The number in the log prefix joins the device id and the node: device 2 in the high nibble
      // and node 3 in the low one give 0x23.
      EXPECT_TRUE(log.contains("BootDevice(0x23)::handleBootedTimeout - The device did not report that it was booted "
                               "within 10.000000 seconds from getting the start application command. Continuing "
                               "anyway."));
    }
    // A missing start report is only logged; it does not raise an error.
    EXPECT_TRUE(rig.stops.raised.empty());
  }
}

TEST(BootDevice, ReportedErrorsGetThreeThrottledRebootsThenError) {
  DeviceRig rig;
  rig.files = {makeFile("joint_a_vk.vkb")};
  rig.makeDevice();
  RecordingTransmitter sent;
  auto device = std::make_unique<BootDeviceStateMachine>(3, 2, rig.files, sent, rig.pauses, rig.stops, 17, 0x10, false);
  utility::LogCapture log;
  device->handleBootStatus(rig.status(5));
  rig.clock.advanceMs(5);
  device->handleBootStatus(rig.status(5));  // within 10 ms: no retry used
  EXPECT_EQ(sent.count(CMD_REBOOT, 3, 2), 1u);
  rig.clock.advanceMs(5);
  // Reports that count arrive at 0, 10, 20 and 30 ms. The first three each use up a reboot, and
  // the one at 30 ms finds none left and sets the error state. The report at 5 ms falls inside the
  // throttle and changes nothing.
  for (int i = 0; i < 3; ++i) {
    device->handleBootStatus(rig.status(5));
    rig.clock.advanceMs(10);
  }
  EXPECT_EQ(sent.count(CMD_REBOOT, 3, 2), 3u);
  EXPECT_EQ(device->getState(), STATE_ERROR);
  EXPECT_TRUE(log.contains("BootDevice(0x23)::updateState - Got error state"));
  EXPECT_TRUE(log.contains("BootDevice(0x23)::requestReboot - Requesting Reboot"));
  device->handleBootStatus(rig.status(6));
  EXPECT_EQ(device->getState(), STATE_ERROR);  // final
  // The reported state still follows the board although the device's own state no longer changes.
  EXPECT_EQ(device->getReportedState(), 6);
}

TEST(BootDevice, EachBootErrorIsRaisedOnceWithItsArgument) {
  struct Case {
    const char* name;
    uint32_t subCode;
    // Triggers the error condition twice, so that a repeated raise would show up in the count.
    std::function<void(DeviceRig&, BootDeviceStateMachine&)> provoke;
  };
  // Application information from a board waiting in its boot loader. The boot loader is present in
  // each case; only the main application and the MCU type vary.
  auto idleInfo = [](uint8_t mainPresent, uint32_t mcu) {
    ApplicationInfo a;
    a.node = 3;
    a.deviceId = 2;
    a.pcbType = 17;
    a.platform = 0x10;
    a.reportedState = 2;
    a.mcuType = mcu;
    a.bootloader.present = 1;
    a.bootloader.applicationType = 0;
    a.mainApplication.present = mainPresent;
    return a;
  };
  // Sub-code 13 needs both a missing file and a missing main application, which is why the case
  // for 15 reports one as present. For 14 the file is built for MCU type 0 while the board reports
  // 9. For 16 the file has to be loaded before the information arrives, or 13 would be raised
  // first.
  const Case cases[] = {
      {"missing file", 13,
       [&](DeviceRig&, BootDeviceStateMachine& d) {
         d.handleMessage(idleInfo(0, 9));
         d.handleMessage(idleInfo(0, 9));
       }},
      {"unsupported MCU", 14,
       [&](DeviceRig&, BootDeviceStateMachine& d) {
         d.handleMessage(idleInfo(1, 9));
         d.selectFile();
         d.beginBootload();
         d.beginBootload();
       }},
      {"no boot data", 15,
       [&](DeviceRig&, BootDeviceStateMachine& d) {
         d.handleMessage(idleInfo(1, 9));
         d.clearFiles();
         d.beginBootload();
         d.beginBootload();
       }},
      {"invalid main application", 16,
       [&](DeviceRig& rig, BootDeviceStateMachine& d) {
         rig.files = {makeFile("joint_a_vk.vkb")};
         d.updateDatafiles();
         d.handleMessage(idleInfo(0, 9));
         EXPECT_FALSE(d.boot());
         EXPECT_FALSE(d.boot());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRig rig;
    if (c.subCode == 14) rig.files = {makeFile("joint_a_vk.vkb")};
    RecordingTransmitter sent;
    BootDeviceStateMachine d(3, 2, rig.files, sent, rig.pauses, rig.stops, 17, 0x10, false);
    c.provoke(rig, d);
    ASSERT_EQ(rig.stops.raised.size(), 1u);
    const RaisedError& e = rig.stops.raised[0];
    EXPECT_EQ(e.source, 7);
    EXPECT_EQ(e.code, 267u);
    EXPECT_EQ(e.subCode, c.subCode);
    // Device, node and MCU type packed into one number: 0x2000 + 0x300 + 9 = 0x2309.
    EXPECT_EQ(e.argument, (2u << 12) | (3u << 8) | 9u);
    EXPECT_EQ(e.timeUs, rig.clock.nowUs());
    EXPECT_EQ(d.getState(), STATE_ERROR);
  }
}

TEST(BootDevice, InitializingUntilBothRecordsAndIgnoredApplicationInformation) {
  DeviceRig rig;
  RecordingTransmitter sent;
  BootDeviceStateMachine d(3, 2, rig.files, sent, rig.pauses, rig.stops, 17, 0x10, false);
  // A boot status alone is not enough to leave the initializing state; application information is
  // needed too.
  d.handleBootStatus(rig.status(2));
  EXPECT_EQ(d.getState(), STATE_INITIALIZING);
  ApplicationInfo a;
  a.reportedState = 1;
  utility::LogCapture log;
  d.handleMessage(a);
  EXPECT_TRUE(log.contains("BootDevice(0x23)::handleMessage - Ignoring non-validated App-Info"));
  // With state 2 the first reason for rejection is gone, so the valid flag alone decides here.
  a.reportedState = 2;
  a.valid = false;
  d.handleMessage(a);
  EXPECT_TRUE(log.contains("Ignoring non-valid App-Info"));
  EXPECT_EQ(d.getMainAppVersion(), nullptr);
  EXPECT_FALSE(d.hasApplicationInfo());
}

TEST(BootDevice, APausedDeviceAndItsPartnerAreNotStarted) {
  DeviceRig rig;
  rig.files = {makeFile("joint_a_vk.vkb"), makeFile("joint_b_vk.vkb")};
  RecordingTransmitter sent;
  ApplicationInfo a;
  a.node = 3;
  a.pcbType = 17;
  a.reportedState = 2;
  a.mainApplication.present = 1;
  // Matches the files' checksum, so an outdated image cannot be what holds back the start.
  a.mainApplication.crc = FILE_CRC;
  a.bootloader.present = 1;
  a.bootloader.applicationType = 0;
  BootDeviceStateMachine procA(3, 2, rig.files, sent, rig.pauses, rig.stops, 17, 0x10, false);
  BootDeviceStateMachine procB(3, 4, rig.files, sent, rig.pauses, rig.stops, 17, 0x10, false);
  procA.handleMessage(a);
  procB.handleMessage(a);
  {
    // With true as the last argument the pause covers the partner as well, so device 4 is held
    // although only device 2 is named. The pause ends with the scope.
    const BootPauser pauser(rig.pauses, 3, 2, true);
    EXPECT_FALSE(procA.boot());
    EXPECT_FALSE(procB.boot());
    EXPECT_EQ(sent.count(CMD_START_APPLICATION), 0u);
    const BootPauser nested(rig.pauses, 3, 4, false);
    // One count from the pause of device 2 that includes its partner and one from the nested
    // pause. Counting lets pauses overlap without the first to end releasing the device.
    EXPECT_EQ(rig.pauses.getCount(3, pauseCounterIndex(4)), 2);
  }
  EXPECT_TRUE(procA.boot());
  EXPECT_TRUE(procB.boot());
  EXPECT_EQ(sent.count(CMD_START_APPLICATION), 2u);
  // Ids without a counter and nodes above 15 pause nothing.
  const BootPauser none(rig.pauses, 3, 3, true), far(rig.pauses, 16, 2, false);
  EXPECT_FALSE(isBootPaused(rig.pauses, 3, 3));
  EXPECT_FALSE(isBootPaused(rig.pauses, 16, 2));
  EXPECT_FALSE(isBootPaused(rig.pauses, 3, 2));
  const BootPauser eight(rig.pauses, 3, 8, false);
  EXPECT_TRUE(isBootPaused(rig.pauses, 3, 8));
}

TEST(BootDevice, FileChoiceByName) {
  struct Case {
    std::vector<std::string> names;
    const char* chosen;  // null: none
  };
  // The highest rank wins wherever the file stands in the list: plain names rank 0, s1 ranks 2,
  // mk6 with s1 ranks 3 and n3 ranks 4. Names for other hardware, such as n4, s2 or mk5, are no
  // candidates for PCB type 17 at all, so they do not serve as a fallback either. An updater file
  // never becomes the main file.
  const Case cases[] = {
      {{"joint_a_vk.vkb", "joint_a_s1_vk.vkb"}, "joint_a_s1_vk.vkb"},                  // 0 < 2
      {{"joint_a_s1_vk.vkb", "joint-mk6_a_s1_vk.vkb"}, "joint-mk6_a_s1_vk.vkb"},       // 2 < 3
      {{"joint-mk6_a_s1_vk.vkb", "joint_a_n3_vk.vkb"}, "joint_a_n3_vk.vkb"},           // 3 < 4
      {{"joint_a_n3_vk.vkb", "joint-mk6_a_s1_vk.vkb"}, "joint_a_n3_vk.vkb"},
      {{"joint_a_vk.vkb", "joint_a_x_vk.vkb"}, "joint_a_vk.vkb"},  // a tie keeps the earlier file
      {{"joint_a_vk.vkb", "joint_a_n3_vk.vkb", "joint_a_n4_vk.vkb"}, "joint_a_n3_vk.vkb"},
      {{"joint_a_n4_vk.vkb", "joint_a_s2_vk.vkb", "joint-mk5_a_vk.vkb", "joint_b_vk.vkb", "scb_a_vk.vkb"}, nullptr},
      {{"joint_a_vk.bin", "joint_vk.vkb", "joint_a_vk-upd.vkb"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    DeviceRig rig;
    for (const std::string& n : c.names) rig.files.push_back(makeFile(n));
    // The files must be in the list by now, since the device makes its choice on construction.
    rig.makeDevice();
    if (c.chosen) {
      ASSERT_NE(rig.device->getMainFile(), nullptr);
      EXPECT_EQ(rig.device->getMainFile()->getFileName(), c.chosen);
      EXPECT_EQ(rig.device->getActiveFile(), rig.device->getMainFile());
    } else {
      EXPECT_EQ(rig.device->getMainFile(), nullptr);
    }
  }
  DeviceRig rig;
  rig.files = {makeFile("joint_a_vk.bin"), makeFile("joint_vk.vkb")};
  utility::LogCapture log;
  rig.makeDevice();
  // Only files with the right extension are checked for a valid name; the .bin file is passed over
  // without a message.
  EXPECT_TRUE(log.contains("BootDevice(0x23)::loadFile - File with invalid name joint_vk.vkb found"));
  EXPECT_FALSE(log.contains("joint_a_vk.bin"));
  EXPECT_TRUE(log.contains("BootDevice(0x23)::updateDatafiles - Unable to locate file"));
}

TEST(BootDevice, AnUpdaterIsActiveOnlyWhileTheBootLoaderDiffers) {
  for (const bool loaderMatches : {true, false}) {
    SCOPED_TRACE(loaderMatches ? "boot loader matches" : "boot loader differs");
    DeviceRig rig;
    // The updater carries application type 0 and the checksum that is compared with the board's
    // boot loader, not with its main application.
    rig.files = {makeFile("joint_a_vk.vkb"), makeFile("joint_a_vk-upd.vkb", LOADER_CRC, 400, 0)};
    SimDevice& board = rig.board();
    board.bootloader.crc = loaderMatches ? LOADER_CRC : 0x0BAD0BAD;
    rig.makeDevice();
    ASSERT_NE(rig.device->getUpdaterFile(), nullptr);
    rig.device->requestAppInfo();
    rig.pump(1);
    rig.device->selectFile();
    EXPECT_EQ(rig.device->getActiveFile()->getFileName(), loaderMatches ? "joint_a_vk.vkb" : "joint_a_vk-upd.vkb");
    EXPECT_EQ(rig.device->isUpdatingBootloader(), !loaderMatches);
    ASSERT_TRUE(rig.device->needsBootload());
    rig.device->beginBootload();
    rig.pump();
    // The simulated board expects 1000 bytes even when the 400-byte updater is sent, so the
    // leading bytes identify the image rather than its length.
    const uint8_t seed = static_cast<uint8_t>(loaderMatches ? FILE_CRC : LOADER_CRC);
    ASSERT_FALSE(board.received.empty());
    EXPECT_EQ(board.received[0], pattern(1, seed)[0]);
    EXPECT_EQ(board.received[1], pattern(2, seed)[1]);
  }
}

TEST(BootDevice, ProgressAndTransceiverCommands) {
  DeviceRig rig;
  rig.files = {makeFile("ce_fpga_vk.vkb")};
  RecordingTransmitter sent;
  BootDeviceStateMachine ce(2, 1, rig.files, sent, rig.pauses, rig.stops, 29, 0, false);
  BootloadStatusMessage s = rig.status(4);
  s.node = 2;
  s.deviceId = 1;
  s.pcbType = 29;
  s.platform = 0;
  // Progress comes from the address the board asks for: 250 bytes past the section start of
  // 0x1000, out of 1000, is 25 %.
  s.address = 0x1000 + 250;
  s.transceiverBDisabled = true;
  ce.handleBootStatus(s);
  EXPECT_EQ(ce.getTotalSize(), 1000u);
  EXPECT_EQ(ce.getBytesSent(), 250u);
  EXPECT_FLOAT_EQ(ce.getProgressPercent(), 25.0f);
  EXPECT_FALSE(ce.isTransceiverBEnabled());
  utility::LogCapture log;
  // Each call sends its command, but logging is throttled: 201 calls leave three lines, as one
  // line per hundred calls gives (calls 1, 101 and 201).
  for (int i = 0; i < 201; ++i) ce.enableTransceiverB();
  EXPECT_EQ(sent.count(CMD_ENABLE_TRANSCEIVER_B, 2, 1), 201u);
  EXPECT_EQ(log.count("Enabling transceiver on Quillnet Extender"), 3u);
}
