// The control-data hand-off: start-of-cycle deltas, the runtime queue at
// even time balances, the balance/queue consistency checks, braking after a
// frame jump, hold and recovery of a stalled runtime, and the receiver
// thread against the bus emulator with a 500 Hz stand-in runtime.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "platform/kernelops/KernelOps.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"

using namespace dev::controldatabridge;
using bridgetest::movingCommand;
using lowlevelinterface::RobotControlDataRx;
using namespace std::chrono_literals;

namespace {

RobotCommand idleCommand() {
  RobotCommand c = movingCommand(0.0);
  c.commandMode = 1;
  return c;
}

RobotControlDataRx frameWithSoc(uint32_t soc) {
  RobotControlDataRx rx;
  rx.socCount = soc;
  rx.socReceived = true;
  return rx;
}

struct HandOffFixture : ::testing::Test {
  HandOffFixture() {
    ::setenv("VK_FORCE_SCHED_OTHER", "1", 1);
    utility::resetControllerTimeForTest();
    utility::resetStopStateForTest();
  }
  // The frame path without the device: hand-off, then the timing check.
  int frame(int32_t socDelta) {
    utility::advanceControllerTime(1000);
    const bool handedOff = receiver.handOffToRuntime(record, socDelta);
    return receiver.checkRuntimeTiming(socDelta, handedOff);
  }
  // The runtime's cycle: it takes the waiting state and commands.
  bool runtimeCycle(const RobotCommand& command) {
    receiver.blockingReceiveForRuntimeMachine(out);
    return sender.setRobotCommand(command);
  }
  // Sender released and running on an idle command, balance 0.
  void synchronise() {
    sender.release();
    ASSERT_TRUE(sender.setRobotCommand(idleCommand()));
    ASSERT_EQ(sender.getTimeBalance(), 0);
  }

  bridgetest::FakeJointConf joints{1.0, 60.0};
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  bridgetest::FakeCommunicationControl comm;
  bridgetest::RecordingStopSink stops;
  RobotControlDataTxGenerator generator{&model, nullptr, &dh, &joints};
  ControlDataSender sender{&comm, nullptr, &dh, &joints, nullptr, &generator, nullptr};
  utility::MessageQueue2<message::RobotDriverMessage> driverMessages{4};
  ControlDataReceiver receiver{&comm, &sender, &stops, nullptr, &driverMessages};
  RobotControlDataRx record;
  RobotControlDataRx out;
};

}  // namespace

TEST_F(HandOffFixture, StartOfCycleDeltas) {
  utility::LogCapture log;
  struct Step {
    bool received;
    uint32_t soc;
    int32_t delta;
  } steps[] = {
      {true, 100, 1},            // first frame after construction
      {true, 103, 3},            // count advanced by 3
      {false, 0, 0},             // no start-of-cycle data
      {true, 0xFFFFFFFFu, -104},  // back by 104 (32-bit difference read as signed)
      {true, 0, 1},              // wrap-around
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.soc);
    RobotControlDataRx rx = frameWithSoc(s.soc);
    rx.socReceived = s.received;
    EXPECT_EQ(receiver.getAndHandleSOC(rx), s.delta);
  }
  EXPECT_TRUE(receiver.hasSoc());
  EXPECT_EQ(receiver.getSoc().count, 0u);
  EXPECT_EQ(log.count("getAndHandleSOC - No packet received"), 1u);
  receiver.setQuiet(true);
  receiver.getAndHandleSOC(RobotControlDataRx{});
  EXPECT_EQ(log.count("getAndHandleSOC - No packet received"), 1u);
  // Status bits: handed off, sender holding, queue empty, delta 3 in the
  // high byte; a negative delta reads as 8.
  EXPECT_EQ(receiver.handOffStatus(true, 3), 0x0300 | 0x01 | 0x04 | 0x08 | 0x40);
  EXPECT_EQ(receiver.handOffStatus(false, -1) >> 8, 8);
}

TEST_F(HandOffFixture, StatesAreQueuedOnEvenBalancesOnly) {
  synchronise();
  std::vector<int> queuedAt;
  for (int k = 0; k < 6; ++k) {
    const int balance = sender.getTimeBalance();
    const int before = receiver.waitingStates();
    frame(1);
    if (receiver.waitingStates() > before) queuedAt.push_back(balance);
  }
  EXPECT_EQ(queuedAt, (std::vector<int>{0, 2, 4}));
  EXPECT_TRUE(stops.taken().empty());  // 0/1, 1/2 and 2/3 waiting are in sync
  // A runtime read takes the oldest state.
  receiver.blockingReceiveForRuntimeMachine(out);
  EXPECT_EQ(receiver.waitingStates(), 2);
}

TEST_F(HandOffFixture, BalanceAndQueueConsistencyChecks) {
  struct Case {
    const char* name;
    int balance;      // reached by runtime commands and frames
    int statesBefore;  // queued before the checked one
    double speed;
    std::vector<uint32_t> stops;
  } cases[] = {
      {"balance -3, nothing waiting", -3, -1, 0.5, {4}},
      {"balance -1, one waiting", -1, 0, 0.5, {5}},
      {"balance 8, one waiting, moving", 8, 0, 0.5, {3}},
      {"balance 8, one waiting, standing still", 8, 0, 0.0, {}},
      {"balance 2, two waiting", 2, 1, 0.5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridgetest::RecordingStopSink sink;
    ControlDataSender s{&comm, nullptr, &dh, &joints, nullptr, &generator, nullptr};
    ControlDataReceiver r{&comm, &s, &sink, nullptr, nullptr};
    s.release();
    ASSERT_TRUE(s.setRobotCommand(idleCommand()));
    RobotCommand moving = movingCommand(c.speed);
    for (int k = 0; k < c.statesBefore; ++k) ASSERT_TRUE(r.queueForRuntime(record));
    // The checked state is the last one queued; -1 states before means the
    // check runs with nothing waiting.
    ASSERT_TRUE(s.setRobotCommand(moving));  // balance -2
    s.advanceAndSend(c.balance + 2);
    ASSERT_EQ(s.getTimeBalance(), c.balance);
    if (c.statesBefore < 0) {
      r.verifyTimeBalanceAndQueueInSync(record);
    } else {
      r.queueForRuntime(record);
    }
    EXPECT_EQ(sink.taken(), c.stops);
  }
}

// A runtime one state behind that takes its state and commands while the
// receiver is checking the state it queues: the check sees the queue and
// the balance of one moment, either before or after the runtime's cycle.
TEST_F(HandOffFixture, ARuntimeCycleDuringTheCheckIsNoLossOfSync) {
  // A sender whose balance is read while the runtime completes its cycle:
  // the cycle runs inside the next read, before its value is taken.
  struct InterleavingSender : ControlDataSender {
    using ControlDataSender::ControlDataSender;
    int getTimeBalance() override {
      if (runtimeCycle) {
        auto cycle = std::move(runtimeCycle);
        runtimeCycle = nullptr;
        cycle();
      }
      return ControlDataSender::getTimeBalance();
    }
    std::function<void()> runtimeCycle;
  };
  InterleavingSender s{&comm, nullptr, &dh, &joints, nullptr, &generator, nullptr};
  ControlDataReceiver r{&comm, &s, &stops, nullptr, nullptr};
  s.release();
  ASSERT_TRUE(s.setRobotCommand(idleCommand()));
  const RobotCommand moving = movingCommand(0.5);
  ASSERT_TRUE(s.setRobotCommand(moving));
  s.advanceAndSend(2);  // balance 0
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    // A state queued at an even balance, and the frame after it.
    ASSERT_TRUE(r.queueForRuntime(record));
    s.advanceAndSend(1);
    s.advanceAndSend(1);
    // The runtime has not taken it yet: it does, and commands, while the
    // receiver queues the next one.
    ASSERT_EQ(r.waitingStates(), 1);
    s.runtimeCycle = [&] {
      r.blockingReceiveForRuntimeMachine(out);
      s.setRobotCommand(moving);
    };
    EXPECT_TRUE(r.queueForRuntime(record));
    EXPECT_EQ(s.runtimeCycle, nullptr);
    EXPECT_TRUE(stops.taken().empty());
    // The frame of that state, the runtime's cycle for it, the next frame:
    // balance 0 again.
    s.advanceAndSend(1);
    r.blockingReceiveForRuntimeMachine(out);
    s.setRobotCommand(moving);
    s.advanceAndSend(1);
    ASSERT_EQ(s.getTimeBalance(), 0);
  }
}

TEST_F(HandOffFixture, FrameJumpWhileMovingStopsAndBrakesWithoutReversing) {
  synchronise();
  RobotCommand moving = movingCommand(0.02);
  moving.targetSpeeds[1] = -0.02;
  frame(1);
  frame(1);
  ASSERT_TRUE(runtimeCycle(moving));
  frame(1);
  ASSERT_TRUE(stops.taken().empty());
  frame(3);  // two frames lost
  EXPECT_EQ(stops.taken(), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(sender.isHolding());
  double previous = 0.02;
  int frames = 0;
  while (sender.isHolding() && frames < 100) {
    frame(1);
    const RobotCommand c = sender.getCurrentCommand();
    EXPECT_GE(c.targetSpeeds[0], 0.0);
    EXPECT_LE(c.targetSpeeds[1], 0.0);
    EXPECT_LE(c.targetSpeeds[0], previous);
    previous = c.targetSpeeds[0];
    ++frames;
  }
  EXPECT_LT(frames, 30);
  EXPECT_EQ(previous, 0.0);
  // Released into the fed, not running regime.
  EXPECT_FALSE(sender.isRunning());
  EXPECT_TRUE(receiver.isFeedWhileNotRunning());
  EXPECT_EQ(stops.taken().size(), 1u);
}

TEST_F(HandOffFixture, StalledRuntimeHoldsThenRecoversAndIsReleased) {
  utility::LogCapture log;
  synchronise();
  frame(1);
  frame(1);
  ASSERT_TRUE(runtimeCycle(movingCommand(0.01)));
  ASSERT_TRUE(stops.taken().empty());
  // The runtime stops reading: a state every second frame until the pool of
  // eight is exhausted.
  int k = 0;
  for (; k < 40 && !sender.isHolding(); ++k) frame(1);
  EXPECT_EQ(stops.taken(), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(log.contains("Runtime is too much behind (Runtime is not running, and not Blocked)"));
  EXPECT_TRUE(log.contains("The runtime machine is falling behind real time"));
  EXPECT_FALSE(driverMessages.isFilledEmpty());  // falling behind told the clients
  EXPECT_TRUE(receiver.isRuntimeQueueEmpty());   // the hold flushed the queue
  EXPECT_EQ(receiver.waitingStates(), 0);

  // Hold until the command stands still, then recover and release.
  for (k = 0; k < 40 && sender.isHolding(); ++k) frame(1);
  EXPECT_FALSE(sender.isHolding());
  EXPECT_TRUE(sender.getCurrentCommand().hasZeroSpeeds());
  EXPECT_TRUE(log.contains("Runtime is blocked, but runtime data queue is empty, trying to recover"));
  EXPECT_TRUE(receiver.isFeedWhileNotRunning());
  // Fed while not running: every second frame replaces the waiting state.
  for (k = 0; k < 6; ++k) frame(1);
  EXPECT_EQ(receiver.waitingStates(), 1);
  // The runtime comes back with an idle command and runs again.
  receiver.blockingReceiveForRuntimeMachine(out);
  EXPECT_TRUE(sender.setRobotCommand(idleCommand()));
  EXPECT_TRUE(sender.isRunning());
  EXPECT_EQ(stops.taken().size(), 1u);
}

TEST_F(HandOffFixture, RuntimeReadTimesOutAfter300ms) {
  utility::LogCapture log;
  out.socCount = 77;
  const auto start = std::chrono::steady_clock::now();
  receiver.blockingReceiveForRuntimeMachine(out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 299ms);
  EXPECT_TRUE(log.contains("ControlDataReceiver::blockingReceiveForRuntimeMachine semaphore timeout!"));
  EXPECT_EQ(out.socCount, 77u);
  EXPECT_TRUE(receiver.isFeedWhileNotRunning());  // first read, sender not running
}

// ---- against the bus emulator -------------------------------------------------

namespace {

struct EmulatedArm : ::testing::Test {
  EmulatedArm() {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("VK_FORCE_SCHED_OTHER", "1", 1);
    utility::resetStopStateForTest();
    utility::resetControllerTimeForTest();
    platform::kernelops::setOverride(&ops);
  }
  ~EmulatedArm() override { platform::kernelops::setOverride(nullptr); }

  const std::string busDir = vktest::testDir() + "/bus";
  platform::kernelops::RecordingKernelOps ops;
  platform::vkbus::BusEmulator emulator{busDir};
  llitest::TableMap map;
  lowlevelinterface::CommunicationControl control{busDir, map};
  bridgetest::FakeJointConf joints{1.0, 60.0};
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  bridgetest::RecordingStopSink stops;
  RobotControlDataTxGenerator generator{&model, nullptr, &dh, &joints};
  ControlDataSender sender{&control, nullptr, &dh, &joints, nullptr, &generator, nullptr};
};

}  // namespace

TEST_F(EmulatedArm, OneCommandPerFramePlusOnePerRuntimeCommandAndStatesEveryOtherFrame) {
  ControlDataReceiver receiver{&control, &sender, &stops, nullptr, nullptr};
  receiver.start();

  // The stand-in runtime: reads a state, answers with an idle command.
  std::atomic<bool> stop{false};
  std::atomic<int> commands{0};
  std::atomic<int> taken{0};
  std::atomic<int> handled{0};
  std::vector<uint32_t> socs;
  std::thread runtime([&] {
    RobotControlDataRx rx;
    while (!stop.load()) {
      rx.socReceived = false;
      receiver.blockingReceiveForRuntimeMachine(rx);
      if (stop.load() || !rx.socReceived) continue;
      ++taken;
      socs.push_back(rx.socCount);
      if (sender.setRobotCommand(idleCommand())) ++commands;
      ++handled;
    }
  });

  constexpr int FRAMES = 200;
  for (int k = 0; k < FRAMES; ++k) {
    ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms)) << k;
    // The bus waits for a runtime that is late on a loaded machine: until it
    // has taken every state handed off and answered it.
    vktest::waitFor([&] { return receiver.waitingStates() == 0 && handled.load() == taken.load(); }, 2s);
  }
  const uint64_t sent = static_cast<uint64_t>(FRAMES) + static_cast<uint64_t>(commands.load());
  EXPECT_TRUE(emulator.waitForCommandFrames(sent - 1, 2000ms));
  EXPECT_EQ(utility::getControllerTimeUs(), 1000u * FRAMES);
  stop.store(true);
  emulator.step();  // wakes the runtime's wait
  runtime.join();
  // The receiver answers the waking frame too; on a loaded machine that
  // answer may still be on its way, so wait for it before stopping.
  const uint64_t expected = static_cast<uint64_t>(FRAMES) + 1 + static_cast<uint64_t>(commands.load());
  EXPECT_TRUE(emulator.waitForCommandFrames(expected - 1, 2000ms)) << emulator.commandFrameCount() << " of " << expected;
  receiver.stop();

  EXPECT_GT(commands.load(), FRAMES / 2 - 10);
  EXPECT_EQ(emulator.commandFrameCount(), expected);
  EXPECT_TRUE(sender.isRunning());
  EXPECT_TRUE(stops.taken().empty());
  // Synchronised, the runtime saw every second frame.
  ASSERT_GT(socs.size(), 20u);
  for (size_t i = socs.size() - 10; i < socs.size(); ++i) EXPECT_EQ(socs[i] - socs[i - 1], 2u) << i;
}

TEST_F(EmulatedArm, StopAndStartHundredTimesNeverHangs) {
  ControlDataReceiver receiver{&control, &sender, &stops, nullptr, nullptr};
  for (int k = 0; k < 100; ++k) {
    SCOPED_TRACE(k);
    receiver.start();
    if (k % 2 == 0) {
      ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms));
    }
    receiver.stop();
    ASSERT_FALSE(receiver.isRunning());
  }
  // The clock follows the system clock again after a stop.
  const uint64_t t = utility::getControllerTimeUs();
  std::this_thread::sleep_for(5ms);
  EXPECT_GT(utility::getControllerTimeUs(), t);
}

// A bus that stops answering (the emulator no longer steps, its channel
// still open) is lost after the stall limit: the runtime's read does not
// return on the last state before that (a cycle would run on it), the
// sender writes nothing while the bus is lost, and the next frame joins the
// bus again on the same channel, the sender answering it. Without a limit a
// stall only times out the runtime's reads.
TEST_F(EmulatedArm, AStalledBusIsLostAfterItsLimitAndJoinedAgainByItsNextFrame) {
  utility::LogCapture log;
  for (const auto limit : {300ms, 0ms}) {
    SCOPED_TRACE(limit.count());
    ControlDataReceiver receiver{&control, &sender, &stops, nullptr, nullptr};
    receiver.setStallLimit(limit);
    receiver.start();
    std::atomic<bool> stop{false};
    std::atomic<int> staleWhileJoined{0};  // reads that returned without a state, the bus not lost
    std::atomic<int> reads{0};
    std::thread runtime([&] {
      RobotControlDataRx rx;
      while (!stop.load()) {
        rx.socReceived = false;
        receiver.blockingReceiveForRuntimeMachine(rx);
        ++reads;
        if (!rx.socReceived && !receiver.isBusLost() && !stop.load()) ++staleWhileJoined;
        // A cycle commands whether or not it got a state.
        if (!stop.load()) sender.setRobotCommand(idleCommand());
      }
    });
    for (int k = 0; k < 19; ++k) ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms)) << k;
    // The receiver takes the last frame after this.
    const auto lastFrame = std::chrono::steady_clock::now();
    ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms));
    const size_t timeouts = log.count("semaphore timeout!");
    if (limit.count() > 0) {
      ASSERT_TRUE(vktest::waitFor([&] { return receiver.isBusLost(); }, 10s));
      EXPECT_GE(std::chrono::steady_clock::now() - lastFrame, limit);
      EXPECT_EQ(staleWhileJoined.load(), 0) << "the runtime ran on the last state of a stalling bus";
      EXPECT_TRUE(log.contains("ControlDataReceiver::declareBusLost: the arm's bus is lost: no control frame for"));
      // The quick cycles of the loss command, and nothing goes out.
      const uint64_t written = emulator.commandFrameCount();
      const int seen = reads.load();
      ASSERT_TRUE(vktest::waitFor([&] { return reads.load() >= seen + 6; }, 10s));
      EXPECT_EQ(emulator.commandFrameCount(), written);
    } else {
      // The runtime's reads time out; the bus stays joined.
      ASSERT_TRUE(vktest::waitFor([&] { return log.count("semaphore timeout!") > timeouts; }, 10s));
      EXPECT_FALSE(receiver.isBusLost());
    }
    // The bus answers again: its next frame is answered.
    EXPECT_TRUE(emulator.stepAndWaitForAnswer(2000ms));
    EXPECT_TRUE(vktest::waitFor([&] { return !receiver.isBusLost(); }, 10s));
    EXPECT_EQ(receiver.getRejoinCount(), limit.count() > 0 ? 1u : 0u);
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(emulator.stepAndWaitForAnswer(2000ms)) << k;
    stop.store(true);
    emulator.step();  // wakes the runtime's wait
    runtime.join();
    receiver.stop();
  }
}

// A loss gives the runtime a few reads that return at once; a bus joined
// again before they were all taken must not leave them to a later read:
// with frames the runtime's reads return with a state, and a pause of the
// frames while the bus is joined ends a read only by its time-out or the
// next loss, never after one wait slice.
TEST_F(EmulatedArm, ReadsOfALossAreNotLeftToTheBusJoinedAgain) {
  ControlDataReceiver receiver{&control, &sender, &stops, nullptr, nullptr};
  receiver.setStallLimit(39ms);
  receiver.start();
  std::atomic<bool> stop{false};
  std::atomic<int> staleWhileJoined{0};
  std::thread runtime([&] {
    RobotControlDataRx rx;
    while (!stop.load()) {
      rx.socReceived = false;
      const bool lostBefore = receiver.isBusLost();
      const uint32_t rejoinsBefore = receiver.getRejoinCount();
      receiver.blockingReceiveForRuntimeMachine(rx);
      // A read that began and ended on a joined bus without a state (a read
      // that a loss or a rejoin ended is not counted).
      if (!rx.socReceived && !lostBefore && !receiver.isBusLost() &&
          receiver.getRejoinCount() == rejoinsBefore && !stop.load()) {
        ++staleWhileJoined;
      }
      if (!stop.load()) sender.setRobotCommand(idleCommand());
    }
  });
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms)) << k;
  // The bus falls silent for 60 ms (lost after 39 ms), one frame joins it
  // again, then 79 ms without a frame, one frame, and 20 more frames.
  std::this_thread::sleep_for(60ms);
  ASSERT_TRUE(vktest::waitFor([&] { return receiver.isBusLost(); }, 10s));
  ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms));
  ASSERT_TRUE(vktest::waitFor([&] { return !receiver.isBusLost(); }, 10s));
  std::this_thread::sleep_for(79ms);
  ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms));
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms)) << k;
  stop.store(true);
  emulator.step();  // wakes the runtime's wait
  runtime.join();
  receiver.stop();
  EXPECT_EQ(staleWhileJoined.load(), 0) << "a runtime read returned without a state on a joined bus";
}

// Gaps of the frames under the stall limit (the bus kept joined) are warned
// of: the first, then at most once a minute with their count.
TEST_F(EmulatedArm, GapsUnderTheStallLimitAreWarnedOfBoundedly) {
  utility::LogCapture log;
  ControlDataReceiver receiver{&control, &sender, &stops, nullptr, nullptr};
  receiver.setStallLimit(60ms);
  receiver.start();
  std::atomic<bool> stop{false};
  std::thread runtime([&] {
    RobotControlDataRx rx;
    while (!stop.load()) {
      receiver.blockingReceiveForRuntimeMachine(rx);
      if (!stop.load()) sender.setRobotCommand(idleCommand());
    }
  });
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms)) << k;
  for (int gap = 0; gap < 4; ++gap) {
    std::this_thread::sleep_for(40ms);  // the bus silent for two thirds of the limit
    ASSERT_TRUE(emulator.stepAndWaitForAnswer(2000ms));
    ASSERT_FALSE(receiver.isBusLost());
  }
  stop.store(true);
  emulator.step();
  runtime.join();
  receiver.stop();
  EXPECT_EQ(log.count("the arm's bus keeps missing frames"), 1u);
  EXPECT_EQ(receiver.getRejoinCount(), 0u);
}

// ---- the thread on a fake channel -------------------------------------------

namespace {

class CapturingLogger : public lowlevelinterface::RobotControlDataLogger {
 public:
  CapturingLogger() : RobotControlDataLogger(nullptr) {}
  void logReceived(const RobotControlDataRx& status) override {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(status);
  }
  std::vector<RobotControlDataRx> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }
  std::mutex mutex;
  std::vector<RobotControlDataRx> records;
};

class FailingOpen : public bridgetest::FakeCommunicationControl {
 public:
  int openRobotControl() override {
    ++attempts;
    throw std::runtime_error(texts[textIndex.load()]);
  }
  const char* texts[2] = {"no such device", "permission denied"};
  std::atomic<int> textIndex{0};
  std::atomic<int> attempts{0};
};

}  // namespace

TEST_F(HandOffFixture, ThreadSmoothsToolAndGearTorsionAndLogsAReceiveFailureOnce) {
  utility::LogCapture log;
  CapturingLogger logger;
  for (uint32_t k = 0; k < 3; ++k) {
    RobotControlDataRx rx = frameWithSoc(10 + k);
    rx.joints[2].setFloat(6, 4.0f);
    rx.tool.setFloat(24, 8.0f);
    rx.tool.setFloat(16, 2.0f);
    comm.frames.push_back(rx);
  }
  ControlDataReceiver r{&comm, &sender, &stops, &logger, nullptr};
  r.start();
  ASSERT_TRUE(platform::vkbus::BusEmulator::waitFor(
      [&] { return log.contains("ControlDataReceiver is unable to receive: no frame") && comm.opens.load() >= 2; },
      3000ms));
  r.stop();
  const auto records = logger.taken();
  ASSERT_GE(records.size(), 3u);
  // The first frame averages with the initial zeros.
  EXPECT_EQ(records[0].joints[2].getFloat(6), 2.0f);
  EXPECT_EQ(records[0].tool.getFloat(24), 4.0f);
  EXPECT_EQ(records[0].tool.getFloat(16), 1.0f);
  EXPECT_EQ(records[1].joints[2].getFloat(6), 4.0f);
  EXPECT_EQ(records[0].socCount, 10u);
  // Each frame advanced the clock by 1000 µs; the failed receives run the
  // rest of their turn too.
  EXPECT_EQ(records[1].handOffStatus >> 8, 1);
  EXPECT_EQ(log.count("ControlDataReceiver::receiveFromDev: ControlDataReceiver is unable to receive: no frame"), 1u);
}

TEST_F(HandOffFixture, IdenticalOpenFailuresAreLoggedOnce) {
  utility::LogCapture log;
  FailingOpen failing;
  ControlDataReceiver r{&failing, &sender, &stops, nullptr, nullptr};
  r.start();
  ASSERT_TRUE(platform::vkbus::BusEmulator::waitFor([&] { return failing.attempts.load() >= 5; }, 30s));
  failing.textIndex.store(1);
  const int seen = failing.attempts.load();
  ASSERT_TRUE(platform::vkbus::BusEmulator::waitFor([&] { return failing.attempts.load() >= seen + 5; }, 30s));
  r.stop();
  EXPECT_EQ(log.count("ControlDataReceiver::connectIfNot: ControlDataReceiver is not able to connect: no such device"),
            1u);
  EXPECT_EQ(log.count("ControlDataReceiver is not able to connect: permission denied"), 1u);
  EXPECT_FALSE(r.isRunning());
}
