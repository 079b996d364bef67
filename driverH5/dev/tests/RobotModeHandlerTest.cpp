/*
 * Feeds hand-made board readings to a RobotModeHandler and checks the internal mode, the reported
 * mode and the yes/no queries built on them. Each test fills a Cycle, passes it through
 * updateRobotMode once or several times, and then reads the handler back. One-cycle tests build a
 * fresh handler per case, because the handler remembers the previous cycle and that memory can
 * hold RUNNING or IDLE for one more update. Tests of that memory use the fixture's handler through
 * run() instead, so the order of their calls matters. The last tests cover the log line for a mode
 * change and the name tables.
 */
#include "driverH5/dev/RobotModeHandler.h"

#include <gtest/gtest.h>

#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "utility/Log.h"

namespace {

using dev::RobotModeHandler;
using Modes = RobotModeHandler::JointModes;

// Joint mode codes as the handler receives them: 253 is running, 255 is idle and 239 is off. The
// tests overwrite single joints in copies of these arrays.
constexpr Modes kAllRunning{253, 253, 253, 253, 253, 253};
constexpr Modes kAllIdle{255, 255, 255, 255, 255, 255};
constexpr Modes kAllOff{239, 239, 239, 239, 239, 239};

// The defaults describe a healthy running arm, and one update with them gives mode 7. A test
// therefore sets only the fields that should move the result away from running, and a changed
// default would shift the expectations of nearly every test here.
struct Cycle {
  int32_t boot = 0, tool = 253, bfb = 253;
  Modes joints = kAllRunning;
  int32_t scbMode = 2, robotState = 5;
  float voltage = 48.0f;
  bool confirmation = false;
};

class RobotModeHandlerTest : public ::testing::Test {
 protected:
  // The previous mode is shared outside the single handler object, so it is cleared before each
  // test to keep results independent of test order.
  void SetUp() override { RobotModeHandler::resetSharedPreviousModeForTest(); }
  void run(const Cycle& c) {
    handler.updateRobotMode(c.boot, c.tool, c.bfb, c.joints, c.scbMode, c.robotState, c.voltage, c.confirmation);
  }
  scbtest::FakeJointConf joints;
  scbtest::FakeToolConf tool;
  scbtest::FakeBfbConf bfb;
  // Declared after the three fakes because it is constructed from them, and members are built in
  // declaration order.
  RobotModeHandler handler{joints, tool, bfb};
};

// One update from a fresh handler decides the mode (no previous-cycle
// memory involved).
TEST_F(RobotModeHandlerTest, OneCycleTable) {
  struct Case {
    const char* name;
    Cycle cycle;
    // The two expected values differ only where the arm alone boots or updates: internal 10 is
    // reported as 2, and internal 11 as 8.
    int32_t internal;
    int32_t reported;
  };
  Cycle disconnected;
  disconnected.scbMode = 0;
  Cycle updatingArm;
  updatingArm.boot = 6;
  // Copies keep the fields already set, so this one still has boot 6 and changes only the board's
  // mode. The order of these statements matters for that reason.
  Cycle updatingAll = updatingArm;
  updatingAll.scbMode = 1;
  Cycle booting;
  booting.boot = 1;
  booting.scbMode = 1;
  Cycle armBooting;
  armBooting.boot = 1;
  Cycle confirm;
  confirm.scbMode = 1;
  confirm.confirmation = true;
  Cycle initialising;
  initialising.scbMode = 1;
  Cycle powerOff;
  powerOff.joints = kAllOff;
  powerOff.voltage = 0.0f;
  powerOff.robotState = 1;
  Cycle powerOn = powerOff;
  powerOn.voltage = 48.0f;
  Cycle violation;
  violation.joints = {251, 255, 255, 255, 255, 255};
  violation.tool = 0;  // blocks idle
  Cycle violationLow = violation;
  // At 30 V the same joint modes no longer give 7. With the undefined tool ruling out idle as
  // well, the result falls through to 4.
  violationLow.voltage = 30.0f;
  Cycle backdrive;
  backdrive.joints = {238, 255, 255, 255, 255, 255};
  Cycle backdriveViolation = backdrive;
  // Joint 0 stays at 238, which alone gives mode 6. Adding 234 on joint 1 gives 7, so the
  // violation is decided before backdrive.
  backdriveViolation.joints[1] = 234;
  Cycle brakeFailure;
  // The joints, tool and bfb all keep 253 here, which would give 7 with scbMode 2. With scbMode 10
  // the result is 5 instead.
  brakeFailure.scbMode = 10;
  Cycle brakeFailureBoot = brakeFailure;
  brakeFailureBoot.boot = 1;
  Cycle brakeFailureUpdate = brakeFailure;
  brakeFailureUpdate.boot = 6;
  Cycle brakeFailurePowered = brakeFailure;
  brakeFailurePowered.tool = 0;  // not all idle; powered joints
  Cycle running;
  Cycle idle;
  idle.joints = kAllIdle;
  Cycle toolMissing = running;
  toolMissing.tool = 0;

  const Case cases[] = {
      {"safety board disconnected", disconnected, 0, 0},
      {"update with the board running", updatingArm, 11, 8},
      {"update with the board initialising", updatingAll, 8, 8},
      {"boot with the board initialising", booting, 2, 2},
      {"boot with the board running", armBooting, 10, 2},
      {"confirmation pending", confirm, 1, 1},
      {"board initialising", initialising, 2, 2},
      {"joints off at 0 V", powerOff, 3, 3},
      {"joints off at 48 V", powerOn, 4, 4},
      {"violation at 48 V", violation, 7, 7},
      {"violation at 30 V does not decide", violationLow, 4, 4},
      {"backdrive", backdrive, 6, 6},
      {"violation before backdrive", backdriveViolation, 7, 7},
      {"brake failure with all running", brakeFailure, 5, 5},
      {"brake failure while booting", brakeFailureBoot, 10, 2},
      {"brake failure while updating", brakeFailureUpdate, 11, 8},
      {"brake failure, not all idle", brakeFailurePowered, 5, 5},
      {"all running", running, 7, 7},
      {"all idle", idle, 5, 5},
      {"tool undefined blocks idle", toolMissing, 4, 4},
  };
  for (const Case& c : cases) {
    // A new handler per case keeps the flags of one row from holding the mode of the next.
    RobotModeHandler fresh(joints, tool, bfb);
    fresh.updateRobotMode(c.cycle.boot, c.cycle.tool, c.cycle.bfb, c.cycle.joints, c.cycle.scbMode,
                          c.cycle.robotState, c.cycle.voltage, c.cycle.confirmation);
    EXPECT_EQ(fresh.getInternalMode(), c.internal) << c.name;
    EXPECT_EQ(fresh.getReportedMode(), c.reported) << c.name;
    EXPECT_EQ(fresh.getReportedRobotMode(), c.reported) << c.name;
  }
}

TEST_F(RobotModeHandlerTest, RunningIsStickyForOneCycle) {
  run(Cycle{});
  EXPECT_TRUE(handler.isRunning());
  Cycle oneIdle;
  // One idle joint means the arm is no longer all running, but 253 and 255 together still count as
  // idle. The first such cycle therefore stays RUNNING on the earlier flags, and the second, with
  // no all-running cycle before it, gives IDLE.
  oneIdle.joints[3] = 255;
  run(oneIdle);
  EXPECT_TRUE(handler.isRunning()) << "the previous cycle's all-running keeps RUNNING";
  run(oneIdle);
  EXPECT_TRUE(handler.isIdle());
  // Idle is sticky too: one cycle with a joint powered but not idle keeps
  // IDLE, the next falls to POWER_ON.
  Cycle parking = oneIdle;
  // 236 is neither running nor idle, so this single joint breaks the idle condition while the
  // other five still satisfy it.
  parking.joints[0] = 236;
  run(parking);
  EXPECT_TRUE(handler.isIdle());
  run(parking);
  EXPECT_TRUE(handler.isPowerOn());
}

TEST_F(RobotModeHandlerTest, IgnoredMissingBoardsCountAsIdleAndRunning) {
  Cycle c;
  c.tool = 0;
  c.bfb = 1;
  run(c);
  EXPECT_TRUE(handler.isPowerOn());
  // The configuration is changed before the second handler is built, and the cycle values stay the
  // same. The change from POWER_ON to RUNNING can then come only from the two ignore settings.
  tool.ignoreMissing = 1;
  bfb.ignoreMissing = true;
  RobotModeHandler fresh(joints, tool, bfb);
  fresh.updateRobotMode(c.boot, c.tool, c.bfb, c.joints, c.scbMode, c.robotState, c.voltage, false);
  EXPECT_TRUE(fresh.isRunning());
}

TEST_F(RobotModeHandlerTest, AbsentJointsInOffModesCountAsIdleAndRunning) {
  joints.present = {true, true, true, true, true, false};
  Cycle c;
  // Mode 0 on a joint that is marked absent does not stop the other five from making the arm
  // RUNNING.
  c.joints[5] = 0;
  run(c);
  EXPECT_TRUE(handler.isRunning());
  EXPECT_TRUE(handler.areAllJointsIdleOrRunning());
  // With no joint at all the safety board's robot state no longer matters
  // for idle.
  joints.present = {false, false, false, false, false, false};
  Cycle none;
  none.joints = kAllOff;
  none.robotState = 1;
  none.tool = 255;
  none.bfb = 255;
  RobotModeHandler fresh(joints, tool, bfb);
  // Joints off, robot state 1 and 0 V give mode 3 in the one-cycle table. Here no joint is present
  // and tool and bfb are idle, so the answer is IDLE.
  fresh.updateRobotMode(none.boot, none.tool, none.bfb, none.joints, none.scbMode, none.robotState, 0.0f, false);
  EXPECT_TRUE(fresh.isIdle());
}

TEST_F(RobotModeHandlerTest, QueriesGroupTheModes) {
  struct Case {
    Cycle cycle;
    bool powered, idleToRunning, updatingAny;
  };
  Cycle idle;
  idle.joints = kAllIdle;
  Cycle armBoot;
  armBoot.boot = 1;
  Cycle update;
  update.boot = 6;
  update.scbMode = 1;
  Cycle off;
  off.joints = kAllOff;
  off.voltage = 0;
  off.robotState = 1;
  // The rows show that the groups differ: a booting arm counts as powered but not as
  // idle-to-running, and an updating one is neither.
  const Case cases[] = {{Cycle{}, true, true, false},
                        {idle, true, true, false},
                        {armBoot, true, false, false},
                        {update, false, false, true},
                        {off, false, false, false}};
  for (const Case& c : cases) {
    RobotModeHandler fresh(joints, tool, bfb);
    fresh.updateRobotMode(c.cycle.boot, c.cycle.tool, c.cycle.bfb, c.cycle.joints, c.cycle.scbMode,
                          c.cycle.robotState, c.cycle.voltage, false);
    EXPECT_EQ(fresh.isPoweredOnOrArmActive(), c.powered) << fresh.getInternalMode();
    EXPECT_EQ(fresh.isArmPowered(), c.powered);
    EXPECT_EQ(fresh.isIdleToRunning(), c.idleToRunning) << fresh.getInternalMode();
    EXPECT_EQ(fresh.isUpdatingAny(), c.updatingAny) << fresh.getInternalMode();
  }
}

TEST_F(RobotModeHandlerTest, RunningToPowerOnLogsTheReasonOnce) {
  run(Cycle{});
  Cycle parking;
  parking.joints = {236, 236, 236, 236, 236, 236};
  run(parking);  // still RUNNING: the previous cycle's flags
  // Capturing starts after the second cycle, when the mode is still RUNNING. The next run makes
  // the change and logs it, and the last run stays in POWER_ON and must not add a second line,
  // hence the count of 1.
  utility::LogCapture capture;
  run(parking);
  ASSERT_TRUE(handler.isPowerOn());
  run(parking);
  EXPECT_EQ(capture.count("Robot mode changed ROBOT_MODE_RUNNING -> ROBOT_MODE_POWER_ON reason: "), 1u);
  // The log line is cut at 255 characters, inside the voltage.
  EXPECT_TRUE(capture.contains("reason: bootloaderStatus: 0 toolMode: RUNNING bfbMode: RUNNING jointModes: "
                               "JOINT_PARKING, JOINT_PARKING, JOINT_PARKING, JOINT_PARKING, JOINT_PARKING, "
                               "JOINT_PARKING, scbMode: 2 scbRobotState: 5 r"));
}

TEST_F(RobotModeHandlerTest, DisconnectedLogsNoReason) {
  utility::LogCapture capture;
  Cycle c;
  c.scbMode = 0;
  run(c);
  run(c);
  EXPECT_TRUE(handler.isDisconnected());
  EXPECT_FALSE(capture.contains("reason:"));
}

// 250 and 12 have no name, so they show the fallback texts, while -1 is a valid robot mode with
// its own name.
TEST(RobotModeNames, BoardAndRobotModeNames) {
  EXPECT_STREQ(dev::deviceModeToString(253), "RUNNING");
  EXPECT_STREQ(dev::deviceModeToString(233), "JOINT_BRAKE_FAILURE_IDLE");
  EXPECT_STREQ(dev::deviceModeToString(250), "Undefined_DeviceMode");
  EXPECT_STREQ(dev::robotModeToString(-1), "ROBOT_MODE_NO_CONTROLLER");
  EXPECT_STREQ(dev::robotModeToString(11), "ROBOT_MODE_ARM_UPDATING");
  EXPECT_STREQ(dev::robotModeToString(12), "Undefined_RobotMode");
}

}  // namespace
