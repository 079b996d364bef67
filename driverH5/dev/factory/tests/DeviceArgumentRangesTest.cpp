// Both arm devices, the real one (without a bus) and the simulated one, on
// the sample configuration: a tool digital output mode index above 1, a flag
// index outside 0-31 and a joint index outside 0-5 are refused with an error
// line and change nothing, so a caller gets the same answer whichever device
// it holds.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "driverH5/dev/RealRobotDeviceH5.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/JointModel.h"

namespace {

struct RealArm {
  RealArm() : jointModel(&sample.configuration) {
    dev::RealRobotDeviceH5Inputs in =
        dev::realRobotDeviceH5InputsFrom(sample.configuration, *sample.model, jointModel, *sample.setup);
    in.linkOptions.loggerSettings.port = 0;
    in.linkOptions.bootStatusPort = 0;
    in.linkOptions.bridges.anyFreePorts();
    in.linkOptions.loggerSettings.ipv4Address = 0x7F000001;
    device = std::make_unique<dev::RealRobotDeviceH5>(in);
  }
  dev::AbstractRobotDevice& get() { return *device; }
  // The mode the tool board is asked for (the getter answers the mode the
  // board reported).
  int requestedToolOutputMode(size_t port) {
    return device->getArm().getTool().getCommand().digitalOutputs[port].mode.load();
  }
  bool zeroingRequested() { return device->getStartupPositionCheck().isZeroRequested(); }

  simtest::SampleConfiguration sample;
  configuration::JointModel jointModel;
  std::unique_ptr<dev::RealRobotDeviceH5> device;
};

struct SimulatedArm {
  dev::AbstractRobotDevice& get() { return *sample.arm; }
  int requestedToolOutputMode(size_t port) { return sample.arm->getToolDigitalOutputMode(static_cast<uint8_t>(port)); }
  // The simulated arm keeps no zeroing state.
  bool zeroingRequested() { return false; }

  simtest::SampleArm sample;
};

template <class Arm>
class DeviceArgumentRanges : public ::testing::Test {
 protected:
  Arm arm;
};

using Arms = ::testing::Types<RealArm, SimulatedArm>;
TYPED_TEST_SUITE(DeviceArgumentRanges, Arms);

std::string line(const char* operation, const char* what, long long value) {
  return std::string("RealRobotDeviceH5::") + operation + ": Invalid " + what + " was specified (" +
         std::to_string(value) + ").";
}

TYPED_TEST(DeviceArgumentRanges, ToolDigitalOutputModeAboveOneIsRefusedNotAliased) {
  dev::AbstractRobotDevice& device = this->arm.get();
  device.setToolDigitalOutputMode(0, 1);
  device.setToolDigitalOutputMode(1, 3);
  ASSERT_EQ(this->arm.requestedToolOutputMode(0), 1);
  ASSERT_EQ(this->arm.requestedToolOutputMode(1), 3);
  utility::LogCapture capture;
  std::vector<std::string> expected;
  for (uint8_t bad : {uint8_t{2}, uint8_t{3}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(bad));
    device.setToolDigitalOutputMode(bad, 7);
    EXPECT_EQ(device.getToolDigitalOutputMode(bad), -1);
    expected.push_back(line("setToolDigitalOutputMode", "portNo", bad));
    expected.push_back(line("getToolDigitalOutputMode", "portNo", bad));
  }
  EXPECT_EQ(this->arm.requestedToolOutputMode(0), 1);
  EXPECT_EQ(this->arm.requestedToolOutputMode(1), 3);
  EXPECT_EQ(capture.lines(), expected);
  EXPECT_EQ(expected[1], "RealRobotDeviceH5::getToolDigitalOutputMode: Invalid portNo was specified (2).");
}

TYPED_TEST(DeviceArgumentRanges, FlagIndexOutsideTheTableIsRefusedAndLogged) {
  dev::AbstractRobotDevice& device = this->arm.get();
  device.setFlag(0, 11);
  device.setFlag(31, -5);
  utility::LogCapture capture;
  std::vector<std::string> expected;
  for (int bad : {32, -1, INT_MIN}) {
    device.setFlag(bad, 7);
    expected.push_back(line("setFlag", "flag index", bad));
  }
  for (int bad : {32, -1, INT_MIN}) {
    EXPECT_EQ(device.getFlag(bad), 0);
    expected.push_back(line("getFlag", "flag index", bad));
  }
  EXPECT_EQ(capture.lines(), expected);
  capture.clear();
  EXPECT_EQ(device.getFlag(0), 11);
  EXPECT_EQ(device.getFlag(31), -5);
  for (int i = 1; i < 31; ++i) EXPECT_EQ(device.getFlag(i), 0) << i;
  EXPECT_TRUE(capture.lines().empty());
}

TYPED_TEST(DeviceArgumentRanges, ZeroJointOutsideTheJointsIsRefusedAndLogged) {
  dev::AbstractRobotDevice& device = this->arm.get();
  utility::LogCapture capture;
  for (int bad : {6, -1, INT_MAX}) device.zeroJoint(bad);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{line("zeroJoint", "joint index", 6),
                                                       line("zeroJoint", "joint index", -1),
                                                       line("zeroJoint", "joint index", INT_MAX)}));
  // Nothing was requested, so the power-off state does not ask for idle.
  EXPECT_FALSE(this->arm.zeroingRequested());
  capture.clear();
  device.zeroJoint(5);
  EXPECT_EQ(capture.count("Invalid"), 0u);
  EXPECT_EQ(capture.lines().size(), 1u);
  // A valid index is requested (the real arm keeps the request).
  EXPECT_EQ(this->arm.zeroingRequested(), (std::is_same_v<TypeParam, RealArm>));
}

// Without a bus the real arm's tool has reported nothing, so a valid index
// reads the board's initial 0, and the request goes to the tool command only.
TEST(RealArmToolDigitalOutputMode, ValidIndexesReadTheReportedMode) {
  RealArm arm;
  arm.get().setToolDigitalOutputMode(1, 2);
  utility::LogCapture capture;
  EXPECT_EQ(arm.get().getToolDigitalOutputMode(0), 0);
  EXPECT_EQ(arm.get().getToolDigitalOutputMode(1), 0);
  EXPECT_EQ(arm.requestedToolOutputMode(1), 2);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
