/*
 * Checks how the handler turns board flags, limit states, device modes, controller requests and
 * error reports into one safety mode, plus messages and limit switches. The usual path is to set
 * fields on the fakes, call update() and then query the handler, because board stops are taken in
 * at the update. A controller fault shows at once, and the limit accessors read the board
 * directly, so their tests query without an update. Stop and fault requests also put driver
 * messages into a small queue, which a test drains when it wants to inspect them.
 */
#include "driverH5/dev/SafetyModeHandler.h"

#include <gtest/gtest.h>

#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using namespace dev::safetymode;

class SafetyModeHandlerTest : public ::testing::Test {
 protected:
  // Controller time outlives a single test, so it is reset here. The change detection test depends
  // on this: it advances the time by 1000 and expects a timestamp of exactly 1000.
  void SetUp() override { utility::resetControllerTimeForTest(); }
  std::vector<message::RobotDriverMessage> drain() {
    std::vector<message::RobotDriverMessage> out;
    // popFilled returns null once the queue is empty, which ends the loop. Each message is copied
    // before release, because the slot belongs to the queue again afterwards.
    while (message::RobotDriverMessage* m = queue.popFilled()) {
      out.push_back(*m);
      queue.release(m);
    }
    return out;
  }
  // The timestamp, data type and data are fixed, so reports differ just in level and codes. The
  // data value 5 comes back as the argument checked in BoardReportsByLevel.
  dev::messagehandler::LogElement report(uint8_t level, uint16_t code, uint16_t subCode) {
    dev::messagehandler::LogElement e;
    e.timestamp = 77;
    e.reportLevel = level;
    e.code = code;
    e.subCode = subCode;
    e.dataType = errorcodes::ARGUMENT_UNSIGNED;
    e.data = 5;
    return e;
  }

  scbtest::FakeBoard board;
  scbtest::RecordingSetup setup;
  scbtest::FakeDevice tool, bfb, extenders;
  SafetyModeHandler::DriverMessageQueue queue{8};
  // Declared last because it is given pointers to the members above: they are constructed before
  // it and destroyed after it.
  SafetyModeHandler handler{&board, &setup, &tool, &bfb, &extenders, &queue};
};

// --- the stops -------------------------------------------------------------

TEST_F(SafetyModeHandlerTest, EachBoardFlagDecidesItsMode) {
  struct Case {
    uint8_t emergency, safeguard, enabling;
    std::array<bool, 3> faults;
    int32_t mode;
  };
  // Each row sets a single cause. Emergency bits 0x01 and 0x20 both lead to mode 7, which is why
  // HigherRankWins clears them together.
  const Case cases[] = {
      {0, 0x20, 0, {}, 22},    {0, 0x40, 0, {}, 23},    {0, 0x10, 0, {}, 18},    {0, 0x08, 0, {}, 19},
      {0, 0x02, 0, {}, 12},    {0, 0x01, 0, {}, 5},     {0, 0x04, 0, {}, 16},    {0, 0, 0x02, {}, 13},
      {0, 0, 0x01, {}, 14},    {0x08, 0, 0, {}, 17},    {0x04, 0, 0, {}, 20},    {0x10, 0, 0, {}, 6},
      {0x02, 0, 0, {}, 15},    {0x01, 0, 0, {}, 7},     {0x20, 0, 0, {}, 7},     {0, 0, 0, {false, true, false}, 8},
      {0, 0, 0, {false, false, true}, 21}, {0, 0, 0, {true, false, false}, 9},
  };
  for (const Case& c : cases) {
    // The four inputs are overwritten for each row, so no cause is left over from the row before,
    // where a higher rank could hide the one being checked.
    board.emergency = c.emergency;
    board.safeguard = c.safeguard;
    board.enabling = c.enabling;
    board.faultFlags = c.faults;
    handler.update();
    EXPECT_EQ(handler.getSafetyMode(), c.mode);
    EXPECT_TRUE(handler.isStopped());
  }
}

TEST_F(SafetyModeHandlerTest, HigherRankWins) {
  // Every cause at once: the ranks from the top down, each removed in turn.
  board.faultFlags = {true, true, true};
  board.emergency = 0x3F;
  board.safeguard = 0x7F;
  board.enabling = 0x03;
  handler.protectiveStop(1, 2, 3);
  // Entry i is the mode expected while causes i and later are still present, and clear[i] removes
  // the cause behind it. The two arrays must keep the same order and length: after clear[0] drops
  // faultFlags[0], mode 9 gives way to 21.
  const int32_t byRank[] = {9, 21, 8, 7, 15, 6, 20, 17, 14, 13, 16, 5, 12, 19, 18, 23, 22, 3};
  const std::function<void()> clear[] = {
      [&] { board.faultFlags[0] = false; }, [&] { board.faultFlags[2] = false; }, [&] { board.faultFlags[1] = false; },
      [&] { board.emergency &= ~0x21; },    [&] { board.emergency &= ~0x02; },    [&] { board.emergency &= ~0x10; },
      [&] { board.emergency &= ~0x04; },    [&] { board.emergency &= ~0x08; },    [&] { board.enabling &= ~0x01; },
      [&] { board.enabling &= ~0x02; },     [&] { board.safeguard &= ~0x04; },    [&] { board.safeguard &= ~0x01; },
      [&] { board.safeguard &= ~0x02; },    [&] { board.safeguard &= ~0x08; },    [&] { board.safeguard &= ~0x10; },
      [&] { board.safeguard &= ~0x40; },    [&] { board.safeguard &= ~0x20; },    [&] { handler.resetProtectiveStop(); }};
  // The check comes before the clearing, so step 0 sees the full set of causes. The last step
  // resets the protective stop, the lowest rank, which leaves nothing for the update after the
  // loop.
  for (size_t i = 0; i < 18; ++i) {
    handler.update();
    EXPECT_EQ(handler.getSafetyMode(), byRank[i]) << "step " << i;
    clear[i]();
  }
  handler.update();
  EXPECT_FALSE(handler.isStopped());
  EXPECT_EQ(handler.getSafetyMode(), 1);
}

TEST_F(SafetyModeHandlerTest, StopQueriesGroupTheCauses) {
  struct Case {
    uint8_t emergency, safeguard, enabling;
    bool anySafeguard, safeguard_, automatic, anyEmergency, systemEmergency, robotEmergency, enablingStop;
  };
  // The automatic group covers bits 0x02 and 0x10, and isSafeguardStopped excludes them. 0x64
  // combines 0x40, 0x20 and 0x04, none of which is automatic. Emergency bit 0x08 counts as an
  // emergency stop but as neither a system nor a robot one.
  const Case cases[] = {
      {0, 0x01, 0, true, true, false, false, false, false, false},
      {0, 0x02, 0, true, false, true, false, false, false, false},
      {0, 0x10, 0, true, false, true, false, false, false, false},
      {0, 0x64, 0, true, true, false, false, false, false, false},
      {0x02, 0, 0, false, false, false, true, true, false, false},
      {0x08, 0, 0, false, false, false, true, false, false, false},
      {0x01, 0, 0, false, false, false, true, false, true, false},
      {0, 0, 0x01, false, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    board.emergency = c.emergency;
    board.safeguard = c.safeguard;
    board.enabling = c.enabling;
    handler.update();
    EXPECT_EQ(handler.isAnySafeguardStopped(), c.anySafeguard);
    EXPECT_EQ(handler.isSafeguardStopped(), c.safeguard_);
    EXPECT_EQ(handler.isAutomaticModeSafeguardStopped(), c.automatic);
    EXPECT_EQ(handler.isAnyEmergencyStopped(), c.anyEmergency);
    EXPECT_EQ(handler.isSystemEmergencyStopped(), c.systemEmergency);
    EXPECT_EQ(handler.isRobotEmergencyStopped(), c.robotEmergency);
    EXPECT_EQ(handler.isThreePositionEnablingStopped(), c.enablingStop);
    // The status must agree with the single queries, and its safeguard flag follows the wide one:
    // 0x02 sets it although isSafeguardStopped is false.
    const SafetyStatus s = handler.getSafetyStatus();
    EXPECT_EQ(s.safeguardStopped, c.anySafeguard);
    EXPECT_EQ(s.emergencyStopped, c.anyEmergency);
    EXPECT_EQ(s.threePositionEnablingStopped, c.enablingStop);
    EXPECT_EQ(s.safetyMode, handler.getSafetyMode());
  }
}

TEST_F(SafetyModeHandlerTest, WatchedBoardsFaultOnlyInFaultModes) {
  for (int32_t mode : {252, 232}) {
    tool.mode = mode;
    handler.update();
    EXPECT_TRUE(handler.isFault()) << mode;
    // Back to the resting value, so the tool cannot cause a fault in the checks below. It also
    // shows that such a fault is not latched: the next update expects isFault to be false without
    // any reset.
    tool.mode = 255;
  }
  // 251 lies right next to the fault mode 252, so this catches a range comparison used in place of
  // an exact match.
  bfb.mode = 251;
  extenders.mode = 1;
  handler.update();
  EXPECT_FALSE(handler.isFault());
  extenders.mode = 252;
  handler.update();
  EXPECT_EQ(handler.getSafetyMode(), 9);
}

// --- the handler -------------------------------------------------------------

TEST_F(SafetyModeHandlerTest, BeforeTheFirstUpdate) {
  EXPECT_EQ(handler.getSafetyMode(), 11);
  EXPECT_EQ(handler.getSafetyStatus(), SafetyStatus());
  EXPECT_EQ(handler.getSafetyStatus().safetyMode, 11);
}

TEST_F(SafetyModeHandlerTest, SafetyModeMessageChangeDetection) {
  board.limitState = 4;
  utility::advanceControllerTime(1000);
  handler.update();
  message::SafetyModeMessage out;
  ASSERT_TRUE(handler.getSafetyModeMessage(out));
  EXPECT_EQ(out.getSafetyMode(), 1);
  EXPECT_EQ(out.getSource(), static_cast<int8_t>(-2));
  EXPECT_EQ(out.getCode(), 0u);
  EXPECT_EQ(out.getTimestamp(), 1000u);
  // A new timestamp alone must not count as a change. The call returns false and out keeps 1000
  // from the earlier message.
  utility::advanceControllerTime(2000);
  handler.update();
  EXPECT_FALSE(handler.getSafetyModeMessage(out)) << "only the timestamp moved";
  EXPECT_EQ(out.getTimestamp(), 1000u);
  board.safeguard = 0x01;
  handler.update();
  EXPECT_TRUE(handler.getSafetyModeMessage(out));
  EXPECT_EQ(out.getSafetyMode(), 5);
}

TEST_F(SafetyModeHandlerTest, ProtectiveStopLatchesUntilReset) {
  board.limitState = 4;
  // The request is remembered at once, but the mode is worked out in update(), so the query right
  // after it still gives false.
  handler.protectiveStop(errorcodes::ErrorBase(163, 2, 7u), 500);
  EXPECT_FALSE(handler.isProtectiveStopped()) << "shows from the next update";
  handler.update();
  EXPECT_EQ(handler.getSafetyMode(), 3);
  EXPECT_TRUE(handler.isProtectiveStopped());
  EXPECT_TRUE(handler.isFaultProtectiveStopOrViolation());
  message::SafetyModeMessage out;
  ASSERT_TRUE(handler.getSafetyModeMessage(out));
  EXPECT_EQ(out.getCode(), 163u);
  EXPECT_EQ(out.getSubCode(), 2u);
  EXPECT_EQ(out.getArgument(), 7u);
  EXPECT_EQ(out.getSource(), static_cast<int8_t>(-3));
  // A safeguard stop outranks the protective stop and hides it without ending it. When the bit is
  // cleared the mode returns to 3, and it takes resetProtectiveStop and another update to reach 1.
  board.safeguard = 0x01;
  handler.update();
  EXPECT_EQ(handler.getSafetyMode(), 5);
  board.safeguard = 0;
  handler.update();
  EXPECT_EQ(handler.getSafetyMode(), 3);
  handler.resetProtectiveStop();
  handler.update();
  EXPECT_EQ(handler.getSafetyMode(), 1);
  // One message after several updates: the driver message comes from the request, not from the
  // updates that keep showing the stop.
  const auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].getReportLevel(), 2);
  EXPECT_EQ(messages[0].getFields().source, static_cast<int8_t>(-3));
}

TEST_F(SafetyModeHandlerTest, ProtectiveStopDuringAFaultIsADeveloperWarning) {
  board.faultFlags[0] = true;
  // The update has to come before the request, so that the handler already knows of the board
  // fault. The message then carries level 130 instead of the 2 seen for a stop without a fault.
  handler.update();
  handler.protectiveStop(150, 0, 1);
  const auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].getReportLevel(), 130);
}

TEST_F(SafetyModeHandlerTest, FaultRaisedOnceReportedEachTime) {
  utility::LogCapture capture;
  handler.fault(7, errorcodes::ErrorBase(742, 2, int32_t{91}), 1234);
  EXPECT_TRUE(handler.isFault()) << "a controller fault shows at once";
  // A second fault while the first is still active. It adds a driver message, but no second log
  // line, and it does not replace the stored cause 742.
  handler.fault(7, 305, 12, 1300, 0, 0);
  EXPECT_EQ(capture.count("Controller Fault. Source: 7. Error code: C742A2. Timestamp: 1234"), 1u);
  EXPECT_EQ(capture.count("Controller Fault."), 1u);
  const auto messages = drain();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].getReportLevel(), 4);
  EXPECT_EQ(messages[0].getCode(), 742u);
  EXPECT_EQ(messages[1].getCode(), 305u);
  handler.update();
  EXPECT_EQ(handler.getSafetyMode(), 9);
  message::SafetyModeMessage out;
  handler.getSafetyModeMessage(out);
  EXPECT_EQ(out.getCode(), 742u) << "the first fault names the cause";
  handler.resetFaultAndViolation();
  handler.update();
  EXPECT_NE(handler.getSafetyMode(), 9);
}

TEST_F(SafetyModeHandlerTest, FullDriverQueueLosesOnlyTheMessage) {
  // Ten requests meet a queue with room for eight. Two messages are lost, yet the stop must still
  // latch, since stopping may not depend on the queue having space.
  for (int i = 0; i < 10; ++i) handler.protectiveStop(150, 0, static_cast<uint64_t>(i));
  handler.update();
  EXPECT_TRUE(handler.isProtectiveStopped());
  EXPECT_EQ(drain().size(), 8u);
}

TEST_F(SafetyModeHandlerTest, BoardReportsByLevel) {
  // References to the handler's own stops, so the checks see what was latched without waiting for
  // an update.
  Violation& violation = handler.getStops().getViolation();
  Fault& fault = handler.getStops().getFault();
  utility::LogCapture capture;
  // Level 2 latches nothing, level 3 latches the violation, and level 5 further down latches the
  // fault.
  handler.onErrorMessage(20, report(2, 100, 1));
  EXPECT_FALSE(violation.isMessageLatched());
  EXPECT_FALSE(fault.isMessageLatched());
  handler.onErrorMessage(20, report(3, 100, 1));
  EXPECT_TRUE(violation.isMessageLatched());
  // The board's fault flags are still clear, and mode 8 needs faultFlags[1], so the latched report
  // merely waits to name the cause.
  handler.update();
  EXPECT_FALSE(handler.isViolation()) << "a report alone does not make a violation";
  handler.onErrorMessage(30, report(3, 200, 2));
  EXPECT_EQ(violation.getMessage().getCode(), 100u) << "the first report after a reset names the cause";
  EXPECT_EQ(violation.getMessage().getSource(), 20);
  EXPECT_EQ(violation.getMessage().getSafetyMode(), 8);
  EXPECT_EQ(violation.getMessage().getArgument(), 5u);
  // Frees the latch, so the same report that was passed over above is now stored as the first one.
  handler.resetFaultAndViolation();
  handler.onErrorMessage(30, report(3, 200, 2));
  EXPECT_EQ(violation.getMessage().getCode(), 200u);
  handler.onErrorMessage(255, report(5, 300, 3));
  EXPECT_EQ(fault.getMessage().getCode(), 300u);
  handler.onErrorMessage(1, report(7, 1, 1));
  EXPECT_EQ(capture.count("Received REPORT_LEVEL_VIOLATION C100:A1 (MESSAGE_SOURCE_UA)"), 1u);
  // Two entries, although the first C200 report was not stored: logging happens for each report,
  // whether or not the latch is already taken.
  EXPECT_EQ(capture.count("Received REPORT_LEVEL_VIOLATION C200:A2 (MESSAGE_SOURCE_UB)"), 2u);
  EXPECT_TRUE(capture.contains("Received REPORT_LEVEL_CRITICAL_FAULT C300:A3 (Undefined_MessageSource)"));
  EXPECT_FALSE(capture.contains("Undefined_ReportLevel")) << "level 7 is not passed to a stop";
  // The stop itself names an unknown level.
  handler.getStops().getViolation().onErrorMessage(1, report(7, 1, 1));
  EXPECT_TRUE(capture.contains("Received Undefined_ReportLevel C1:A1 (MESSAGE_SOURCE_JOINT_1)"));
}

// --- the limit states ----------------------------------------------------------

TEST_F(SafetyModeHandlerTest, LimitStatesSwitchTheLimitsOnChangeOnly) {
  struct Step {
    int32_t boardState;
    int32_t mode;
    std::vector<int32_t> newCalls;
  };
  // The steps form a chain, and a switch is expected when the resulting mode changes, not the raw
  // state. States 2 and 5 both give mode 4, so going from 2 to 5 adds no call. State 0 gives mode
  // 1 with no call at the start, and the unlisted state 7 falls back to mode 1.
  const Step steps[] = {{0, 1, {}},  {3, 2, {2}}, {3, 2, {}},  {2, 4, {4}}, {5, 4, {}},
                        {1, 10, {10}}, {4, 1, {1}}, {3, 2, {2}}, {7, 1, {1}}};
  for (const Step& s : steps) {
    // Cleared before each update, so the comparison covers just the switches of this step.
    setup.calls.clear();
    board.limitState = s.boardState;
    handler.update();
    EXPECT_EQ(handler.getSafetyMode(), s.mode) << s.boardState;
    EXPECT_EQ(setup.calls, s.newCalls) << s.boardState;
  }
}

// No update() is called here, so the answers must come straight from the board. State 0 matches
// none of the four queries, although an update with that state gives mode 1.
TEST_F(SafetyModeHandlerTest, LimitAccessorReadsTheBoardNow) {
  board.limitState = 5;
  EXPECT_TRUE(handler.isRecovery());
  EXPECT_FALSE(handler.isNormal());
  board.limitState = 1;
  EXPECT_TRUE(handler.isValidateJointId());
  board.limitState = 3;
  EXPECT_TRUE(handler.isReduced());
  board.limitState = 0;
  EXPECT_FALSE(handler.isNormal() || handler.isReduced() || handler.isRecovery() || handler.isValidateJointId());
}

TEST(SafetyModeNames, Names) {
  EXPECT_STREQ(safetyModeToString(1), "SAFETY_MODE_NORMAL");
  EXPECT_STREQ(safetyModeToString(17), "SAFETY_MODE_PROFISAFE_WAITING_FOR_PARAMETERS");
  EXPECT_STREQ(safetyModeToString(23), "SAFETY_MODE_SAFETY_PLANES_SAFEGUARD_STOP");
  // 23 is the highest mode checked by name here, and 24 must give the fallback text. The sources
  // have gaps: 129 has a name while 128 does not.
  EXPECT_STREQ(safetyModeToString(24), "Undefined_SafetyMode");
  EXPECT_STREQ(dev::messagehandler::messageSourceToString(129), "MESSAGE_SOURCE_BFB_B");
  EXPECT_STREQ(dev::messagehandler::messageSourceToString(128), "Undefined_MessageSource");
  EXPECT_STREQ(dev::messagehandler::reportLevelToString(133), "REPORT_LEVEL_DEVL_CRITICAL_FAULT");
}

}  // namespace
