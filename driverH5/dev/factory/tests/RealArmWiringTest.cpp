// What the factory of this build wires into the devices it builds on the
// start-up's inputs: the impact detection's block (both kinds of device),
// and on the real arm the compensation stored on the wrist joint with its
// stepping thread and the board rebooters of a link without a boot system.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driverH5/dev/ForceTorqueCompensationFileHandler.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RealRobotDeviceH5.h"
#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/configuration/JointModel.h"

namespace {

struct FactoryInputs : ::testing::Test {
  FactoryInputs() : jointModel(&sample.configuration) {
    inputs.configuration = &sample.configuration;
    inputs.safetySetup = sample.setup.get();
    inputs.kinematicModel = sample.model.get();
    inputs.jointModel = &jointModel;
  }
  simtest::SampleConfiguration sample;
  configuration::JointModel jointModel;
  dev::RobotDeviceInputs inputs;
};

// Joint 0 commanded at 1 rad/s, frames of 1 ms: first 100 frames in which it
// follows, then 40 in which its measured speed falls by `drop` per frame,
// down to `floor`. The position follows the measured speed; the following
// error is positive (the command is ahead).
void slowDown(dev::impactdetection::ImpactDetectionHandler& handler, double drop, double floor) {
  math::Vector6d commanded, speeds, errors, torques;
  commanded[0] = 1.0;
  errors[0] = 0.001;
  double angle = 1.0;
  double speed = 1.0;
  for (int frame = 0; frame < 140; ++frame) {
    if (frame >= 100) speed = std::max(floor, speed - drop);
    angle += speed * 0.001;
    math::Vector6d positions;
    positions[0] = angle;
    speeds[0] = speed;
    handler.update(math::Q(positions), errors, speeds, commanded, torques);
  }
}

}  // namespace

// Both kinds of device get the start-up's block of positive offsets and
// gains: the following lag of a slightly slower joint is no impact (with
// zero thresholds any lag is one, with an infinite ratio), while a joint
// that is stopped short is.
TEST_F(FactoryInputs, TheImpactDetectionHasThresholdsThatTellALagFromAnImpact) {
  for (double p : dev::kImpactDetectionParameters) EXPECT_GT(p, 0.0);
  for (bool simulate : {false, true}) {
    SCOPED_TRACE(simulate ? "simulated arm" : "real arm");
    std::unique_ptr<dev::AbstractRobotDevice> device = dev::createRobotDevice(inputs, simulate, 0);
    dev::impactdetection::ImpactDetectionHandler& built = device->getImpactDetectionHandler();
    EXPECT_EQ(built.getParameters(), dev::kImpactDetectionParameters);

    const struct {
      double drop, floor;
      bool impact;
    } cases[] = {{0.0005, 0.98, false}, {0.02, 0.2, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.drop);
      dev::impactdetection::ImpactDetectionHandler handler(built.getParameters(), &sample.configuration);
      slowDown(handler, c.drop, c.floor);
      if (c.impact) {
        EXPECT_EQ(handler.getImpactJoint(), 0);
      } else {
        EXPECT_EQ(handler.getImpactJoint(), -1);
        EXPECT_LT(handler.getCollisionDetectionRatio(), 1.0);
      }
    }
  }
}

// The real arm hands its link the compensation file handler of the wrist
// joint, which the link steps on its own thread; its own boot system
// confirms the board rebooters' steps.
TEST_F(FactoryInputs, TheRealArmsLinkHasTheCompensationHandlerAndItsThread) {
  std::unique_ptr<dev::AbstractRobotDevice> device = dev::createRobotDevice(inputs, false, 0);
  auto* arm = dynamic_cast<dev::RealRobotDeviceH5*>(device.get());
  ASSERT_NE(arm, nullptr);
  dev::LLInterface& link = arm->getLink();
  auto* compensation = dynamic_cast<dev::ForceTorqueCompensationFileHandler*>(&link.getCompensationFileHandler());
  ASSERT_NE(compensation, nullptr);
  EXPECT_TRUE(compensation->isDownloading());  // the link is not open: nothing sent yet
  ASSERT_NE(link.getCompensationThread(), nullptr);
  EXPECT_TRUE(vktest::waitFor([&] { return link.getCompensationThread()->isRunning(); }));
  EXPECT_FALSE(link.hasStandInRebooters());
}
