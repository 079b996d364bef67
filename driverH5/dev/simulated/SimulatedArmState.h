#pragma once
// The joint, TCP and current state of a simulated device as one plain
// record, and the arm's position at start-up.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace simulation_dev {

// (-1.6007, -1.7271, -2.203, -0.808, 1.5951, -0.031) rad, each joint kept as
// an angle in [0, 2pi) and a revolution count.
math::Q initialJointPositions();

// 25.5, 25.0, 24.5, 24.0, 23.5, 23.0 degrees Celsius.
math::Vector6d simulatedJointTemperatures();

struct ArmState {
  // What the last setpoint operation stored.
  math::Q commandedQ;
  math::Vector6d commandedQd;
  math::Vector6d commandedQdd;
  // The joints' state (the simulated arm: copied from the commanded one by
  // send; the simulation device: by receive).
  math::Q actualQ;
  math::Vector6d actualQd;
  math::Vector6d actualQdd;
  math::Vector6d previousActualQd;
  math::Vector6d derivedQdd;
  math::Vector6d previousDerivedQdd;
  // The setpoint handed on (the simulated arm's target kind 0; the
  // simulation device's target position).
  math::Q sentQ;
  math::Vector6d sentQd;
  math::Vector6d sentQdd;
  runtime::Setpoint lastSetpoint;
  math::Q revolutionOffset;

  math::Vector6d targetTcpPose, targetTcpSpeed, targetTcpAcceleration;
  math::Vector6d actualTcpPose, actualTcpSpeed, actualTcpAcceleration;
  // The copy that the "actual" queries answer.
  math::Vector6d reportedTcpPose, reportedTcpSpeed, reportedTcpAcceleration;
  math::Vector6d nominalTcpPose;

  // Dynamics rows 1 to 7; row 6 the joint torques.
  std::array<math::Vector6d, 7> dynamicsRows{};
  math::Vector6d targetCurrents, actualCurrents, currentTolerance, minimumCurrents, maximumCurrents;

  math::Transform3d tcp;
  double payloadMass = 0.0;
  math::Vector3d payloadCog;
  math::Vector6d payloadInertia;
  math::Vector6d givenTcpWrench;
  math::Vector6d appliedTcpWrench;
  bool tcpWrenchInBase = false;

  bool externalAccelerometer = false;
  math::Vector3d externalAcceleration;
  math::Vector3d accelerometerReading;

  bool reducedByPosition = false;
  double robotVoltage = 48.0;
  double energyTotal = 0.0;
  double chargeTotal = 0.0;
  double cycleComputationMs = 0.0;
  // Completed send calls (the simulation device's clock).
  uint64_t cycleCount = 0;
};

}  // namespace simulation_dev
