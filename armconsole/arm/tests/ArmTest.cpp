/*
 * Drives Arm against the recording fakes and compares what the devices were asked to do with the
 * expected call lines. The requests take the real path: post puts them in the mailbox, and
 * drainRequests takes them out and calls the devices, here both on the test's own thread.
 * Snapshots go the other way, from the fakes' fields through publishSnapshot to snapshot. Refused
 * or dropped requests leave no call line, so those cases are checked through captured log output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/PowerStateMachine.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "utility/Log.h"

namespace logger {
namespace arm {
namespace {

using test::FakeArm;

// The fields get values that differ from their defaults, so a value that was not copied shows up
// as a mismatch.
TEST(Arm, TheSnapshotHoldsEveryValueOfTheLastPublishAndNothingBeforeIt) {
  FakeArm fake;
  // The list holds the joint sizes. They are readable in the snapshot before the first publish,
  // and the -1 comes through unchanged.
  Arm armSeam(fake.devices(), {2, 2, 1, 0, 0, -1});
  ArmSnapshot before = armSeam.snapshot();
  EXPECT_EQ(before.cycle, 0u);
  EXPECT_EQ(before.jointSizes[5], -1);

  fake.robotMode.mode = 7;
  fake.safetyMode.safetyMode = 3;
  fake.safetyBoard.statusValue = 12;
  fake.teachPendant.mode = 253;
  fake.teachPendant.kind = 2;
  fake.joints.modes = {253, 253, 255, 238, 247, 1};
  fake.setMeasured(3, 4.5, -1, 0.25);
  fake.joints.actualCurrents[5] = 1.5;
  fake.joints.motorTemperatures[2] = 40.0;
  fake.tool.analogInputs = {1.0, 2.0};
  fake.cableExtenders.farModule.supplyVoltage = 48.0f;
  ArmSnapshot unpublished = armSeam.snapshot();
  // The fake already answers 7 here, so -1 shows that snapshot returns stored data and does not
  // ask the devices.
  EXPECT_EQ(unpublished.robotMode, -1);  // nothing is read before the publish

  armSeam.publishSnapshot();
  const ArmSnapshot s = armSeam.snapshot();
  EXPECT_EQ(s.cycle, 1u);
  EXPECT_EQ(s.robotMode, 7);
  // No field is set for this: the fake derives it from the robot mode, and 7 counts as powered.
  EXPECT_TRUE(s.powered);
  EXPECT_EQ(s.safetyMode, 3);
  EXPECT_EQ(s.safetyBoard.statusValue, 12);
  EXPECT_EQ(s.teachPendant.mode, 253);
  EXPECT_EQ(s.teachPendant.kind, 2);
  EXPECT_EQ(s.joints.modes[3], 238u);
  EXPECT_DOUBLE_EQ(s.joints.actualPositions.angles[3], 4.5);
  EXPECT_EQ(s.joints.actualPositions.revolutions[3], -1);
  EXPECT_DOUBLE_EQ(s.joints.actualSpeeds[3], 0.25);
  EXPECT_DOUBLE_EQ(s.joints.actualCurrents[5], 1.5);
  EXPECT_DOUBLE_EQ(s.joints.motorTemperatures[2], 40.0);
  EXPECT_DOUBLE_EQ(s.tool.analogInputs[1], 2.0);
  EXPECT_FLOAT_EQ(s.cableExtenderFar.supplyVoltage, 48.0f);
  EXPECT_EQ(s.jointSizes, (std::array<int32_t, 6>{2, 2, 1, 0, 0, -1}));
  armSeam.publishSnapshot();
  // The cycle counts publishes, not reads: the snapshots taken in between did not raise it.
  EXPECT_EQ(armSeam.snapshot().cycle, 2u);
}

// Each row pairs a request with the one line it must leave in the call log. The rows run as a
// single batch, so the test checks the order of the calls as well as their arguments.
TEST(Arm, EachRequestReachesItsDeviceOperation) {
  struct Case {
    ArmRequest request;
    std::string call;
  };
  // The fake records only the baud rate, so the other four values are not checked by this row.
  ArmRequest serial = ArmRequest::toolSerialSettings(SerialSettings{115200, 0, 1, 1.5f, 3.5f});
  const std::vector<Case> cases = {
      {ArmRequest::jointCommand(2, 8), "setZeroCommand 2 8"},
      {ArmRequest::of(RequestKind::JointGotoRunning, 1), "gotoRunning 1"},
      {ArmRequest::of(RequestKind::JointGotoIdle, 5), "gotoIdle 5"},
      {ArmRequest::of(RequestKind::JointGotoBackdrive, 0), "gotoBackdrive 0"},
      {ArmRequest::toolVoltage(24.0), "setToolVoltage 24.000000"},
      {ArmRequest::of(RequestKind::ToolDigitalOutput, 1, 1), "setDigitalOutput 1 1"},
      {ArmRequest::of(RequestKind::ToolDigitalOutputMode, 0, 2), "setDigitalOutputMode 0 2"},
      {ArmRequest::of(RequestKind::ToolAnalogInputDomain, 1, 1), "setAnalogInputDomain 1 1"},
      {ArmRequest::of(RequestKind::ToolCommunicationEnabled, 0, 1), "setCommunicationInterfaceEnabled 1"},
      {serial, "setSerialSettings 115200"},
      {ArmRequest::of(RequestKind::SafetyBoardStandardOutput, 7, 1), "setStandardDigitalOutput 7 1"},
      {ArmRequest::of(RequestKind::SafetyBoardConfigurableOutput, 3, 0), "setConfigurableDigitalOutput 3 0"},
      {ArmRequest::of(RequestKind::TeachPendantToggleResetTest), "toggleResetTest"},
      {ArmRequest::of(RequestKind::LinkRestart), "restart"},
      {ArmRequest::setFolder("/root/firmware"), "setFolder /root/firmware"},
      {ArmRequest::of(RequestKind::LinkZeroAllJoints), "zeroAllJoints"},
      {ArmRequest::of(RequestKind::LinkSetBrakeFailurePowerOff, 0, 1), "setBrakeFailurePowerOff 1"},
      {ArmRequest::of(RequestKind::LinkResetTpUsb), "resetTpUsb"},
      {ArmRequest::of(RequestKind::LinkRequestAppInfo), "requestAppInfo"},
      {ArmRequest::of(RequestKind::LinkRebootBoards), "rebootBoards"},
      {ArmRequest::of(RequestKind::LinkSpecialCommand81), "sendSpecialCommand81"},
      {ArmRequest::of(RequestKind::LinkSpecialCommand88), "sendSpecialCommand88"},
      {ArmRequest::of(RequestKind::LinkSpecialCommand83, 4, 0), "sendSpecialCommand83 4 0"},
      {ArmRequest::of(RequestKind::SafetyResetProtectiveStop), "resetProtectiveStop"},
      {ArmRequest::of(RequestKind::SafetyResetFaultAndViolation), "resetFaultAndViolation"},
      {ArmRequest::powerOn(), "resetStates"},  // Off -> ToBooting
  };
  FakeArm fake;
  Arm armSeam(fake.devices(), {});
  // The machine gets the same fake link as the Arm, so its resetStates lands in the same log. It
  // starts in Off, the state in which powerOn calls resetStates.
  PowerStateMachine machine(fake.link);
  // The whole table is posted before anything is drained, so the mailbox must have room for all
  // rows at once.
  for (const Case& c : cases) ASSERT_TRUE(armSeam.post(c.request));
  EXPECT_EQ(armSeam.drainRequests(&machine), cases.size());
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.call);
  EXPECT_EQ(fake.calls.lines(), expected);
  // A second drain finds nothing, so the first one emptied the mailbox.
  EXPECT_EQ(armSeam.drainRequests(&machine), 0u);
}

TEST(Arm, AFullMailboxRefusesAndSaysSoWhileEarlierRequestsStayInOrder) {
  FakeArm fake;
  // The third argument is the mailbox capacity. 4 is already a power of two and is not rounded up,
  // so the fifth post is the first to be refused.
  Arm armSeam(fake.devices(), {}, 4);
  ASSERT_EQ(armSeam.mailbox().capacity(), 4u);
  utility::LogCapture capture;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(armSeam.post(ArmRequest::jointCommand(i, 8)));
  EXPECT_FALSE(armSeam.post(ArmRequest::powerOff()));
  EXPECT_TRUE(capture.contains("Arm::post - Request PowerOff refused: mailbox full"));
  // No machine is needed here, since the waiting requests are all joint commands. The count of 4
  // shows that the refused PowerOff took no slot.
  EXPECT_EQ(armSeam.drainRequests(nullptr), 4u);
  EXPECT_EQ(fake.calls.lines(), (std::vector<std::string>{"setZeroCommand 0 8", "setZeroCommand 1 8",
                                                         "setZeroCommand 2 8", "setZeroCommand 3 8"}));
  // The ring is free again for the next round.
  for (int round = 0; round < 3; ++round) {
    // Positions 4 to 15 are used here, so each of the four slots is filled and freed three more
    // times.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(armSeam.post(ArmRequest::of(RequestKind::LinkResetTpUsb)));
    EXPECT_EQ(armSeam.drainRequests(nullptr), 4u);
  }
  // Three rounds of four requests; one lost or repeated on reuse would change the total.
  EXPECT_EQ(fake.calls.count("resetTpUsb"), 12u);
}

TEST(Arm, AFolderTextIsCutToItsSlotAndAPowerRequestWithoutMachineIsDropped) {
  FakeArm fake;
  Arm armSeam(fake.devices(), {});
  // Longer than the 256-byte text field, which keeps 255 characters and the terminating zero.
  const std::string longFolder(400, 'a');
  ASSERT_TRUE(armSeam.post(ArmRequest::setFolder(longFolder)));
  utility::LogCapture capture;
  ASSERT_TRUE(armSeam.post(ArmRequest::powerOn()));
  // The null machine is the case under test: the power request must be taken and logged, not
  // passed on.
  armSeam.drainRequests(nullptr);
  // A single line proves that the power request reached no device, while the folder request before
  // it still did.
  ASSERT_EQ(fake.calls.lines().size(), 1u);
  EXPECT_EQ(fake.calls.lines()[0], "setFolder " + std::string(255, 'a'));
  EXPECT_TRUE(capture.contains("Request PowerOn dropped: no power state machine"));
}

}  // namespace
}  // namespace arm
}  // namespace logger
