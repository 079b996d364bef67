// The per-cycle operations of force control allocate nothing: force mode
// and constrained freedrive, the torque-mode kinds, the trajectory offset
// with its load test, the offset handler and the deviation handler.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/motion_control/force_control/TrajectoryOffsetter.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"

namespace {

using forcetest::Vector6d;

// One rig feeds all the components. The cycles run once as warm-up, then again between two
// readings of the allocation counter, and the difference must be zero. Setup is free to allocate
// because it lies before the first reading.
TEST(ForceControlNoAllocation, CyclesOfEveryMode) {
  forcetest::ForceRig rig;
  motion_control::TrajectoryOffsetter offsetter(rig.environment, *rig.arm.model, rig.compliance);
  motiontest::PathOffsetEnvironment pathEnvironment;
  motion_control::PathOffsetTracker& tracker = offsetter.getPathOffsetTracker();
  pathEnvironment.providers[2] = &tracker;
  tracker.setEnvironment(&pathEnvironment);
  tracker.enable();
  tracker.setAlphaFilter(0.1);
  tracker.setPathOffset(Vector6d(0.01, 0, 0, 0, 0, 0), motion_control::PathOffsetTracker::BASE, "base");
  motion_control::OffsetHandler handler(*rig.arm.model, offsetter, *rig.force, rig.computedTarget,
                                        &rig.environment.controlMode);
  motion_control::JointPositionDeviationHandler deviation(rig.environment, rig.device, rig.compliance, rig.joints,
                                                          rig.arm.link, *rig.arm.model, rig.arm.floor);
  std::array<uint8_t, 6> selection{0, 0, 1, 0, 0, 0};
  rig.parameters().setSelection(selection);
  rig.parameters().setType(motion_control::FORCE_MODE_MOTION);
  rig.parameters().setWrench(Vector6d(0, 0, 10, 0, 0, 0));
  rig.parameters().setLimits(Vector6d(1, 1, 1, 1, 1, 1));
  rig.device.state.jointTorques = Vector6d(1, -2, 3, 0.1, 0.2, 0.3);
  rig.device.state.toolWrench = Vector6d(2, 0, 1, 0, 0, 0.1);
  rig.environment.stiffness = Vector6d(10, 10, 10, 10, 10, 10);

  auto run = [&](int cycles) {
    for (int k = 0; k < cycles; ++k) {
      // The environment's count does not advance by itself, so each pass steps it before the
      // components read it.
      ++rig.environment.cycle;
      runtime::Setpoint setpoint = rig.setpointAtTarget();
      setpoint.speeds = Vector6d(0.01, 0.0, 0.0, 0.0, 0.0, 0.0);
      Vector6d torques;
      // Odd passes run constrained freedrive, even ones plain force mode. Together with the flag k
      // % 3 == 0 below, passes 0 to 3 give (false, true), (true, false), (false, false) and (true,
      // true), so the four warm-up cycles already meet each combination.
      const bool constrained = k % 2 == 1;
      rig.lockAxes().setActive(constrained);
      rig.lockAxes().setFreeAxes({true, true, true, false, false, false});
      rig.torque->computeTorques(2, constrained, rig.device, setpoint, torques, 1.0);
      handler.update(setpoint, rig.device, true, 2, 150.0, 1.0, 1.0, k % 3 == 0);
      // k restarts at 0 in each run, so the selection also happens inside the counted cycles.
      if (k == 0) offsetter.selectProvider(motion_control::PATH_OFFSET_INDEX);
      for (int kind : {0, 1, 3}) rig.torque->computeTorques(kind, false, rig.device, setpoint, torques, 0.5);
      (void)handler.extrapolate(rig.device, 26, 0, 1.0);
      deviation.updateFilters(false);
      double ratio = 0.0;
      (void)deviation.check(0, false, ratio, 0);
      // Called whatever check returned, so the retraction path is counted too.
      deviation.evaluate(rig.q0, rig.device.state.tcp);
      (void)deviation.compensate(rig.q0);
    }
  };
  // Anything allocated on first use happens here, before the counter is read.
  run(4);
  const long before = vktest::allocationCount();
  run(50);
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  // The provider is still selected after the last cycle, so the run did not end with the offset
  // dropped.
  EXPECT_TRUE(offsetter.hasSelectedProvider());
}

}  // namespace
