/*
 * Runs the boot system against simulated boards and checks when nodes are created, started,
 * forgotten and reported as failed. Messages from the simulator pass through the real
 * BootDataReader into the two queues, BootSystem::update takes them from there, and the commands
 * it sends go back to the simulator, which counts them. Start delays are measured in ticks, while
 * request throttling follows the fake clock, which stands still until a test advances it. One tick
 * is one delivery followed by one update.
 */
#include <gtest/gtest.h>

#include <functional>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/BootNodeKinds.h"
#include "driverH5/bootloader/BootSystem.h"
#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

using namespace bootloader;
using namespace boottest;

namespace {

// The boot system against the simulated boards, every message through the
// boot data reader.
struct SystemRig {
  FakeBootClock clock;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  BoardSimulator boards;
  PackageRecordingSender sender;
  BootDataReader::StatusQueue statusQueue{250};
  BootDataReader::AppInfoQueue infoQueue{250};
  // The members are built in this order, so the queues, the file list and the simulator must stand
  // above the reader and the system that are constructed from them.
  BootDataReader reader{statusQueue, infoQueue, sender};
  BootDataFileList files;
  BootSystem system{files, statusQueue, infoQueue, boards, pauses, stops};
  BootAll all;
  int ticks = 0;

  // Returns the simulator's own device, so a test can change its behaviour or its state after it
  // was added.
  SimDevice& board(uint8_t node, uint8_t device, uint8_t pcb, uint8_t state = 2) {
    SimDevice d;
    d.node = node;
    d.device = device;
    d.pcbType = pcb;
    d.state = state;
    return boards.add(d);
  }
  // The boards announce themselves.
  void announce() {
    for (SimDevice& d : boards.devices()) boards.sendAppInfo(d);
  }
  void tick(IRebootStrategy* strategy = nullptr) {
    // Delivery comes first, so that a message sent before the tick is handled within it. The fake
    // clock is left alone here.
    boards.deliver(reader);
    system.update(strategy ? *strategy : all);
    ++ticks;
  }
  // Ticks until the predicate holds; the tick number (1-based) or -1.
  int tickUntil(const std::function<bool()>& done, int limit = 5000) {
    // The result counts ticks since the rig was created, not since this call, so the results of
    // several calls on one rig can be compared directly.
    for (int i = 0; i < limit; ++i) {
      tick();
      if (done()) return ticks;
    }
    return -1;
  }
  size_t starts(uint8_t node) const { return boards.count(CMD_START_APPLICATION, node); }
};

}  // namespace

TEST(BootSystem, NodesBelowEmptySlotsWaitForTheOneStartDelay) {
  SystemRig rig;
  rig.board(3, 1, 17).ignoresStart = true;
  rig.board(1, 1, 17).ignoresStart = true;
  rig.announce();
  const int first3 = rig.tickUntil([&] { return rig.starts(3) > 0; });
  // Both nodes lie below an empty slot and both count down the one shared delay of 1000. It
  // therefore runs out after 500 ticks, and the start comes in tick 501.
  EXPECT_EQ(first3, 501);
  EXPECT_EQ(rig.starts(1), 0u);
  const int first1 = rig.tickUntil([&] { return rig.starts(1) > 0; });
  EXPECT_EQ(rig.starts(3), 4u);  // four start commands before it waits
  EXPECT_EQ(rig.system.getLiveNode(3)->findDevice(1)->getState(), STATE_BOOTING);
  // Node 3 ignores its start commands of ticks 501 to 504 and then waits in the booting state,
  // which lets node 1 have its turn in tick 505.
  EXPECT_EQ(first1, 505);
}

TEST(BootSystem, SlotBelowAStartingNodeSkipsTheDelayAndEndSlotsStartAtOnce) {
  {
    SystemRig rig;
    rig.board(4, 1, 17);
    rig.board(3, 1, 17);
    rig.announce();
    const int first4 = rig.tickUntil([&] { return rig.starts(4) > 0; });
    EXPECT_EQ(first4, 1001);  // below the empty slot 5, it alone counts the delay down
    const int first3 = rig.tickUntil([&] { return rig.starts(3) > 0; });
    EXPECT_EQ(first3, first4 + 1);  // slot 4 booted: no delay for slot 3
  }
  {
    SystemRig rig;
    rig.board(14, 1, 17);
    rig.board(0, 1, 17);
    rig.announce();
    // A single tick must both create the nodes from their reports and send the start commands, so
    // nodes 0 and 14 have no delay to wait for.
    rig.tick();
    EXPECT_EQ(rig.starts(14), 1u);
    EXPECT_EQ(rig.starts(0), 1u);
  }
}

TEST(BootSystem, ForgetRequestKeepsSafetyBoardsAndTheirRecordsOnly) {
  SystemRig rig;
  rig.board(0, 2, 8);
  rig.board(13, 2, 9);
  rig.board(14, 2, 11);
  rig.board(3, 1, 17);
  rig.announce();
  rig.tick();
  ASSERT_EQ(rig.system.getNodes().size(), 4u);

  // The request is only noted here and takes effect in the next tick. The two reports sent below
  // arrive in that same tick: the one for node 0 must be used and the one for node 3 skipped.
  rig.system.requestForgetNodes();
  rig.board(0, 4, 8);
  rig.boards.sendAppInfo(*rig.boards.find(0, 4));
  rig.boards.sendAppInfo(*rig.boards.find(3, 1));
  rig.tick();
  EXPECT_EQ(rig.system.getLiveNode(3), nullptr);  // dropped, its record skipped
  EXPECT_NE(rig.system.getLiveNode(0)->findDevice(4), nullptr);
  std::vector<int32_t> kept;
  for (const auto& n : rig.system.getNodes()) kept.push_back(n->getPcbType());
  EXPECT_EQ(kept, (std::vector<int32_t>{8, 9, 11}));

  rig.boards.sendAppInfo(*rig.boards.find(3, 1));
  rig.tick();  // the request ended with its tick
  EXPECT_NE(rig.system.getLiveNode(3), nullptr);

  // With false the safety boards go as well, and no tick is needed in between.
  rig.system.forgetNodes(false);
  EXPECT_TRUE(rig.system.getNodes().empty());  // at once for readers
  EXPECT_EQ(rig.system.getStartIndex(), 0u);
}

TEST(BootSystem, OverallStateTable) {
  struct Case {
    const char* name;
    std::function<void(SystemRig&)> setUp;
    int32_t expected;
  };
  // Brings a board into the error state: it is first announced in state 2, then reports state 5
  // four times, 20 ms apart, with a tick for each report.
  auto errorDevice = [](SystemRig& r, uint8_t node) {
    SimDevice& d = r.board(node, 1, 17);
    r.announce();
    r.tick();
    for (int i = 0; i < 4; ++i) {
      r.clock.advanceMs(20);
      r.boards.sendStatus(d, 5);
      r.tick();
    }
  };
  // Leaves a board in the middle of a transfer. The file is in the list before the board reports,
  // and two ticks are far too few to send 100000 bytes, so the state read afterwards is still
  // bootloading.
  auto bootloading = [](SystemRig& r, uint8_t node) {
    VkbSection s;
    s.start = 0;
    s.data = pattern(100000);
    const std::string path = vktest::testDir() + "/joint_fpga_vk.vkb";
    writeBytes(path, vkbV3({s}));
    r.files.push_back(std::make_shared<VkBinBootDataFile>(path));
    SimDevice& d = r.board(node, 1, 17);
    d.imageSize = 100000;
    r.announce();
    r.tick();
    r.tick();
  };
  // A system without nodes counts as booted, so the first case expects the same state as the one
  // where both boards run.
  const Case cases[] = {
      {"no nodes", [](SystemRig& r) { r.tick(); }, STATE_BOOTED},
      {"one idle", [](SystemRig& r) {
         r.board(3, 1, 17, 2);
         r.announce();
         r.tick();
       }, STATE_IDLE},
      {"all booted", [](SystemRig& r) {
         r.board(3, 1, 17, 6);
         r.board(4, 1, 17, 6);
         r.announce();
         r.tick();
         r.tick();
       }, STATE_BOOTED},
      {"an error", [&](SystemRig& r) { errorDevice(r, 3); }, STATE_ERROR},
      {"bootloading", [&](SystemRig& r) { bootloading(r, 3); }, STATE_BOOTLOADING},
      {"error beats bootloading", [&](SystemRig& r) {
         // The transfer on node 5 is started first, so the error on node 3 has to win over a state
         // that is already there.
         bootloading(r, 5);
         errorDevice(r, 3);
       }, STATE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemRig rig;
    c.setUp(rig);
    EXPECT_EQ(rig.system.getState(), c.expected);
  }
}

TEST(BootSystem, UnknownKindsAndBroadcastSourcesAreRejected) {
  SystemRig rig;
  rig.board(3, 1, 12);
  // Address 15 is the broadcast address and cannot be the source of a real board, so its board
  // type 17 does not help it.
  rig.board(15, 1, 17);
  rig.announce();
  utility::LogCapture log;
  rig.tick();
  EXPECT_TRUE(log.contains("BootSystem::createNode - Default Bootnode, won't create node for PCB type 12"));
  EXPECT_TRUE(log.contains("BootSystem::processAppInfoMsg - Broadcast appinfo-message received, this should not happen."));
  EXPECT_TRUE(rig.system.getNodes().empty());
  rig.boards.sendStatus(*rig.boards.find(15, 1));
  rig.tick();
  EXPECT_TRUE(log.contains("BootSystem::processBootStatusMsg - Broadcast boot status received, this should not happen."));
  // Neither report left a node behind, so the overall state is that of an empty system.
  EXPECT_EQ(rig.system.getState(), STATE_BOOTED);
}

TEST(BootSystem, AppInfoRequestsAreThrottledPerDevice) {
  FakeBootClock clock;
  RecordingTransmitter sent;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  BootDataFileList files;
  const auto node = createBootNodeOfKind(17, 3, sent, files, pauses, stops);
  EXPECT_EQ(sent.count(CMD_SEND_APP_INFO, 3, 15), 1u);  // on creation
  // The requests go out at 0, 2 and 4 ms and only one gets through. The request made on creation
  // was addressed to 15 and does not use up this one.
  for (int i = 0; i < 3; ++i) {
    node->requestAppInfo(7);
    clock.advanceMs(2);
  }
  EXPECT_EQ(sent.count(CMD_SEND_APP_INFO, 3, 7), 1u);
  clock.advanceMs(10);
  EXPECT_TRUE(node->requestAppInfo(4));
  // Throttling is kept per device, and a mask is refused if one of its devices was asked too
  // recently: 6 is 2 and 4, and 4 was asked on the line before.
  EXPECT_FALSE(node->requestAppInfo(6));  // device 4 was just asked
  EXPECT_TRUE(node->requestAppInfo(8));   // device 8 alone is never throttled
  EXPECT_TRUE(node->requestAppInfo(8));

  SystemRig rig;
  // Both broadcasts fall at the same clock time, so only the first is sent.
  rig.system.requestAppInfoBroadcast();
  rig.system.requestAppInfoBroadcast();
  EXPECT_EQ(rig.boards.count(CMD_SEND_APP_INFO, 15), 1u);
}

TEST(BootSystem, ARestartedBoardGetsFreshDevices) {
  SystemRig rig;
  SimDevice& d = rig.board(3, 1, 17, 6);
  rig.announce();
  rig.tick();
  rig.tick();
  const auto node = rig.system.getLiveNode(3);
  ASSERT_EQ(node->getState(), STATE_BOOTED);
  const auto before = node->findDevice(1);
  const size_t requests = rig.boards.count(CMD_SEND_APP_INFO, 3);
  // Falling back from state 6 to state 2 tells the system that the board has restarted. What was
  // known about the device no longer holds, so the object is replaced and its information is asked
  // for again.
  d.state = 2;
  rig.boards.sendStatus(d);
  rig.tick();
  EXPECT_NE(node->findDevice(1), before);
  EXPECT_GT(rig.boards.count(CMD_SEND_APP_INFO, 3), requests);
}

TEST(BootSystem, CableExtenderTransceiverIsEnabledEveryTickUntilReported) {
  SystemRig rig;
  SimDevice& ce = rig.board(2, 1, 29);
  rig.announce();
  rig.tick();
  rig.tick();
  rig.tick();
  // Taken before the status is sent. The report is delivered ahead of the update in the next tick,
  // so not even that tick may send another enable command.
  const size_t sent = rig.boards.count(CMD_ENABLE_TRANSCEIVER_B, 2);
  EXPECT_GE(sent, 3u);
  rig.boards.sendStatus(ce);  // flags: transceiver B enabled
  rig.tick();
  rig.tick();
  EXPECT_EQ(rig.boards.count(CMD_ENABLE_TRANSCEIVER_B, 2), sent);
}
