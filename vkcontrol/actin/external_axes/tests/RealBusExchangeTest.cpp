// The shared-memory bus implementation against the external-axes peer
// program in another process: the liveness rule, the echo and the
// notifications, the inputs it takes, the time-outs it warns about, the
// layer errors it throws on and the peer values it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/actin/EcShmSyncChannel.h"
#include "vkcontrol/actin/external_axes/tests/BusTestSupport.h"

namespace {

using bus_test::allLive;
using bus_test::PeerBus;
using bus_test::takeAllLines;
using bus_test::takeLines;
namespace busex = actin::external_axes::exception;
constexpr int kError = 4;

class RealBusTest : public bus_test::LoggedTest {};

TEST_F(RealBusTest, AnAxisIsLiveFromTheSecondReceiveAndDropsOutAfterTheToleranceOfStalledCycles) {
  for (const std::uint32_t tolerance : {5u, 10u, 0u}) {
    PeerBus p(tolerance);
    ASSERT_TRUE(p.peer->attached());
    p.cycle();  // the first receive only records
    EXPECT_EQ(p.live(), allLive(false)) << tolerance;
    p.cycle();
    EXPECT_EQ(p.live(), allLive(true)) << tolerance;
    for (int i = 0; i < 20; ++i) p.cycle();  // rising by one every cycle
    EXPECT_EQ(p.live(), allLive(true)) << tolerance;
    ASSERT_TRUE(p.peer->command("stall"));
    for (std::uint32_t n = 1; n <= tolerance; ++n) {
      p.cycle();
      EXPECT_EQ(p.live(), allLive(true)) << tolerance << " after " << n << " stalled cycles";
    }
    p.cycle();
    EXPECT_EQ(p.live(), allLive(false)) << tolerance << " after " << tolerance + 1 << " stalled cycles";
    // Rising again: live at once.
    ASSERT_TRUE(p.peer->command("run"));
    p.cycle();
    EXPECT_EQ(p.live(), allLive(true)) << tolerance;
    EXPECT_TRUE(takeAllLines().empty()) << tolerance;
  }
}

TEST_F(RealBusTest, OnlyAGreaterTimestampIsProgress) {
  PeerBus p(0);
  // Axis 0 never changes; 1 rises; 2 wraps; 3 goes back; 4 repeats; 5 rises.
  ASSERT_TRUE(p.peer->command("stall 0x01"));
  p.cycle();
  p.cycle();
  EXPECT_EQ(p.live(), (std::array<bool, 6>{false, true, true, true, true, true}));
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(p.peer->command("stamps 0 100 " + std::to_string(max - 1) + " 100 100 100"));
  p.cycle();  // 0, 101, max, 101, 101, 101: progress for all but axis 0
  EXPECT_EQ(p.lastTimestamps(), (std::array<std::uint64_t, 6>{0, 101, max, 101, 101, 101}));
  EXPECT_EQ(p.live(), (std::array<bool, 6>{false, true, true, true, true, true}));
  ASSERT_TRUE(p.peer->command("stamps 0 101 " + std::to_string(max) + " 5 101 101"));
  ASSERT_TRUE(p.peer->command("stall 0x10"));
  p.cycle();  // 0, 102, 0 (wrapped), 6, 101 (repeated), 102
  EXPECT_EQ(p.live(), (std::array<bool, 6>{false, true, false, false, false, true}));
  for (int i = 0; i < 5; ++i) p.cycle();
  EXPECT_FALSE(p.live()[0]);  // never changed, never live
}

TEST_F(RealBusTest, TheEchoIsWhatThePreviousReceiveReadAndEachSendNotifiesOnce) {
  PeerBus p;
  EcShmSyncChannel observer(p.names.sync);
  const std::uint64_t before = observer.counter();
  std::array<std::uint64_t, 6> previous{};  // nothing read before the first receive
  for (int i = 0; i < 5; ++i) {
    p.cycle();
    const auto outputs = p.peer->outputs();
    ASSERT_TRUE(outputs);
    // The peer read the echo of this cycle's send before it wrote the
    // timestamps this cycle's receive got.
    EXPECT_EQ(std::vector<std::uint64_t>(outputs->echo, outputs->echo + 6),
              std::vector<std::uint64_t>(previous.begin(), previous.end()))
        << i;
    previous = p.lastTimestamps();
    EXPECT_EQ(previous[0], static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(observer.counter(), before + static_cast<std::uint64_t>(i + 1));
  }
  // Targets and command words reach the peer with the next send.
  const double targets[6] = {0.5, -1.25, 3.0, 0.0, 1e-9, -7.0};
  const std::int32_t words[6] = {0xF, 0, -1, 0x40000, 0x1000F, 7};
  p.impl().setTargetPositions(targets);
  p.impl().setCommandWords(words);
  p.cycle();
  const auto outputs = p.peer->outputs();
  ASSERT_TRUE(outputs);
  EXPECT_EQ(std::vector<double>(outputs->targets, outputs->targets + 6), std::vector<double>(targets, targets + 6));
  EXPECT_EQ(std::vector<std::int32_t>(outputs->commands, outputs->commands + 6),
            std::vector<std::int32_t>(words, words + 6));
  EXPECT_EQ(observer.counter(), before + 6);
}

TEST_F(RealBusTest, TheInputsOfThePeerArriveWithTheReceive) {
  PeerBus p;
  ASSERT_TRUE(p.peer->command("positions 0.25 -1 2.5 0 1e-12 -3"));
  ASSERT_TRUE(p.peer->command("status 0x27 8 -2 0 0x10027 1"));
  ASSERT_TRUE(p.peer->command("motion 0x27 0 4294967295 0 0x10027 3"));
  ASSERT_TRUE(p.peer->command("errors 0 0x7310 -1 0 0 9"));
  ASSERT_TRUE(p.peer->command("privileges 1 0 0xffffffffffffffff 4 0 0x8000000000000000"));
  p.cycle();
  p.cycle();
  double positions[6];
  std::int32_t status[6], errors[6];
  std::uint32_t motion[6];
  std::uint64_t privileges[6];
  p.impl().getActualPositions(positions);
  p.impl().getStatusWords(status);
  p.impl().getMotionStatusWords(motion);
  p.impl().getAxisErrorCodes(errors);
  p.impl().getPrivilegeSets(privileges);
  EXPECT_EQ(std::vector<double>(positions, positions + 6), (std::vector<double>{0.25, -1, 2.5, 0, 1e-12, -3}));
  EXPECT_EQ(std::vector<std::int32_t>(status, status + 6), (std::vector<std::int32_t>{0x27, 8, -2, 0, 0x10027, 1}));
  EXPECT_EQ(std::vector<std::uint32_t>(motion, motion + 6),
            (std::vector<std::uint32_t>{0x27, 0, 4294967295u, 0, 0x10027, 3}));
  EXPECT_EQ(std::vector<std::int32_t>(errors, errors + 6), (std::vector<std::int32_t>{0, 0x7310, -1, 0, 0, 9}));
  EXPECT_EQ(std::vector<std::uint64_t>(privileges, privileges + 6),
            (std::vector<std::uint64_t>{1, 0, ~std::uint64_t{0}, 4, 0, 0x8000000000000000u}));
  // The ideal drive of the peer: enabled by 0x000F, at its target.
  ASSERT_TRUE(p.peer->command("follow 1"));
  const std::int32_t enable[6] = {0xF, 0, 0xF, 0, 0, 0};
  const double targets[6] = {1.5, 2, -0.5, 0, 0, 0};
  p.impl().setCommandWords(enable);
  p.impl().setTargetPositions(targets);
  p.cycle();
  p.impl().getStatusWords(status);
  p.impl().getActualPositions(positions);
  EXPECT_EQ(status[0] & 0x6F, 0x27);
  EXPECT_EQ(status[1], 0x40);
  EXPECT_EQ(positions[0], 1.5);
  EXPECT_EQ(positions[2], -0.5);
  EXPECT_EQ(positions[1], -1.0);
}

TEST_F(RealBusTest, TheThresholdIsClampedAndStopTakesLivenessAwayUntilTheSecondReceive) {
  PeerBus p;
  p.impl().setLivenessThreshold(2.0);
  EXPECT_EQ(p.impl().getLivenessThreshold(), 1.0);
  p.cycle();
  p.cycle();
  EXPECT_EQ(p.live(), allLive(true));  // liveness 1.0 is at least 1.0
  p.impl().setLivenessThreshold(-1.0);
  EXPECT_EQ(p.impl().getLivenessThreshold(), 0.0);
  ASSERT_TRUE(p.peer->command("stall"));
  for (int i = 0; i < 10; ++i) p.cycle();
  EXPECT_EQ(p.live(), allLive(true));  // 0.0 is at least 0
  p.impl().setLivenessThreshold(0.5);
  EXPECT_EQ(p.live(), allLive(false));
  ASSERT_TRUE(p.peer->command("run"));
  p.cycle();
  EXPECT_EQ(p.live(), allLive(true));

  // stop: nothing live, and the first receive after it only records, even
  // though the timestamps rose.
  p.bus.disable();
  p.bus.enable(false);
  EXPECT_EQ(p.live(), allLive(false));
  p.cycle();
  EXPECT_EQ(p.live(), allLive(false));
  p.cycle();
  EXPECT_EQ(p.live(), allLive(true));
}

TEST_F(RealBusTest, LockedSegmentOrSyncWarnsAndTheCycleGoesOnAndAbandonedLocksAreTakenOver) {
  PeerBus p;
  ASSERT_TRUE(p.peer->command("positions 1 1 1 1 1 1"));
  p.cycle();
  p.cycle();
  ASSERT_EQ(p.live(), allLive(true));
  ASSERT_TRUE(p.peer->command("positions 2 2 2 2 2 2"));

  // The peer holds the segment: one warning each for send and receive, and
  // the arrays keep what the store holds.
  ASSERT_EQ(p.peer->request("hold segment 0"), "ok held");
  takeAllLines();
  p.impl().send();
  p.impl().receive();
  EXPECT_EQ(takeAllLines(), (std::vector<std::string>{"3 RealExternalAxesBusImpl: shm send failed: mutex timeout",
                                                      "3 RealExternalAxesBusImpl: shm receive failed: mutex timeout"}));
  double positions[6];
  p.impl().getActualPositions(positions);
  EXPECT_EQ(positions[0], 1.0);
  EXPECT_EQ(p.live(), allLive(true));  // one cycle without progress is tolerated
  ASSERT_TRUE(p.peer->command("release"));
  ASSERT_TRUE(p.peer->awaitServed(++p.notified_));  // the notification of that send
  p.cycle();
  p.impl().getActualPositions(positions);
  EXPECT_EQ(positions[0], 2.0);

  // The peer holds the synchronisation channel.
  ASSERT_EQ(p.peer->request("hold sync 0"), "ok held");
  takeAllLines();
  p.impl().send();
  EXPECT_EQ(takeAllLines(),
            std::vector<std::string>{"3 RealExternalAxesBusImpl: notify_one failed due to mutex timeout."});
  ASSERT_TRUE(p.peer->command("release"));

  // A peer that dies holding the segment's locks, then one that dies
  // holding the synchronisation lock: both are taken over without a word.
  ASSERT_EQ(p.peer->request("die segment"), "ok dying");
  ASSERT_TRUE(p.peer->awaitExit());
  p.impl().send();
  p.impl().receive();
  EXPECT_TRUE(takeAllLines().empty());
  auto second = std::make_unique<external_axes_peer::ForkedPeer>(
      EXTERNAL_AXES_PEER_PROGRAM, std::vector<std::string>{"--layout", bus_test::homeFile(p.names.segment + ".xml"),
                                                           "--segment", p.names.segment, "--sync", p.names.sync});
  ASSERT_TRUE(second->attached()) << second->greeting();
  ASSERT_EQ(second->request("die sync"), "ok dying");
  ASSERT_TRUE(second->awaitExit());
  p.impl().send();
  p.impl().receive();
  EXPECT_TRUE(takeAllLines().empty());
}

// Holds a store element's lock on another thread until destroyed.
class HeldElement {
 public:
  explicit HeldElement(EcTimedMutex& m) : thread_([this, &m] {
    m.lock();
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return release_; });
    m.unlock();
  }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  ~HeldElement() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

TEST_F(RealBusTest, AStoreElementThatCannotBeLockedIsWarnedAboutAndSkipped) {
  const std::string sendTimeout = "RealExternalAxesBusImpl: shm send failed: mutex timeout";
  const std::string receiveTimeout = "RealExternalAxesBusImpl: shm receive failed: mutex timeout";
  const struct {
    const char* key;
    const char* path;
    std::vector<std::string> warnings;
  } cases[] = {
      {"TIMESTAMPS_ECHO", "/external_axes/outputs",
       {"RealExternalAxesBusImpl: failed to write last received timestamps due to mutex timeout.", sendTimeout}},
      {"TARGET_JOINT_POSITIONS", "/external_axes/outputs",
       {"RealExternalAxesBusImpl: failed to write target joint positions due to mutex timeout.", sendTimeout}},
      {"COMMAND_WORDS", "/external_axes/outputs",
       {"RealExternalAxesBusImpl: failed to write command words due to mutex timeout.", sendTimeout}},
      {"TIMESTAMPS", "/external_axes/inputs",
       {receiveTimeout, "RealExternalAxesBusImpl: failed to read latest timestamps due to mutex timeout."}},
      {"ACTUAL_JOINT_POSITIONS", "/external_axes/inputs",
       {receiveTimeout, "RealExternalAxesBusImpl: failed to read actual joint positions due to mutex timeout."}},
      {"STATUS_WORDS", "/external_axes/inputs",
       {receiveTimeout, "RealExternalAxesBusImpl: failed to read status words due to mutex timeout."}},
      {"MOTION_STATUS_WORDS", "/external_axes/inputs",
       {receiveTimeout, "RealExternalAxesBusImpl: failed to read motion status words due to mutex timeout."}},
      {"AXIS_ERROR_CODES", "/external_axes/inputs",
       {receiveTimeout, "RealExternalAxesBusImpl: failed to read fault codes due to mutex timeout."}},
      {"PRIVILEGE_SETS", "/external_axes/inputs",
       {receiveTimeout, "RealExternalAxesBusImpl: failed to read privilege flag sets due to mutex timeout."}},
  };
  PeerBus p(5, 0.5, /*withPeer=*/false);
  EcDataStore& store = p.impl().channel().dataAccessLayer->store();
  // The layer's own time-out of a send or receive comes with each case; it
  // is warned about the first time (the cases run within a second).
  std::vector<std::string> layerWarned;
  for (const auto& c : cases) {
    takeAllLines();
    {
      HeldElement held(store.find(c.path, c.key)->mutex);
      p.impl().send();
      p.impl().receive();
    }
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) {
      const bool layer = w == sendTimeout || w == receiveTimeout;
      if (layer && std::find(layerWarned.begin(), layerWarned.end(), w) != layerWarned.end()) continue;
      if (layer) layerWarned.push_back(w);
      expected.push_back("3 " + w);
    }
    EXPECT_EQ(takeAllLines(), expected) << c.key;
  }
}

// A peer that holds the segment for a while: its time-outs come every
// cycle; the first of each place is warned about at once, the others once a
// second with their count.
TEST_F(RealBusTest, TimeOutsOfAHeldSegmentAreWarnedAboutOnceASecondWithTheirCount) {
  PeerBus p;
  ASSERT_TRUE(p.peer->command("positions 1 1 1 1 1 1"));
  p.cycle();
  ASSERT_EQ(p.peer->request("hold segment 0"), "ok held");
  takeAllLines();
  const auto start = std::chrono::steady_clock::now();
  const auto interval = actin::external_axes::RealExternalAxesBusImpl::kTimeoutWarningInterval;
  int cycles = 0;
  // Bounded: each cycle waits out its two lock time-outs.
  while (std::chrono::steady_clock::now() - start < interval + interval / 4 && cycles < 5000) {
    p.impl().send();
    p.impl().receive();
    ++cycles;
  }
  const std::vector<std::string> lines = takeAllLines();
  ASSERT_TRUE(p.peer->command("release"));
  ASSERT_GE(lines.size(), 4u) << cycles << " cycles";
  EXPECT_EQ(lines[0], "3 RealExternalAxesBusImpl: shm send failed: mutex timeout");
  EXPECT_EQ(lines[1], "3 RealExternalAxesBusImpl: shm receive failed: mutex timeout");
  // At most one more line each, after the second, with the count.
  EXPECT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("time-outs since the last such line)"), std::string::npos) << lines[i];
  }
  std::printf("%d cycles of a held segment gave %zu warnings\n", cycles, lines.size());
}

TEST_F(RealBusTest, UnreadableTimestampsCountAsNoProgressAndTheEchoKeepsTheLastOnesRead) {
  PeerBus p(2);
  p.cycle();
  p.cycle();
  ASSERT_EQ(p.live(), allLive(true));
  const auto before = p.lastTimestamps();
  EcDataStore& store = p.impl().channel().dataAccessLayer->store();
  {
    HeldElement held(store.find("/external_axes/inputs", "TIMESTAMPS")->mutex);
    for (int i = 1; i <= 3; ++i) {
      p.cycle();  // the peer goes on rising, but nothing can be read
      EXPECT_EQ(p.lastTimestamps(), before) << i;
      EXPECT_EQ(p.live(), allLive(i <= 2)) << i;
    }
    p.cycle();
    const auto outputs = p.peer->outputs();
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->echo[0], before[0]);
  }
  p.cycle();
  EXPECT_EQ(p.live(), allLive(true));
  EXPECT_GT(p.lastTimestamps()[0], before[0]);
}

TEST_F(RealBusTest, OtherLayerErrorsThrowAndLeaveEveryArrayUnchanged) {
  PeerBus p;
  ASSERT_TRUE(p.peer->command("positions 1 2 3 4 5 6"));
  ASSERT_TRUE(p.peer->command("status 1 1 1 1 1 1"));
  p.cycle();
  p.cycle();
  const auto snapshot = [&p] {
    double a[6], t[6];
    std::int32_t c[6], s[6], e[6];
    std::uint32_t m[6];
    std::uint64_t ts[6], pr[6];
    bool l[6];
    auto& i = p.impl();
    i.getActualPositions(a);
    i.getTargetPositions(t);
    i.getCommandWords(c);
    i.getStatusWords(s);
    i.getAxisErrorCodes(e);
    i.getMotionStatusWords(m);
    i.getLastReceivedTimestamps(ts);
    i.getPrivilegeSets(pr);
    i.getLiveAxes(l);
    std::string out;
    for (int k = 0; k < 6; ++k)
      out += std::to_string(a[k]) + "," + std::to_string(t[k]) + "," + std::to_string(c[k]) + "," +
             std::to_string(s[k]) + "," + std::to_string(e[k]) + "," + std::to_string(m[k]) + "," +
             std::to_string(ts[k]) + "," + std::to_string(pr[k]) + "," + std::to_string(l[k]) + ";";
    return out;
  };
  const std::string before = snapshot();
  ASSERT_TRUE(p.peer->command("poison segment"));
  takeAllLines();
  EXPECT_THROW(p.impl().send(), busex::BusSendException);
  EXPECT_THROW(p.impl().receive(), busex::BusReceiveException);
  EXPECT_EQ(takeAllLines(), (std::vector<std::string>{"4 RealExternalAxesBusImpl: shm send failed: mutex is not recoverable",
                                                      "4 RealExternalAxesBusImpl: shm receive failed: mutex is not recoverable"}));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RealBusTest, ANonFinitePositionOfALiveAxisIsRefusedAndNeverStored) {
  PeerBus p;
  ASSERT_TRUE(p.peer->command("stall 0x02"));  // axis 1 never becomes live
  ASSERT_TRUE(p.peer->command("positions 0.5 0.5 0.5 0.5 0.5 0.5"));
  p.cycle();
  p.cycle();
  ASSERT_EQ(p.live(), (std::array<bool, 6>{true, false, true, true, true, true}));
  takeAllLines();
  // Not live: the previous value stays, without a word.
  ASSERT_TRUE(p.peer->command("positions 0.75 nan 0.75 0.75 0.75 0.75"));
  p.cycle();
  double positions[6];
  p.impl().getActualPositions(positions);
  EXPECT_EQ(positions[1], 0.5);
  EXPECT_EQ(positions[0], 0.75);
  EXPECT_TRUE(takeAllLines().empty());
  // Live: an error naming the axis, and nothing of the cycle's positions
  // stored.
  for (const char* bad : {"inf", "-inf", "nan"}) {
    ASSERT_TRUE(p.peer->command(std::string("positions 1 0 1 ") + bad + " 1 1"));
    p.impl().send();
    ASSERT_TRUE(p.peer->awaitServed(++p.notified_));
    EXPECT_THROW(p.impl().receive(), busex::BusReceiveException) << bad;
    EXPECT_EQ(takeLines(kError),
              std::vector<std::string>{"RealExternalAxesBusImpl: the actual position of live axis 3 is not finite"})
        << bad;
    p.impl().getActualPositions(positions);
    EXPECT_EQ(positions[0], 0.75) << bad;
    EXPECT_EQ(positions[3], 0.75) << bad;
  }
}

}  // namespace
