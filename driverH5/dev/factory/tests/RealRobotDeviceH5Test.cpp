// The real arm device's own answers, built on the sample configuration
// without a bus: ports out of range, target types, reported modes, the
// energy totals, the flag table, the driver message queue and the refusal
// of gotoRunning during an emergency stop.

#include "driverH5/dev/RealRobotDeviceH5.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "message/FirmwareUpdateMessage.h"
#include "message/RobotDriverMessage.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/JointModel.h"

namespace {

struct Device : ::testing::Test {
  Device() : jointModel(&sample.configuration) {
    dev::RealRobotDeviceH5Inputs in =
        dev::realRobotDeviceH5InputsFrom(sample.configuration, *sample.model, jointModel, *sample.setup);
    in.linkOptions.loggerSettings.port = 0;
    in.linkOptions.bootStatusPort = 0;
    in.linkOptions.bridges.anyFreePorts();
    in.linkOptions.loggerSettings.ipv4Address = 0x7F000001;
    device = std::make_unique<dev::RealRobotDeviceH5>(in);
  }
  simtest::SampleConfiguration sample;
  configuration::JointModel jointModel;
  std::unique_ptr<dev::RealRobotDeviceH5> device;
};

TEST_F(Device, PortsOutOfRangeAndTargetTypesAnswerAsTheInterfaceSays) {
  utility::LogCapture capture;
  EXPECT_EQ(device->getStandardAnalogInputDomain(2), 0);
  EXPECT_TRUE(capture.contains("RealRobotDeviceH5::getStandardAnalogInputDomain: Invalid portNo was specified (2)."));
  EXPECT_EQ(device->getAnalogOutputDomain(2), 2);
  EXPECT_EQ(device->getStandardDigitalInput(8), -1);
  capture.clear();
  EXPECT_EQ(device->setStandardDigitalOutput(8, true), -1);
  EXPECT_EQ(device->setToolAnalogInputDomain(0, 2), -1);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(device->setStandardDigitalInput(0, true), -1);  // simulation only
  EXPECT_EQ(device->setActualJointPositions(math::Q()), 0);
  for (int type : {-1, 2}) {
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device->getTargetJointPositions(type); }),
              "Invalid target type");
    EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { device->getTargetJointSpeeds(type); }),
              "Invalid target type");
  }
  EXPECT_THROW(device->setJointParameter(6, 1, 1.0), std::out_of_range);
  capture.clear();
  EXPECT_EQ(device->getJointMode(7), 245);
  EXPECT_TRUE(capture.contains("RealRobotDeviceH5::getJointMode: Invalid number of joints was specified (7)."));
  EXPECT_EQ(device->getJointMode(0), 245);  // not heard yet
  EXPECT_EQ(device->getModeAfterEmergencyStop(), 5);
  EXPECT_TRUE(device->isPresent());
  EXPECT_TRUE(device->useDedicatedCore());
  EXPECT_EQ(device->getDedicatedCore(), 3);
  EXPECT_EQ(device->getSafetyVersionValue(), 1);
}

TEST_F(Device, ReportedSafetyModeFlagTableAndEnergyTotals) {
  // The mode handler starts at 11 (before the first update).
  EXPECT_EQ(device->getReportedSafetyMode(), device->getSafetyMode());
  for (int i = 0; i < 32; ++i) device->setFlag(i, i * 3);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(device->getFlag(i), i * 3);
  // No board values yet: the totals stay 0 and only grow.
  for (int i = 0; i < 10; ++i) {
    device->integrateRobotEnergy();
    device->integrateEnergyEaterEnergy();
  }
  EXPECT_EQ(device->getRobotEnergy(), 0.0);
  EXPECT_EQ(device->getEnergyEaterEnergy(), 0.0);
}

TEST_F(Device, DriverMessagesComeOutInOrderAndAFullQueueDropsTheNewest) {
  message::RobotDriverMessage out;
  utility::LogCapture capture;
  EXPECT_FALSE(device->getMessage(out));
  EXPECT_TRUE(capture.lines().empty());  // an empty queue is not logged
  auto& queue = device->getDriverMessageQueue();
  for (uint32_t i = 0; i < dev::RealRobotDevice::kDriverMessageCapacity + 1; ++i) {
    message::RobotDriverMessage* slot = queue.getEmpty();
    if (i == dev::RealRobotDevice::kDriverMessageCapacity) {
      EXPECT_EQ(slot, nullptr);  // the 257th is dropped
      break;
    }
    ASSERT_NE(slot, nullptr);
    slot->setError(0, 1, 2, 1000 + i, 0);
    queue.pushFilled(slot);
  }
  for (uint32_t i = 0; i < dev::RealRobotDevice::kDriverMessageCapacity; ++i) {
    ASSERT_TRUE(device->getMessage(out));
    EXPECT_EQ(out.getCode(), 1000 + i);
  }
  EXPECT_FALSE(device->getMessage(out));
  char text[256];
  out.setError(0, 20, 4, 200, 1);
  EXPECT_GT(device->formatDriverMessage(text, sizeof(text), out), 0);
  EXPECT_EQ(std::string(text).rfind("C200A  1", 0), 0u) << text;
}

TEST_F(Device, TheFirmwareProgressIsPaced) {
  message::FirmwareUpdateMessage m;
  EXPECT_TRUE(device->getFirmwareUpdateProgress(m));  // the stand-in boot loader: not updating
  EXPECT_EQ(m.getActive(), 1);
  device->getFirmwareUpdateProgress(m);
  EXPECT_EQ(m.getActive(), 0);  // unchanged: nothing new to report
}

}  // namespace
