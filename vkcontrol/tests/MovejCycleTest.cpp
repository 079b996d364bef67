// The control cycle end to end in one process: the runtime machine on the
// simulated arm of the sample configuration runs programs compiled with the
// controller's own builtins. A joint move reaches its target; a stop while
// the arm moves brakes it to standstill short of the target; neither raises
// a protective stop.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/tests/RunningArmCycle.h"

namespace {

namespace run_state = runtime::run_state;

// The simulated arm starts with its tool pointing nearly down, close to the
// sample's tool orientation limit: the moves turn the base only, which keeps
// the tool's orientation to the vertical.
struct MovejCycle : machinetest::RunningArmCycle {
  double fastestJoint() {
    const math::Vector6d qd = rig.simArm->getActualJointSpeeds();
    double m = 0.0;
    for (int j = 0; j < 6; ++j) m = std::max(m, std::fabs(qd[j]));
    return m;
  }
};

TEST_F(MovejCycle, AJointMoveReachesItsTarget) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  const double target[6] = {-1.1, -1.7271, -2.203, -0.808, 1.5951, -0.031};
  start("def go():\n  movej([-1.1, -1.7271, -2.203, -0.808, 1.5951, -0.031], a=1.4, v=1.05)\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }, 5000))
      << testing::PrintToString(log.lines());
  const math::Q q = rig.simArm->getActualJointPositions();
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(q.getTotalAngle(j), target[j], 1e-4) << "joint " << j;
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("Runtime error")) << testing::PrintToString(log.lines());
}

TEST_F(MovejCycle, AStopWhileMovingBrakesTheArmShortOfTheTarget) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  start("def far():\n  movej([2.0, -1.7271, -2.203, -0.808, 1.5951, -0.031], a=1.4, v=1.05)\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING && fastestJoint() > 0.5; }, 3000));
  rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::STOP);
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }, 3000));
  ASSERT_TRUE(rig.cycleUntil([&] { return fastestJoint() < 1e-3; }, 3000));
  EXPECT_LT(rig.simArm->getActualJointPositions().getTotalAngle(0), 2.0 - 0.1);
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
}

}  // namespace
