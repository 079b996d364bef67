#pragma once
// safety::ComplianceReadings: everything the compliance checker and its
// member checks read of the robot device in one cycle, gathered by one call
// so that the checks themselves work on plain values (and a test can drive
// them without a device): the trajectory limiter's readings, the target
// joint positions and TCP pose, the stop status and the inputs of the
// manual high-speed handler.

#include <cstdint>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "math/FixedVector.h"
#include "math/Q.h"

namespace safety {

struct ComplianceReadings : DeviceReadings {
  // The device's target joint positions and TCP pose (target kind 0).
  math::Q targetPositions;
  math::Vector6d targetTcpPose;
  dev::safetymode::SafetyStatus stopStatus;
  // The reduced-mode input.
  bool reducedModeInput = false;
  // Inputs of the manual high-speed handler: the enabling device, the
  // operational-mode input, the teach pendant's button and input type.
  bool enablingPressed = false;
  bool operationalModeInput = false;
  bool teachPendantButton = false;
  int32_t teachPendantInputType = 0;

  static ComplianceReadings read(dev::IRobotDevice& device) {
    ComplianceReadings r;
    static_cast<DeviceReadings&>(r) = DeviceReadings::read(device);
    r.targetPositions = device.getTargetJointPositions(0);
    r.targetTcpPose = device.getTargetTcpPose(0);
    r.stopStatus = device.getSafetyStopAccessor().getStopStatus();
    r.reducedModeInput = device.isReducedModeInputActive() != 0;
    r.enablingPressed = device.isThreePositionEnablingPressed();
    r.operationalModeInput = device.isOperationalModeInputActive();
    r.teachPendantButton = device.getTeachPendantButtonState() != 0;
    r.teachPendantInputType = device.getTeachPendantInputType();
    return r;
  }
};

}  // namespace safety
