// The tool board has ports 0 and 1; any other port number is refused by the
// board object itself, never taken as port 0 or 1 (the devices log the bad
// number before they call).

#include "driverH5/dev/Tool.h"

#include <gtest/gtest.h>

#include "driverH5/dev/tests/ToolTestSupport.h"
#include "driverH5/lowlevelinterface/RobotControl.h"

namespace {

TEST(ToolPortRange, PortsOtherThanZeroAndOneAreRefusedNotAliased) {
  boardtest::RecordingStopModifier faults;
  dev::Tool tool(dev::ToolParameters{}, &faults);
  // Both ports reported with values a wrapped port number would read.
  lowlevelinterface::RobotControlDataRx record;
  auto& e = record.tool;
  e.setInt32(1, 253);
  e.setInt32(6, 2);
  e.setInt32(7, 3);
  e.setInt32(9, 1);
  e.setInt32(10, 1);
  e.setFloat(11, 0.25f);
  e.setFloat(12, 4.5f);
  for (size_t byte : {20u, 21u, 22u, 23u}) e.setByte(byte, 1);
  e.setReceived(true);
  tool.receiveInputs(record);
  for (int port : {0, 1}) {
    tool.setToolDigitalOutputMode(port, 1);
    tool.setToolDigitalOutput(port, false);
    tool.setToolAnalogInputDomain(port, 0);
  }

  for (int bad : {2, 3, -1, 255, -2147483647 - 1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tool.getToolDigitalOutputMode(bad), -1);
    EXPECT_FALSE(tool.getToolDigitalOutput(bad));
    EXPECT_FALSE(tool.getToolDigitalInput(bad));
    EXPECT_EQ(tool.getToolAnalogInput(bad), 0.0);
    EXPECT_EQ(tool.getToolAnalogInputDomain(bad), 0);
    tool.setToolDigitalOutputMode(bad, 7);
    tool.setToolDigitalOutput(bad, true);
    tool.setToolAnalogInputDomain(bad, 1);
  }
  const dev::ToolCommand& command = tool.getCommand();
  for (size_t port : {0u, 1u}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(command.digitalOutputs[port].mode.load(), 1);
    EXPECT_EQ(command.digitalOutputs[port].value.load(), 0);
    EXPECT_EQ(command.analogInputDomains[port].load(), 0);
  }
  // The valid ports read what was reported.
  EXPECT_EQ(tool.getToolDigitalOutputMode(0), 2);
  EXPECT_EQ(tool.getToolDigitalOutputMode(1), 3);
  EXPECT_TRUE(tool.getToolDigitalOutput(1));
  EXPECT_EQ(tool.getToolAnalogInput(1), 4.5);
}

}  // namespace
