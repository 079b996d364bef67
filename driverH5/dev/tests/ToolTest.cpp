#include "driverH5/dev/Tool.h"

#include <gtest/gtest.h>

#include "driverH5/dev/RobotCommand.h"
#include "driverH5/dev/tests/ToolTestSupport.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace {

using boardtest::RecordingDataSender;

constexpr uint8_t kBootArgument = 0x5A;

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { utility::resetControllerTimeForTest(); }

  static dev::ToolParameters parameters() {
    dev::ToolParameters p;
    p.bootArgument = kBootArgument;
    return p;
  }

  // A status record whose tool entry reports the mode.
  static lowlevelinterface::RobotControlDataRx withTool(int32_t mode) {
    lowlevelinterface::RobotControlDataRx r;
    r.tool.setInt32(1, mode);
    r.tool.setReceived(true);
    return r;
  }
  static lowlevelinterface::RobotControlDataRx withoutTool() { return {}; }

  // One control cycle of 2 ms: read (inputs, update), then the send's board
  // section.
  void cycle(const lowlevelinterface::RobotControlDataRx& record, bool runAllowed = true) {
    utility::advanceControllerTime(2000);
    tool.receiveInputs(record);
    tool.update(runAllowed);
    tool.sendCommand(sender);
  }

  boardtest::RecordingStopModifier faults;
  dev::Tool tool{parameters(), &faults, 400};
  RecordingDataSender sender;
};

TEST_F(ToolTest, LostStatusEntriesMakeTheBoardNotRespondingOnceAfterTheTolerance) {
  tool.receiveInputs(withTool(253));
  tool.updateDeviceMode();
  ASSERT_EQ(tool.getDeviceMode(), 253);

  utility::LogCapture capture;
  for (int i = 0; i < 400; ++i) tool.receiveInputs(withoutTool());
  EXPECT_EQ(tool.getStatusMode(), 253) << "400 lost entries are tolerated";
  tool.receiveInputs(withoutTool());
  EXPECT_EQ(tool.getStatusMode(), 1) << "the 401st is not";
  tool.updateDeviceMode();
  EXPECT_EQ(tool.getDeviceMode(), 1);
  for (int i = 0; i < 5000; ++i) tool.receiveInputs(withoutTool());
  EXPECT_EQ(capture.count("Tool::receiveInputs: Too many packages were lost with tolerance 400, tool state changed "
                          "from RUNNING to NOT_RESPONDING"),
            1u);
  EXPECT_EQ(tool.getLostPackageCount(), 401) << "the counter stops one above the tolerance";

  tool.receiveInputs(withTool(255));
  EXPECT_EQ(tool.getStatusMode(), 255);
  EXPECT_EQ(tool.getLostPackageCount(), 0);

  // Lost again after a received entry: warned again, with the short
  // tolerance of command mode 2.
  tool.useShortLostPackageTolerance();
  for (int i = 0; i < 10; ++i) tool.receiveInputs(withoutTool());
  EXPECT_EQ(tool.getStatusMode(), 255);
  tool.receiveInputs(withoutTool());
  EXPECT_EQ(tool.getStatusMode(), 1);
  EXPECT_TRUE(capture.contains("with tolerance 10, tool state changed from IDLE to NOT_RESPONDING"));
  EXPECT_EQ(tool.getLostPackageCount(), 11);
}

TEST_F(ToolTest, DeviceModeFromTheReportedModes) {
  struct Case {
    int32_t selector, statusMode, priorityMode, expected;
  };
  const Case cases[] = {
      {35, 253, 0, 253}, {35, 255, 0, 255}, {35, 247, 0, 247}, {35, 239, 0, 239}, {35, 233, 0, 0},
      {35, 245, 0, 0},   {35, 2, 0, 0},     {26, 233, 252, 252}, {42, 253, 252, 252}, {42, 235, 239, 235},
      {26, 233, 200, 0},
  };
  for (const Case& c : cases) {
    dev::Tool t(parameters(), &faults);
    t.setModeSelector(c.selector);
    t.receiveInputs(withTool(c.statusMode));
    if (c.priorityMode != 0) t.parsePriorityStatus(boardtest::boardRecord(7, 0, 7, {uint8_t(c.priorityMode)}));
    t.update(false);
    EXPECT_EQ(t.getDeviceMode(), c.expected)
        << "selector " << c.selector << " status " << c.statusMode << " priority " << c.priorityMode;
  }
}

TEST_F(ToolTest, PriorityStatusFallsBackToNotRespondingWhenOld) {
  tool.parsePriorityStatus(boardtest::boardRecord(7, 0, 7, {253}));
  tool.update(false);
  EXPECT_EQ(tool.getPriorityMode(), 253);
  utility::advanceControllerTime(5000);
  tool.update(false);
  EXPECT_EQ(tool.getPriorityMode(), 253) << "exactly 5 ms is not older";
  utility::advanceControllerTime(1);
  tool.update(false);
  EXPECT_EQ(tool.getPriorityMode(), 1);

  // A message without the mode byte is dropped with a log line.
  utility::LogCapture capture;
  tool.parsePriorityStatus(boardtest::boardRecord(7, 0, 7, {}));
  tool.update(false);
  EXPECT_EQ(tool.getPriorityMode(), 1);
  EXPECT_TRUE(capture.contains("Tool::parsePriorityStatus: Priority status message of 0 bytes"));
}

TEST_F(ToolTest, VoltageCodes) {
  const std::pair<double, int32_t> cases[] = {{0, 0}, {6, 0}, {6.01, 2}, {12, 2}, {18, 2}, {18.5, 3}, {24, 3}};
  for (const auto& [volts, code] : cases) {
    EXPECT_EQ(tool.setToolVoltage(volts), code) << volts;
    EXPECT_EQ(tool.getCommand().voltageCode.load(), code);
  }
  auto record = withTool(253);
  record.tool.setFloat(14, 23.8f);
  tool.receiveInputs(record);
  EXPECT_EQ(tool.getToolVoltage(), 0.0) << "supply off: 0 whatever is measured";
  EXPECT_EQ(tool.getToolVoltageCode(), 0);
  EXPECT_FLOAT_EQ(tool.getToolOutputVoltage(), 23.8f);
  record.tool.setByte(52, 1);
  tool.receiveInputs(record);
  EXPECT_EQ(tool.getToolVoltage(), 24.0);
  EXPECT_EQ(tool.getToolVoltageCode(), 3);
  record.tool.setFloat(14, 11.9f);
  tool.receiveInputs(record);
  EXPECT_EQ(tool.getToolVoltage(), 12.0);
}

TEST_F(ToolTest, StatusEntryReachesTheAccessors) {
  dev::ToolParameters p;
  // A rotation of 90 degrees about z: (x, y, z) -> (-y, x, z).
  p.accelerometerRotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  dev::Tool t(p, &faults);
  auto r = withTool(253);
  auto& e = r.tool;
  e.setFloat(2, 7.5f);
  e.setFloat(3, 41.0f);
  e.setInt32(6, 2);
  e.setInt32(7, 3);
  e.setWord(8, 1);
  e.setInt32(9, 1);
  e.setInt32(10, 0);
  e.setFloat(11, 0.25f);
  e.setFloat(12, 4.5f);
  e.setFloat(15, 0.6f);
  e.setFloat(16, 1.0f);
  e.setFloat(17, 2.0f);
  e.setFloat(18, 9.8f);
  e.setByte(20, 0);
  e.setByte(21, 1);
  e.setByte(22, 1);
  e.setByte(23, 0);
  e.setByte(112, 1);
  t.receiveInputs(r);
  EXPECT_FALSE(t.getDigitalInput(0));
  EXPECT_TRUE(t.getDigitalInput(1));
  EXPECT_TRUE(t.getDigitalOutput(0));
  EXPECT_FALSE(t.getDigitalOutput(1));
  EXPECT_EQ(t.getDigitalOutputMode(0), 2);
  EXPECT_EQ(t.getDigitalOutputMode(1), 3);
  EXPECT_TRUE(t.isToolCommunicationActive());
  EXPECT_FALSE(t.isToolCommunicationInactive());
  EXPECT_EQ(t.getAnalogInputMode(0), 1);
  EXPECT_EQ(t.getAnalogInputMode(1), 0);
  EXPECT_DOUBLE_EQ(t.getAnalogInput(0), 0.25);
  EXPECT_DOUBLE_EQ(t.getAnalogInput(1), 4.5);
  EXPECT_FLOAT_EQ(static_cast<float>(t.getOutputCurrent()), 0.6f);
  EXPECT_DOUBLE_EQ(t.getStatusValue(), 7.5);
  EXPECT_DOUBLE_EQ(t.getTemperature(), 41.0);
  EXPECT_EQ(t.getToolStatusFlag9(), 1);
  EXPECT_EQ(t.getReservedValue(), 0.0);
  const auto a = t.getToolAccelerometerReading();
  EXPECT_FLOAT_EQ(static_cast<float>(a[0]), -2.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(a[1]), 1.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(a[2]), 9.8f);

  // A later entry keeps the digital bits above bit 1.
  e.setByte(21, 0);
  t.receiveInputs(r);
  EXPECT_FALSE(t.getDigitalInput(1));
}

class ToolCommandTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    tool.receiveInputs(withTool(253));
    tool.update(true);
    tool.setToolVoltage(24);
    tool.setDigitalOutput(0, true);
    tool.setDigitalOutput(1, false);
    tool.setDigitalOutputMode(0, 3);
    tool.setDigitalOutputMode(1, 2);
    tool.setAnalogInputMode(0, 1);
    tool.setCommunicationEnabled(1);
    tool.setCommunicationSettings({9600, 2, 2, 2.5f, 4.5f});
  }
  lowlevelinterface::ToolCommandEntry fill(bool emergencyStopped) {
    dev::controldatabridge::RobotCommand command;
    tool.fillToolCommand(command, emergencyStopped);
    return command.toolCommand;
  }
  static void expectSettings(const lowlevelinterface::ToolCommandEntry& e) {
    EXPECT_EQ(e.getInt32(5), 1);
    EXPECT_EQ(e.getInt32(6), 1);
    EXPECT_EQ(e.getInt32(7), 0);
    EXPECT_EQ(e.getWord(8), 9600u);
    EXPECT_EQ(e.getInt32(9), 2);
    EXPECT_EQ(e.getInt32(10), 2);
    EXPECT_EQ(e.getFloat(11), 2.5f);
    EXPECT_EQ(e.getFloat(12), 4.5f);
  }
  static void expectOutputsOff(const lowlevelinterface::ToolCommandEntry& e) {
    EXPECT_EQ(e.getInt32(1), 0);
    EXPECT_EQ(e.getByte(8), 0);
    EXPECT_EQ(e.getByte(9), 0);
    EXPECT_EQ(e.getInt32(3), 0);
    EXPECT_EQ(e.getInt32(4), 0);
  }
};

TEST_F(ToolCommandTest, RunningBoardGetsSupplyAndOutputs) {
  const auto e = fill(false);
  expectSettings(e);
  EXPECT_EQ(e.getInt32(1), 3);
  EXPECT_EQ(e.getByte(8), 1);
  EXPECT_EQ(e.getByte(9), 0);
  EXPECT_EQ(e.getInt32(3), 3);
  EXPECT_EQ(e.getInt32(4), 2);
}

TEST_F(ToolCommandTest, EmergencyStopSwitchesSupplyAndOutputsOffButKeepsTheSettings) {
  const auto e = fill(true);
  expectOutputsOff(e);
  expectSettings(e);

  tool.setOutputMode(1);
  const auto e1 = fill(true);
  expectOutputsOff(e1);
  expectSettings(e1);
}

TEST_F(ToolCommandTest, OutputFormsByModeAndOutputMode) {
  tool.setOutputMode(1);
  auto e = fill(false);
  EXPECT_EQ(e.getInt32(1), 3);
  EXPECT_EQ(e.getByte(8), 1);
  EXPECT_EQ(e.getByte(9), 1) << "output mode 1 sets both outputs whatever is stored";
  EXPECT_EQ(e.getInt32(3), 2);
  EXPECT_EQ(e.getInt32(4), 1);

  tool.setOutputMode(2);
  e = fill(false);
  expectOutputsOff(e);
  expectSettings(e);

  tool.setOutputMode(0);
  tool.receiveInputs(withTool(255));
  tool.update(false);
  e = fill(false);
  expectOutputsOff(e) ;
  expectSettings(e);
}

TEST_F(ToolCommandTest, CommunicationSettingsAreTheStoredOnes) {
  EXPECT_EQ(tool.getCommunicationSettings(), (dev::ToolCommunicationSettings{9600, 2, 2, 2.5f, 4.5f}));
  dev::Tool fresh(parameters(), &faults);
  EXPECT_EQ(fresh.getCommunicationSettings(), (dev::ToolCommunicationSettings{115200, 0, 1, 1.5f, 3.5f}));
}

TEST_F(ToolTest, BootingBoardIsToldToLeaveBootEverySixMilliseconds) {
  utility::advanceControllerTime(1000000);
  for (int i = 0; i < 7; ++i) cycle(withTool(247));
  const std::vector<RecordingDataSender::Command> boot(3, {7, 6, {73, kBootArgument}});
  EXPECT_EQ(sender.commands(), boot) << "cycles 1, 4 and 7 of seven";

  // A power-off within 5 ms of the last send is dropped.
  sender.clear();
  utility::advanceControllerTime(2000);
  tool.powerOff();
  EXPECT_FALSE(tool.sendCommand(sender));
  EXPECT_EQ(tool.getPendingCommand(), 0);
  EXPECT_TRUE(sender.commands().empty());
}

TEST_F(ToolTest, IdleBoardIsToldToRunOnlyWhenTheJointsAllow) {
  utility::advanceControllerTime(1000000);
  for (int i = 0; i < 4; ++i) cycle(withTool(255), false);
  EXPECT_TRUE(sender.commands().empty());
  cycle(withTool(255), true);
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{7, 6, {4}}}));
}

TEST_F(ToolTest, CommandsAreDroppedForBoardsThatCannotTakeThem) {
  utility::advanceControllerTime(1000000);
  for (int32_t mode : {0, 1, 245}) {
    dev::Tool t(parameters(), &faults);
    t.receiveInputs(withTool(mode));
    t.updateDeviceMode();
    t.setCommand(27);
    EXPECT_FALSE(t.sendCommand(sender)) << mode;
    EXPECT_EQ(t.getPendingCommand(), 0);
  }
  EXPECT_TRUE(sender.commands().empty());
}

TEST_F(ToolTest, CommunicationFailureOnlyWhileNotResponding) {
  tool.receiveInputs(withTool(253));
  tool.updateDeviceMode();
  tool.reportCommunicationFailure();
  EXPECT_TRUE(faults.faults.empty());
  EXPECT_FALSE(tool.isPoweredDown());

  utility::LogCapture capture;
  tool.resetMode();
  EXPECT_TRUE(capture.contains("Tool::resetMode: Resetting mode from RUNNING to NOT_RESPONDING"));
  EXPECT_EQ(tool.getDeviceMode(), 1);
  EXPECT_EQ(tool.getPriorityMode(), 1);
  EXPECT_EQ(tool.getStatusMode(), 1);
  EXPECT_TRUE(tool.isPoweredDown());
  tool.reportCommunicationFailure();
  ASSERT_EQ(faults.faults.size(), 1u);
  EXPECT_EQ(faults.faults[0], (boardtest::RecordingStopModifier::Fault{-3, 262, 18, 0}));
}

TEST(ToolParametersTest, FromTheRobotModel) {
  configuration::RobotModelParameters model;
  model.robotType = 7;
  for (int i = 0; i < 9; ++i) model.rotation[i] = i;
  const auto p = dev::ToolParameters::fromRobotModel(model);
  EXPECT_EQ(p.bootArgument, 7);
  EXPECT_EQ(p.accelerometerRotation[8], 8.0);
}

}  // namespace
