// The robot proxy's state machine over a fake controller link, tick by tick:
// what it posts, logs and queues, how it follows the robot state, and its
// connection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibserver/dual_robot_link/RobotProxyTexts.h"
#include "calibserver/dual_robot_link/tests/ProxyFixture.h"

namespace {

using calibUtil::baseState;
using dualRobot::Vkrobot;
using dualrobottest::joints;
using Codes = std::vector<int>;

// Drives one robot proxy by hand, tick by tick, against a fake controller link, so nothing here
// waits on a real controller. A test sets what the robot reports through link(), ticks, and
// compares the codes in sink, the lines in log and the texts queued on the link. A start or a
// command is taken on one tick and the new state acts from the next, so many expected counts trail
// the call by a tick. Sizes saved beforehand mark where a test's own messages begin. The links
// list holds plain pointers to links the proxy owns, so it is cleared before a loop builds a new
// proxy.
class VkrobotTest : public dualrobottest::ProxyFixture {};

TEST_F(VkrobotTest, ANewProxyPostsItsFiveCodesThenEntersStopped) {
  EXPECT_EQ(sink.codes(), (Codes{0x101, 0x102, 0x106, 0x104, 0x105}));
  EXPECT_EQ(sink.code(0)->text, "Robot1");
  // The first tick posts nothing, since the state change it prepares is only entered on the
  // second. That is why the count stays at 5 here and the sixth message, 0x800B, appears one tick
  // later.
  tick();
  EXPECT_EQ(sink.size(), 5u);
  tick();
  EXPECT_EQ(sink.codes(5), (Codes{0x800B}));
  EXPECT_EQ(sink.code(5)->text, "Robot1");
  EXPECT_NE(log.text().find("Robot1 change state from unknown to stopped\n"), std::string::npos);

  const size_t before = sink.size();
  proxy.reset();  // destruction posts the same five codes
  EXPECT_EQ(sink.codes(before), (Codes{0x101, 0x102, 0x106, 0x104, 0x105}));
}

TEST_F(VkrobotTest, FreeDriveStartsOnTheNextTickAndRepeatsItsCommandUntilReported) {
  bringToIdle();
  ASSERT_TRUE(proxy->start());
  EXPECT_FALSE(proxy->start());  // one job at a time
  const size_t posted = sink.size();
  const size_t queued = link().queued.size();
  // The accepted start is not visible yet: after this tick the proxy is still idle and has queued
  // nothing.
  tick();
  EXPECT_TRUE(proxy->getState() == calibUtil::idle);
  EXPECT_EQ(link().queued.size(), queued);
  tick();  // starting entered
  EXPECT_EQ(sink.codes(posted), (Codes{0x8002, 0x0102}));
  // The check comes before the tick in each round, because entering the starting state has already
  // queued the command once. Round 1 therefore expects queued + 1, round 2 queued + 2 and round 3
  // queued + 3.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(link().queued.size(), queued + static_cast<size_t>(i));
    EXPECT_EQ(link().queued.back(), dualRobot::startTeachModeProgram);
    tick();
  }
  link().setControlMode(1);  // free drive reported
  // The count is taken after the mode change but before the next tick, so any repeat sent once
  // free drive is reported would show as a difference.
  const size_t now = link().queued.size();
  tick();
  EXPECT_EQ(link().queued.size(), now);
  tick();
  EXPECT_EQ(proxy->getState(), calibUtil::execute);

  // The owner stops it: free drive is ended, then stopped.
  proxy->setCommand(calibUtil::STOP);
  // One tick takes the STOP command, the second enters stopping and queues the text that ends free
  // drive.
  tick(2);
  EXPECT_EQ(link().queued.back(), dualRobot::stopTeachModeProgram);
  // The fake link does not react to queued texts, so the test itself must report that free drive
  // has ended.
  link().setControlMode(0);
  EXPECT_TRUE(tickUntil(calibUtil::stopped));
}

TEST_F(VkrobotTest, AMoveToWhereTheRobotIsQueuesNothing) {
  bringToIdle();
  // Only joint 0 differs from the target, by 0.005. That counts as already being there, so the job
  // reaches execute without sending a program.
  link().setJoints({0.005, -1.5, 0, -1.5, 0, 0});
  const size_t queued = link().queued.size();
  ASSERT_TRUE(proxy->startMove(joints({0, -1.5, 0, -1.5, 0, 0}), false, "t=2"));
  EXPECT_TRUE(tickUntil(calibUtil::execute));
  EXPECT_EQ(link().queued.size(), queued);
  EXPECT_EQ(proxy->getProgramStart(), 0u);  // the earlier programStart stands
}

TEST_F(VkrobotTest, MoveStartsCheckTheirArguments) {
  bringToIdle();
  // A target needs six joints; five are refused before any job is set.
  EXPECT_FALSE(proxy->startMove(joints({1, 2, 3, 4, 5}), false, "t=2"));
  EXPECT_EQ(proxy->job, dualRobot::noJob);
  EXPECT_EQ(proxy->getTarget().size, 5u);  // the target is taken even so
  // Two targets with a single parameter text are refused, as the lists must match in length. An
  // empty target list is refused as well.
  calibUtil::vector<calibUtil::vector<double>> two(2);
  two.data[0] = joints({0, 0, 0, 0, 0, 0});
  two.data[1] = joints({1, 1, 1, 1, 1, 1});
  calibUtil::vector<std::string> one(1);
  one.data[0] = "t=2";
  EXPECT_FALSE(proxy->startMoves(two, false, one));
  EXPECT_FALSE(proxy->startMoves(calibUtil::vector<calibUtil::vector<double>>(), false, one));
  // The joint count is also checked where the host or the pose text is acceptable, so these two
  // calls fail on their three joints alone.
  EXPECT_FALSE(proxy->startSyncMove("10.0.0.2", joints({1, 2, 3}), true, "t=2"));
  EXPECT_FALSE(proxy->startDisconnectMove("p", "t=3", joints({1, 2, 3}), "t=3"));
  EXPECT_EQ(proxy->job, dualRobot::noJob);
  // A peer host that would break out of the program's string.
  EXPECT_FALSE(proxy->startSyncMove("10.0.0.2\")\nend\npower off\n", joints({0, 0, 0, 0, 0, 0}), true, "t=2"));
  EXPECT_FALSE(proxy->startSyncMove("", joints({0, 0, 0, 0, 0, 0}), true, "t=2"));
  EXPECT_EQ(proxy->job, dualRobot::noJob);
}

// Brings a move job to execute with its program queued at time stamp t0.
void startFarMove(VkrobotTest&, dualrobottest::FakeControllerLink& link, Vkrobot& proxy, uint64_t t0) {
  // The time stamp is set before the start because the proxy records it as programStart when it
  // queues the program. Joint 0 at 1 is far enough away for a program to be needed.
  link.setTimestamp(t0);
  ASSERT_TRUE(proxy.startMove(dualrobottest::joints({1, -1.5, 0, -1.5, 0, 0}), false, "t=2"));
}

TEST_F(VkrobotTest, AProgramJobCompletesOnlyAfterItsDelayHasPassed) {
  bringToIdle();
  const uint64_t t0 = 10000000;
  startFarMove(*this, link(), *proxy, t0);
  link().setProgramRunning(true);
  ASSERT_TRUE(tickUntil(calibUtil::execute));
  EXPECT_EQ(proxy->getProgramStart(), t0);
  EXPECT_EQ(link().queued.back().rfind("def move():\n", 0), 0u);
  EXPECT_EQ(proxy->getProgramDoneDelay(), 400000);

  // The program ends; at programStart + delay the job still executes.
  link().setProgramRunning(false);
  // The elapsed time is now exactly the delay of 400000, and the comparison is strict, so the job
  // has to stay in execute. Neither the step of 400000 nor the following steps of 0 shorten the
  // delay.
  link().setTimestamp(t0 + 400000);
  tick(3);
  EXPECT_EQ(proxy->getState(), calibUtil::execute);

  // Two ticks 1 apart make the delay 50 for good; then one unit past it completes.
  link().setTimestamp(t0 + 400001);
  tick();
  EXPECT_EQ(proxy->getProgramDoneDelay(), 50);
  EXPECT_TRUE(tickUntil(calibUtil::complete));
}

TEST_F(VkrobotTest, TheShortDelayBoundaryIsStrict) {
  bringToIdle();
  const uint64_t t0 = 5000000;
  startFarMove(*this, link(), *proxy, t0);
  link().setProgramRunning(true);
  ASSERT_TRUE(tickUntil(calibUtil::execute));
  // A step of 1 between two ticks switches the delay from 400000 to 50, which the rest of the test
  // relies on.
  link().setTimestamp(t0 + 1);
  tick();
  ASSERT_EQ(proxy->getProgramDoneDelay(), 50);
  link().setProgramRunning(false);
  // 50 elapsed against a delay of 50 is not yet past it; 51 below is the first value that is.
  link().setTimestamp(t0 + 50);
  tick(2);
  EXPECT_EQ(proxy->getState(), calibUtil::execute);
  link().setTimestamp(t0 + 51);
  // The first tick sees that the delay has passed, the second enters completing. Ticking exactly
  // twice catches that state before the proxy moves on to complete.
  tick();
  tick();
  EXPECT_EQ(proxy->getState(), calibUtil::completing);
}

TEST_F(VkrobotTest, ProgramDoneDelayFollowsTheTimeStampStep) {
  struct Case {
    uint64_t step;
    int32_t delay;
  };
  // Steps from 1 to 999 select the short delay of 50. A step of 0, where no new time stamp came
  // in, and steps of 1000 or more keep 400000. The values 999 and 1000 pin the upper edge.
  for (const Case c : {Case{0, 400000}, Case{1, 50}, Case{999, 50}, Case{1000, 400000}, Case{5000, 400000}}) {
    // Each case needs a new proxy, because one that has switched to the short delay never goes
    // back and would spoil the next case.
    links.clear();
    proxy = std::make_unique<Vkrobot>("Robot1", &owner, &sink, [this](const std::string& h) {
      auto made = std::make_unique<dualrobottest::FakeControllerLink>(h);
      // The plain pointer is noted before ownership passes to the proxy. It is valid only while
      // the proxy, or whoever took the retired link, keeps the link alive.
      links.push_back(made.get());
      return made;
    });
    bringToIdle();
    const uint64_t t0 = 2000000;
    startFarMove(*this, link(), *proxy, t0);
    // The program is reported as running throughout, so the job stays in execute while the time
    // stamps move and only the delay changes.
    link().setProgramRunning(true);
    ASSERT_TRUE(tickUntil(calibUtil::execute));
    link().setTimestamp(t0 + c.step);
    tick();
    EXPECT_EQ(proxy->getProgramDoneDelay(), c.delay) << "step " << c.step;
    if (c.delay == 50) {
      link().setTimestamp(t0 + c.step + 100000);  // a large step later: still 50
      tick();
      EXPECT_EQ(proxy->getProgramDoneDelay(), 50);
    }
  }
}

TEST_F(VkrobotTest, ADisconnectMoveReportsArrivalOnlyWithinTheTolerance) {
  // One offset just inside the tolerance of 0.001 and one exactly on it, which no longer counts as
  // arrived.
  for (const double off : {0.0009, 0.001}) {
    links.clear();
    proxy = std::make_unique<Vkrobot>("Robot1", &owner, &sink, [this](const std::string& h) {
      auto made = std::make_unique<dualrobottest::FakeControllerLink>(h);
      links.push_back(made.get());
      return made;
    });
    bringToIdle();
    // A reader made inside the loop sees only the lines logged from here on, so the first round's
    // arrival line is not counted in the second.
    calibtest::CalibLogReader moveLog;
    link().setTimestamp(1000000);
    ASSERT_TRUE(proxy->startDisconnectMove("pose_trans(get_forward_kin(), p[0,0.1,0,0,0,0])", "t=3, r=0.02",
                                           joints({0, -1.570796327, 0, -1.570796327, 0, 0}), "t=3"));
    ASSERT_TRUE(tickUntil(calibUtil::execute));
    link().setJoints({off, -1.570796327, 0, -1.570796327, 0, 0});
    // 4000000 after the program start, well past the delay of 400000, so the job can complete. The
    // step is far above 999 and leaves the long delay in place.
    link().setTimestamp(5000000);
    const size_t posted = sink.size();
    // The job completes for both offsets. Missing the target only withholds the log line and the
    // code 0x0002.
    ASSERT_TRUE(tickUntil(calibUtil::complete));
    // Further ticks in complete show that arrival is reported once and not on each tick.
    tick(3);
    const bool near = off < 0.001;
    EXPECT_EQ(calibtest::occurrences(moveLog.text(), "Vkrobot::complete - Robot1 is on target.\n"), near ? 1 : 0);
    EXPECT_EQ(jobCodes(posted), near ? Codes{0x0002} : Codes{}) << off;
  }
}

TEST_F(VkrobotTest, ResettingBringsTheRobotBackToRunningBeforeIdle) {
  bringToIdle();
  link().setTimestamp(1000000);
  ASSERT_TRUE(proxy->startMove(joints({0, -1.5, 0, -1.5, 0, 0}), false, "t=2"));  // at target
  ASSERT_TRUE(tickUntil(calibUtil::complete));
  link().setRobotMode(5);  // powered on, idle; no program, not stopped
  proxy->setCommand(calibUtil::RESET);
  tick();
  const size_t queued = link().queued.size();
  tick();  // resetting entered
  EXPECT_EQ(proxy->getState(), calibUtil::resetting);
  // The job is dropped as soon as resetting is entered, since no program runs and no stop is
  // active, even though the robot mode is still 5.
  EXPECT_EQ(proxy->job, dualRobot::noJob);
  // The mode text is queued again on each tick while the robot mode is not 7. The tick that
  // entered resetting sent the first one, so round i finds queued + i.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(link().queued.size(), queued + static_cast<size_t>(i));
    EXPECT_EQ(link().queued.back(), "set robotmode run\n");
    tick();
  }
  link().setRobotMode(7);
  EXPECT_TRUE(tickUntil(calibUtil::idle, 3));
}

TEST_F(VkrobotTest, ResettingStopsWhatStillRuns) {
  struct Case {
    const char* what;
    uint8_t robotMode, controlMode;
    bool running;
    uint8_t board;
    std::string expected;
  };
  // The first two rows also report a running program, yet expect their own ending text: the
  // control mode is looked at before the plain program stop. In the last row the board value 0
  // means a safety stop, which is answered by asking for run mode.
  const Case cases[] = {
      {"free drive", 7, 1, true, 1, dualRobot::stopTeachModeProgram},
      {"torque mode", 7, 3, true, 1, dualRobot::resetTorqueModeProgram},
      {"a program", 7, 0, true, 1, "stop program\n"},
      {"a safety stop", 7, 0, false, 0, "set robotmode run\n"},
  };
  for (const Case& c : cases) {
    links.clear();
    proxy = std::make_unique<Vkrobot>("Robot1", &owner, &sink, [this](const std::string& h) {
      auto made = std::make_unique<dualrobottest::FakeControllerLink>(h);
      links.push_back(made.get());
      return made;
    });
    bringToIdle();
    link().setTimestamp(1000000);
    // Any job will do here; it is run to complete so that a later RESET has a job left to hold on
    // to.
    ASSERT_TRUE(proxy->startLog("x"));
    ASSERT_TRUE(tickUntil(calibUtil::execute));
    link().setTimestamp(2000000);
    ASSERT_TRUE(tickUntil(calibUtil::complete));
    link().setRobotMode(c.robotMode);
    link().setControlMode(c.controlMode);
    link().setProgramRunning(c.running);
    link().state.boardByte10.set(c.board);
    proxy->setCommand(calibUtil::RESET);
    // The link keeps reporting the same state whatever is queued, so the proxy cannot leave
    // resetting however often it ticks.
    tick(4);
    EXPECT_EQ(proxy->getState(), calibUtil::resetting) << c.what;
    EXPECT_EQ(link().queued.back(), c.expected) << c.what;
    EXPECT_EQ(proxy->job, dualRobot::logJob) << c.what;  // the job stays until the robot runs plainly
  }
}

TEST_F(VkrobotTest, WhileTheLinkIsDownEachWaitingTextIsQueuedOnce) {
  bringToIdle();
  link().setTimestamp(1000000);
  ASSERT_TRUE(proxy->startLog("hello"));
  link().setProgramRunning(true);
  ASSERT_TRUE(tickUntil(calibUtil::execute));
  link().connected = false;  // the controller goes away with the program running
  // 50 ticks without a connection must not pile up 50 copies, which would all be waiting for the
  // controller when it returns.
  tick(50);
  EXPECT_EQ(link().count("stop program\n"), 1u);
  proxy->setCommand(calibUtil::STOP);
  tick(50);
  EXPECT_EQ(link().count("stop program\n"), 1u);  // stopping waits for the same text
  link().connected = true;  // back: repeated on every tick again
  tick(5);
  // One text from the time the link was down plus one for each of the five ticks since it came
  // back makes 6.
  EXPECT_EQ(link().count("stop program\n"), 6u);
}

TEST_F(VkrobotTest, WithoutAConnectionObjectTheHandlersAbortTheOwner) {
  // Reset works (the job is cleared), a start aborts the owner.
  tick(2);
  proxy->setCommand(calibUtil::RESET);
  ASSERT_TRUE(tickUntil(calibUtil::idle));
  EXPECT_NE(log.text().find("Robot1 is not connected (resetting state)\n"), std::string::npos);
  ASSERT_TRUE(proxy->start());
  // The first tick takes the start, the second enters starting, finds no connection object and
  // aborts the owner. Resetting above only logged the same condition and still reached idle.
  tick(2);
  EXPECT_NE(log.text().find("Robot1 is not connected (starting state)\n"), std::string::npos);
  EXPECT_TRUE(ownerAborted());
}

TEST_F(VkrobotTest, ConnectCases) {
  // No connection, empty host.
  size_t posted = sink.size();
  EXPECT_TRUE(proxy->connect(""));
  EXPECT_NE(log.text().find("Robot1 - Is already disconnected ()\n"), std::string::npos);
  // With nothing to disconnect, only 0x101 is posted, not the five codes of a real disconnect
  // further down.
  EXPECT_EQ(sink.codes(posted), (Codes{0x101}));
  EXPECT_TRUE(links.empty());

  // A first host.
  posted = sink.size();
  EXPECT_TRUE(proxy->connect("10.0.0.1"));
  EXPECT_EQ(sink.codes(posted), (Codes{0x0001}));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(proxy->getHost(), "10.0.0.1");
  link().connected = true;
  tick();

  // The same host while connected: nothing at all.
  calibtest::CalibLogReader quiet;
  posted = sink.size();
  EXPECT_TRUE(proxy->connect("10.0.0.1"));
  EXPECT_EQ(sink.size(), posted);
  EXPECT_EQ(quiet.entries(), 0);
  EXPECT_EQ(links.size(), 1u);

  // Another host: the change line, 0x0001, the old link retired for the caller.
  EXPECT_TRUE(proxy->connect("robot-2.local"));
  EXPECT_NE(log.text().find("Robot1 - Change connection from (10.0.0.1) to (robot-2.local)\n"), std::string::npos);
  EXPECT_EQ(sink.codes(posted), (Codes{0x0001}));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(proxy->getConnection(), links[1]);
  // Taking the retired links hands over their ownership and empties the proxy's list, so the
  // second call returns nothing. The old link is destroyed with the returned list, and links[0]
  // must not be used after this line.
  EXPECT_EQ(proxy->takeRetiredConnections().size(), 1u);
  EXPECT_TRUE(proxy->takeRetiredConnections().empty());

  // An empty host with a connection: the disconnect line, the five codes, a
  // link that never connects.
  posted = sink.size();
  EXPECT_TRUE(proxy->connect(""));
  EXPECT_NE(log.text().find("Robot1 - Disconnect (robot-2.local)\n"), std::string::npos);
  EXPECT_EQ(sink.codes(posted), (Codes{0x101, 0x102, 0x106, 0x104, 0x105}));
  // Disconnecting still creates a link object, one with an empty host. The proxy thus has a
  // connection object while isConnected returns null.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(link().getHost(), "");
  EXPECT_EQ(proxy->getHost(), "");
  EXPECT_EQ(proxy->isConnected(), nullptr);
}

TEST_F(VkrobotTest, HostTextsThatAreNoHostNamesAreRefused) {
  ASSERT_TRUE(proxy->connect("10.0.0.1"));
  client::IControllerLink* before = proxy->getConnection();
  const size_t posted = sink.size();
  // The last entry gives its length explicitly, because a string built from the bare literal would
  // end at the zero byte and be the valid name "a".
  const std::string refused[] = {"10.0.0.1\"", "10.0.0.1\nend\n", "10.0.0 .1", "a b", std::string("a\0b", 3)};
  for (const std::string& bad : refused) {
    EXPECT_FALSE(proxy->connect(bad)) << bad;
  }
  // A refusal happens before anything is touched: connection, host and posted messages all stay as
  // they were.
  EXPECT_EQ(proxy->getConnection(), before);
  EXPECT_EQ(proxy->getHost(), "10.0.0.1");
  EXPECT_EQ(sink.size(), posted);
  // Line breaks in a refused name are logged as question marks, so the text cannot start log lines
  // of its own.
  EXPECT_NE(log.text().find("Robot1 - Refused host name (10.0.0.1?end?)\n"), std::string::npos);

  struct Case {
    std::string host;
    bool valid;
  };
  // Names made only of digits and dots must be four numbers up to 255, so "1.2.3" and "12345"
  // fail. Other names need labels of 1 to 63 letters, digits or inner hyphens. The last two rows
  // pin the total length: 63 + 63 + 63 + 61 plus three dots is 253 and passes, one character more
  // is 254 and fails. The empty name is valid because it asks for a disconnect.
  const Case cases[] = {
      {"", true},
      {"127.0.0.1", true},
      {"255.255.255.255", true},
      {"robot1", true},
      {"robot-1.cell.example", true},
      {"1robot", true},
      {"256.0.0.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"12345", false},
      {"0x7f.1", true},  // letters: a host name, which the resolver decides on
      {"-robot", false},
      {"robot-", false},
      {"a..b", false},
      {"robot.", false},
      {".robot", false},
      {"robot_1", false},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
       true},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(Vkrobot::isValidHost(c.host), c.valid) << c.host;
}

TEST_F(VkrobotTest, TheEndOfTickCheckReportsConnectionChanges) {
  ASSERT_TRUE(proxy->connect("10.0.0.1"));
  size_t posted = sink.size();
  // Having a link object is not yet a connection, so a tick before the link reports connected
  // posts nothing.
  tick();
  EXPECT_EQ(sink.codes(posted), Codes{});
  link().connected = true;
  tick();
  // The second tick shows that the check reports the change and not the state: 0x0001 still
  // appears only once.
  tick();
  EXPECT_EQ(jobCodes(posted), (Codes{0x0001}));
  posted = sink.size();
  link().connected = false;
  tick();
  EXPECT_EQ(jobCodes(posted), (Codes{0x0101}));
}

TEST_F(VkrobotTest, RobotStatePredicatesByGeneration) {
  ASSERT_TRUE(proxy->connect("10.0.0.1"));
  auto& l = link();
  struct Case {
    bool connected;
    int generation;
    uint8_t mode, control, board;
    bool running, freeDrive, torque, poweredOff, disconnected, stopped;
  };
  // The same mode number means different things per generation: 7 is running for generation 3 but
  // powered off for generation 2, where 0 is running. Generation 3 takes free drive and torque
  // mode from the control mode and the safety stop from the board byte. Generation 2 ignores both,
  // as its rows with control mode 3 and board 0 show, and uses modes 1 and 4 instead.
  const Case cases[] = {
      {false, 3, 7, 0, 1, false, false, false, true, true, false},  // no connection
      {true, -1, 7, 0, 1, false, false, false, true, true, false},  // no configuration yet
      {true, 3, 7, 0, 1, true, false, false, false, false, false},
      {true, 3, 7, 1, 1, true, true, false, false, false, false},
      {true, 3, 7, 3, 1, true, false, true, false, false, false},
      {true, 3, 3, 0, 1, false, false, false, true, false, false},
      {true, 3, 0, 0, 1, false, false, false, false, true, false},
      {true, 3, 7, 0, 0, true, false, false, false, false, true},
      {true, 2, 0, 0, 0, true, false, false, false, false, false},
      {true, 2, 1, 3, 0, false, true, false, false, false, false},
      {true, 2, 7, 0, 0, false, false, false, true, false, false},
      {true, 2, 8, 0, 0, false, false, false, false, true, false},
      {true, 2, 4, 0, 0, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    // No tick is needed between cases, because the predicates read the link's state at the moment
    // they are called.
    l.connected = c.connected;
    l.generation = c.generation;
    l.setRobotMode(c.mode);
    l.setControlMode(c.control);
    l.state.boardByte10.set(c.board);
    const std::string what = std::to_string(c.generation) + "/" + std::to_string(c.mode);
    EXPECT_EQ(proxy->isRunning(), c.running) << what;
    EXPECT_EQ(proxy->isFreeDrive(), c.freeDrive) << what;
    EXPECT_EQ(proxy->isTorqueMode(), c.torque) << what;
    EXPECT_EQ(proxy->isPoweredOff(), c.poweredOff) << what;
    EXPECT_EQ(proxy->isDisconnected(), c.disconnected) << what;
    EXPECT_EQ(proxy->isStopped(), c.stopped) << what;
  }
}

TEST_F(VkrobotTest, NearnessAndHome) {
  EXPECT_FALSE(proxy->isNear(joints({0, 0, 0, 0, 0, 0}), 1.0));  // no connection: nothing is near
  EXPECT_TRUE(proxy->isNear(calibUtil::vector<double>(), 1e-9));  // an empty list: tolerance > 0
  EXPECT_FALSE(proxy->isNear(calibUtil::vector<double>(), 0.0));
  ASSERT_TRUE(proxy->connect("10.0.0.1"));
  link().setJoints({0, -1.570796327, 0, -1.570796327, 0, 0});
  EXPECT_TRUE(proxy->isAtHomePosition(1e-12));
  EXPECT_EQ(Vkrobot::homePosition()[1], -1.570796327);
  // Nearness is the straight-line distance over the joints: the root of 0.03² + 0.04² is 0.05. The
  // two tolerances lie just either side of it, and a check of each joint alone would accept both.
  link().setJoints({0.03, 0.04, 0, 0, 0, 0});
  EXPECT_TRUE(proxy->isNear(joints({0, 0, 0, 0, 0, 0}), 0.0500001));
  EXPECT_FALSE(proxy->isNear(joints({0, 0, 0, 0, 0, 0}), 0.0499999));
  // A list longer than the six joints is compared over the six.
  EXPECT_TRUE(proxy->isNear(joints({0.03, 0.04, 0, 0, 0, 0, 99, 99}), 1e-9));
}

TEST_F(VkrobotTest, HoldAndUnholdAProgram) {
  bringToIdle();
  link().setTimestamp(1000000);
  ASSERT_TRUE(proxy->startLog("a"));
  link().setProgramRunning(true);
  ASSERT_TRUE(tickUntil(calibUtil::execute));
  proxy->setCommand(calibUtil::HOLD);
  // One tick takes HOLD and the next two each queue the pause text, which gives the count of 2.
  // UNHOLD below follows the same pattern.
  tick(3);
  EXPECT_EQ(proxy->getState(), calibUtil::holding);
  EXPECT_EQ(link().count("pause program\n"), 2u);
  link().setProgramPaused(true);
  EXPECT_TRUE(tickUntil(calibUtil::held, 3));
  proxy->setCommand(calibUtil::UNHOLD);
  tick(3);
  EXPECT_EQ(link().count("resume program\n"), 2u);
  link().setProgramPaused(false);
  EXPECT_TRUE(tickUntil(calibUtil::execute, 3));
}

TEST_F(VkrobotTest, JobNames) {
  EXPECT_EQ(dualRobot::jobName(0), "noJob");
  EXPECT_EQ(dualRobot::jobName(12), "saveCalibrationJob");
  // 13 has a text of its own, while 14 and -1 lie outside the known numbers on either side and
  // share the fallback.
  EXPECT_EQ(dualRobot::jobName(13), "job_size");
  EXPECT_EQ(dualRobot::jobName(14), "undefinedVkrobotJob");
  EXPECT_EQ(dualRobot::jobName(-1), "undefinedVkrobotJob");
}

TEST_F(VkrobotTest, TeardownStopsAProgramOfTheJobThatMayStillRun) {
  struct Case {
    const char* what;
    bool finish;  // the job completes and its program ends first
    bool expectStop;
  };
  for (const Case c : {Case{"running", false, true}, Case{"finished", true, false}}) {
    // The link dies with the proxy, so its queued list cannot be read after the reset. The shared
    // journal outlives both and keeps the texts sent during destruction.
    auto journal = std::make_shared<std::vector<std::string>>();
    links.clear();
    proxy = std::make_unique<Vkrobot>("Robot1", &owner, &sink, [this, journal](const std::string& h) {
      auto made = std::make_unique<dualrobottest::FakeControllerLink>(h);
      made->journal = journal;
      links.push_back(made.get());
      return made;
    });
    bringToIdle();
    link().setTimestamp(1000000);
    ASSERT_TRUE(proxy->startMove(joints({1, -1.5, 0, -1.5, 0, 0}), true, "t=2"));
    link().setProgramRunning(true);
    ASSERT_TRUE(tickUntil(calibUtil::execute));
    if (c.finish) {
      link().setProgramRunning(false);
      // 8000000 past the program start, so the delay has run out and the job can complete once its
      // program has ended.
      link().setTimestamp(9000000);
      ASSERT_TRUE(tickUntil(calibUtil::complete));
    }
    proxy.reset();
    // This has to be an ASSERT, since calling back() on an empty journal is undefined.
    ASSERT_FALSE(journal->empty());
    // Looking at the last entry checks the order too: the stop must follow the move program and be
    // the final text sent.
    EXPECT_EQ(journal->back() == "stop program\n", c.expectStop) << c.what;
  }
}

}  // namespace
