// The compliance checker's operations that take the robot device read it
// once and answer as the same operations on those readings do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"

namespace {

using math::Q;
using math::Vector6d;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::ReturnRef;

class FixedStops : public dev::safetymode::ISafetyStopAccessor {
 public:
  bool isStopped() const override { return false; }
  bool isProtectiveStopped() const override { return false; }
  bool isAnySafeguardStopped() const override { return false; }
  bool isSafeguardStopped() const override { return false; }
  bool isThreePositionEnablingStopped() const override { return false; }
  bool isAnyEmergencyStopped() const override { return false; }
  bool isRobotEmergencyStopped() const override { return false; }
  bool isSystemEmergencyStopped() const override { return false; }
  bool isAutomaticModeSafeguardStopped() const override { return false; }
  bool isViolation() const override { return false; }
  bool isBrakePinFailure() const override { return false; }
  bool isFault() const override { return false; }
  dev::safetymode::SafetyStatus getSafetyStatus() const override { return status; }
  bool isFaultProtectiveStopOrViolation() const override { return false; }
  dev::safetymode::SafetyStatus status;
};

class ComplianceDevice : public checkstest::ComplianceFixture {
 protected:
  ComplianceDevice() {
    stops.status.safetyMode = 1;
    ON_CALL(device, getActualJointPositions()).WillByDefault(Return(q));
    ON_CALL(device, getActualJointSpeeds()).WillByDefault(Return(Vector6d()));
    ON_CALL(device, getTargetJointPositions(0)).WillByDefault(Return(q));
    ON_CALL(device, getTargetTcpPose(0)).WillByDefault(Return(Vector6d(0.4, 0.1, 0.3, 0, 0, 0)));
    ON_CALL(device, getTcp()).WillByDefault(Return(math::Transform3d()));
    ON_CALL(device, getPayloadData()).WillByDefault(Return(configuration::PayloadData()));
    ON_CALL(device, getLastCommand()).WillByDefault(Return(runtime::Setpoint()));
    ON_CALL(device, getAppliedTcpWrench()).WillByDefault(Return(Vector6d()));
    ON_CALL(device, getSafetyStopAccessor()).WillByDefault(ReturnRef(stops));
    ON_CALL(device, getSafetyMode()).WillByDefault(Return(1));
    ON_CALL(device, getAxisGroup()).WillByDefault(ReturnRef(axes));
  }

  FixedStops stops;
  actin::testing::FakeAxisGroup axes;
  NiceMock<dev::MockRobotDevice> device;
};

TEST_F(ComplianceDevice, DeviceOperationsAnswerFromItsReadings) {
  const Vector6d qdd(20.0, 0, 0, 0, 0, 0);
  EXPECT_EQ(compliance->computeTorqueOverload(q, Vector6d(), qdd, device, false, false, true),
            compliance->computeTorqueOverload(q, Vector6d(), qdd, readings, false, false, true));
  EXPECT_EQ(compliance->torqueOverloadRatio(q, Vector6d(), qdd, device, false, false, false),
            compliance->computeTorqueOverload(q, Vector6d(), qdd, readings, false, false, false));

  safety::TrajectoryTarget target;
  target.positions = q;
  ON_CALL(device, getSafetyMode()).WillByDefault(Return(2));
  compliance->updatePlaneState(true, target, Vector6d(), Vector6d(), device);
  EXPECT_NEAR(setup.getActiveLimits().getConfiguredMaxTcpSpeed(), 0.75, 1e-6);
  EXPECT_TRUE(compliance->checkPositionLimits(target, Vector6d(), device).isOk());

  Vector6d torques(1, 2, 3, 4, 5, 6);
  compliance->addGuardTorques(device, 0, torques, true);
  EXPECT_EQ(torques, Vector6d(1, 2, 3, 4, 5, 6));
  compliance->addGuardTorques(device, 1, torques, true);
  EXPECT_FALSE(compliance->isNearJointLimit(device));

  const math::Transform3d requested(Vector6d(0.4, 0.1, 0.25, 0, 0, 0));
  EXPECT_TRUE(compliance->limitPoseToSafetyPlanes(device, requested, Vector6d(), {1, 0, 0}).isClose(requested, 0.0));
}

}  // namespace
