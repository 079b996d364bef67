#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "driverH5/bootloader/BootLoader.h"
#include "driverH5/bootloader/BootloaderStatusSocket.h"
#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/DataDataReaderDeprecated.h"
#include "driverH5/dev/IBoardRebooter.h"
#include "driverH5/dev/LLInterface.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/PriorityDataReader.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/dev/tests/LLInterfaceTestSupport.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/socketbridge/IBridgeServer.h"
#include "driverH5/dev/datascope/DataScope.h"
#include "driverH5/socketbridge/NullBridges.h"
#include "errorcodes/ErrorCodes.h"
#include "platform/kernelops/KernelOps.h"
#include "utility/Log.h"

using linktest::LinkRig;
using platform::vkbus::Channel;

namespace {

// Special commands (type 240) the emulator decoded on a channel:
// (destination address, payload bytes up to `bytes`).
struct SentCommand {
  uint8_t packageDestination;
  uint8_t messageDestination;
  std::vector<uint8_t> payload;
};

std::vector<SentCommand> specialCommands(platform::vkbus::BusEmulator& bus, Channel channel, size_t bytes) {
  std::vector<SentCommand> out;
  for (const auto& m : bus.receivedMessages(channel)) {
    const auto& message = m.package.message.message;
    if (message.type != 240) continue;
    const size_t n = std::min(bytes, message.payload.size());
    out.push_back({m.package.destination, message.destination,
                   std::vector<uint8_t>(message.payload.begin(), message.payload.begin() + static_cast<long>(n))});
  }
  return out;
}

}  // namespace

// The link opens against the emulator within its wait, reports a second
// open as already open, and its cycles move the robot mode out of
// DISCONNECTED with a robot-mode message for every change.
TEST(LLInterfaceTest, OpensWithinItsWaitAndCyclesAgainstTheEmulator) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  utility::LogCapture capture;
  ASSERT_TRUE(link.open());
  EXPECT_TRUE(capture.contains("LLInterface::open: Interfaces opened"));
  EXPECT_FALSE(capture.contains("Connecting timed out"));
  EXPECT_TRUE(link.isOpenAndReceiverRunning());
  EXPECT_TRUE(link.open());
  EXPECT_TRUE(capture.contains("LLInterface::open: Already open"));

  ASSERT_TRUE(rig.cycleUntil([&] { return rig.robotMode->getReportedMode() == 3; }, 400))
      << "robot mode " << rig.robotMode->getReportedMode();
  const auto messages = rig.takeDriverMessages();
  EXPECT_GE(LinkRig::count(messages, errorcodes::ROBOT_MODE_CHANGED::ERROR_CODE, 0), 1u);
  EXPECT_TRUE(capture.contains("LLInterface::updateRobotMode: robot_mode changed from ROBOT_MODE_DISCONNECTED to"));
  EXPECT_EQ(link.getCallBalance(), 0);

  link.close();
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.getControlDataReceiver(), nullptr);
  EXPECT_EQ(link.getPriorityDataReader(), nullptr);
}

// read, send, send: the second send reports one send too many (404/0) and
// every later send does so again until the calls balance; read, read, send
// reports a read too many (404/1).
TEST(LLInterfaceTest, CallBalanceFaults) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  for (int i = 0; i < 3; ++i) rig.cycle();
  rig.takeDriverMessages();
  auto readOnce = [&] {
    ASSERT_TRUE(rig.bus->stepAndWaitForAnswer(std::chrono::milliseconds(500)));
    ASSERT_TRUE(rig.bus->stepAndWaitForAnswer(std::chrono::milliseconds(500)));
    link.read();
  };
  using Fault = errorcodes::LLINTERFACE_FAULT_DETECTION;
  utility::LogCapture capture;

  readOnce();
  link.send(-1);
  EXPECT_EQ(link.getCallBalance(), 0);
  link.send(-1);
  EXPECT_EQ(link.getCallBalance(), -1);
  EXPECT_TRUE(capture.contains("LLInterface::send: Too many (-1) send() calls"));
  auto messages = rig.takeDriverMessages();
  EXPECT_EQ(LinkRig::count(messages, Fault::ERROR_CODE, Fault::TOO_MANY_SEND_CALLS().getSubCode()), 1u);

  readOnce();
  link.send(-1);
  EXPECT_EQ(link.getCallBalance(), -1);
  messages = rig.takeDriverMessages();
  EXPECT_EQ(LinkRig::count(messages, Fault::ERROR_CODE, 0), 1u);
  EXPECT_EQ(capture.count("Too many (-1) send() calls"), 2u);

  readOnce();  // balanced again
  readOnce();
  readOnce();
  link.send(-1);
  EXPECT_EQ(link.getCallBalance(), 1);
  EXPECT_TRUE(capture.contains("LLInterface::send: Too many (1) read() calls"));
  messages = rig.takeDriverMessages();
  EXPECT_EQ(LinkRig::count(messages, Fault::ERROR_CODE, Fault::TOO_MANY_READ_CALLS().getSubCode()), 1u);
  link.close();
}

// A joint whose status never arrives, on a powered arm, is suspect every
// cycle: nothing on its first 1999 suspect cycles, then the warning, the
// "Missing Joint" line and a 262/17 fault with the joint index on the
// 2000th. Answering joints are never suspect.
TEST(LLInterfaceTest, SilentJointIsReportedOnItsTwoThousandthSuspectCycle) {
  LinkRig rig;
  rig.boards->silenceBoard(3, 1000000);
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.scb->getSCBModeA() == 3 && rig.scb->getSCBModeB() == 3; }, 400));
  link.resetStates();  // safety board command 47 powers the arm
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.scb->getRobotVoltage() >= 40.0f; }, 1000));
  ASSERT_TRUE(rig.cycleUntil([&] { return link.getMissingCounter(3) > 0; }, 1000))
      << "robot mode " << rig.robotMode->getInternalMode() << ", fault " << rig.safetyModeHandler->isFault();
  rig.takeDriverMessages();
  utility::LogCapture capture;
  ASSERT_TRUE(rig.cycleUntil([&] { return link.getMissingCounter(3) == 1999; }, 2100));
  EXPECT_FALSE(capture.contains("Missing Joint"));
  EXPECT_EQ(LinkRig::count(rig.takeDriverMessages(), 262, 17), 0u);
  for (uint8_t node : {1, 2, 4, 5, 6}) EXPECT_EQ(link.getMissingCounter(node), 0u) << int(node);

  rig.cycle();
  EXPECT_EQ(link.getMissingCounter(3), 2000u);
  const std::string networkId = std::to_string(link.getNetworkMap().getNetworkId(3));
  EXPECT_TRUE(capture.contains("LLInterface::checkForMissingNode: node 3 with ntwAdr: " + networkId +
                               " is missing. Reason: uA: 1, uB: 1, idAssigned: 0, mode: 1, fpgaSeen: 0, "
                               "bootErrorA: 0, bootErrorB: 0"));
  EXPECT_TRUE(capture.contains("LLInterface::checkForMissingNodes: Missing Joint (2)"));
  bool found = false;
  for (const auto& m : rig.takeDriverMessages()) {
    if (m.code == 262 && m.subCode == 17) {
      found = true;
      EXPECT_EQ(m.argument, 2u);
    }
  }
  EXPECT_TRUE(found);
  link.close();
}

// close() bars the runtime's read and waits until the runtime thread has
// left the control-data receiver's blocking wait before it deletes the
// receiver; the runtime's later reads find no receiver and say so.
TEST(LLInterfaceTest, CloseWaitsForTheRuntimeThreadToLeaveItsBlockingRead) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  utility::LogCapture capture;
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread runtime([&] {
    while (!stop.load()) {
      link.read();
      link.send(-1);
      cycles.fetch_add(1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(rig.bus->stepAndWaitForAnswer(std::chrono::milliseconds(500)));
    if (i % 2 == 1) vktest::waitFor([&] { return cycles.load() >= (i + 1) / 2; }, std::chrono::seconds(2));
  }
  EXPECT_GE(cycles.load(), 5);
  // No more frames: the runtime thread now waits inside read().
  link.close();
  EXPECT_EQ(link.getControlDataReceiver(), nullptr);
  EXPECT_TRUE(vktest::waitFor(
      [&] { return capture.contains("LLInterface::read: controlDataReceiver was not initialized properly."); }));
  stop.store(true);
  runtime.join();
  EXPECT_EQ(capture.count("LLInterface::read: controlDataReceiver was not initialized properly."), 1u);
}

// The single board commands go out on the data channel to their node and
// device; an invalid joint id sends nothing.
TEST(LLInterfaceTest, SingleBoardCommands) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  // The sample's safety configuration (Euromap67 off) read now: until the
  // set-up has read one it counts Euromap67 as enabled.
  ASSERT_TRUE(rig.sample.setup->loadConfiguration());
  rig.bus->clearReceivedMessages();
  utility::LogCapture capture;
  link.clearFailedBrake(6);
  link.clearFailedBrake(-1);
  EXPECT_TRUE(capture.contains("LLInterface::clearFailedBrake: Invalid joint ID to clear failed brake for: 6"));
  EXPECT_TRUE(capture.contains("LLInterface::clearFailedBrake: Invalid joint ID to clear failed brake for: -1"));

  link.clearFailedBrake(5);
  link.resetTpUsb();
  link.broadcastCommand43();
  link.requestPreflashIdentifiers();
  link.requestFlashHashes();
  link.sendJointCommand83(3, 0);
  link.sendCommand36();  // no IMMI configured: one command only
  struct Expected {
    uint8_t messageDestination;
    std::vector<uint8_t> payload;
  };
  const std::vector<Expected> expected = {
      {0x26, {90}}, {0x4D, {79}}, {0xFF, {43}}, {0xFF, {81}}, {0xFF, {88}}, {0xF3, {83, 0}}, {0x6F, {36}},
  };
  ASSERT_TRUE(platform::vkbus::BusEmulator::waitFor(
      [&] { return specialCommands(*rig.bus, Channel::Data, 2).size() >= expected.size(); }, std::chrono::seconds(2)));
  const auto sent = specialCommands(*rig.bus, Channel::Data, 2);
  std::string seen;
  for (const auto& s : sent) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X:%u ", s.messageDestination, s.payload.empty() ? 0u : s.payload[0]);
    seen += text;
  }
  ASSERT_EQ(sent.size(), expected.size()) << seen;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent[i].messageDestination, expected[i].messageDestination) << i;
    const std::vector<uint8_t> head(sent[i].payload.begin(),
                                    sent[i].payload.begin() + static_cast<long>(expected[i].payload.size()));
    EXPECT_EQ(head, expected[i].payload) << i;
  }
  // Joint 2 zeroed by its own pending command, logged per joint.
  link.zeroAllJoints();
  EXPECT_EQ(capture.count("zeroJoint "), 6u);
  EXPECT_TRUE(capture.contains("zeroAllJoints"));
}

// The joint configuration and ID-storage commands go on the priority
// channel to the processors still to answer: package (devices << 4) |
// network id, message to node 15 of those devices.
TEST(LLInterfaceTest, JointSpecialCommandAddressesOnlyTheProcessorsAsked) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.sendJointSpecialCommand(4, 3, 68, false, true));
  ASSERT_TRUE(link.sendJointSpecialCommand(3, 2, 23, true, true));
  ASSERT_TRUE(platform::vkbus::BusEmulator::waitFor(
      [&] { return specialCommands(*rig.bus, Channel::PriorityData, 4).size() >= 2; }, std::chrono::seconds(2)));
  const auto sent = specialCommands(*rig.bus, Channel::PriorityData, 4);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].packageDestination, 0x44);
  EXPECT_EQ(sent[0].messageDestination, 0x4F);
  EXPECT_EQ(sent[0].payload[0], 68);
  EXPECT_EQ(sent[1].packageDestination, 0x63);
  EXPECT_EQ(sent[1].messageDestination, 0x6F);
  const uint8_t unlimited = rig.sample.setup->getActiveLimits().isJointUnlimited(1) ? 1 : 0;
  EXPECT_EQ(sent[1].payload, (std::vector<uint8_t>{23, 2, 3, unlimited}));
}

// A power-off held up by a file transfer sends nothing for 3 s, then forces
// the safety board's power-off with one warning naming the reasons; the
// force repeats every call, the warning at most once a second.
TEST(LLInterfaceTest, PowerOffIsForcedAfterItsTimeOutWithRateLimitedWarning) {
  LinkRig rig(false);
  dev::LLInterface& link = rig.build();
  rig.calibrationFile.setIdle(false);
  utility::freezeControllerTime();
  utility::LogCapture capture;
  link.gotoPowerOff();
  EXPECT_TRUE(link.isPowerOffStarted());
  utility::advanceControllerTime(2900000);
  link.gotoPowerOff();
  EXPECT_EQ(rig.scb->getPendingCommand(), 0);
  EXPECT_FALSE(capture.contains("forcing SCB Power Off"));

  utility::advanceControllerTime(200000);
  link.gotoPowerOff();
  EXPECT_EQ(rig.scb->getPendingCommand(), dev::LLInterface::SCB_COMMAND_POWER_OFF);
  ASSERT_EQ(capture.count("LLInterface::gotoPowerOff - Timeout of 3.000000 s exceeded, forcing SCB Power Off. Reason: "
                          "0x"),
            1u);
  unsigned long reasons = 0;
  for (const auto& line : capture.lines()) {
    const auto at = line.find("Reason: 0x");
    if (at != std::string::npos) reasons = std::strtoul(line.c_str() + at + 10, nullptr, 16);
  }
  EXPECT_NE(reasons & dev::LLInterface::REASON_CALIBRATION_FILE, 0u);
  EXPECT_EQ(reasons & (dev::LLInterface::REASON_COMPENSATION_FILE | dev::LLInterface::REASON_SERIAL_NUMBER_FILE), 0u);

  rig.scb->setCommand(0);
  utility::advanceControllerTime(500000);
  link.gotoPowerOff();
  EXPECT_EQ(rig.scb->getPendingCommand(), dev::LLInterface::SCB_COMMAND_POWER_OFF);
  EXPECT_EQ(capture.count("forcing SCB Power Off"), 1u);
  utility::advanceControllerTime(600000);
  link.gotoPowerOff();
  EXPECT_EQ(capture.count("forcing SCB Power Off"), 2u);

  link.resetStates();
  EXPECT_FALSE(link.isPowerOffStarted());
  utility::resetControllerTime();
}

// Outside brake failure the brake-failure power-off is refused.
TEST(LLInterfaceTest, BrakeFailurePowerOffOnlyInBrakeFailure) {
  LinkRig rig(false);
  dev::LLInterface& link = rig.build();
  utility::LogCapture capture;
  link.setBrakeFailurePowerOff(true);
  EXPECT_FALSE(link.isBrakeFailurePowerOff());
  EXPECT_TRUE(capture.contains("LLInterface::setBrakeFailurePowerOff: Command can only be used in brake failure"));
}

// Without a bus the link cannot open: one low-level shutdown request, false,
// nothing built.
TEST(LLInterfaceTest, OpenWithoutBusRequestsShutdownAndBuildsNothing) {
  LinkRig rig(false);
  platform::kernelops::RecordingKernelOps ops;
  rig.options.kernelOps = &ops;
  rig.options.fpgaAttemptDelay = std::chrono::microseconds(100);
  dev::LLInterface& link = rig.build();
  utility::LogCapture capture;
  EXPECT_FALSE(link.open());
  EXPECT_TRUE(capture.contains("LLInterface::open: Failed finding device: "));
  EXPECT_TRUE(isLowLevelShutdownRequested());
  EXPECT_EQ(link.getControlDataReceiver(), nullptr);
  EXPECT_EQ(link.getPriorityDataReader(), nullptr);
  EXPECT_EQ(link.getDataDataReader(), nullptr);
  // read and send without a receiver: logged once, no balance change.
  link.read();
  link.read();
  link.send(-1);
  EXPECT_EQ(capture.count("LLInterface::read: controlDataReceiver was not initialized properly."), 1u);
  EXPECT_EQ(link.getCallBalance(), 0);
}

namespace {

class FakeCableExtenderConf : public configuration::ICableExtenderConf {
 public:
  bool isCableExtenderConfigured() const override { return configured; }
  bool isCableExtenderFilePresent() const override { return configured; }
  bool isCableExtenderFileCorrupted() const override { return corrupted; }
  int32_t getCableExtenderType() const override { return type; }
  bool isCableExtenderSupportedByRobotType() const override { return supported; }
  void readCableExtenderConfiguration() override { ++reads; }
  bool configured = false, corrupted = false, supported = true;
  int32_t type = 1;
  int reads = 0;
};

}  // namespace

// The cable extender configuration is checked when the link is built: an
// unsupported robot type raises sub-code 12 (never 6 as well), an unknown
// cable type 6, a corrupted file 4 after either.
TEST(LLInterfaceTest, CableExtenderConfigurationCheck) {
  struct Case {
    bool configured, supported;
    int32_t type;
    bool corrupted;
    std::vector<uint32_t> subCodes;
  };
  const Case cases[] = {
      {false, false, 99, true, {}}, {true, true, 1, false, {}},      {true, false, 99, false, {12}},
      {true, true, 99, false, {6}}, {true, false, 1, true, {12, 4}}, {true, true, 99, true, {6, 4}},
  };
  for (const Case& c : cases) {
    LinkRig rig(false);
    FakeCableExtenderConf conf;
    conf.configured = c.configured;
    conf.supported = c.supported;
    conf.type = c.type;
    conf.corrupted = c.corrupted;
    rig.cableExtenderConf = &conf;
    rig.build();
    EXPECT_EQ(conf.reads, 1);
    std::vector<uint32_t> raised;
    for (const auto& m : rig.takeDriverMessages())
      if (m.code == 351) raised.push_back(m.subCode);
    EXPECT_EQ(raised, c.subCodes) << c.configured << c.supported << c.type << c.corrupted;
  }
}

// From power-off the link powers the arm, the joints go idle and then run,
// and the robot mode follows DISCONNECTED, BOOTING, POWER_OFF, POWER_ON,
// IDLE, RUNNING, each change with its robot-mode message; with both safety
// processors running, the wait for them is over at once without command 42.
TEST(LLInterfaceTest, RobotModeFollowsTheArmFromDisconnectedToRunning) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  std::vector<int32_t> modes{rig.robotMode->getReportedMode()};
  auto record = [&] {
    if (rig.robotMode->getReportedMode() != modes.back()) modes.push_back(rig.robotMode->getReportedMode());
  };
  auto until = [&](int32_t mode, auto request, int limit) {
    for (int i = 0; i < limit && rig.robotMode->getReportedMode() != mode; ++i) {
      request();
      rig.cycle();
      if (::testing::Test::HasFatalFailure()) return false;
      record();
    }
    return rig.robotMode->getReportedMode() == mode;
  };
  ASSERT_TRUE(until(
      3, [] {}, 500))
      << rig.robotMode->getReportedMode();
  rig.scb->setCommand(0);
  EXPECT_TRUE(link.waitForSafetyProcessors());
  EXPECT_NE(rig.scb->getPendingCommand(), dev::LLInterface::SCB_COMMAND_WAIT_FOR_PROCESSORS);
  link.resetStates();
  ASSERT_TRUE(until(
      4, [] {}, 1000))
      << rig.robotMode->getReportedMode();
  ASSERT_TRUE(until(
      5, [&] { link.gotoIdle(); }, 1000))
      << rig.robotMode->getReportedMode();
  ASSERT_TRUE(until(
      7, [&] { link.gotoRunning(); }, 1000))
      << rig.robotMode->getReportedMode();

  // The modes seen, in order (BOOTING may be passed more than once).
  std::vector<int32_t> expected{0, 2, 3, 4, 5, 7};
  size_t next = 0;
  for (int32_t mode : modes)
    if (next < expected.size() && mode == expected[next]) ++next;
  EXPECT_EQ(next, expected.size()) << ::testing::PrintToString(modes);
  const auto messages = rig.takeDriverMessages();
  EXPECT_EQ(LinkRig::count(messages, errorcodes::ROBOT_MODE_CHANGED::ERROR_CODE, 0), modes.size() - 1);
  EXPECT_TRUE(link.flushForShutdown());
  link.close();
}

// A lost bus shows DISCONNECTED in every mode, also while the boards boot
// (whose boot state comes before the safety board's mode in the robot
// mode's rules): lost by a stall of the stall limit, and by a control
// channel that ends. The stall's next frame joins the bus again, its stops
// reset, the boot shown again.
TEST(LLInterfaceTest, ALostBusIsDisconnectedAlsoWhileTheBoardsBoot) {
  LinkRig rig;
  rig.options.stalledBusLimit = std::chrono::milliseconds(300);
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.robotMode->getReportedMode() == 3; }, 500));
  rig.bootLoader.setBootState(1);
  // (A test step slower than the stall limit loses the bus too, and its
  // next frame joins it again.)
  ASSERT_TRUE(rig.cycleUntil([&] { return !link.isBusLost() && rig.robotMode->getReportedMode() == 2; }, 50));
  rig.takeDriverMessages();

  // The bus stalls: a read returns once it is lost (a state handed off
  // before may come first).
  auto readUntilLost = [&] {
    for (int k = 0; k < 5 && !link.isBusLost(); ++k) {
      link.read();
      link.send(-1);
    }
    return link.isBusLost();
  };
  ASSERT_TRUE(readUntilLost());
  EXPECT_EQ(rig.robotMode->getReportedMode(), 0);
  for (int k = 0; k < 3; ++k) {
    link.read();
    EXPECT_EQ(rig.robotMode->getReportedMode(), 0) << k;
    link.send(-1);
  }
  const auto messages = rig.takeDriverMessages();
  EXPECT_EQ(LinkRig::count(messages, 271, 6), 1u);

  // Its next frame: joined again, booting.
  ASSERT_TRUE(rig.cycleUntil([&] { return !link.isBusLost() && rig.robotMode->getReportedMode() == 2; }, 500));
  EXPECT_FALSE(rig.safetyModeHandler->isFault());

  // The control channel ends.
  rig.bus->breakChannel(platform::vkbus::Channel::RobotControl);
  ASSERT_TRUE(readUntilLost());
  for (int k = 0; k < 3; ++k) {
    link.read();
    EXPECT_TRUE(link.isBusLost()) << k;
    EXPECT_EQ(rig.robotMode->getReportedMode(), 0) << k;
    link.send(-1);
  }
  rig.bus->restoreChannel(platform::vkbus::Channel::RobotControl);
  link.close();
}

namespace {

// The position of the first log line holding `text`, -1 when none.
long lineOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
  return -1L;
}

}  // namespace

// A link built without board rebooters cannot confirm a reboot: its
// rebooters are stand-ins, restart reloads the safety configuration, says
// that nothing was rebooted and goes on; it never reports a reboot that did
// not happen as succeeded (nor as a failure with a fault). A stand-in
// rebooter never reports success.
TEST(LLInterfaceTest, RestartWithoutBoardRebootersSaysNothingWasRebooted) {
  LinkRig rig(false);
  rig.options.boardRebooters = false;
  dev::LLInterface& link = rig.build();
  EXPECT_TRUE(link.hasStandInRebooters());
  auto* preRebooter = dynamic_cast<dev::NullBoardRebooter*>(link.getRebooter(0));
  ASSERT_NE(preRebooter, nullptr);
  utility::LogCapture capture;
  link.restart();
  const auto lines = capture.lines();
  const long reload = lineOf(lines, "LLInterface::restart: Reloading safety configuration");
  const long reboot = lineOf(lines, "LLInterface::restart: Rebooting Embedded Modules...");
  const long skipped = lineOf(lines, "LLInterface::restart: Embedded Modules not rebooted: the link has no board rebooters");
  ASSERT_GE(reload, 0);
  EXPECT_LT(reload, reboot);
  EXPECT_LT(reboot, skipped);
  EXPECT_FALSE(capture.contains("succeeded"));
  EXPECT_FALSE(capture.contains("failed"));
  EXPECT_EQ(preRebooter->getReboots(), 0u);
  EXPECT_TRUE(rig.takeDriverMessages().empty());  // no fault
  ASSERT_NE(link.getSafetyApiBridge(), nullptr);
  EXPECT_TRUE(link.getSafetyApiBridge()->isStarted());
  EXPECT_EQ(dynamic_cast<bootloader::NullBootLoader&>(link.getBootLoader()).getClears(), 1u);

  dev::NullBoardRebooter standIn;
  EXPECT_FALSE(standIn.rebootSafe());
  EXPECT_FALSE(standIn.rebootSafe());
}

// Without a boot loader given, the link builds its own boot system: the
// real rebooters, and the boot status socket serving the link's status.
TEST(LLInterfaceTest, WithoutABootLoaderGivenTheLinkHasItsOwnBootSystem) {
  LinkRig rig(false);
  rig.options.bootLoader = nullptr;
  dev::LLInterface& link = rig.build();
  EXPECT_FALSE(link.hasStandInRebooters());
  auto* own = dynamic_cast<bootloader::BootLoader*>(&link.getBootLoader());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(link.getBootState(), bootloader::STATE_IDLE);  // no tick yet
  auto* socket = dynamic_cast<bootloader::BootloaderStatusSocket*>(link.getBootStatusSocket());
  ASSERT_NE(socket, nullptr);
  EXPECT_TRUE(socket->isStarted());
  EXPECT_TRUE(vktest::waitFor([&] { return socket->getPort() != 0; }));
  link.setFolder(vktest::binDir());
  EXPECT_EQ(own->getFolder(), vktest::binDir());
}

// With a boot system the link's restart runs the board rebooters with the
// kernel operations it was given (the platform's otherwise): a driver that
// cannot be unloaded fails the FPGA's reboot with its fault (354/10), the
// restart logs the failure, skips the later rebooters and still ends its
// own steps.
TEST(LLInterfaceTest, RestartRunsTheBoardRebootersAndGoesOnAfterAFailure) {
  LinkRig rig(false);
  platform::kernelops::RecordingKernelOps kernel;
  kernel.unloadResult = EBUSY;
  rig.options.kernelOps = &kernel;
  dev::LLInterface& link = rig.build();
  EXPECT_FALSE(link.hasStandInRebooters());
  utility::LogCapture capture;
  link.restart();
  EXPECT_EQ(kernel.count("unloadModule", "xillybus_pcie"), 1u);
  EXPECT_TRUE(capture.contains("FpgaRebooter::unloadXillybusDrivers - Failed to unload xillybus drivers"));
  EXPECT_TRUE(capture.contains("Rebooting failed - Controller FAULTed"));
  EXPECT_TRUE(capture.contains("LLInterface::restart: Reboot of Embedded Modules failed!"));
  EXPECT_FALSE(capture.contains("Reboot of Embedded Modules succeeded."));
  EXPECT_FALSE(capture.contains("TpRebooter::reboot - Reboot requested..."));
  const auto messages = rig.takeDriverMessages();
  EXPECT_EQ(LinkRig::count(messages, 354, 10), 1u) << ::testing::PrintToString(messages.size());
  ASSERT_NE(link.getSafetyApiBridge(), nullptr);
  EXPECT_TRUE(link.getSafetyApiBridge()->isStarted());
  link.close();
}

// The readers can be rebuilt while the link is open; the cycle goes on.
TEST(LLInterfaceTest, ReadersRebuiltWhileOpen) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  for (int i = 0; i < 3; ++i) rig.cycle();
  link.resetReaders();
  EXPECT_NE(link.getControlDataReceiver(), nullptr);
  EXPECT_TRUE(vktest::waitFor([&] {
    return link.getControlDataReceiver()->isRunning() && link.getPriorityDataReader()->isRunning() &&
           link.getDataDataReader()->isRunning();
  }));
  for (int i = 0; i < 3; ++i) rig.cycle();
  EXPECT_EQ(link.getCallBalance(), 0);
  link.close();
}

// While the boards are updated (the reported mode UPDATING: internal mode 8
// while the safety board starts, 11, arm updating, once it runs) the link
// sends no board commands, so the outputs asked for are not prepared; the
// first send after the update prepares them.
TEST(LLInterfaceTest, NoBoardCommandsWhileTheBoardsAreUpdated) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  rig.bootLoader.setBootState(6);  // a firmware update from the start
  ASSERT_TRUE(link.open());
  rig.scb->setStandardDigitalOutput(0, true);
  rig.cycle();
  EXPECT_EQ(rig.robotMode->getInternalMode(), 8);
  EXPECT_EQ(rig.scb->getStandardDigitalOutputs() & 1u, 0u);
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.robotMode->getInternalMode() == 11; }, 400))
      << "mode " << rig.robotMode->getInternalMode();
  EXPECT_EQ(rig.robotMode->getReportedMode(), 8);
  rig.cycle();
  EXPECT_EQ(rig.robotMode->getInternalMode(), 11);
  EXPECT_EQ(rig.scb->getStandardDigitalOutputs() & 1u, 0u);

  rig.bootLoader.setBootState(4);  // the update has ended
  rig.cycle();
  EXPECT_FALSE(rig.robotMode->isUpdatingAny());
  EXPECT_EQ(rig.scb->getStandardDigitalOutputs() & 1u, 1u);
  link.close();
}

// Opening hands the data scope the safety board's two serializers: the fan
// control filter (channel 87) and the board (94).
TEST(LLInterfaceTest, TheDataScopeGetsTheFanFilterThenTheSafetyBoard) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  auto* scope = dynamic_cast<datascope::DataScope*>(link.getDataScope());
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->getHandler().getSerializer(87), &rig.scb->getFanControlFilter());
  EXPECT_EQ(scope->getHandler().getSerializer(94), static_cast<datascope::IDataScopeSerializer*>(rig.scb.get()));
  link.close();
}

namespace {

// Records what the link's read hands the arm's sensor, in the order of the
// calls.
class RecordingSensor : public dev::NullForceTorqueSensor {
 public:
  void updateRawSample(const dev::ToolForceTorqueInput& tool) override { calls.push_back(tool.received ? 'R' : 'r'); }
  void updateModel() override { calls.push_back('s'); }
  void manageModelHandler(lowlevelinterface::BasicDataSender& sender, lowlevelinterface::DataSender& dataSender,
                          dev::datadatareader::DataDataProvider& provider, const dev::IRobotMode&,
                          bool toolRunning) override {
    calls.push_back(toolRunning ? 'M' : 'm');
    senders = {&sender, &dataSender};
    providers.push_back(&provider);
  }
  std::pair<lowlevelinterface::BasicDataSender*, lowlevelinterface::DataSender*> senders{};
  std::vector<dev::datadatareader::DataDataProvider*> providers;
  std::string calls;
};

}  // namespace

// Every read hands the sensor the tool's entry of the cycle's record, before
// the sensor's model step; then the sensor manages its model handler with
// the priority and data senders and the board-message distribution.
TEST(LLInterfaceTest, EveryReadHandsTheToolEntryToTheSensorBeforeItsModelStep) {
  auto owned = std::make_unique<RecordingSensor>();
  RecordingSensor& sensor = *owned;
  LinkRig rig(true, std::move(owned));
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  for (int i = 0; i < 5; ++i) rig.cycle();
  // One intake, one model step and one handler step per read; the tool has
  // answered by the last one.
  ASSERT_EQ(sensor.calls.size(), 15u) << sensor.calls;
  for (size_t i = 0; i < sensor.calls.size(); i += 3) {
    EXPECT_TRUE(sensor.calls[i] == 'R' || sensor.calls[i] == 'r') << sensor.calls;
    EXPECT_EQ(sensor.calls[i + 1], 's') << sensor.calls;
    EXPECT_TRUE(sensor.calls[i + 2] == 'M' || sensor.calls[i + 2] == 'm') << sensor.calls;
  }
  EXPECT_EQ(sensor.calls[12], 'R') << sensor.calls;
  EXPECT_EQ(sensor.senders.first, link.getCommunicationControl().getPriorityDataSender());
  EXPECT_EQ(sensor.senders.second, link.getCommunicationControl().getDataDataSender());
  for (auto* provider : sensor.providers) EXPECT_EQ(provider, dev::datadatareader::DataDataProvider::getInstance());
  link.close();
}

// The hold brakes each joint with its a_max unless that needs more torque
// than the joints have: then every deceleration is divided by the worst
// joint overload, so the braking step needs exactly the torque available.
TEST(LLInterfaceTest, AHoldBrakesNoHarderThanTheJointTorquesAllow) {
  LinkRig rig;
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  dev::controldatabridge::ControlDataSender& sender = *link.getControlDataSender();

  // A command of a robot that is not running: the sender stores it and the
  // hold brakes from it (the bus is not stepped, so no frame holds too).
  dev::controldatabridge::RobotCommand moving;
  moving.robotMode = 5;
  moving.payload = configuration::PayloadData(12.0, math::Vector3d(0.0, 0.0, 0.1));
  const double speeds[6] = {2.0, -2.0, 2.5, 3.0, -3.0, 3.0};
  for (unsigned i = 0; i < 6; ++i) {
    moving.targetPositions.setJoint(i, 1.0 + 0.3 * i, 0);
    moving.targetSpeeds[i] = speeds[i];
  }
  sender.setRobotCommand(moving);
  sender.hold();
  const dev::controldatabridge::RobotCommand step = sender.getLastSent();

  math::Vector6d full;
  for (int i = 0; i < 6; ++i) {
    const double aMax = rig.sample.configuration.getJoint(i)->a_max;
    full[i] = speeds[i] > 0.0 ? -aMax : aMax;
  }
  safety::LoadParameterSet margins;
  margins.margins.fill(5.0);
  safety::LoadParameterTables tables;
  safety::initDefaultLimits(tables);
  safety::TorqueOverloadCalculatorH5 calculator(&rig.sample.configuration, moving.payload, moving.dynamicsVector,
                                                rig.armDynamics.get(), false, dev::safetymode::SafetyStatus{},
                                                margins, tables, std::nullopt);
  const double overload =
      calculator.getWorstJointOverload(moving.targetPositions, moving.targetSpeeds, full, false, true, false).value;
  ASSERT_GT(overload, 1.0) << "the braking with a_max must overload a joint for this test";
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(step.targetAccelerations[i], full[i] / overload, 1e-9 * std::fabs(full[i]));
  }
  const double after = calculator
                           .getWorstJointOverload(moving.targetPositions, moving.targetSpeeds,
                                                  step.targetAccelerations, false, true, false)
                           .value;
  EXPECT_NEAR(after, 1.0, 1e-6);
  link.close();
}

// A bus lost while its safety board powers the arm up (a power on taken
// just before the loss, the robot voltage still below 40 V): the arm joined
// again is not yet powered down. The link goes on powering it off through
// the power off's handshake until the safety board reports the arm off; the
// robot mode reads POWER_OFF from the first state after the rejoin on and
// never POWER_ON, and no power off is forced.
TEST(LLInterfaceTest, APowerUpUnderWayAtALossIsEndedBeforeTheArmJoinedAgainIsPoweredOff) {
  LinkRig rig;
  rig.options.stalledBusLimit = std::chrono::milliseconds(300);
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(rig.cycleUntil([&] { return !link.isBusLost() && rig.robotMode->getReportedMode() == 3 &&
                                          rig.scb->getStatusValue() == 1; }, 500));
  link.resetStates();  // safety board command 47: its power up begins
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.scb->getStatusValue() == 2; }, 20));
  ASSERT_LT(rig.scb->getRobotVoltage(), 40.0f);
  rig.takeDriverMessages();
  utility::LogCapture capture;

  // The bus stalls: a read returns once it is lost.
  for (int k = 0; k < 5 && !link.isBusLost(); ++k) {
    link.read();
    link.send(-1);
  }
  ASSERT_TRUE(link.isBusLost());
  ASSERT_TRUE(rig.cycleUntil([&] { return !link.isBusLost() && rig.robotMode->getReportedMode() != 0; }, 50));
  // The safety board still powers the arm up.
  EXPECT_EQ(rig.scb->getStatusValue(), 2);
  EXPECT_TRUE(link.isPoweringOffAfterRejoin());

  std::vector<int32_t> modes{rig.robotMode->getReportedMode()};
  float highestVoltage = rig.scb->getRobotVoltage();
  ASSERT_TRUE(rig.cycleUntil([&] {
    if (modes.back() != rig.robotMode->getReportedMode()) modes.push_back(rig.robotMode->getReportedMode());
    highestVoltage = std::max(highestVoltage, rig.scb->getRobotVoltage());
    return !link.isPoweringOffAfterRejoin();
  }, 1000));
  EXPECT_EQ(modes, std::vector<int32_t>{3});
  // Powered down: the safety board reports the arm off or shutting down.
  EXPECT_TRUE(rig.scb->getStatusValue() == 1 || rig.scb->getStatusValue() == 6) << rig.scb->getStatusValue();
  EXPECT_LT(rig.scb->getRobotVoltage(), 40.0f);
  EXPECT_TRUE(capture.contains("LLInterface::updateRobotMode: the arm joined again is powered off"));
  EXPECT_FALSE(capture.contains("forcing SCB Power Off"));
  // Nothing powers it up again.
  for (int k = 0; k < 100; ++k) {
    rig.cycle();
    ASSERT_EQ(rig.robotMode->getReportedMode(), 3) << k;
  }
  EXPECT_EQ(rig.scb->getStatusValue(), 1);
  // A power on now runs.
  link.resetStates();
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.robotMode->getReportedMode() == 4; }, 1000))
      << "highest voltage before " << highestVoltage;
  link.close();
}

// A bus lost and joined again between two of the runtime's reads (its
// frames stalled past the limit, then a frame of the bus back) is still a
// loss: the next read shows DISCONNECTED and raises the lost bus's fault
// once, and the read after it joins the bus again.
TEST(LLInterfaceTest, ALossAndARejoinBetweenTwoReadsIsStillALoss) {
  LinkRig rig;
  rig.options.stalledBusLimit = std::chrono::milliseconds(300);
  dev::LLInterface& link = rig.build();
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(rig.cycleUntil([&] { return !link.isBusLost() && rig.robotMode->getReportedMode() == 3; }, 500));
  rig.takeDriverMessages();
  dev::controldatabridge::ControlDataReceiver& receiver = *link.getControlDataReceiver();
  const uint32_t rejoins = receiver.getRejoinCount();
  // No frame for longer than the limit, with no read: the receiver loses
  // the bus. Then frames again: it joins it again, still with no read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!receiver.isBusLost() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(receiver.isBusLost());
  for (int k = 0; k < 20 && receiver.getRejoinCount() == rejoins; ++k) rig.bus->stepAndWaitForAnswer(std::chrono::milliseconds(100));
  ASSERT_NE(receiver.getRejoinCount(), rejoins);
  ASSERT_FALSE(receiver.isBusLost());

  link.read();
  EXPECT_TRUE(link.isBusLost());
  EXPECT_EQ(rig.robotMode->getReportedMode(), 0);
  link.send(-1);
  EXPECT_EQ(LinkRig::count(rig.takeDriverMessages(), 271, 6), 1u);
  ASSERT_TRUE(rig.cycleUntil([&] { return !link.isBusLost() && rig.robotMode->getReportedMode() != 0; }, 50));
  EXPECT_EQ(LinkRig::count(rig.takeDriverMessages(), 271, 6), 0u);
  link.close();
}
