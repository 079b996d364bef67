// Planning a circular move and stepping its combined trajectory run in the
// control cycle: neither allocates, in any of the path and orientation
// cases, also when an object is planned again.

#include <gtest/gtest.h>

#include <algorithm>

#include "math/VectorFunctions.h"
#include "testsupport/AllocationCount.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"
#include "vkcontrol/trajectory/tests/MovecTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using movectest::Move;

// Plans and steps the move to its end; returns the number of steps.
int planAndStep(trajectory::MovecTrajectory& m, const Move& move, const movectest::Arm& arm) {
  move.planOn(m);
  trajectory::JointSetpoint sp = move.start;
  trajectory::BaseCombinedTrajectory* c = m.getCombinedTrajectory();
  const double D = c->getDuration();
  int n = 0;
  for (double t = 0.0; D - t > 1e-12; ++n) t += c->step(std::min(0.002, D - t), sp, arm.tcp(), arm.links());
  return n;
}

TEST(MovecNoAllocation, PlanningAndSteppingEveryCase) {
  const movectest::Arm arm;
  const Vector3d along(0.12, 0.02, -0.03);
  const Vector3d u = along.normalized() * 0.2;
  const Vector3d across = (along.normalized() + math::cross(along, Vector3d(0, 0, 1)).normalized() * 0.5) * 0.2;
  const Vector6d turning(0.06, -0.18, 0.06, 0.1, -0.2, 0.3);
  Move rotatingAtRest = arm.fromRest();
  rotatingAtRest.startVelocity = Vector6d(0.0, 0.0, 0.0, 0.0, 0.2, 0.0);
  const Move moves[] = {
      arm.fromRest(),                                                                // circle from rest
      rotatingAtRest,                                                                // turning at rest
      arm.moving(turning, 0.02),                                                     // blend into the circle
      arm.fromRest(along * 0.5, along),                                              // straight from rest
      arm.moving(Vector6d(u[0], u[1], u[2], 0.1, 0.0, 0.0), 0.01, along * 0.5, along),  // straight moving
      arm.moving(Vector6d(across[0], across[1], across[2], 0, 0, 0), 0.01, along * 0.5, along),  // onto the line
  };
  trajectory::MovecTrajectoryFixed fixed;
  trajectory::MovecTrajectoryUnconstrained unconstrained;
  int steps = 0;
  // The console logger formats the lines of earlier tests on its own thread;
  // let it print them all and hold it while counting.
  utility::stopConsoleLogger();
  const long before = vktest::allocationCount();
  for (int round = 0; round < 2; ++round)
    for (const Move& move : moves) {
      steps += planAndStep(fixed, move, arm);
      steps += planAndStep(unconstrained, move, arm);
    }
  const long allocations = vktest::allocationCount() - before;
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(steps, 2000);
}

}  // namespace
