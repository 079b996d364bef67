// The simulation device: setpoints reached at the next receive, its
// cycle-count clock and fixed readings, the TCP wrench frame, and its
// differences from the simulated arm.

#include <gtest/gtest.h>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

// The sample configuration is a base class so that it is built before the device member and
// destroyed after it; the device is constructed with pointers into it.
struct Device : simtest::SampleConfiguration {
  // The period is in seconds. Without withSetup the device gets a null safety setup, the case the
  // revolution reset test needs.
  explicit Device(double period = 0.002, bool withSetup = true)
      : device(model.get(), &configuration, &configuration, {}, withSetup ? setup.get() : nullptr, period) {}
  dev::SimulationDevice device;
};

runtime::Setpoint setpoint(const math::Vector6d& q, const math::Vector6d& qd) {
  runtime::Setpoint s;
  s.positions = math::Q(q);
  s.speeds = qd;
  return s;
}

TEST(SimulationDevice, ASetpointBecomesTheActualPositionAtTheNextReceive) {
  Device d;
  auto& dev = d.device;
  const math::Vector6d q(0.2, -1.0, 1.1, -0.4, 1.4, 0.3), v(0.1, 0, 0, 0, 0, -0.2);
  dev.setTarget(setpoint(q, v));
  // The target is visible as soon as it is set; the actual position follows only with the receive
  // further down.
  EXPECT_TRUE(dev.getTargetJointPositions(0).isClose(math::Q(q), 1e-12));
  dev.send(0);
  // Sending alone does not move the arm.
  EXPECT_FALSE(dev.getActualJointPositions().isClose(math::Q(q), 1e-3));
  dev.receive();
  EXPECT_TRUE(dev.getActualJointPositions().isClose(math::Q(q), 1e-12));
  EXPECT_EQ(dev.getActualJointSpeeds(), v);
  // The acceleration is the speed change over one period. The arm starts at rest, so the first
  // joint gives 0.1 / 0.002 = 50 and the last one -0.2 / 0.002 = -100.
  EXPECT_TRUE(dev.getActualJointAccelerations().isClose(v / 0.002, 1e-9));
  EXPECT_TRUE(dev.getTargetJointAccelerations(5).isClose(v / 0.002, 1e-9));  // the kind is not used
  EXPECT_EQ(dev.getActualTcpPose(), dev.getTargetTcpPose(0));
  // The protective-stop reset holds the arm where it is.
  dev.protectiveStop(2, 1);
  dev.resetProtectiveStop();
  dev.receive();
  // The setpoint had speed v, so holding means that the speed falls to zero while the position
  // stays at q.
  EXPECT_EQ(dev.getActualJointSpeeds(), math::Vector6d());
  EXPECT_TRUE(dev.getActualJointPositions().isClose(math::Q(q), 1e-12));
}

TEST(SimulationDevice, ItsClockCountsSendCallsTimesItsPeriod) {
  Device d(0.008);
  EXPECT_EQ(d.device.getTimestampUs(), 0u);
  for (int i = 0; i < 3; ++i) {
    d.device.receive();
    d.device.send(0);
  }
  // Whatever the name suggests, the value is the number of send calls: three calls give 3, not
  // 24000.
  EXPECT_EQ(d.device.getTimestampUs(), 3u);
  // 3 calls * 0.008 s = 0.024 s.
  EXPECT_NEAR(d.device.getTime(), 0.024, 1e-15);
  EXPECT_EQ(utility::getControllerTimeUs(), 0u);  // the controller clock is not its to move
}

TEST(SimulationDevice, FixedReadingsAndModes) {
  Device d;
  auto& dev = d.device;
  // The three power calls are run through member pointers because they share one expectation: the
  // mode stays running and the power reading stays at 42, even after a call to power off.
  for (auto power : {&dev::SimulationDevice::powerOn, &dev::SimulationDevice::gotoPowerOff,
                     &dev::SimulationDevice::setBrakeFailurePowerOff}) {
    (dev.*power)();
    EXPECT_TRUE(dev.getRobotMode().isRunning());
    EXPECT_EQ(dev.getRobotPower(), 42.0);
  }
  // Unlike the power calls, this one does change the mode.
  dev.gotoIdle();
  EXPECT_TRUE(dev.getRobotMode().isIdle());
  dev.gotoRunning();
  EXPECT_EQ(dev.getModeAfterEmergencyStop(), dev::ROBOT_MODE_POWER_OFF);
  EXPECT_FALSE(dev.isReducedMode());
  EXPECT_EQ(dev.getEnergyEaterPower(), 0.0);
  EXPECT_EQ(dev.setEncoderCounterMode(0, 1, 2, 3), 0);
  EXPECT_EQ(dev.getJointTorques(), math::Vector6d());
  EXPECT_EQ(dev.getToolAccelerometerReading(), math::Vector3d());
  EXPECT_TRUE(dev.isSimulatedInternally());

  // Driver messages carry source 252 and the cycle count.
  dev.send(0);
  // Two faults are raised but one message is expected: the first fault queues code 9, and the
  // second, raised while the device is already in fault, adds none.
  dev.fault(0, 9, 1);
  dev.fault(0, 10, 1);
  message::RobotDriverMessage m;
  ASSERT_TRUE(dev.getMessage(m));
  // The source field is read as a signed byte, so 252 appears as 252 - 256 = -4.
  EXPECT_EQ(m.getFields().source, -4);
  EXPECT_EQ(m.getFields().timestamp, 1u);
  EXPECT_EQ(m.getCode(), 9u);
  EXPECT_FALSE(dev.getMessage(m));
  EXPECT_EQ(dev.getSafetyMode(), dev::SAFETY_MODE_FAULT);
  // On this device the protective-stop reset also ends a fault.
  dev.resetProtectiveStop();
  EXPECT_EQ(dev.getSafetyMode(), dev::SAFETY_MODE_NORMAL);
}

TEST(SimulationDevice, AWrenchGivenInTheBaseFrameIsAppliedInTheTcpFrame) {
  Device d;
  auto& dev = d.device;
  const math::Vector6d w(10, -5, 2, 0.5, 0.25, -1);
  // With false the wrench is taken as already in the TCP frame and stored unchanged; with true it
  // is rotated from the base frame first.
  dev.setTcpWrench(w, false);
  EXPECT_EQ(dev.getAppliedTcpWrench(), w);
  dev.setTcpWrench(w, true);
  const math::Transform3d pose = kinematics::forwardKinematics(dev.getTargetJointPositions(0), math::Transform3d(),
                                                               d.model->getCalibratedLinks());
  const math::Vector6d applied = dev.getAppliedTcpWrench();
  // The transpose of a rotation matrix is its inverse, so it turns base coordinates into TCP
  // coordinates. Force and torque are only rotated; no lever arm enters.
  EXPECT_TRUE(applied.isClose(math::rotateVector6(pose.rotation.transpose(), w), 1e-12));
  // Rotated back it is the given wrench.
  EXPECT_TRUE(math::rotateVector6(pose.rotation, applied).isClose(w, 1e-12));
  // A new TCP applies the stored wrench again.
  const math::Transform3d tcp(math::Vector6d(0, 0, 0.1, 0, 0, 1.0));
  // This TCP is turned by 1 rad, since a pure shift would leave the rotation and therefore the
  // result unchanged. The expected value starts from w again: rotating the already applied wrench
  // a second time would give something else.
  dev.setTcp(tcp);
  const math::Transform3d withTcp =
      kinematics::forwardKinematics(dev.getTargetJointPositions(0), tcp, d.model->getCalibratedLinks());
  EXPECT_TRUE(dev.getAppliedTcpWrench().isClose(math::rotateVector6(withTcp.rotation.transpose(), w), 1e-12));
}

TEST(SimulationDevice, ARevolutionResetWithoutASafetySetupChangesNothing) {
  Device d(0.008, /*withSetup=*/false);
  const math::Q before = d.device.getActualJointPositions();
  d.device.shiftRevolutionOffsets({1, 1, 1, 1, 1, 1});
  // The comparison is exact because a refused shift must not touch the positions at all, not even
  // by a rounding step.
  EXPECT_EQ(d.device.getActualJointPositions(), before);
  EXPECT_EQ(d.device.getRevolutionOffsets(), (dev::RevolutionOffsets{}));
}

}  // namespace
