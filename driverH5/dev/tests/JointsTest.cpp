/*
 * Runs dev::Joints through simulated control cycles and checks both directions of its work. On the
 * measured side, status entries become positions, currents and modes, and mode changes reset
 * targets or store positions. On the command side, requests choose a code by the joint's mode, and
 * later send calls pass it to the bus under a time limit and a gate on joint 0. The last group
 * checks revolution offsets, which have to move measured positions, targets and stored
 * configuration together. The fixture's fake configuration, motion filter and sender record the
 * effects.
 */
#include "driverH5/dev/Joints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "driverH5/dev/tests/JointsTestSupport.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using namespace dev::jointmode;
using jointstest::JointsFixture;
using jointstest::Status;

constexpr double kTwoPi = 6.283185307179586;

// Copied bytewise because the float sits at offset 5 of a message and need not be aligned.
float floatAt(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// ---- measured side ---------------------------------------------------------------

using JointsStatusTest = JointsFixture;

// Joint 2 is mirrored and has a home offset, joint 0 is the plain reference. Signed quantities
// change sign with the direction, while voltage and temperature do not.
TEST_F(JointsStatusTest, StatusWordsGoThroughTheDirectionAndMirroredJointsSwapTheirCurrentBounds) {
  dh.directions[2] = -1.0;
  dh.homeOffsets[2] = 0.25;
  Status s;
  s.mode(RUNNING).revolutions(3).word(3, 1.0f).word(4, 0.5f).word(5, 2.0f).word(6, 0.01f).word(7, 48.0f);
  s.word(9, 35.0f).word(10, 0.75f).word(11, 1.5f).word(12, -4.0f).word(13, 6.0f);
  cycleAll(s);

  for (int j : {0, 2}) {
    SCOPED_TRACE(j);
    const double d = j == 2 ? -1.0 : 1.0;
    EXPECT_EQ(joints.getJointModes()[j], RUNNING);
    EXPECT_DOUBLE_EQ(joints.getActualCurrents()[j], 2.0 * d);
    EXPECT_DOUBLE_EQ(joints.getActualSpeeds()[j], 0.5 * d);
    // 0.01 has no exact float value, so the expected number takes the same rounding through float.
    // The other inputs, such as 0.5 and 0.75, are exact.
    EXPECT_DOUBLE_EQ(joints.getGearTorsions()[j], static_cast<double>(0.01f) * d);
    EXPECT_DOUBLE_EQ(joints.getStatusWord10()[j], 0.75 * d);
    EXPECT_DOUBLE_EQ(joints.getTargetCurrents()[j], 1.5 * d);
    EXPECT_DOUBLE_EQ(joints.getJointVoltages()[j], 48.0);
    EXPECT_DOUBLE_EQ(joints.getJointTemperatures()[j], 35.0);
    // Current 2 A x torque constant 0.1 x gear ratio 100.
    EXPECT_DOUBLE_EQ(joints.getTorquesFromCurrents()[j], 20.0 * d);
  }
  EXPECT_DOUBLE_EQ(joints.getMinimumCurrents()[0], -4.0);
  EXPECT_DOUBLE_EQ(joints.getMaximumCurrents()[0], 6.0);
  // Negating a range swaps its ends: -4 to 6 becomes -6 to 4. Changing the signs without the swap
  // would leave the minimum above the maximum.
  EXPECT_DOUBLE_EQ(joints.getMinimumCurrents()[2], -6.0);
  EXPECT_DOUBLE_EQ(joints.getMaximumCurrents()[2], 4.0);
  // Joint 0: 3 turns and 1 rad; joint 2: -(3 turns + 1 rad) + 0.25.
  EXPECT_NEAR(joints.getActualPositions().getTotalAngle(0), 3 * kTwoPi + 1.0, 1e-9);
  EXPECT_NEAR(joints.getActualPositions().getTotalAngle(2), -3 * kTwoPi - 1.0 + 0.25, 1e-9);
  // From rest to 0.5 rad/s in one period.
  EXPECT_DOUBLE_EQ(joints.getActualAccelerations()[0], 0.5 / 0.002);
  // The position before the first status counts as 0, so the whole first position is divided by
  // one period of 0.002 s.
  EXPECT_NEAR(joints.getSpeedsFromPositions()[0], (3 * kTwoPi + 1.0) / 0.002, 1e-6);
}

// Negating the smallest 32-bit count gives 2147483648, one more than fits. The result is held at
// 2147483647 turns with an angle of one full turn, which is the same total. The largest count
// negates to -2147483647, which fits and needs no correction.
TEST_F(JointsStatusTest, RevolutionCountsBeyondThe32BitRangeSaturateWithTheAngleAtTheMatchingEnd) {
  struct Case {
    int32_t reported;
    double direction;
    int32_t revolutions;
    double angle;
  };
  const Case cases[] = {
      {std::numeric_limits<int32_t>::min(), -1.0, std::numeric_limits<int32_t>::max(), kTwoPi},
      {std::numeric_limits<int32_t>::min(), 1.0, std::numeric_limits<int32_t>::min(), 0.0},
      {std::numeric_limits<int32_t>::max(), -1.0, -std::numeric_limits<int32_t>::max(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    dh.directions[1] = c.direction;
    Status s;
    s.mode(IDLE).revolutions(c.reported).word(3, 0.0f);
    // A null entry means that the joint sent no status in this cycle.
    cycle({nullptr, &s, nullptr, nullptr, nullptr, nullptr});
    const math::Q& q = joints.getActualPositions();
    EXPECT_EQ(q.revolutions[1], c.revolutions);
    EXPECT_DOUBLE_EQ(q.angles[1], c.angle);
  }
}

// The limit is 401 misses: up to there the last mode stays, and the next miss changes it. The
// counter then rests at 401, so a lasting loss neither runs it on nor repeats the warning.
TEST_F(JointsStatusTest, The402ndMissedStatusMakesAJointNotRespondingWithOneWarning) {
  Status running;
  running.mode(RUNNING).revolutions(1).word(3, 0.5f);
  cycleAll(running);
  const math::Q before = joints.getActualPositions();

  utility::LogCapture capture;
  for (int miss = 1; miss <= 401; ++miss) cycle({nullptr, &running, &running, &running, &running, &running});
  EXPECT_EQ(joints.getJointModes()[0], RUNNING);
  EXPECT_EQ(joints.getLostPackageCounters()[0], 401u);
  // A missing joint keeps its measured position.
  EXPECT_EQ(joints.getActualPositions(), before);
  EXPECT_EQ(capture.count("Too many packages"), 0u);

  cycle({nullptr, &running, &running, &running, &running, &running});
  EXPECT_EQ(joints.getJointModes()[0], NOT_RESPONDING);
  for (int more = 0; more < 5; ++more) cycle({nullptr, &running, &running, &running, &running, &running});
  EXPECT_EQ(joints.getJointModes()[0], NOT_RESPONDING);
  EXPECT_EQ(joints.getLostPackageCounters()[0], 401u);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "Joints::receiveInputs: Too many packages were lost, joint state changed from "
                                 "RUNNING to NOT_RESPONDING"}));
  for (int j = 1; j < 6; ++j) EXPECT_EQ(joints.getJointModes()[j], RUNNING);

  // Heard again: the counter restarts and a later loss is reported again.
  cycleAll(running);
  EXPECT_EQ(joints.getJointModes()[0], RUNNING);
  EXPECT_EQ(joints.getLostPackageCounters()[0], 0u);
  for (int miss = 0; miss < 402; ++miss) cycle({nullptr, &running, &running, &running, &running, &running});
  // The capture still holds the first warning, so 2 means exactly one more for the second loss.
  EXPECT_EQ(capture.count("Too many packages"), 2u);
}

// The same 402 misses as above, but with no reported mode that could be lost.
TEST_F(JointsStatusTest, AJointThatNeverReportedBecomesNotRespondingWithoutAWarning) {
  utility::LogCapture capture;
  for (int miss = 0; miss < 402; ++miss) cycleNone();
  EXPECT_EQ(joints.getJointModes()[3], NOT_RESPONDING);
  EXPECT_FALSE(capture.contains("Too many packages"));
}

// All six joints change mode in the same cycle, yet the filter is reset once per cycle and not
// once per joint. In backdrive the targets have to follow the arm, so three cycles give three
// resets: 2 + 3 = 5.
TEST_F(JointsStatusTest, EnteringIdleOrRunningResetsTheTargetsOnceAndBackdriveEveryCycle) {
  Status s;
  s.mode(RUNNING).revolutions(2).word(3, 1.25f);
  cycleAll(s);
  EXPECT_EQ(filter.resets, 1);
  EXPECT_TRUE(joints.isNewTargetPending());
  EXPECT_EQ(joints.getTargetPositions(0), joints.getActualPositions());
  EXPECT_EQ(joints.getTargetPositions(1), joints.getActualPositions());

  cycleAll(s);  // staying in RUNNING
  EXPECT_EQ(filter.resets, 1);
  s.mode(IDLE);
  cycleAll(s);
  EXPECT_EQ(filter.resets, 2);
  cycleAll(s);
  EXPECT_EQ(filter.resets, 2);

  s.mode(JOINT_BACKDRIVE);
  for (int k = 0; k < 3; ++k) cycleAll(s);
  EXPECT_EQ(filter.resets, 5);
}

// The write happens on the step from POWER_OFF to IDLE, once for each of the six joints. Neither
// the first status nor staying in IDLE writes.
TEST_F(JointsStatusTest, PoweringUpStoresTheLastSeenPositions) {
  Status off;
  off.mode(POWER_OFF).revolutions(1).word(3, 0.5f);
  cycleAll(off);
  EXPECT_EQ(lastConf.angleWrites, 0);
  Status idle = off;
  idle.mode(IDLE);
  cycleAll(idle);
  EXPECT_EQ(lastConf.angleWrites, 6);
  EXPECT_EQ(lastConf.revolutions[4], 1);
  EXPECT_DOUBLE_EQ(lastConf.angles[4], 0.5);
  cycleAll(idle);
  EXPECT_EQ(lastConf.angleWrites, 6);
}

// The two predicates are not opposites: with five joints in IDLE and one off, both are false. The
// fault modes and JOINT_READY_FOR_POWER_OFF count as powered down.
TEST_F(JointsStatusTest, PoweredPredicatesFollowTheModesAndTheConfiguredJoints) {
  allModes(POWER_OFF);
  EXPECT_TRUE(joints.allPoweredDown());
  EXPECT_FALSE(joints.allConfiguredJointsPowered());
  cycleModes({IDLE, IDLE, IDLE, IDLE, IDLE, POWER_OFF});
  EXPECT_FALSE(joints.allPoweredDown());
  EXPECT_FALSE(joints.allConfiguredJointsPowered());
  // Taking the joint out of the configuration changes the answer without another cycle.
  jointConf.configured[5] = false;
  EXPECT_TRUE(joints.allConfiguredJointsPowered());
  cycleModes({FAULT, CRITICAL_FAULT, JOINT_READY_FOR_POWER_OFF, POWER_OFF, FAULT, FAULT});
  EXPECT_TRUE(joints.allPoweredDown());
}

TEST_F(JointsStatusTest, NotRespondingJointsAreReportedAsCommunicationFailures) {
  Status s;
  s.mode(RUNNING);
  // 403 misses are past the 402 that make a joint NOT_RESPONDING.
  for (int miss = 0; miss < 403; ++miss) cycle({&s, nullptr, &s, nullptr, &s, &s});
  joints.reportCommunicationFailures();
  std::vector<uint32_t> reported;
  // Each message is read before it is released, since the queue may reuse it afterwards. The
  // argument is the joint index counted from 0.
  while (message::RobotDriverMessage* m = driverMessages.popFilled()) {
    EXPECT_EQ(m->getCode(), 262u);
    EXPECT_EQ(m->getSubCode(), 17u);
    reported.push_back(m->getArgument());
    driverMessages.release(m);
  }
  EXPECT_EQ(reported, (std::vector<uint32_t>{1, 3}));
}

// ---- special commands ----------------------------------------------------------------

using JointsCommandTest = JointsFixture;

// With cycles of 2 ms a code goes out at 0, 6 and 12 ms; those set 2 or 4 ms after a send are held
// back. Joint 1 is addressed as node 2.
TEST_F(JointsCommandTest, ACodeSetEveryCycleGoesOutEveryThirdCycleAndACodeSetOnceGoesOutOnce) {
  allModes(IDLE);
  utility::advanceControllerTime(1000000);
  std::vector<int> sentAt;
  for (int c = 0; c < 9; ++c) {
    joints.gotoRunning(1);
    sender.sent.clear();
    joints.sendSpecialCommands(sender);
    if (!sender.sent.empty()) {
      sentAt.push_back(c);
      EXPECT_EQ(sender.commands(), (std::vector<std::pair<int, int>>{{2, 4}}));
      EXPECT_EQ(sender.sent[0].getDestinationDevice(), 6u);
      EXPECT_EQ(sender.sent[0].getType(), 240u);
    }
    utility::advanceControllerTime(2000);
  }
  EXPECT_EQ(sentAt, (std::vector<int>{0, 3, 6}));

  utility::advanceControllerTime(10000);
  joints.setZeroCommand(4, 15);
  sender.sent.clear();
  joints.sendSpecialCommands(sender);
  EXPECT_EQ(sender.commands(), (std::vector<std::pair<int, int>>{{5, 15}}));
  // A sent code stays readable until the next call of sendSpecialCommands(), which clears it
  // without sending again; the message count below stays at 1.
  EXPECT_EQ(joints.getSpecialCommand(4), 15);
  utility::advanceControllerTime(2000);
  joints.sendSpecialCommands(sender);
  EXPECT_EQ(joints.getSpecialCommand(4), 0);
  EXPECT_EQ(sender.sent.size(), 1u);
}

// Joints 1 to 5 are in modes that would take a code, 26 from RUNNING or 4 from IDLE, but joint 0
// blocks them all. Blocked codes are gone afterwards, whereas a parameter is kept until the gate
// opens.
TEST_F(JointsCommandTest, JointZeroGatesTheCommandsOfAllJoints) {
  for (uint32_t gateMode : {UNDEFINED, NOT_RESPONDING, SELF_DIAGNOSTIC}) {
    SCOPED_TRACE(gateMode);
    cycleModes({gateMode, RUNNING, RUNNING, IDLE, IDLE, IDLE});
    utility::advanceControllerTime(10000);
    joints.gotoIdle();
    joints.gotoRunning();
    joints.setJointParameter(3, 7, 1.5);
    sender.sent.clear();
    joints.sendSpecialCommands(sender);
    joints.sendParameter(sender);
    EXPECT_TRUE(sender.sent.empty());
    for (int j = 0; j < 6; ++j) EXPECT_EQ(joints.getSpecialCommand(j), 0);
    // The parameter waits for the gate.
    EXPECT_EQ(joints.getJointParameter(3), (std::pair<int32_t, double>{7, 1.5}));
  }
  cycleModes({RUNNING, RUNNING, RUNNING, IDLE, IDLE, IDLE});
  utility::LogCapture capture;
  joints.sendParameter(sender);
  ASSERT_EQ(sender.sent.size(), 1u);
  const auto& r = sender.sent[0];
  EXPECT_EQ(r.getDestinationNode(), 4);
  EXPECT_EQ(r.getData()[0], 39);
  // The message holds the command byte 39, the parameter id at offset 1 and the value as a float
  // at offset 5. Joint 3 is node 4, and its stored parameter goes back to 0 once sent.
  int32_t id;
  std::memcpy(&id, r.getData() + 1, 4);
  EXPECT_EQ(id, 7);
  EXPECT_FLOAT_EQ(floatAt(r.getData() + 5), 1.5f);
  EXPECT_EQ(joints.getJointParameter(3), (std::pair<int32_t, double>{0, 0.0}));
  EXPECT_TRUE(capture.contains("Joints::sendParameter: Sending joint param_id: 7, val: 1.500000, to node id 4"));
}

// Each row gives the code per request, with 0 for none. In BOOTING gotoIdle() sets 8 and
// powerOff() then replaces it with 27; in RUNNING the code after powerOff() is still 26, so the
// joint is brought to idle first.
TEST_F(JointsCommandTest, RequestsSetTheCodeTheJointModeCallsFor) {
  struct Case {
    uint32_t mode;
    int32_t idle, running, backdrive, powerOff;
  };
  const Case cases[] = {
      {RUNNING, 26, 0, 0, 26},          {JOINT_BRAKE_RELEASE, 26, 0, 0, 26}, {JOINT_PARKING, 26, 0, 0, 27},
      {BOOTING, 8, 0, 0, 27},           {IDLE, 0, 4, 3, 27},                 {JOINT_BACKDRIVE, 0, 0, 3, 27},
      {FAULT, 0, 0, 0, 27},             {NOT_RESPONDING, 0, 0, 0, 27},       {POWER_OFF, 0, 0, 0, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    allModes(c.mode);
    utility::advanceControllerTime(2000);
    joints.sendSpecialCommands(sender);  // clears what is pending
    // One call is not enough: the first may send a code and keep it, and the second clears it.
    joints.sendSpecialCommands(sender);
    joints.gotoIdle(0);
    joints.gotoRunning(1);
    joints.gotoBackdrive(2);
    joints.powerOff();
    EXPECT_EQ(joints.getSpecialCommand(0), c.powerOff);
    // Clears the codes that powerOff() left, so that the three requests below are seen on their
    // own.
    joints.sendSpecialCommands(sender);
    joints.sendSpecialCommands(sender);
    joints.gotoIdle(0);
    joints.gotoRunning(1);
    joints.gotoBackdrive(2);
    EXPECT_EQ(joints.getSpecialCommand(0), c.idle);
    EXPECT_EQ(joints.getSpecialCommand(1), c.running);
    EXPECT_EQ(joints.getSpecialCommand(2), c.backdrive);
  }
}

TEST_F(JointsCommandTest, GotoIdleOfABootingJointWithItsSerialAsksForTheSerialBoot) {
  allModes(BOOTING);
  cfgtest::MessageBuilder serial(224, 2, 2, cfgtest::Bytes().u8(0).u8(3).raw("J42", 3));
  // Only joint 1 receives a serial number, so the same request gives it code 42 while joint 0
  // still gets 8.
  jointModel.getJointModel(1)->getSerialNumberReceiver().parse(serial.package());
  joints.gotoIdle();
  EXPECT_EQ(joints.getSpecialCommand(0), 8);
  EXPECT_EQ(joints.getSpecialCommand(1), 42);
}

TEST_F(JointsCommandTest, UnhandledModesAreWarnedAboutAndBackdriveKeepsAPendingCode) {
  allModes(JOINT_BRAKE_FAILURE_IDLE);
  utility::LogCapture capture;
  joints.gotoIdle(0);
  EXPECT_EQ(joints.getSpecialCommand(0), 0);
  // 77 matches no known mode; it takes the fallback name in the log and sets no code.
  allModes(77);
  joints.gotoIdle(0);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"gotoIdle() Unhandled case JOINT_BRAKE_FAILURE_IDLE",
                                                        "gotoIdle() Unhandled case Undefined_DeviceMode"}));

  allModes(IDLE);
  joints.setZeroCommand(0, 15);
  joints.gotoBackdrive(0);
  EXPECT_EQ(joints.getSpecialCommand(0), 15);
  // A pending 15 is kept here too, unlike the idle codes that powerOff() replaces. The other
  // joints had nothing pending and take 27.
  joints.powerOff();
  EXPECT_EQ(joints.getSpecialCommand(0), 15);
  EXPECT_EQ(joints.getSpecialCommand(1), 27);
}

TEST_F(JointsCommandTest, AParameterForJointSixIsRefusedAndNothingIsStored) {
  try {
    joints.setJointParameter(6, 5, 2.0);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    // This is the text of libstdc++'s std::array::at, so the check depends on that library. The
    // index must be tested before anything is written, as the loop below finds every joint
    // untouched.
    EXPECT_STREQ(e.what(), "array::at: __n (which is 6) >= _Nm (which is 6)");
  }
  for (size_t j = 0; j < 6; ++j) EXPECT_EQ(joints.getJointParameter(j).first, 0);
  EXPECT_THROW(joints.getJointParameter(6), std::out_of_range);
}

// Taking the request also clears it, so one request leads to one power off.
TEST_F(JointsCommandTest, ThePowerOffToFlashJointIdsRequestIsTakenOnce) {
  EXPECT_FALSE(joints.takePowerOffToFlashJointIdsRequest());
  joints.requestPowerOffToFlashJointIds();
  EXPECT_TRUE(joints.takePowerOffToFlashJointIdsRequest());
  EXPECT_FALSE(joints.takePowerOffToFlashJointIdsRequest());
}

// ---- revolution offsets -----------------------------------------------------------------

using JointsOffsetTest = JointsFixture;

// The reported count is the raw count minus the offset: 2 - 1 = 1 for joint 0 and 2 - (-3) = 5 for
// joint 2. Joint 1 is not selected, so its 1 is ignored. Both target types move by the same turns;
// otherwise they would lie whole turns away from the arm.
TEST_F(JointsOffsetTest, ShiftingMovesTheReportedRevolutionsOfTheSelectedJointsOnly) {
  Status s;
  s.mode(RUNNING).revolutions(2).word(3, 0.5f);
  cycleAll(s);
  const int resets = filter.resets;
  const dev::JointMaskSelection selection({true, false, true, false, false, false});
  joints.shiftRevolutionOffsets({1, 1, -3, 0, 0, 0}, selection);

  EXPECT_EQ(joints.getRevolutionOffsets(), (std::array<int32_t, 6>{1, 0, -3, 0, 0, 0}));
  EXPECT_EQ(lastConf.revolutionOffsets, (std::array<int32_t, 6>{1, 0, -3, 0, 0, 0}));
  EXPECT_EQ(joints.getActualPositions().revolutions, (std::array<int32_t, 6>{1, 2, 5, 2, 2, 2}));
  EXPECT_EQ(joints.getTargetPositions(0).revolutions, (std::array<int32_t, 6>{1, 2, 5, 2, 2, 2}));
  EXPECT_EQ(joints.getTargetPositions(1).revolutions, (std::array<int32_t, 6>{1, 2, 5, 2, 2, 2}));
  EXPECT_EQ(filter.resets, resets + 1);

  // The same raw status keeps the shifted report.
  cycleAll(s);
  EXPECT_EQ(joints.getActualPositions().revolutions, (std::array<int32_t, 6>{1, 2, 5, 2, 2, 2}));
  // The position of the cycle before has to be shifted as well: one turn left over would read as
  // about 3142 rad/s over 0.002 s.
  EXPECT_DOUBLE_EQ(joints.getSpeedsFromPositions()[0], 0.0);
  // A missing joint keeps its raw position too.
  cycle({nullptr, &s, &s, &s, &s, &s});
  EXPECT_EQ(joints.getActualPositions().revolutions[0], 1);

  joints.clearRevolutionOffsets();
  EXPECT_EQ(joints.getRevolutionOffsets(), (std::array<int32_t, 6>{}));
  // Clearing acts on the joints' own offsets only, so the stored ones differ from them until the
  // next write.
  EXPECT_EQ(lastConf.revolutionOffsets[0], 1);  // the configuration is not written
}

TEST_F(JointsOffsetTest, SettingTheCurrentOffsetsChangesNothingButWritesAndResets) {
  Status s;
  s.mode(RUNNING).revolutions(-4).word(3, 2.5f);
  cycleAll(s);
  joints.shiftRevolutionOffsets({2, 0, 0, 0, 0, 7}, dev::AllJointsSelection());
  const math::Q before = joints.getActualPositions();
  const int resets = filter.resets;
  // Emptied so that the write shows even though the offsets themselves do not change.
  lastConf.revolutionOffsets = {};
  joints.setRevolutionOffsets(joints.getRevolutionOffsets(), dev::AllJointsSelection());
  EXPECT_EQ(joints.getActualPositions(), before);
  EXPECT_EQ(lastConf.revolutionOffsets, (std::array<int32_t, 6>{2, 0, 0, 0, 0, 7}));
  EXPECT_EQ(filter.resets, resets + 1);

  // The values given are absolute, not added: offsets 2 and 7 had made the raw -4 read -6 and -11,
  // and zeros bring back -4.
  joints.setRevolutionOffsets({0, 0, 0, 0, 0, 0}, dev::AllJointsSelection());
  EXPECT_EQ(joints.getActualPositions().revolutions[0], -4);
  EXPECT_EQ(joints.getActualPositions().revolutions[5], -4);
}

TEST_F(JointsOffsetTest, OtherThreadsReadAWholePublishedCopy) {
  Status s;
  s.mode(IDLE).revolutions(1).word(3, 0.5f).word(5, 3.0f);
  cycleAll(s);
  // The state is returned by value, so it stays as it is while later cycles go on. It must agree
  // with the direct getters right after a cycle.
  const dev::Joints::PublishedState state = joints.getPublishedState();
  EXPECT_EQ(state.modes[2], IDLE);
  EXPECT_EQ(state.actualPositions, joints.getActualPositions());
  EXPECT_DOUBLE_EQ(state.actualCurrents[2], 3.0);
}

}  // namespace
