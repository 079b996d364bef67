// The factory of this build: asked for simulation, it builds the simulated
// arm on the start-up's inputs with the period option, and the arm's
// safety board accepts the sample configuration's checksums.

#include <gtest/gtest.h>

#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/RealRobotDeviceSim.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "vkcontrol/configuration/JointModel.h"

namespace {

TEST(RobotDeviceFactoryOfThisBuild, SimulationBuildsTheSimulatedArmWithThePeriodOption) {
  simtest::SampleConfiguration sample;
  configuration::JointModel jointModel(&sample.configuration);
  dev::RobotDeviceInputs inputs;
  inputs.configuration = &sample.configuration;
  inputs.safetySetup = sample.setup.get();
  inputs.kinematicModel = sample.model.get();
  inputs.jointModel = &jointModel;

  const struct {
    int64_t option;
    uint32_t periodUs;
  } cases[] = {{0, 2000}, {-5, 2000}, {8000, 8000}};
  for (const auto& c : cases) {
    std::unique_ptr<dev::AbstractRobotDevice> device = dev::createRobotDevice(inputs, true, c.option);
    auto* arm = dynamic_cast<simulation_dev::RealRobotDeviceSim*>(device.get());
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->getCyclePeriodUs(), c.periodUs);
    EXPECT_FALSE(dev::extensionOf(*device).isSimulatedInternally());
    // The robot type byte the factory passes on is the one the sample's
    // checksum was computed with.
    EXPECT_EQ(arm->initialize(), 1);
    unsigned size = 0;
    EXPECT_NE(arm->getSafetyBoard().getPayloadForPackage(11, size), nullptr);
    arm->receive();
    arm->send(0);
    EXPECT_GT(arm->getCurrentWindow().norm(), 0.0);
  }
}

TEST(RobotDeviceFactoryOfThisBuild, TheSimulatedArmNeedsItsInputs) {
  dev::RobotDeviceInputs none;
  EXPECT_THROW(dev::createRobotDevice(none, true, 0), std::invalid_argument);
}

}  // namespace
