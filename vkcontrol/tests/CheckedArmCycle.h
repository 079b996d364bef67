#pragma once

// The running-arm fixture (RunningArmCycle.h) with every cycle's command
// checked against the one before with the exact bounds of the real-time
// stream checker (JointStepCheck.h): the joints' acceleration limits and
// enforced speed limits of the sample configuration, and the joint state
// commanded in the cycle before.

#include <algorithm>
#include <array>
#include <string>

#include "driverH5/safety/Setup.h"
#include "vkcontrol/tests/JointStepCheck.h"
#include "vkcontrol/tests/RunningArmCycle.h"

namespace machinetest {

struct CheckedArmCycle : RunningArmCycle {
  CheckedArmCycle() {
    const math::Vector6d a = rig.sample.configuration.getJointAccelerationLimits();
    const math::Vector6d v = rig.sample.configuration.getJointSpeedLimits();
    const std::array<double, 6>& safety = rig.sample.setup->getSafetyLimits(1).getMaxJointSpeed();
    for (int j = 0; j < 6; ++j) {
      aMax[j] = a[j];
      vLimit[j] = std::min(v[j], safety[j] > 0.0 ? safety[j] : v[j]);
    }
    lastQ = rig.simArm->getTargetJointPositions(0).toVector();
    lastQd = rig.simArm->getTargetJointSpeeds(0);
  }

  // One control cycle: "" or the first problem of its command (a safety
  // mode other than normal, a joint step beyond the bounds).
  std::string checkedCycle() {
    rig.machine->step();
    const math::Vector6d q = rig.simArm->getTargetJointPositions(0).toVector();
    const math::Vector6d qd = rig.simArm->getTargetJointSpeeds(0);
    std::string problem;
    if (rig.simArm->getSafetyMode() != 1) problem = "safety mode " + std::to_string(rig.simArm->getSafetyMode());
    for (int j = 0; j < 6 && problem.empty(); ++j) {
      problem = motioncheck::checkJointStep(j, lastQ[j], lastQd[j], q[j], qd[j], aMax[j], vLimit[j]);
    }
    lastQ = q;
    lastQd = qd;
    return problem;
  }

  double aMax[6] = {};
  double vLimit[6] = {};
  math::Vector6d lastQ, lastQd;
};

}  // namespace machinetest
