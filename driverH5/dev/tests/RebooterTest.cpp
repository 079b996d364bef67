// The board rebooters on fakes: a scripted boot system, a link that counts
// its calls, the kernel operations recorded (nothing reaches sysfs, PCI or
// the kernel's modules), a bus folder whose devices the fake's unload and
// rescan take away and bring back, and a fake safety control board that
// answers the safety configuration.

#include <gtest/gtest.h>

#include <limits>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/LLInterface.h"
#include "driverH5/dev/Rebooter.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/SafetyConfigurationTransmitter.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/tests/FakeSafetyBoard.h"
#include "driverH5/dev/tests/JointsTestSupport.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/safety/tests/PackagesTestFakes.h"
#include "driverH5/safety/tests/SafetyConfFixture.h"
#include "platform/kernelops/KernelOps.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"

namespace {

using namespace dev;
using dev::safetyconfiguration::SafetyParameterFactory;
namespace fs = std::filesystem;

class FakeNode : public bootloader::IBootNodeData {
 public:
  FakeNode(uint8_t id, uint32_t type) : id_(id), type_(type) {}
  uint8_t getNetworkId() const override { return id_; }
  uint32_t getBoardType() const override { return type_; }
  int32_t getState() const override { return state; }
  std::vector<std::shared_ptr<bootloader::BootDevice>> getDevices() const override { return devices; }
  int32_t state = 0;
  std::vector<std::shared_ptr<bootloader::BootDevice>> devices;

 private:
  uint8_t id_;
  uint32_t type_;
};

// Boot nodes and an overall state that the test scripts; every step calls
// the test's hook.
class FakeBootSystem : public bootloader::IBootLoaderToRebooter, public bootloader::IBootloaderStatusProvider {
 public:
  void clearNodes() override { ++clears; }
  int32_t step(bootloader::IRebootStrategy&) override {
    ++steps;
    if (onStep) onStep();
    return overall;
  }
  void clearNodesExceptFpgaTpImmi() override {}
  int32_t getBootState() override { return overall; }
  bootloader::BootNodeList getBootNodes() override { return nodes; }
  std::shared_ptr<bootloader::IBootNodeData> getBootNode(uint8_t index) override {
    return index < nodes.size() ? nodes[index] : nullptr;
  }
  std::shared_ptr<bootloader::BootDevice> getBootDevice(uint8_t, int32_t) override { return {}; }
  double getUpdateProgress() override { return 0; }

  int32_t overall = 4;
  bootloader::BootNodeList nodes;
  std::function<void()> onStep;
  int clears = 0;
  int steps = 0;
};

// The link's cycle calls, counted; each read advances a driven controller
// clock by one cycle.
class FakeLink : public IDataSenderReceiver {
 public:
  void stopBlockAndFlush() override { calls.push_back("stopBlockAndFlush"); }
  void read() override {
    calls.push_back("read");
    utility::advanceControllerTime(2000);
  }
  void send(int32_t mode) override { calls.push_back("send" + std::to_string(mode)); }
  bool open() override {
    calls.push_back("open");
    return opens;
  }
  void close() override { calls.push_back("close"); }
  void setQuiet() override {}
  void updateRobotMode() override {}
  void gotoPowerOff() override {}
  void resetReaders() override { calls.push_back("resetReaders"); }
  size_t count(const std::string& call) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), call)); }
  std::vector<std::string> calls;
  bool opens = true;
};

class FakeCommunication : public lowlevelinterface::ICommunicationControl {
 public:
  int openRobotControl() override { return 0; }
  void closeRobotControl() override {}
  bool sendRobotControl(const lowlevelinterface::RobotControlDataTx&) override { return true; }
  int receiveRobotControl(lowlevelinterface::RobotControlDataRx&) override { return 0; }
  lowlevelinterface::DataReceiver* getDataDataReceiver() override { return nullptr; }
  lowlevelinterface::DataSender* getDataDataSender() override { return &sender; }
  lowlevelinterface::DataReceiver* getPriorityDataReceiver() override { return nullptr; }
  lowlevelinterface::DataSender* getPriorityDataSender() override { return &sender; }
  lowlevelinterface::charinterface::RegisterReader* getRegisterReader() override { return &registers.status; }
  lowlevelinterface::charinterface::RegisterWriter* getRegisterWriter() override { return &registers.config; }
  void openRegisterReader() override {}
  void openRegisterWriter() override {}
  void closeRegisterReader() override {}
  void closeRegisterWriter() override {}
  bool isAllDevicesClosed() override { return allClosed; }
  jointstest::RecordingDataSender sender;
  scbtest::RegisterFiles registers;
  bool allClosed = true;
};

class RecordingStopModifier : public safetymode::ISafetyStopModifier {
 public:
  struct Fault {
    int8_t source;
    uint32_t code;
    uint32_t subCode;
  };
  void protectiveStop(const errorcodes::ErrorBase&, uint64_t) override {}
  void protectiveStop(uint32_t, uint32_t, uint64_t) override {}
  void resetProtectiveStop() override { ++protectiveResets; }
  void fault(int8_t source, const errorcodes::ErrorBase& e, uint64_t) override {
    faults.push_back({source, e.getCode(), e.getSubCode()});
  }
  void fault(int8_t source, uint32_t code, uint32_t subCode, uint64_t, int32_t, uint32_t) override {
    faults.push_back({source, code, subCode});
  }
  void resetFaultAndViolation() override { ++faultResets; }
  std::vector<Fault> faults;
  int protectiveResets = 0;
  int faultResets = 0;
};

// Processor status messages of the safety control board.
void feedScb(SCB& scb, lowlevelinterface::charinterface::RegisterReader& registers, uint8_t rawMainState,
             float robotVoltage) {
  const auto a = scbtest::StatusMessage().mainState(rawMainState).record(2);
  const auto b = scbtest::StatusMessage().mainState(rawMainState).setFloat(13, robotVoltage).record(4);
  scb.parse(&a);
  scb.parse(&b);
  scb.update(registers, safety::SafetyIOConfiguration{});
}

constexpr uint8_t RAW_INITIALIZING = 247;
constexpr uint8_t RAW_RUNNING = 253;
constexpr uint8_t RAW_FAULT = 252;

class RebooterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utility::resetStopStateForTest();
    utility::resetControllerTimeForTest();
    ASSERT_TRUE(packagestest::loadText(setup, safetytest::sampleText()));
    SafetyParameterFactory::getInstance()->injectDependencies(&safetyBoard, conf, conf, conf, conf, conf, 1, setup);
    platform::kernelops::setOverride(&kernel);
    // The bus folder: present until the fake unloads the driver, back at
    // the second rescan.
    busDirectory = vktest::testDir() + "/bus/";
    plug();
    kernel.irqPid = 4242;
    kernel.onUnloadModule = [this](const std::string&) { unplug(); };
    kernel.onWriteSysfs = [this](const std::string& path) {
      if (path == lowlevelinterface::Fpgatools::PCI_RESCAN_PATH && ++rescans % 2 == 0) plug();
    };
    // Node 0: the control box (FPGA device 1, processors 2 and 4).
    fpgaNode = std::make_shared<FakeNode>(0, BOOT_NODE_TYPE_FPGA);
    fpga = std::make_shared<bootloader::BootDevice>(BOOT_IDLE);
    fpgaNode->devices = {nullptr, fpga, std::make_shared<bootloader::BootDevice>(1),
                         std::make_shared<bootloader::BootDevice>(1)};
    fpgaNode->state = BOOT_IDLE;
    boot.nodes = {fpgaNode};
  }
  void TearDown() override {
    platform::kernelops::setOverride(nullptr);
    SafetyParameterFactory::destroyInstance();
    utility::resetStopStateForTest();
    utility::resetControllerTimeForTest();
  }

  void plug() {
    fs::create_directories(busDirectory);
    for (const char* name : lowlevelinterface::XillybusDev::DEVICE_NAMES) std::ofstream(busDirectory + name);
  }
  void unplug() {
    for (const char* name : lowlevelinterface::XillybusDev::DEVICE_NAMES) fs::remove(busDirectory + name);
  }

  RebooterContext context() { return RebooterContext{link, boot, boot, communication, stops}; }
  std::map<int32_t, std::unique_ptr<IBoardRebooter>> build() {
    return buildRebooters(context(), RebooterBoards{scb, teachPendant, immi, setup}, busDirectory);
  }

  FakeLink link;
  FakeBootSystem boot;
  FakeCommunication communication;
  RecordingStopModifier stops;
  platform::kernelops::RecordingKernelOps kernel;
  boardtest::FakeSafetyBoard safetyBoard;
  packagestest::TestSetup setup;
  packagestest::FakeRobotConf conf;
  scbtest::FakeFanConf fan;
  SCB scb{fan, nullptr};
  TP teachPendant;
  IMMI immi{setup};
  std::string busDirectory;
  int rescans = 0;
  std::shared_ptr<FakeNode> fpgaNode;
  std::shared_ptr<bootloader::BootDevice> fpga;
  utility::LogCapture log;
};

}  // namespace

// A full restart: the FPGA in IDLE goes to BOOTING, its driver is reloaded
// through the recorded kernel operations, the safety board boots, its
// processors reach INITIALIZING and the safety configuration goes out.
TEST_F(RebooterTest, FullRestartReloadsTheDriverAndTransmitsTheSafetyConfiguration) {
  utility::resetControllerTime();  // the boards' command spacing follows the wall clock
  bool scbRebootSent = false;
  boot.onStep = [&] {
    // The FPGA reports BOOTING once its driver is reloaded; the safety board
    // comes up after its reboot command, its processors INITIALIZING.
    if (link.count("resetReaders") > 0) fpga->setBootState(BOOT_BOOTING);
    for (const auto& r : communication.sender.sent)
      if (r.getDestinationNode() == 0 && r.getData()[0] == 36 && r.getDestinationDevice() == 6) scbRebootSent = true;
    if (scbRebootSent) feedScb(scb, communication.registers.status, RAW_INITIALIZING, 0.0f);
  };
  // The sample configuration uses the teach pendant: its node is BOOTED
  // (no processor devices listed, so the pre-rebooter finds it ready).
  ASSERT_TRUE(setup.isTeachPendantEnabled());
  auto tpNode = std::make_shared<FakeNode>(13, BOOT_NODE_TYPE_TP);
  tpNode->state = BOOT_BOOTED;
  boot.nodes.push_back(tpNode);
  auto rebooters = build();
  ASSERT_EQ(rebooters.size(), 6u);
  EXPECT_TRUE(rebootAll(rebooters));
  EXPECT_TRUE(stops.faults.empty());

  // Kernel operations, all recorded: from IDLE the driver is reloaded once,
  // after the BOOTING check (the rescan brings the devices back at the
  // second try).
  EXPECT_EQ(kernel.count("unloadModule", "xillybus_pcie"), 1u);
  EXPECT_EQ(kernel.count("writeSysfs", lowlevelinterface::Fpgatools::PCI_REMOVE_PATH), 1u);
  EXPECT_EQ(kernel.count("writeSysfs", lowlevelinterface::Fpgatools::PCI_RESCAN_PATH), 2u);
  EXPECT_EQ(kernel.count("findInterruptThreadByCommand", "xillybu"), 1u);
  EXPECT_EQ(kernel.count("findProcessByCommand"), 0u);
  EXPECT_EQ(kernel.count("setSchedulingPriority"), 1u);
  for (const auto& call : kernel.calls())
    if (call.operation == "setSchedulingPriority") {
      EXPECT_EQ(call.value, 79);
    }
  EXPECT_TRUE(log.contains("FpgaRebooter::setXillybusIRQPriority - Xillybus IRQ priority was set to: 79 on pid: 4242"));
  EXPECT_EQ(link.count("close"), 1u);
  EXPECT_EQ(link.count("open"), 1u);

  // The safety system was asked to stop, then the safety board to reboot.
  ASSERT_FALSE(communication.sender.sent.empty());
  EXPECT_EQ(communication.sender.sent.front().getDestinationNode(), 15);
  EXPECT_EQ(communication.sender.sent.front().getData()[0], 43);
  EXPECT_TRUE(scbRebootSent);
  EXPECT_GE(stops.faultResets, 1);
  bool tpRebootSent = false;
  for (const auto& r : communication.sender.sent)
    if (r.getDestinationNode() == 13 && r.getData()[0] == 36) tpRebootSent = true;
  EXPECT_TRUE(tpRebootSent);
  EXPECT_TRUE(log.contains("TpRebooter::reboot - Complete"));

  // The safety configuration: the twelve packages, each answered.
  ASSERT_TRUE(vktest::waitFor([&] { return safetyBoard.idle(); }));
  const std::vector<int> expected = {176, 177, 178, 179, 180, 181, 185, 186, 182, 183, 184, 191};
  EXPECT_EQ(safetyBoard.sentTypes(), expected);
  EXPECT_TRUE(log.contains("ScbRebooter::sendSafetyConfiguration - Transmitting safety configuration"));
  EXPECT_FALSE(log.contains("Tranmission failed"));
  // Then one exchange with the boards.
  ASSERT_GE(link.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(link.calls.end() - 3, link.calls.end()),
            (std::vector<std::string>{"stopBlockAndFlush", "read", "send-1"}));
  EXPECT_TRUE(log.contains("ScbRebooter::reboot - Complete"));
}

// The arm's voltage does not drop (or reads without a number, so it is not
// known to have dropped): after 3.0 s of the controller clock the
// pre-rebooter throws sub-code 6, the fault is raised with source 7, and
// nothing else of the restart runs.
class RebooterVoltageTest : public RebooterTest, public ::testing::WithParamInterface<float> {};

TEST_P(RebooterVoltageTest, VoltageThatDoesNotDropFaultsTheRestart) {
  const float voltage = GetParam();
  feedScb(scb, communication.registers.status, RAW_RUNNING, voltage);
  ASSERT_NE(scb.getScbMode(), 0);
  auto rebooters = build();
  EXPECT_FALSE(rebootAll(rebooters));
  ASSERT_EQ(stops.faults.size(), 1u);
  EXPECT_EQ(stops.faults[0].source, 7);
  EXPECT_EQ(stops.faults[0].code, 354u);
  EXPECT_EQ(stops.faults[0].subCode, 6u);
  EXPECT_TRUE(log.contains("PreRebooter::reboot - Timeout while waiting for arm to power down, voltage: "));
  if (voltage == 24.0f) {
    EXPECT_TRUE(log.contains("voltage: 24.000000V, mode: "));
  }
  EXPECT_TRUE(log.contains("waiting time: 3.0"));
  EXPECT_TRUE(log.contains("Rebooting failed - Controller FAULTed"));
  EXPECT_GE(link.count("read"), 1500u);
  EXPECT_EQ(link.count("stopBlockAndFlush"), 2 * link.count("read"));
  EXPECT_TRUE(kernel.calls().empty());
  EXPECT_TRUE(safetyBoard.sentTypes().empty());
}

INSTANTIATE_TEST_SUITE_P(HighOrUnknown, RebooterVoltageTest,
                         ::testing::Values(24.0f, std::numeric_limits<float>::quiet_NaN()));

TEST_F(RebooterTest, FpgaAlreadyBootedWithoutUpdateIsLeftAlone) {
  fpga->setBootState(BOOT_BOOTED);
  FpgaRebooter rebooter(context(), busDirectory);
  EXPECT_TRUE(rebooter.rebootSafe());
  EXPECT_TRUE(kernel.calls().empty());
  EXPECT_TRUE(link.calls.empty());
  // With an update pending it is rebooted: command 36 to node 0, device 1.
  fpga->setNeedsFirmwareUpdate(true);
  boot.onStep = [&] { if (link.count("resetReaders") > 0 && kernel.count("unloadModule") > 0) fpga->setBootState(BOOT_BOOTING); };
  EXPECT_TRUE(rebooter.rebootSafe());
  ASSERT_FALSE(communication.sender.sent.empty());
  EXPECT_EQ(communication.sender.sent.front().getDestinationNode(), 0);
  EXPECT_EQ(communication.sender.sent.front().getDestinationDevice(), 1u);
  EXPECT_EQ(communication.sender.sent.front().getData()[0], 36);
  EXPECT_EQ(kernel.count("unloadModule", "xillybus_pcie"), 2u);
  EXPECT_EQ(boot.clears, 1);
}

// A board that starts its application as soon as it is told reports BOOTED
// in the same boot step as the start command: its BOOTING is never seen.
// The wait for BOOTING counts BOOTED as started and reloads the driver.
TEST_F(RebooterTest, FpgaThatGoesFromItsBootLoaderStraightToBootedCountsAsStarted) {
  boot.onStep = [&] { fpga->setBootState(BOOT_BOOTED); };
  FpgaRebooter rebooter(context(), busDirectory);
  EXPECT_TRUE(rebooter.rebootSafe());
  EXPECT_TRUE(stops.faults.empty());
  EXPECT_TRUE(log.contains("Rebooter::verifyBootStatus - target state achieved - Target: BOOTING - Actual: BOOTED"));
  EXPECT_EQ(kernel.count("unloadModule", "xillybus_pcie"), 1u);
  EXPECT_EQ(link.count("open"), 1u);
}

TEST_F(RebooterTest, FpgaStepFailuresGiveTheirSubCodes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t subCode;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"devices not closed", [&] { communication.allClosed = false; }, 7, "Not all devices are closed!!!"},
      {"unload refused", [&] { kernel.unloadResult = EPERM; }, 10, "Failed to unload xillybus drivers (Operation not permitted)"},
      {"remove file", [&] { kernel.sysfsOpens = false; }, 9, "Failed to hotplug remove FPGA device (file '/sys/bus/pci/devices/0000:01:00.0/remove' didn't open)"},
      {"link does not open", [&] { link.opens = false; }, 8, "Failed opening communication device (node didn't open)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    communication.allClosed = true;
    kernel.unloadResult = 0;
    kernel.sysfsOpens = true;
    link.opens = true;
    stops.faults.clear();
    plug();
    fpga->setBootState(BOOT_BOOTING);
    c.arrange();
    FpgaRebooter rebooter(context(), busDirectory);
    EXPECT_FALSE(rebooter.rebootSafe());
    ASSERT_EQ(stops.faults.size(), 1u);
    EXPECT_EQ(stops.faults[0].code, 354u);
    EXPECT_EQ(stops.faults[0].subCode, c.subCode);
    EXPECT_TRUE(log.contains(c.message));
  }
}

TEST_F(RebooterTest, SafetyBoardProcessorStatesAndTransmissionRetries) {
  utility::resetControllerTime();
  fpgaNode->state = BOOT_BOOTED;
  uint8_t rawState = RAW_FAULT;
  boot.onStep = [&] { feedScb(scb, communication.registers.status, rawState, 0.0f); };
  ScbRebooter rebooter(context(), scb, setup);
  // Processors in FAULT after the reboot: sub-code 1.
  EXPECT_FALSE(rebooter.rebootSafe());
  ASSERT_EQ(stops.faults.size(), 1u);
  EXPECT_EQ(stops.faults[0].subCode, 1u);
  EXPECT_TRUE(log.contains("ScbRebooter::checkStateOfProcessors - SCB entered fault state. A: 4, B:4"));

  // A configuration that fails twice, then goes through.
  rawState = RAW_INITIALIZING;
  safetyBoard.script(176, {boardtest::FakeSafetyBoard::Reply::Drop, 0, 0});
  std::thread fixer([&] {
    // Answers again once the board has dropped the second try's first
    // package (the second try then times out; the third goes through).
    vktest::waitFor(
        [&] {
          const auto types = safetyBoard.sentTypes();
          return std::count(types.begin(), types.end(), 176) >= 2 && safetyBoard.idle();
        },
        std::chrono::seconds(20));
    safetyBoard.script(176, {boardtest::FakeSafetyBoard::Reply::Echo, 0, 0});
  });
  stops.faults.clear();
  const bool ok = rebooter.rebootSafe();
  fixer.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(stops.faults.empty());
  EXPECT_TRUE(log.contains("ScbRebooter::sendSafetyConfiguration - Tranmission failed, retrying. Cnt: 0/3"));
  EXPECT_TRUE(log.contains("ScbRebooter::sendSafetyConfiguration - Tranmission failed, retrying. Cnt: 1/3"));
  EXPECT_FALSE(log.contains("Cnt: 2/3"));
}

TEST_F(RebooterTest, PreRebooterAsksBootedSafetyBoardsToStopUntilTheyLeaveBooted) {
  utility::resetControllerTime();
  // The safety board's node is BOOTED until it has been asked twice.
  fpgaNode->state = BOOT_BOOTED;
  boot.onStep = [&] {
    size_t asks = 0;
    for (const auto& r : communication.sender.sent)
      if (r.getDestinationNode() == 0 && r.getData()[0] == 36) ++asks;
    if (asks >= 2) fpgaNode->state = BOOT_IDLE;
  };
  PreRebooter pre(context(), scb);
  pre.addDependencyRebooter(std::make_unique<SCBDependencyRebooter>(boot, scb));
  pre.addDependencyRebooter(std::make_unique<TPDependencyRebooter>(boot, teachPendant));  // no node: ready at once
  EXPECT_TRUE(pre.rebootSafe());
  EXPECT_TRUE(log.contains("PreRebooter::rebootDependantSafetySystem - Requesting SCB to reboot"));
  EXPECT_TRUE(log.contains("PreRebooter::rebootDependantSafetySystem - TP ready"));
  EXPECT_TRUE(log.contains("PreRebooter::rebootDependantSafetySystem - SCB ready"));
  EXPECT_TRUE(log.contains("PreRebooter::rebootDependantSafetySystem - Done"));
  EXPECT_TRUE(link.calls.empty());  // mode 0: no voltage wait
}

TEST(RebooterNames, BootStatesAndPolicies) {
  EXPECT_STREQ(bootStatusToString(0), "INITIALIZING");
  EXPECT_STREQ(bootStatusToString(6), "BOOTLOADING");
  EXPECT_STREQ(bootStatusToString(8), "RESTARTING");
  EXPECT_STREQ(bootStatusToString(9), "Unknown");
  FakeNode fpgaNode(0, 8), tpNode(13, 9), immiNode(14, 11);
  RebootOnlyFpga fpga;
  EXPECT_TRUE(fpga.shouldBootload(true, fpgaNode));
  EXPECT_FALSE(fpga.shouldBootload(false, fpgaNode));
  EXPECT_FALSE(fpga.shouldStart(tpNode));
  RebootOnlyTP tp;
  EXPECT_TRUE(tp.shouldBootload(false, tpNode));
  EXPECT_FALSE(tp.shouldStart(immiNode));
  RebootOnlyIMMIFPGA immiFpga;
  EXPECT_FALSE(immiFpga.shouldBootload(false, immiNode));
  EXPECT_TRUE(immiFpga.shouldStart(immiNode));
  NoBooting none;
  EXPECT_FALSE(none.shouldStart(fpgaNode));
}

// The interrupt thread is found among kernel threads only: a user process
// named like it (here a child of the test) is never chosen. Reads /proc,
// changes nothing.
TEST(RebooterInterruptThread, AUserProcessNamedLikeTheInterruptThreadIsNotChosen) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "irq/99-xillybus", 0, 0, 0);
    const char one = '1';
    (void)!::write(ready[1], &one, 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  platform::kernelops::RealKernelOps real;
  const pid_t byName = real.findProcessByCommand("irq/99-xillybu");
  const pid_t interrupt = real.findInterruptThreadByCommand("irq/99-xillybu");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(byName, child);  // the plain name search would pick it
  EXPECT_EQ(interrupt, -1);
}

// The teach pendant and IMMI steps: skipped when not configured; a board
// that does not come back gives its own sub-code (the shutdown request ends
// the waits at once here).
TEST_F(RebooterTest, TeachPendantAndImmiStepsSkipOrFailWithTheirSubCodes) {
  struct Case {
    const char* name;
    bool teachPendant;
    bool immi;
    int step;
    int32_t expected;  // 0: success
  };
  const std::vector<Case> cases = {
      {"TP not configured", false, false, 2, 0},         {"TP does not boot", true, false, 2, 12},
      {"IMMI FPGA not configured", false, false, 3, 0},  {"IMMI FPGA does not boot", false, true, 3, 14},
      {"IMMI not configured", false, false, 4, 0},       {"IMMI does not boot", false, true, 4, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utility::resetStopStateForTest();
    stops.faults.clear();
    communication.sender.sent.clear();
    setup.setTeachPendantEnabled(c.teachPendant);
    setup.setEuromap67Enabled(c.immi);
    if (c.expected != 0) requestLowLevelShutdown();
    auto rebooters = build();
    const bool ok = rebooters.at(c.step)->rebootSafe();
    EXPECT_EQ(ok, c.expected == 0);
    if (c.expected == 0) {
      EXPECT_TRUE(stops.faults.empty());
      EXPECT_TRUE(communication.sender.sent.empty());
    } else {
      ASSERT_EQ(stops.faults.size(), 1u);
      EXPECT_EQ(stops.faults[0].subCode, static_cast<uint32_t>(c.expected));
    }
  }
  // A teach pendant that is not configured reports BOOTED.
  setup.setTeachPendantEnabled(false);
  TpRebooter tp(context(), teachPendant, setup);
  tp.rebootSafe();
  EXPECT_EQ(tp.getBootState(), BOOT_BOOTED);
}

// A controller asked to stop while the boards reboot on a bus that never
// answers (the driver's devices stay after its unload, the boot state never
// moves) ends the sequence at once: no board's time-out is waited out and
// no fault is raised for a reboot the stop cut short.
TEST_F(RebooterTest, AStopRequestEndsTheRebootWithoutWaitingOrAFault) {
  // The stop comes while the driver's unload waits for its devices to go.
  kernel.onUnloadModule = [](const std::string&) { requestShutdown(0); };
  fpga->setBootState(BOOT_BOOTING);
  auto rebooters = build();
  EXPECT_FALSE(rebootAll(rebooters));
  // The driver's unload gives up on its devices only after 25 s of polls;
  // stopped, it neither waits them out nor goes on to the PCI removal.
  EXPECT_FALSE(log.contains("Failed to unload xillybus drivers"));
  EXPECT_EQ(kernel.count("writeSysfs", lowlevelinterface::Fpgatools::PCI_REMOVE_PATH), 0u);
  EXPECT_TRUE(stops.faults.empty());
  EXPECT_FALSE(log.contains("Rebooting failed - Controller FAULTed"));
  EXPECT_TRUE(log.contains("Rebooting ended: the controller stops"));
}
