// The Logger's control loop over the arm seam's fakes: the order of one
// cycle, the restart rules, the firmware folder, the quit and the power-down
// phase, SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/DaemonMain.h"
#include "armconsole/tests/LoggerTestSupport.h"
#include "utility/Log.h"
#include "utility/StopState.h"

namespace logger {
namespace {

using test::LoggerRig;

std::vector<std::string> without(const std::vector<std::string>& lines, const std::string& drop) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l != drop) out.push_back(l);
  return out;
}

// One cycle: the power state machine steps with the power cycling flag and
// then with the robot mode (Off powers up on the flag, then ToBooting sees
// mode 3 and powers up again: two resets), then read, the target speeds of
// the six views with the flag false, the status message, send(1).
TEST(LoggerLoop, OneCycleStepsTheMachineThenReadsComputesPushesAndSends) {
  LoggerRig rig;
  rig.fake.joints.recordSpeeds = true;
  rig.fake.robotMode.mode = 3;
  Logger& logger = rig.build();
  // 'M' sets power cycling and posts a power-off, which Off ignores.
  ASSERT_TRUE(logger.statusScreen().handleKey(tui::Event::Character('M')));
  logger.cycle();
  EXPECT_EQ(rig.fake.calls.lines(),
            (std::vector<std::string>{"resetStates", "resetStates", "read", "setTargetSpeeds 0", "send 1"}));
  EXPECT_EQ(logger.powerState().getState(), PowerStateId::ToBooting);

  // In the running mode the views' speeds reach the joints.
  rig.fake.robotMode.mode = 7;
  logger.jointView(2).setTargetSpeed(0.0005);
  rig.fake.calls.clear();
  logger.cycle();
  EXPECT_DOUBLE_EQ(rig.fake.joints.lastSpeeds[2], 0.0005);
  EXPECT_DOUBLE_EQ(rig.fake.joints.lastSpeeds[1], 0.0);
  // The status message of the cycle is queued only with a client; the
  // snapshot it is filled from is the one published after the read.
  EXPECT_EQ(logger.arm().snapshot().robotMode, 7);
}

// The boards are restarted once without a request, in the first cycle
// whose boot entry's first device is not Booted while the arm has not been
// powered; never again without one.
// A request raised twice before a cycle gives one restart.
TEST(LoggerLoop, RestartsOnceOnItsOwnAndOncePerRaisedRequest) {
  const std::vector<std::string> restart = {"setFolder " + vktest::binDir() + "/firmware", "resetProtectiveStop",
                                            "resetFaultAndViolation", "restart", "stopBlockAndFlush"};
  auto restarts = [](const arm::test::CallLog& calls) { return calls.count("restart"); };
  {
    LoggerRig rig;
    rig.fake.link.bootEntry = std::make_shared<arm::test::FakeBootNode>(std::vector<int32_t>{4, 5});
    Logger& logger = rig.build();
    logger.cycle();
    EXPECT_EQ(restarts(rig.fake.calls), 0u) << "the first device is booted";
    EXPECT_FALSE(logger.isRestarted());
    auto* node = static_cast<arm::test::FakeBootNode*>(rig.fake.link.bootEntry.get());
    node->devices[0] = std::make_shared<bootloader::BootDevice>(1);
    rig.fake.calls.clear();
    rig.cycleThroughRestart();
    // The restart runs on its own thread while the cycles go on: their
    // calls (a read, a send) may come between the restart's, which keep
    // their order.
    std::vector<std::string> lines;
    for (const std::string& line : rig.fake.calls.lines()) {
      if (std::find(restart.begin(), restart.end(), line) != restart.end()) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), restart.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(restart.size())), restart);
    EXPECT_TRUE(logger.isRestarted());
    for (int i = 0; i < 5; ++i) logger.cycle();
    EXPECT_EQ(restarts(rig.fake.calls), 1u);

    EXPECT_TRUE(logger.statusScreen().handleKey(tui::Event::Character('<')));
    EXPECT_TRUE(logger.statusScreen().handleKey(tui::Event::Character('<')));
    rig.cycleThroughRestart();
    rig.cycleThroughRestart();
    EXPECT_EQ(restarts(rig.fake.calls), 2u);
    EXPECT_FALSE(logger.statusScreen().isRestartRequested());
  }
  {
    // Once the arm has been powered, boards in their boot loader are the
    // arm's, which the link boots: no restart without a request, also after
    // the arm is off again.
    LoggerRig rig;
    rig.fake.link.bootEntry = std::make_shared<arm::test::FakeBootNode>(std::vector<int32_t>{5, 5});
    rig.fake.robotMode.mode = 4;
    Logger& logger = rig.build();
    for (int i = 0; i < 3; ++i) logger.cycle();
    rig.fake.robotMode.mode = 3;
    for (int i = 0; i < 3; ++i) logger.cycle();
    EXPECT_EQ(restarts(rig.fake.calls), 0u);
    EXPECT_FALSE(logger.isRestarted());
    EXPECT_TRUE(logger.statusScreen().handleKey(tui::Event::Character('<')));
    rig.cycleThroughRestart();
    EXPECT_EQ(restarts(rig.fake.calls), 1u) << "a request still restarts";
  }
  {
    // No entry, or an entry without a first device: no restart.
    for (auto entry : {std::shared_ptr<arm::test::FakeBootNode>(),
                       std::make_shared<arm::test::FakeBootNode>(std::vector<int32_t>{}),
                       std::make_shared<arm::test::FakeBootNode>(std::vector<int32_t>{-1, 1})}) {
      LoggerRig rig;
      rig.fake.link.bootEntry = entry;
      Logger& logger = rig.build();
      for (int i = 0; i < 3; ++i) logger.cycle();
      EXPECT_EQ(restarts(rig.fake.calls), 0u);
    }
  }
}

// The firmware folder request hands $VK_BINDIR/firmware to the boot loader
// in the next cycle, once.
TEST(LoggerLoop, TheFirmwareFolderRequestHandsTheFolderOnInTheNextCycle) {
  LoggerRig rig;
  Logger& logger = rig.build();
  EXPECT_EQ(logger.getFirmwareFolder(), vktest::binDir() + "/firmware");
  EXPECT_TRUE(logger.statusScreen().handleKey(tui::Event::Character('>')));
  EXPECT_EQ(rig.fake.calls.count("setFolder " + vktest::binDir() + "/firmware"), 0u);
  logger.cycle();
  logger.cycle();
  EXPECT_EQ(rig.fake.calls.count("setFolder " + vktest::binDir() + "/firmware"), 1u);
  EXPECT_FALSE(logger.statusScreen().isFirmwareFolderRequested());
}

// A quit with a joint moving and the arm powered: the joints are stopped
// for 51 cycles (the countdown 50, 44, ... 2, 252, ... 0) before the first
// power-off; then the arm is powered off until it reports unpowered, and
// only then is the link closed. The countdown is left at 0.
TEST(LoggerLoop, AQuitWithJointsMovingStopsThemFor51CyclesThenPowersOff) {
  LoggerRig rig;
  rig.fake.robotMode.mode = 4;
  rig.fake.setMeasured(1, 1.0, 0, 0.5);  // keeps moving
  int powerOffs = 0;
  rig.fake.link.onCall = [&](const std::string& line) {
    if (line == "gotoPowerOff" && ++powerOffs == 3) rig.fake.robotMode.mode = 3;
  };
  Logger& logger = rig.build();
  logger.cycle();  // Off sees mode 4: On
  ASSERT_EQ(logger.powerState().getState(), PowerStateId::On);
  logger.terminalView().dispatchEvent(tui::Event::Escape);
  rig.fake.calls.clear();
  logger.run();

  const std::vector<std::string> lines = without(rig.fake.calls.lines(), "stopBlockAndFlush");
  // The loop's last cycle, then the phase.
  size_t firstPowerOff = std::find(lines.begin(), lines.end(), "gotoPowerOff") - lines.begin();
  ASSERT_LT(firstPowerOff, lines.size());
  const long readsBefore = std::count(lines.begin(), lines.begin() + static_cast<long>(firstPowerOff), "read");
  EXPECT_EQ(readsBefore, 1 + 52) << "one loop cycle, 51 stopping cycles, and the read of the first power-off";
  EXPECT_EQ(logger.getPowerDownCountdown(), 0);
  EXPECT_TRUE(logger.jointView(1).isStopping());
  EXPECT_EQ(powerOffs, 3);
  EXPECT_EQ(lines.back(), "close");
  EXPECT_EQ(lines[lines.size() - 2], "send 1");
  EXPECT_TRUE(logger.isShutDown());
  EXPECT_FALSE(logger.isRunning());
  EXPECT_TRUE(isLowLevelShutdownRequested()) << "requested once the arm is powered down";
  EXPECT_FALSE(logger.controlSocket().isRunning());
}

// Every cycle of the phase hands the views' velocities to the joints: in
// the running mode a joint moving forwards is braked against its motion
// (never left at its last jog velocity). An arm that never reports power
// off ends the phase at its time limit: the failure is logged, the daemon
// stops as after a power-off, and the entry reads the failure.
TEST(LoggerLoop, ThePhaseSendsTheBrakingVelocitiesAndEndsAtItsTimeLimit) {
  LoggerRig rig;
  rig.options.powerDownTimeLimit = std::chrono::milliseconds(300);
  rig.fake.joints.recordSpeeds = true;
  rig.fake.robotMode.mode = 7;
  rig.fake.setMeasured(1, 1.0, 0, 0.5);  // keeps moving, never powers off
  // The low-level shutdown is requested only after the phase: once
  // requested, the link's read hands over no more states.
  bool shutdownDuringPhase = false;
  rig.fake.link.onCall = [&](const std::string& line) {
    if (line == "read") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (line == "read" && isLowLevelShutdownRequested()) shutdownDuringPhase = true;
  };
  Logger& logger = rig.build();
  logger.jointView(1).setTargetSpeed(0.5);
  logger.cycle();
  ASSERT_GT(rig.fake.joints.lastSpeeds[1], 0.0) << "the jog's first step";
  logger.terminalView().dispatchEvent(tui::Event::Escape);
  utility::LogCapture capture;
  rig.fake.calls.clear();
  logger.run();

  const std::vector<std::string> lines = without(rig.fake.calls.lines(), "stopBlockAndFlush");
  // After the loop's last cycle, every read of the phase is followed by the
  // speeds before its send.
  const auto firstPhaseRead = std::find(lines.begin() + 1, lines.end(), "read");
  ASSERT_NE(firstPhaseRead, lines.end());
  size_t phaseCycles = 0;
  for (auto it = firstPhaseRead; it != lines.end(); ++it) {
    if (*it != "read") continue;
    ++phaseCycles;
    const auto speeds = std::find(it, lines.end(), "setTargetSpeeds 0");
    const auto send = std::find(it, lines.end(), "send 1");
    ASSERT_TRUE(speeds < send) << "a phase cycle without speeds";
  }
  EXPECT_GT(phaseCycles, 51u);
  EXPECT_LT(rig.fake.joints.lastSpeeds[1], 0.0) << "braked against the motion";
  EXPECT_EQ(logger.getPowerDownCountdown(), 0);
  EXPECT_TRUE(logger.isPowerDownFailed());
  EXPECT_FALSE(logger.isShutDown());
  EXPECT_EQ(capture.count("Logger::powerDown - The arm did not report power off within 300 ms"), 1u);
  EXPECT_EQ(lines.back(), "close");
  EXPECT_FALSE(shutdownDuringPhase);
  EXPECT_TRUE(isLowLevelShutdownRequested());
  EXPECT_FALSE(logger.controlSocket().isRunning());
  EXPECT_FALSE(logger.isRunning());
}

// A joint jogged slower than counts as moving is still stopped: the phase
// sends it 0, not its jog velocity, while the arm powers off.
TEST(LoggerLoop, ASlowJogIsStoppedToo) {
  LoggerRig rig;
  rig.fake.robotMode.mode = 4;
  rig.fake.setMeasured(3, 1.0, 0, 0.05);
  rig.fake.link.onCall = [&](const std::string& line) {
    if (line == "gotoPowerOff") rig.fake.robotMode.mode = 3;
  };
  Logger& logger = rig.build();
  logger.cycle();  // Off sees mode 4: On
  rig.fake.robotMode.mode = 7;
  logger.jointView(3).setTargetSpeed(0.05);
  for (int i = 0; i < 60; ++i) logger.cycle();
  ASSERT_DOUBLE_EQ(rig.fake.joints.lastSpeeds[3], 0.05);
  logger.terminalView().dispatchEvent(tui::Event::Escape);
  logger.run();
  EXPECT_TRUE(logger.isShutDown());
  EXPECT_EQ(rig.fake.joints.lastSpeeds[3], 0.0);
  EXPECT_EQ(logger.jointView(3).getTargetVelocity(), 0.0);
}

// A quit with every joint still powers off in the first cycle of the phase.
TEST(LoggerLoop, AQuitWithAllJointsStillPowersOffInTheFirstCycle) {
  LoggerRig rig;
  rig.fake.robotMode.mode = 4;
  rig.fake.link.onCall = [&](const std::string& line) {
    if (line == "gotoPowerOff") rig.fake.robotMode.mode = 3;
  };
  Logger& logger = rig.build();
  logger.cycle();
  logger.terminalView().dispatchEvent(tui::Event::Escape);
  rig.fake.calls.clear();
  logger.run();
  EXPECT_EQ(without(rig.fake.calls.lines(), "stopBlockAndFlush"),
            (std::vector<std::string>{"read", "send 1",                  // the last loop cycle
                                      "read", "gotoPowerOff", "send 1",  // On: power off, then unpowered
                                      "close"}));
  EXPECT_EQ(logger.getPowerDownCountdown(), Logger::kPowerDownCountdown);
}

// A bus whose control channel ends (the link's lost flag) ends the loop, or
// the power-down phase, at the read that sees it: the robot mode the link
// then shows (DISCONNECTED) does not read as a powered-down arm, no power
// off is tried on the gone bus, and the entry reads a gone bus.
TEST(LoggerLoop, ALostBusEndsTheLoopAndThePowerDownAsAGoneBus) {
  for (const bool duringPowerDown : {false, true}) {
    SCOPED_TRACE(duringPowerDown);
    LoggerRig rig;
    rig.fake.robotMode.mode = 4;
    rig.fake.setMeasured(1, 1.0, 0, 0.5);  // the base turning
    int reads = 0;
    Logger* running = nullptr;
    rig.fake.link.onCall = [&](const std::string& line) {
      if (line != "read") return;
      // The bus is killed at the loop's third read, or at the phase's first.
      if (++reads == (duringPowerDown ? 4 : 3)) {
        rig.fake.link.busLost = true;
        rig.fake.robotMode.mode = 0;
      }
      if (reads > 100 && running != nullptr) running->stop();  // a loop that never sees it
    };
    Logger& logger = rig.build();
    running = &logger;
    logger.cycle();  // Off sees mode 4: On
    ASSERT_EQ(logger.powerState().getState(), PowerStateId::On);
    rig.fake.robotMode.mode = 7;
    logger.cycle();
    // The quit: the loop's next cycle is its last, then the phase.
    if (duringPowerDown) logger.terminalView().dispatchEvent(tui::Event::Escape);
    utility::LogCapture capture;
    rig.fake.calls.clear();
    logger.run();
    const std::vector<std::string> lines = without(rig.fake.calls.lines(), "stopBlockAndFlush");
    EXPECT_EQ(lines.back(), "close");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "read"), duringPowerDown ? 2 : 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "gotoPowerOff"), 0);
    EXPECT_TRUE(logger.isBusGone());
    EXPECT_TRUE(logger.isBusEnded());
    EXPECT_FALSE(logger.isShutDown()) << "a lost bus is no powered-down arm";
    EXPECT_EQ(capture.count("Logger::readArm - The arm's bus went away (its control channel ended); quitting"), 1u);
  }
}

// SIGINT behaves like the console's quit, also when it arrives before the
// loop starts.
TEST(LoggerLoop, SigintEndsTheLoopLikeTheQuit) {
  LoggerRig rig;
  rig.fake.robotMode.mode = 3;
  Logger& logger = rig.build();
  struct sigaction action {}, previous{};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &action, &previous), 0);
  ::raise(SIGINT);
  ::sigaction(SIGINT, &previous, nullptr);
  EXPECT_TRUE(isShutdownRequested());
  rig.fake.calls.clear();
  logger.run();
  EXPECT_EQ(without(rig.fake.calls.lines(), "stopBlockAndFlush"),
            (std::vector<std::string>{"read", "send 1", "close"}))
      << "no loop cycle: the stop came first; the phase finds the arm unpowered";
  EXPECT_TRUE(logger.isShutDown());
}

// The whole daemon over fakes on its own thread: start returns once the
// loop has ended after an Escape.
TEST(LoggerLoop, StartRunsTheControlThreadUntilTheQuit) {
  LoggerRig rig;
  rig.fake.robotMode.mode = 3;
  Logger& logger = rig.build();
  std::thread quit([&] {
    vktest::waitFor([&] { return logger.isRunning(); });
    logger.terminalView().dispatchEvent(tui::Event::Escape);
  });
  logger.start();
  quit.join();
  EXPECT_FALSE(logger.isRunning());
  EXPECT_EQ(rig.fake.calls.lines().front(), "open");
  EXPECT_EQ(rig.fake.calls.lines().back(), "close");
  EXPECT_STREQ(logger.controlThread().getName().c_str(), "ControlThread");
}

}  // namespace
}  // namespace logger
