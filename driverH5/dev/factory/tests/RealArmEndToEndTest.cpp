// The real arm's device against the bus emulator with its board models, in
// lockstep: the test's pacer steps the emulator frame by frame, a stand-in
// runtime thread runs the 500 Hz cycle (receive, the cycle's requests and
// targets, send) as the runtime machine will.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/ISafetyModeAccessor.h"
#include "driverH5/dev/MessageLogWriter.h"
#include "driverH5/dev/IBoardFileHandler.h"
#include "driverH5/dev/RealRobotDeviceH5.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "platform/vkbus_emulator/BoardModels.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/IFanControlConf.h"
#include "vkcontrol/configuration/JointModel.h"

namespace {

using platform::vkbus::ArmBoards;
using platform::vkbus::BusEmulator;
using platform::vkbus::Channel;
using namespace std::chrono_literals;

constexpr int kDisconnected = 0, kConfirmSafety = 1, kPowerOff = 3, kPowerOn = 4, kIdle = 5, kRunning = 7;

// The sample's fan settings with the energy-eater type check off: the
// emulated energy eater's on-share is not told apart from the configured
// type within the detection time, and that check is not this test's.
class EnergyEaterTypeIgnored : public configuration::IFanControlConf {
 public:
  explicit EnergyEaterTypeIgnored(const configuration::IFanControlConf& c) : c_(c) {}
  float getEnergyEaterResistance(bool s) const override { return c_.getEnergyEaterResistance(s); }
  float getEnergyEaterAverageTime() const override { return c_.getEnergyEaterAverageTime(); }
  float getFanRampUpTime() const override { return c_.getFanRampUpTime(); }
  float getFanRampDownTime() const override { return c_.getFanRampDownTime(); }
  const std::vector<int32_t>& getEnergyEaterTypes() const override { return c_.getEnergyEaterTypes(); }
  bool getIgnoreEnergyEaterType() const override { return true; }
  float getScbWarningTemperature(bool s) const override { return c_.getScbWarningTemperature(s); }
  float getScbStopTemperature(bool s) const override { return c_.getScbStopTemperature(s); }

 private:
  const configuration::IFanControlConf& c_;
};

struct RealArm : ::testing::Test {
  RealArm()
      : jointModel(&sample.configuration), bus(vktest::busDir()), logOn(true) {
    ArmBoards::Options options;
    options.initialPositions = initial;
    boards = ArmBoards::attach(bus, options);
    // The sample arm has no base filter board: the emulated one stays silent.
    if (sample.configuration.ignoreMissingBaseFilterBoard()) boards->silenceBoard(11, 1u << 30);
    dev::RealRobotDeviceH5Inputs in =
        dev::realRobotDeviceH5InputsFrom(sample.configuration, *sample.model, jointModel, *sample.setup);
    in.busFolder = bus.directory();
    in.logHack = &logOn;  // the board message log is enabled
    in.fanControl = &fan;
    in.linkOptions.loggerSettings.port = 0;
    in.linkOptions.bootStatusPort = 0;
    in.linkOptions.bridges.anyFreePorts();
    in.linkOptions.loggerSettings.ipv4Address = 0x7F000001;
    device = std::make_unique<dev::RealRobotDeviceH5>(in);
  }

  ~RealArm() override {
    stopRuntime();
    stopPacer();
    device.reset();
    // shutdown sets the process's low-level stop flag.
    utility::resetStopStateForTest();
  }

  // ---- the emulator's pacing ---------------------------------------------
  void startPacer() {
    pacing = true;
    // At most one frame per millisecond, as the bus sends them: the
    // runtime has its 2 ms per cycle.
    pacer = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (pacing.load()) {
        std::this_thread::sleep_until(next);
        next += 1ms;
        if (std::chrono::steady_clock::now() - next > 10ms) next = std::chrono::steady_clock::now();
        // A frame goes out only once the stand-in runtime has sent for the
        // state it took: on a loaded machine its thread (without the real
        // runtime's priority) could otherwise fall a frame behind, which the
        // hand-off check rightly stops as a runtime out of step.
        const auto until = std::chrono::steady_clock::now() + 100ms;
        while (running.load() && !inReceive.load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(20us);
        bus.stepAndWaitForAnswer(100ms);
      }
    });
  }
  void stopPacer() {
    pacing = false;
    if (pacer.joinable()) pacer.join();
  }

  // ---- the stand-in runtime ------------------------------------------------
  // A request runs on the runtime thread between receive and send.
  void request(std::function<void(dev::RealRobotDeviceH5&)> r) {
    std::lock_guard<std::mutex> lock(requestLock);
    requests.push_back(std::move(r));
  }
  void startRuntime() {
    running = true;
    runtime = std::thread([this] {
      math::Q command;
      bool holding = false;
      bool ranOnce = false;
      inReceive = true;
      while (running.load()) {
        device->receive();
        inReceive = false;
        const int mode = device->getRobotMode().getInternalMode();
        {
          std::lock_guard<std::mutex> lock(modesLock);
          if (modes.empty() || modes.back() != mode) modes.push_back(mode);
        }
        std::vector<std::function<void(dev::RealRobotDeviceH5&)>> now;
        {
          std::lock_guard<std::mutex> lock(requestLock);
          now.swap(requests);
        }
        for (auto& r : now) r(*device);
        // Holds the arm where it stands until the test moves joint 1 (the
        // base) at 0.5 rad/s from the last command.
        if (!holding || mode != kRunning) {
          command = device->getActualJointPositions();
          holding = true;
        }
        runtime::Setpoint s;
        s.positions = command;
        if (moveJoint1.load() && mode == kRunning && !device->getSafetyStopAccessor().isStopped()) {
          command.setTotalAngle(0, command.getTotalAngle(0) + 0.5 * 0.002);
          s.positions = command;
          s.speeds[0] = 0.5;
        }
        s.marked = true;
        s.modified = true;
        device->setTarget(s);
        // Command mode 1 (an idle command) until the arm runs, then 0: the
        // control-data sender takes commands in RUNNING only after an idle
        // one there.
        device->send(mode == kRunning && ranOnce ? 0 : 1);
        ranOnce = mode == kRunning;
        ++cycles;
        inReceive = true;
      }
      inReceive = false;
      left = true;
    });
  }
  // The runtime leaves its blocking read first; only then may the link close.
  void stopRuntime() {
    if (!runtime.joinable()) return;
    running = false;
    device->stopBlockingReceive();
    runtime.join();
  }

  // Starts the cycle and brings the arm to RUNNING as the runtime does:
  // restart, power on, boot the joints (gotoIdle), then gotoRunning.
  void bootToRunning() {
    startPacer();
    device->restart();
    startRuntime();
    ASSERT_TRUE(waitForMode(kPowerOff)) << "mode " << mode();
    request([](dev::RealRobotDeviceH5& d) { d.powerOn(); });
    ASSERT_TRUE(waitForMode(kPowerOn)) << "mode " << mode();
    request([](dev::RealRobotDeviceH5& d) { d.gotoIdle(); });
    ASSERT_TRUE(waitForMode(kIdle)) << "mode " << mode();
    // The joints' serial numbers are read first in idle; the link lets the
    // joints run only once no file transfer is going on.
    ASSERT_TRUE(vktest::waitFor([&] { return device->getLink().getSerialNumberHandler().isIdle(); }));
    request([](dev::RealRobotDeviceH5& d) { d.gotoRunning(); });
    ASSERT_TRUE(waitForMode(kRunning)) << "mode " << mode();
    // The runtime has seen it too.
    ASSERT_TRUE(vktest::waitFor([&] { return seenModes().back() == kRunning; }));
  }

  int mode() { return device->getRobotMode().getInternalMode(); }
  bool waitForMode(int m, std::chrono::milliseconds timeout = 30s) {
    return vktest::waitFor([&] { return mode() == m; }, timeout);
  }
  std::vector<int> seenModes() {
    std::lock_guard<std::mutex> lock(modesLock);
    return modes;
  }

  static constexpr std::array<double, 6> initial{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  simtest::SampleConfiguration sample;
  configuration::JointModel jointModel;
  BusEmulator bus;
  std::shared_ptr<ArmBoards> boards;
  embtest::FakeLogHack logOn;
  EnergyEaterTypeIgnored fan{sample.configuration};
  std::unique_ptr<dev::RealRobotDeviceH5> device;

  std::thread pacer;
  std::atomic<bool> pacing{false};
  std::thread runtime;
  std::atomic<bool> running{false};
  std::atomic<bool> inReceive{false};
  std::atomic<bool> left{false};
  std::atomic<uint64_t> cycles{0};
  std::atomic<bool> moveJoint1{false};
  std::mutex requestLock;
  std::vector<std::function<void(dev::RealRobotDeviceH5&)>> requests;
  std::mutex modesLock;
  std::vector<int> modes;
};

TEST_F(RealArm, OpensWithinASecondAndBootsToRunningWithTheRobotModeMessages) {
  utility::LogCapture capture;
  EXPECT_EQ(mode(), kDisconnected);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(device->open());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(device->isLinkRunning());
  bootToRunning();

  const std::vector<int> seen = seenModes();
  std::ostringstream text;
  for (int m : seen) text << m << ' ';
  // The restart rebooted the boards through the boot system and sent the
  // safety configuration: the safety board awaits its confirmation until
  // its processors run. Then the robot mode handler's order.
  EXPECT_EQ(capture.count("LLInterface::restart: Reboot of Embedded Modules succeeded."), 1u);
  const std::vector<int> expected{kConfirmSafety, kPowerOff, kPowerOn, kIdle, kRunning};
  size_t at = 0;
  for (int m : seen)
    if (at < expected.size() && m == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << text.str();
  for (const char* change : {"robot_mode changed from ROBOT_MODE_DISCONNECTED to ROBOT_MODE_CONFIRM_SAFETY",
                             "robot_mode changed from ROBOT_MODE_CONFIRM_SAFETY to ROBOT_MODE_POWER_OFF",
                             "robot_mode changed from ROBOT_MODE_POWER_OFF to ROBOT_MODE_POWER_ON",
                             "robot_mode changed from ROBOT_MODE_POWER_ON to ROBOT_MODE_IDLE",
                             "robot_mode changed from ROBOT_MODE_IDLE to ROBOT_MODE_RUNNING"})
    EXPECT_EQ(capture.count(change), 1u) << change;

  stopRuntime();
  EXPECT_TRUE(left.load());
  stopPacer();
  device->close();
  EXPECT_FALSE(device->isLinkRunning());
}

TEST_F(RealArm, TheRuntimeMovesJoint1AndTheArmReportsTheTargetsBack) {
  ASSERT_TRUE(device->open());
  bootToRunning();
  const math::Q before = device->getActualJointPositions();
  // The emulated joints start where the options put them; the device
  // reports them with the home offset and the direction applied.
  const double* home = sample.configuration.getHomeOffsets();
  const double* direction = sample.configuration.getJointDirections();
  for (int j = 0; j < 6; ++j)
    EXPECT_NEAR(dev::StartupPositionCheck::angleDifference(before.getTotalAngle(j), initial[j] * direction[j] + home[j]),
                0.0, 1e-6)
        << j;

  const uint64_t moveStart = cycles.load();
  moveJoint1 = true;
  ASSERT_TRUE(vktest::waitFor([&] { return cycles.load() > moveStart + 250; }, 10s));
  moveJoint1 = false;
  // Settles on the last target.
  const uint64_t settle = cycles.load() + 20;
  ASSERT_TRUE(vktest::waitFor([&] { return cycles.load() > settle; }, 10s));

  const math::Q after = device->getActualJointPositions();
  const math::Q target = device->getTargetJointPositions(0);
  EXPECT_GT(after.getTotalAngle(0) - before.getTotalAngle(0), 0.2);
  EXPECT_NEAR(after.getTotalAngle(0), target.getTotalAngle(0), 1e-3);
  // What the emulated joints were sent and reached: the controller's joint
  // angles less the home offset, times the direction.
  const platform::vkbus::CommandFrame frame = bus.lastCommands();
  for (int j = 0; j < 6; ++j) {
    const double sent = (target.getTotalAngle(j) - home[j]) * direction[j];
    EXPECT_NEAR(boards->jointPosition(j + 1), sent, 1e-3) << j;
    EXPECT_NEAR(dev::StartupPositionCheck::angleDifference(frame.joints[j].command.values[0], sent), 0.0, 1e-3) << j;
    EXPECT_NEAR(after.getTotalAngle(j), boards->jointPosition(j + 1) * direction[j] + home[j], 1e-5) << j;
  }
  EXPECT_EQ(device->getJointMode(0), 253);
  EXPECT_FALSE(device->getSafetyStopAccessor().isProtectiveStopped());

  stopRuntime();
  stopPacer();
  device->close();
}

TEST_F(RealArm, AFaultLevelReportLatchesTheFaultMessageAndTheBoardsFaultGivesFault) {
  ASSERT_TRUE(device->open());
  bootToRunning();
  utility::LogCapture capture;
  // Joint 3's processor A reports a fault-level error.
  ASSERT_TRUE(bus.sendMessage(Channel::Data, ArmBoards::reportMessage(2, 3, {{0, 0, 200, 1, 4, 1, 77}})));
  ASSERT_TRUE(vktest::waitFor([&] { return capture.contains("Received REPORT_LEVEL_FAULT C200:A1"); }));
  const message::SafetyModeMessage latched = device->getSafetyModeHandler().getStops().getFault().getMessage();
  EXPECT_EQ(latched.getCode(), 200u);
  EXPECT_EQ(latched.getSubCode(), 1u);
  // The handler queues the driver message right after it handed the report
  // on.
  message::RobotDriverMessage report;
  EXPECT_TRUE(vktest::waitFor([&] {
    message::RobotDriverMessage m;
    while (device->getMessage(m))
      if (m.getCode() == 200 && m.getSubCode() == 1) {
        report = m;
        return true;
      }
    return false;
  }));
  EXPECT_EQ(report.getFields().source, 112);  // joint 2's processor A (node 3)
  EXPECT_EQ(report.getReportLevel(), 4);

  // The safety board reports the fault: the safety mode becomes FAULT, with
  // the board's report as its message.
  boards->setSafetyMainState(0, platform::vkbus::safetystate::FAULT);
  boards->setSafetyMainState(1, platform::vkbus::safetystate::FAULT);
  ASSERT_TRUE(vktest::waitFor(
      [&] { return std::string(dev::safetymode::safetyModeToString(device->getSafetyMode())) == "SAFETY_MODE_FAULT"; }))
      << dev::safetymode::safetyModeToString(device->getSafetyMode());
  message::SafetyModeMessage out;
  device->getSafetyModeMessage(out);
  EXPECT_EQ(out.getCode(), 200u);

  stopRuntime();
  stopPacer();
  device->close();
}

TEST_F(RealArm, ShutdownAfterTheRuntimeLeftItsReadFlushesAndClosesTheBoardMessageLog) {
  ASSERT_TRUE(device->open());
  bootToRunning();
  dev::messagehandler::MessageLogWriter* writer = device->getLink().getMessageLogWriter();
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(vktest::waitFor([&] { return writer->isRunning(); }));
  ASSERT_TRUE(bus.sendMessage(Channel::Data, ArmBoards::reportMessage(4, 1, {{0, 0, 501, 2, 2, 0, 0},
                                                                          {0, 0, 502, 3, 1, 0, 0}})));
  utility::LogCapture capture;
  ASSERT_TRUE(vktest::waitFor([&] {
    message::RobotDriverMessage m;
    while (device->getMessage(m))
      if (m.getCode() == 502) return true;
    return false;
  }));

  // No frame comes any more: the runtime still leaves its blocking read,
  // and only then does the link close.
  stopPacer();
  const auto stopAt = std::chrono::steady_clock::now();
  stopRuntime();
  EXPECT_TRUE(left.load());
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);
  device->shutdown();
  EXPECT_TRUE(isLowLevelShutdownRequested());
  EXPECT_FALSE(device->isLinkRunning());
  device.reset();  // the link and its board message log go with the device

  const std::string log = vktest::readFile(vktest::varDir() + "/vkcontrol/log-emb.txt");
  EXPECT_NE(log.find(":C501A  2"), std::string::npos) << log;
  EXPECT_NE(log.find(":C502A  3"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_FALSE(capture.contains("Could not pop message from message queue"));
}

TEST_F(RealArm, GotoRunningIsRefusedDuringAnEmergencyStop) {
  ASSERT_TRUE(device->open());
  bootToRunning();
  boards->setSafetyStopBits(1, 0, 0);
  ASSERT_TRUE(vktest::waitFor([&] { return device->getSafetyStopAccessor().isAnyEmergencyStopped(); }));
  utility::LogCapture capture;
  const uint64_t jointRuns = boards->jointSpecialCommands(1).size();
  request([](dev::RealRobotDeviceH5& d) { d.gotoRunning(); });
  ASSERT_TRUE(vktest::waitFor([&] { return capture.contains("ROBOT IS EMERGENCY STOPPED - 'gotoRunning' NOT allowed!"); }));
  EXPECT_EQ(boards->jointSpecialCommands(1).size(), jointRuns);  // nothing sent for it
  stopRuntime();
  stopPacer();
  device->close();
}

TEST_F(RealArm, AJointThatMovedAfterPowerUpStopsTheArmOnceWithThreeWarnings) {
  // The joints store their positions as last seen when they power up; the
  // base then reports 0.2 rad elsewhere before the arm reaches IDLE. The
  // last seen positions count as read from the folder.
  sample.configuration.setLastSeenJointPositionsValid(true);
  utility::LogCapture capture;
  ASSERT_TRUE(device->open());
  startPacer();
  device->restart();
  startRuntime();
  ASSERT_TRUE(waitForMode(kPowerOff));
  request([](dev::RealRobotDeviceH5& d) { d.powerOn(); });
  ASSERT_TRUE(waitForMode(kPowerOn));
  ASSERT_TRUE(vktest::waitFor([&] { return sample.configuration.getLastSeenJointAngles()[0] > 0.05; }));
  const math::Vector6d lastSeen = sample.configuration.getLastSeenJointAngles();
  boards->setJointPosition(1, initial[0] + 0.2);
  request([](dev::RealRobotDeviceH5& d) { d.gotoIdle(); });
  ASSERT_TRUE(waitForMode(kIdle));
  ASSERT_TRUE(vktest::waitFor([&] { return capture.contains("Calculated angle difference: [0.200000"); }));
  const uint64_t later = cycles.load() + 50;
  ASSERT_TRUE(vktest::waitFor([&] { return cycles.load() > later; }));
  EXPECT_EQ(capture.count("Protective stop. Error code: C161A0"), 1u);
  EXPECT_EQ(capture.count("Last seen joint positions before shutdown: ["), 1u);
  EXPECT_EQ(capture.count("First measured joint positions after startup: ["), 1u);
  EXPECT_EQ(capture.count("Calculated angle difference: ["), 1u);
  EXPECT_TRUE(device->getSafetyStopAccessor().isProtectiveStopped());
  EXPECT_TRUE(device->getStartupPositionCheck().isDisagreementActive());
  // The stored positions keep the state before the disagreement.
  EXPECT_EQ(sample.configuration.getLastSeenJointAngles()[0], lastSeen[0]);
  stopRuntime();
  stopPacer();
  device->close();
}

TEST(RealArmFactory, WithoutSimulationTheFactoryBuildsTheRealArmDevice) {
  simtest::SampleConfiguration sample;
  configuration::JointModel jointModel(&sample.configuration);
  dev::RobotDeviceInputs inputs;
  inputs.configuration = &sample.configuration;
  inputs.safetySetup = sample.setup.get();
  inputs.kinematicModel = sample.model.get();
  inputs.jointModel = &jointModel;
  // No bus is needed to build it; only opening the link needs one.
  std::unique_ptr<dev::AbstractRobotDevice> device = dev::createRobotDevice(inputs, false, 0);
  auto* arm = dynamic_cast<dev::RealRobotDeviceH5*>(device.get());
  ASSERT_NE(arm, nullptr);
  EXPECT_FALSE(dev::extensionOf(*device).isSimulatedInternally());
  EXPECT_FALSE(arm->isLinkRunning());
  EXPECT_EQ(arm->getRobotMode().getInternalMode(), kDisconnected);
  EXPECT_EQ(arm->getJointMode(7), 245);

  dev::RobotDeviceInputs none;
  EXPECT_THROW(dev::createRobotDevice(none, false, 0), std::invalid_argument);
}

}  // namespace
